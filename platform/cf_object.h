// Internal: the object model behind the CoreFoundation subset. Every CF
// reference points at a qpcore::Object: a type id, an atomic reference count
// and a virtual destructor, so CFRelease frees any kind exactly once.
//
// Life cycle: objects are created with one reference (the creator's) and
// deleted by the CFRelease that takes the count to zero. Constants are
// immortal: retain and release leave them alone. Not part of the API.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/cf_base.h"
#include "platform/cf_collections.h"

namespace qpcore {

// Fixed type ids, in the order the kinds were added; 0 is never used.
enum : CFTypeID {
    kStringTypeId = 1,
    kNumberTypeId,
    kBooleanTypeId,
    kDataTypeId,
    kDictionaryTypeId,
    kArrayTypeId,
    kURLTypeId,
    kBundleTypeId,
    kErrorTypeId,
    kRunLoopTypeId,
    kRunLoopTimerTypeId,
};

class Object {
public:
    Object(CFTypeID typeId, bool immortal);
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // Content equality with an object of the same type id.
    virtual bool equals(const Object& other) const { return this == &other; }
    virtual CFHashCode hash() const { return reinterpret_cast<std::uintptr_t>(this) >> 4; }

    void retain() { if (!immortal_) refs_.fetch_add(1, std::memory_order_relaxed); }
    void release();
    CFIndex retainCount() const;

    const CFTypeID typeId;

private:
    std::atomic<CFIndex> refs_{1};
    const bool immortal_;
};

// The object behind ref when it is of kind T (T::kTypeId), else null.
template <class T>
T* cast(CFTypeRef ref) {
    if (!ref) return nullptr;
    auto* object = static_cast<Object*>(const_cast<void*>(ref));
    return object->typeId == T::kTypeId ? static_cast<T*>(object) : nullptr;
}

}  // namespace qpcore

// The opaque structures of cf_base.h, defined for the implementation.

struct QPString final : qpcore::Object {
    static constexpr CFTypeID kTypeId = qpcore::kStringTypeId;
    QPString(std::string text, CFIndex units, bool immortal = false)
        : Object(kTypeId, immortal), utf8(std::move(text)), utf16Length(units) {}
    bool equals(const Object& other) const override;
    CFHashCode hash() const override;
    const std::string utf8;
    const CFIndex utf16Length;
};

struct QPNumber final : qpcore::Object {
    static constexpr CFTypeID kTypeId = qpcore::kNumberTypeId;
    explicit QPNumber(std::int64_t v) : Object(kTypeId, false), isFloat(false), i(v), d(0) {}
    explicit QPNumber(double v) : Object(kTypeId, false), isFloat(true), i(0), d(v) {}
    bool equals(const Object& other) const override;
    CFHashCode hash() const override;
    const bool isFloat;
    const std::int64_t i;  // when !isFloat
    const double d;        // when isFloat
};

struct QPBoolean final : qpcore::Object {
    static constexpr CFTypeID kTypeId = qpcore::kBooleanTypeId;
    explicit QPBoolean(bool v) : Object(kTypeId, true), value(v) {}
    const bool value;
};

struct QPData final : qpcore::Object {
    static constexpr CFTypeID kTypeId = qpcore::kDataTypeId;
    QPData() : Object(kTypeId, false) {}
    bool equals(const Object& other) const override;
    CFHashCode hash() const override;
    std::vector<UInt8> bytes;
};

// A collection's element ownership: the retain/release callbacks the
// creator passed (copied), or none for plain pointers.
struct QPElementCallbacks {
    CFRetainCallBack retain = nullptr;
    CFReleaseCallBack release = nullptr;
    CFEqualCallBack equal = nullptr;
    const void* hold(const void* v) const { return retain && v ? retain(nullptr, v) : v; }
    void drop(const void* v) const { if (release && v) release(nullptr, v); }
    bool same(const void* a, const void* b) const { return a == b || (equal && a && b && equal(a, b)); }
};

struct QPDictionary final : qpcore::Object {
    static constexpr CFTypeID kTypeId = qpcore::kDictionaryTypeId;
    QPDictionary(const CFDictionaryKeyCallBacks* kcb, const CFDictionaryValueCallBacks* vcb);
    ~QPDictionary() override;
    bool equals(const Object& other) const override;
    // Index of key in entries, or -1.
    CFIndex find(const void* key) const;
    void set(const void* key, const void* value);
    QPElementCallbacks keys, values;
    const CFDictionaryKeyCallBacks* keyCallBacks;      // as passed, for copies
    const CFDictionaryValueCallBacks* valueCallBacks;
    std::vector<std::pair<const void*, const void*>> entries;  // insertion order
};

struct QPArray final : qpcore::Object {
    static constexpr CFTypeID kTypeId = qpcore::kArrayTypeId;
    explicit QPArray(const CFArrayCallBacks* callBacks);
    ~QPArray() override;
    bool equals(const Object& other) const override;
    QPElementCallbacks callbacks;
    std::vector<const void*> values;
};

struct QPURL final : qpcore::Object {
    static constexpr CFTypeID kTypeId = qpcore::kURLTypeId;
    QPURL(std::string absolutePath, bool directory)
        : Object(kTypeId, false), path(std::move(absolutePath)), isDirectory(directory) {}
    bool equals(const Object& other) const override;
    CFHashCode hash() const override;
    const std::string path;  // absolute, no trailing slash (but "/")
    const bool isDirectory;
};

struct QPError final : qpcore::Object {
    static constexpr CFTypeID kTypeId = qpcore::kErrorTypeId;
    QPError(CFStringRef domain, CFIndex code, std::string text);
    ~QPError() override;
    CFStringRef domain;
    const CFIndex code;
    const std::string description;
};

namespace qpcore {

// A new string from UTF-8, or null when the bytes are not valid UTF-8.
QPString* makeString(const char* utf8, std::size_t length);
// A new error object of the Cocoa domain, stored in *out when out is set.
void reportError(CFErrorRef* out, CFIndex code, const std::string& text);

}  // namespace qpcore
