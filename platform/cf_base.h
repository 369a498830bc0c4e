// CoreFoundation subset, base: the reference types of every object kind, the
// allocator argument, ranges, errors, reference counting and type ids.
//
// Ownership follows the platform's rule: a function with Create or Copy in
// its name hands the caller one reference, to be given back with CFRelease;
// a Get function lends one. Reference counts are atomic, so objects can be
// retained and released from any thread; an object is freed exactly once,
// when its last reference goes. Constants (CFSTR strings, booleans, the
// run-loop modes) are never freed. Mutable objects are not locked: one
// thread changes them at a time. A null argument never crashes: it is
// ignored, or the call returns null, 0 or false.
#pragma once

#include <stddef.h>

#include "platform/base_types.h"
#include "platform/export.h"

typedef signed long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFOptionFlags;
typedef unsigned long CFHashCode;

typedef struct {
    CFIndex location;
    CFIndex length;
} CFRange;

#ifdef __cplusplus
inline CFRange CFRangeMake(CFIndex location, CFIndex length) { return CFRange{location, length}; }
#else
static inline CFRange CFRangeMake(CFIndex location, CFIndex length) {
    CFRange r;
    r.location = location;
    r.length = length;
    return r;
}
#endif

typedef const void* CFTypeRef;

// Every object kind, by reference. The structures are opaque.
typedef const struct QPAllocator* CFAllocatorRef;
typedef const struct QPString* CFStringRef;
typedef struct QPString* CFMutableStringRef;
typedef const struct QPNumber* CFNumberRef;
typedef const struct QPBoolean* CFBooleanRef;
typedef const struct QPData* CFDataRef;
typedef struct QPData* CFMutableDataRef;
typedef const struct QPDictionary* CFDictionaryRef;
typedef struct QPDictionary* CFMutableDictionaryRef;
typedef const struct QPArray* CFArrayRef;
typedef struct QPArray* CFMutableArrayRef;
typedef const struct QPURL* CFURLRef;
typedef struct QPBundle* CFBundleRef;
typedef struct QPError* CFErrorRef;
typedef struct QPRunLoop* CFRunLoopRef;
typedef struct QPRunLoopTimer* CFRunLoopTimerRef;

// A property list is a string, number, boolean, data, array or dictionary.
typedef CFTypeRef CFPropertyListRef;

typedef CFStringRef CFErrorDomain;

QP_EXTERN_C_BEGIN

// Allocators are accepted everywhere and ignored: every object comes from
// the process heap. kCFAllocatorDefault is null, as on the platform.
#define kCFAllocatorDefault ((CFAllocatorRef)NULL)
QP_EXPORT extern const CFAllocatorRef kCFAllocatorSystemDefault;
QP_EXPORT extern const CFAllocatorRef kCFAllocatorNull;

QP_EXPORT CFTypeRef CFRetain(CFTypeRef cf);
QP_EXPORT void CFRelease(CFTypeRef cf);
QP_EXPORT CFIndex CFGetRetainCount(CFTypeRef cf);
QP_EXPORT CFTypeID CFGetTypeID(CFTypeRef cf);
// Equal kind and equal content (strings by their characters, numbers by
// value, data by bytes, collections element by element).
QP_EXPORT Boolean CFEqual(CFTypeRef a, CFTypeRef b);
QP_EXPORT CFHashCode CFHash(CFTypeRef cf);

// Errors reported by the property-list calls.
QP_EXPORT extern const CFErrorDomain kCFErrorDomainCocoa;
QP_EXPORT CFTypeID CFErrorGetTypeID(void);
QP_EXPORT CFIndex CFErrorGetCode(CFErrorRef err);
QP_EXPORT CFErrorDomain CFErrorGetDomain(CFErrorRef err);
QP_EXPORT CFStringRef CFErrorCopyDescription(CFErrorRef err);

// Stand-in extension: the number of objects alive in this process (created
// and not yet freed, constants excluded). For leak checks in tests.
QP_EXPORT CFIndex qpCFGetLiveObjectCount(void);

QP_EXTERN_C_END
