// The class registry: classes a loaded bundle offers by name, so that a host
// can create an object of the class a plug-in names (the editor's factory
// class of the Cocoa view property) once the bundle's library is loaded.
//
// Life cycle: a bundle registers its classes from a static initialiser
// (QP_REGISTER_CLASS), which runs when its library is loaded, and removes
// them when it is unloaded. Lookups and creation may come from any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qp {

// The root of the classes a registry can create.
class Object {
public:
    virtual ~Object();
    // A short text naming the object for people; empty unless a class says.
    virtual std::string description() const;
};

using ClassFactory = std::shared_ptr<Object> (*)();

// Registers (or replaces) the class of that name.
void registerClass(const std::string& name, ClassFactory factory);
// Removes the class if it is still registered with this factory.
void unregisterClass(const std::string& name, ClassFactory factory);
bool classExists(const std::string& name);
// A new object of the named class, or null when no such class is loaded.
std::shared_ptr<Object> createObjectOfClass(const std::string& name);
// The names of the registered classes, sorted.
std::vector<std::string> registeredClassNames();

// A static registration object: registers T (default-constructed through
// make_shared) for as long as the object exists.
template <class T>
class ClassRegistration {
public:
    explicit ClassRegistration(const char* name) : name_(name) { registerClass(name_, &make); }
    ~ClassRegistration() { unregisterClass(name_, &make); }
    ClassRegistration(const ClassRegistration&) = delete;
    ClassRegistration& operator=(const ClassRegistration&) = delete;

private:
    static std::shared_ptr<Object> make() { return std::make_shared<T>(); }
    std::string name_;
};

}  // namespace qp

// Registers class T under its own name from the file it appears in.
#define QP_REGISTER_CLASS(T) \
    static const ::qp::ClassRegistration<T> qpClassRegistration_##T(#T)
