#pragma once

#include <string>

#include "platform/js/native_module.h"

// What the two audio modules share: their error object, the recorder's settings, and how a
// player or recorder id reads in an event name.
class Helpers {
public:
    // {"err": code, "message": message, "stackTrace": the calling thread's stack, one symbol
    // string per frame, "module(function+offset)" without absolute addresses}.
    static platform::js::Value errObjWithCode(const std::string& code, const std::string& message);
    // The recorder settings dictionary for the bundle's options.
    static platform::js::Value recorderSettingsFromOptions(const platform::js::Value& options);
    // A number as the bundle would print it: 7 as "7", 1.5 as "1.5"; anything else as "(null)".
    static std::string numberText(const platform::js::Value& number);
};
