/*
 * Maps class names to factory functions in one process-wide table, with a single mutex held around
 * each access. Registration objects add and remove entries; creation looks a factory up and then
 * calls it.
 */
#include "platform/ui/class_registry.h"

#include <map>
#include <mutex>

namespace qp {

namespace {

// The registered classes by name. Function-local statics: bundles register
// from their own static initialisers, in any order relative to ours.
std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}

// A registration object that adds an entry builds this map inside its own constructor, so at exit
// the map outlives it and its destructor can still unregister.
std::map<std::string, ClassFactory>& registry() {
    static std::map<std::string, ClassFactory> classes;
    return classes;
}

}  // namespace

Object::~Object() = default;

std::string Object::description() const { return {}; }

void registerClass(const std::string& name, ClassFactory factory) {
    if (name.empty() || !factory) return;
    std::lock_guard<std::mutex> lock(registryMutex());
    registry()[name] = factory;
}

void unregisterClass(const std::string& name, ClassFactory factory) {
    std::lock_guard<std::mutex> lock(registryMutex());
    auto it = registry().find(name);
    // If a second bundle has replaced the name, unloading the first must leave the newer entry
    // alone.
    if (it != registry().end() && it->second == factory) registry().erase(it);
}

bool classExists(const std::string& name) {
    std::lock_guard<std::mutex> lock(registryMutex());
    return registry().count(name) != 0;
}

std::shared_ptr<Object> createObjectOfClass(const std::string& name) {
    ClassFactory factory = nullptr;
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        auto it = registry().find(name);
        if (it != registry().end()) factory = it->second;
    }
    // Called after the lock is released: the mutex is not recursive, so a constructor that used
    // the registry would otherwise deadlock.
    return factory ? factory() : nullptr;
}

std::vector<std::string> registeredClassNames() {
    std::lock_guard<std::mutex> lock(registryMutex());
    std::vector<std::string> names;
    for (const auto& entry : registry()) names.push_back(entry.first);
    return names;
}

}  // namespace qp
