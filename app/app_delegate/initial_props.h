#pragma once

#include <string>
#include <vector>

#include "platform/js/native_module.h"

// The root component's initial properties from the process arguments: {"killedForMemPossibility":
// false}, or the object given after the first "-initialProperties" (backslashes removed), which
// replaces it whole. Throws platform::ui::UncaughtException: "InvalidJSON" for text that is not
// a JSON object or array, "InvalidArgument" for an array or JSON nested deeper than the parser's
// limit, "IndexOutOfRange" when the flag is the last argument.
platform::js::Value initialPropsFromArguments(const std::vector<std::string>& arguments);
