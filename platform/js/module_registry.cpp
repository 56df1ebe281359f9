#include "platform/js/module_registry.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace platform::js {
namespace {

struct Table {
    std::mutex mutex;
    std::map<std::string, ModuleRegistry::Factory> factories;
};

// Function-local so registrars in other translation units can run before main in any order.
Table& table() {
    static Table* t = new Table;  // never destroyed: registrars may outlive static destruction order
    return *t;
}

}  // namespace

void ModuleRegistry::registerModule(const std::string& name, Factory factory) {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    t.factories[name] = std::move(factory);
}

bool ModuleRegistry::contains(const std::string& name) {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    return t.factories.count(name) != 0;
}

std::vector<std::string> ModuleRegistry::names() {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    std::vector<std::string> out;
    for (const auto& [name, factory] : t.factories) out.push_back(name);
    return out;
}

std::shared_ptr<NativeModule> ModuleRegistry::create(const std::string& name) {
    Factory factory;
    {
        auto& t = table();
        std::lock_guard lock(t.mutex);
        auto it = t.factories.find(name);
        if (it == t.factories.end()) return nullptr;
        factory = it->second;
    }
    return factory();  // outside the lock: a constructor may look at the registry
}

}  // namespace platform::js
