#pragma once

// Process-wide table of native module classes, filled by static registrars when the program loads.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/js/native_module.h"

namespace platform::js {

class ModuleRegistry {
public:
    using Factory = std::function<std::shared_ptr<NativeModule>()>;

    // A later registration under the same name replaces the earlier one.
    static void registerModule(const std::string& name, Factory factory);
    static bool contains(const std::string& name);
    // Registered names, sorted.
    static std::vector<std::string> names();
    // A new instance, or nullptr for an unknown name.
    static std::shared_ptr<NativeModule> create(const std::string& name);
};

// Registers a factory for T under jsName, or under className when jsName is empty.
template <class T>
struct ModuleRegistrar {
    ModuleRegistrar(std::string_view className, std::string_view jsName) {
        ModuleRegistry::registerModule(std::string(jsName.empty() ? className : jsName),
                                       [] { return std::make_shared<T>(); });
    }
};

}  // namespace platform::js

// Put in the module's .cpp file: ZZ_EXPORT_MODULE(RNConfig, "") registers RNConfig as "RNConfig".
// The object file must be linked in (an executable's own source, or an object library): a static
// archive member that nothing references is dropped by the linker and its registrar never runs.
#define ZZ_EXPORT_MODULE(ClassName, JsName)                                                   \
    [[maybe_unused]] static const ::platform::js::ModuleRegistrar<ClassName>                  \
        zzModuleRegistrar_##ClassName{#ClassName, JsName};
