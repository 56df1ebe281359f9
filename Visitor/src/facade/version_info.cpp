/*
 * Builds the version text from the library's own bundle as "v<short version>.<build>", and returns
 * the fixed fallback text when the bundle or either key is missing. For example, short version 2.1
 * with build 40 gives "v2.1.40".
 */
#include "Visitor/rero_zurez_visitor.h"
#include "platform/bundle/bundle.h"

namespace {
// The library's own bundle: Frameworks/Visitor.framework beside the application, holding
// libVisitor.so and its Info.plist.
constexpr const char* kBundleIdentifier = "com.rerozurez.Visitor";
constexpr const char* kNoVersion = "No version info available";
}  // namespace

std::string ReroZurezVisitor::getVersionInfo() {
    auto bundle = platform::Bundle::withIdentifier(
        kBundleIdentifier, reinterpret_cast<const void*>(&ReroZurezVisitor::getVersionInfo));
    if (!bundle) return kNoVersion;
    auto shortVersion = bundle->stringForInfoKey("CFBundleShortVersionString");
    if (!shortVersion) return kNoVersion;
    auto build = bundle->stringForInfoKey("CFBundleVersion");
    if (!build) return kNoVersion;
    return "v" + *shortVersion + "." + *build;
}
