#pragma once

#include <string_view>

namespace platform::js {

// prelude.js, built into the library.
std::string_view preludeSource();

}  // namespace platform::js
