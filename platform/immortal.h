// Internal: qpcore::Immortal<T>, a process-wide object that is constructed at
// load time and never destroyed, so constants and registries stay usable
// from static destructors and from threads still running at exit.
#pragma once

#include <new>
#include <utility>

namespace qpcore {

template <class T>
class Immortal {
public:
    template <class... Args>
    explicit Immortal(Args&&... args) {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;

    T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
    T* operator->() { return get(); }
    T& operator*() { return *get(); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace qpcore
