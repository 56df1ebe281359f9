#pragma once

#include <optional>
#include <string>

class DovuPathUtilities {
public:
    // The marker file "intentionalquit" in the user's Application Support directory, which is
    // created when missing; none when there is no such directory and it cannot be made.
    static std::optional<std::string> intentionalQuitPathname();
};
