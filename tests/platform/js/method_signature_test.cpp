/*
 * Checks how parseMethodSignature turns a MethodEntry's signature text into a JavaScript name, a
 * result style and a count of plain arguments, and how ModuleRegistry lists, finds and creates
 * modules by name. The table of cases sets the parsing rules. A trailing callback makes a callback
 * method, and resolve followed by reject makes a promise method. Every other argument counts as
 * plain.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/js/method_signature.h"
#include "platform/js/module_registry.h"

namespace {

using platform::js::MethodEntry;
using platform::js::MethodSignature;
using Kind = MethodSignature::Kind;

// One row of the table: the entry to parse, then the name, kind and plain-argument count the
// parsed signature must carry.
struct SignatureCase {
    MethodEntry entry;
    std::string jsName;
    Kind kind;
    std::size_t plainArguments;
};

TEST(MethodSignature, NameAndResultStyleComeFromTheSignatureText) {
    const SignatureCase cases[] = {
        {{"", "connect:(object)data callback:(callback)callback", false}, "connect", Kind::Callback, 1},
        {{"", "getActiveTour:(callback)callback", false}, "getActiveTour", Kind::Callback, 0},
        {{"", "setLanguage:(string)language", false}, "setLanguage", Kind::Plain, 1},
        {{"", "start:(number)a resolve:(resolve)resolve reject:(reject)reject", false}, "start",
         Kind::Promise, 1},
        {{"", "disconnect", false}, "disconnect", Kind::Plain, 0},
        {{"", "  padded  ", false}, "padded", Kind::Plain, 0},
        // Only the text before the first colon names the method.
        {{"", "prepare:(string)path withOptions:(object)options", false}, "prepare", Kind::Plain, 2},
        // A callback that is not last is an ordinary argument.
        {{"", "odd:(callback)first value:(number)v", false}, "odd", Kind::Plain, 2},
        // resolve without reject is not a promise method.
        {{"", "half:(resolve)resolve", false}, "half", Kind::Plain, 1},
        // An explicit jsName wins over the signature.
        {{"renamed", "original:(string)x", false}, "renamed", Kind::Plain, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry.signature);
        // For example, "start:(number)a resolve:(resolve)resolve reject:(reject)reject" must give
        // the name "start", Kind::Promise and one plain argument, because resolve and reject are
        // not counted.
        const MethodSignature sig = platform::js::parseMethodSignature(c.entry);
        EXPECT_EQ(sig.jsName, c.jsName);
        EXPECT_EQ(sig.kind, c.kind);
        EXPECT_EQ(sig.plainArgumentCount, c.plainArguments);
    }
}

// RenamedModule is exported under the declared name "CustomName", so its class name must not
// appear in the list.
TEST(ModuleRegistry, ListsModulesUnderTheirDeclaredOrClassName) {
    const auto names = platform::js::ModuleRegistry::names();
    // names() must come back already sorted.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    auto has = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); };
    EXPECT_TRUE(has("TestModule"));       // empty declared name: the class name
    EXPECT_TRUE(has("MainQueueModule"));
    EXPECT_TRUE(has("CustomName"));       // declared name
    EXPECT_FALSE(has("RenamedModule"));
    EXPECT_TRUE(platform::js::ModuleRegistry::contains("CustomName"));
    // An unregistered name gives nullptr from create.
    EXPECT_EQ(platform::js::ModuleRegistry::create("NoSuchModule"), nullptr);
}

}  // namespace
