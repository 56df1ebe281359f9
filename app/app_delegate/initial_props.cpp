/*
 * Finds the flag among the arguments, takes the argument after it as JSON text and lets only an
 * object through; each rejection is raised as a platform::ui::UncaughtException whose name tells
 * the causes apart.
 */
#include "app_delegate/initial_props.h"

#include <algorithm>

#include "platform/json/lenient.h"
#include "platform/ui/application.h"

namespace {

// Indexing past the end of the arguments, as the platform's array reports it.
const std::string& argumentAt(const std::vector<std::string>& arguments, std::size_t index) {
    // The flag was found, so the arguments are never empty here. With two arguments and the flag
    // second, index 2 gives "index 2 beyond bounds [0 .. 1]".
    if (index >= arguments.size()) {
        throw platform::ui::UncaughtException(
            "IndexOutOfRange", "index " + std::to_string(index) + " beyond bounds [0 .. " +
                                    std::to_string(arguments.size() - 1) + "]");
    }
    return arguments[index];
}

}  // namespace

platform::js::Value initialPropsFromArguments(const std::vector<std::string>& arguments) {
    // Matches whole arguments only, so an argument such as "-initialProperties={}" is not the
    // flag.
    auto flag = std::find(arguments.begin(), arguments.end(), "-initialProperties");
    if (flag == arguments.end()) return {{"killedForMemPossibility", false}};

    std::string text = argumentAt(arguments, static_cast<std::size_t>(flag - arguments.begin()) + 1);
    // Removes every backslash, so {\"a\":1} becomes {"a":1} before parsing.
    text.erase(std::remove(text.begin(), text.end(), '\\'), text.end());
    platform::json::ParseError why = platform::json::ParseError::Invalid;
    auto parsed = platform::json::parse(text, &why);
    // Checked first, so an over-deep object or array is reported as InvalidArgument rather than
    // InvalidJSON.
    if (!parsed && why == platform::json::ParseError::TooDeep) {
        throw platform::ui::UncaughtException(
            "InvalidArgument", "-initialProperties is nested deeper than " +
                                   std::to_string(platform::json::kMaxDepth) + " levels");
    }
    if (!parsed || !(parsed->is_object() || parsed->is_array())) {
        throw platform::ui::UncaughtException(
            "InvalidJSON", "Error while parsing -initialProperties JSON: " + text);
    }
    // Only an array reaches this check, so an array raises InvalidArgument, while a scalar such as
    // 5 already raised InvalidJSON above.
    if (!parsed->is_object()) {
        throw platform::ui::UncaughtException("InvalidArgument",
                                              "-initialProperties can only be a dictionary");
    }
    return *parsed;
}
