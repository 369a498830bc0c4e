// CoreFoundation subset, collections: dictionaries (keys compared with
// CFEqual, usually strings) and arrays.
//
// With the kCFType callbacks a collection retains what it holds and
// releases it when removed or when the collection is freed; with null
// callbacks it stores plain pointers. Dictionaries keep their keys in
// insertion order (so property lists come out in a stable order). Mutable
// collections are not locked: one thread changes them at a time.
#pragma once

#include "platform/cf_base.h"

QP_EXTERN_C_BEGIN

typedef const void* (*CFRetainCallBack)(CFAllocatorRef allocator, const void* value);
typedef void (*CFReleaseCallBack)(CFAllocatorRef allocator, const void* value);
typedef CFStringRef (*CFCopyDescriptionCallBack)(const void* value);
typedef Boolean (*CFEqualCallBack)(const void* value1, const void* value2);
typedef CFHashCode (*CFHashCallBack)(const void* value);

typedef struct {
    CFIndex version;
    CFRetainCallBack retain;
    CFReleaseCallBack release;
    CFCopyDescriptionCallBack copyDescription;
    CFEqualCallBack equal;
    CFHashCallBack hash;
} CFDictionaryKeyCallBacks;

typedef struct {
    CFIndex version;
    CFRetainCallBack retain;
    CFReleaseCallBack release;
    CFCopyDescriptionCallBack copyDescription;
    CFEqualCallBack equal;
} CFDictionaryValueCallBacks;

typedef struct {
    CFIndex version;
    CFRetainCallBack retain;
    CFReleaseCallBack release;
    CFCopyDescriptionCallBack copyDescription;
    CFEqualCallBack equal;
} CFArrayCallBacks;

QP_EXPORT extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
QP_EXPORT extern const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks;
QP_EXPORT extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;
QP_EXPORT extern const CFArrayCallBacks kCFTypeArrayCallBacks;

// ---- Dictionaries --------------------------------------------------------

QP_EXPORT CFTypeID CFDictionaryGetTypeID(void);
QP_EXPORT CFDictionaryRef CFDictionaryCreate(CFAllocatorRef alloc, const void** keys,
                                             const void** values, CFIndex numValues,
                                             const CFDictionaryKeyCallBacks* keyCallBacks,
                                             const CFDictionaryValueCallBacks* valueCallBacks);
QP_EXPORT CFMutableDictionaryRef CFDictionaryCreateMutable(
    CFAllocatorRef alloc, CFIndex capacity, const CFDictionaryKeyCallBacks* keyCallBacks,
    const CFDictionaryValueCallBacks* valueCallBacks);
QP_EXPORT CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef alloc,
                                                               CFIndex capacity,
                                                               CFDictionaryRef dict);
QP_EXPORT CFIndex CFDictionaryGetCount(CFDictionaryRef dict);
// Borrowed; null when the key is absent.
QP_EXPORT const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key);
QP_EXPORT Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef dict, const void* key,
                                                const void** value);
QP_EXPORT Boolean CFDictionaryContainsKey(CFDictionaryRef dict, const void* key);
// Fills up to the count of entries, in insertion order; either may be null.
QP_EXPORT void CFDictionaryGetKeysAndValues(CFDictionaryRef dict, const void** keys,
                                            const void** values);
// Set: add or replace. Add: only when absent. Replace: only when present.
QP_EXPORT void CFDictionarySetValue(CFMutableDictionaryRef dict, const void* key,
                                    const void* value);
QP_EXPORT void CFDictionaryAddValue(CFMutableDictionaryRef dict, const void* key,
                                    const void* value);
QP_EXPORT void CFDictionaryReplaceValue(CFMutableDictionaryRef dict, const void* key,
                                        const void* value);
QP_EXPORT void CFDictionaryRemoveValue(CFMutableDictionaryRef dict, const void* key);
QP_EXPORT void CFDictionaryRemoveAllValues(CFMutableDictionaryRef dict);

// ---- Arrays --------------------------------------------------------------

QP_EXPORT CFTypeID CFArrayGetTypeID(void);
QP_EXPORT CFArrayRef CFArrayCreate(CFAllocatorRef alloc, const void** values, CFIndex numValues,
                                   const CFArrayCallBacks* callBacks);
QP_EXPORT CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef alloc, CFIndex capacity,
                                                 const CFArrayCallBacks* callBacks);
QP_EXPORT CFIndex CFArrayGetCount(CFArrayRef array);
// Borrowed; null for an index outside 0..count-1.
QP_EXPORT const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex idx);
QP_EXPORT void CFArrayAppendValue(CFMutableArrayRef array, const void* value);
QP_EXPORT void CFArrayInsertValueAtIndex(CFMutableArrayRef array, CFIndex idx, const void* value);
QP_EXPORT void CFArraySetValueAtIndex(CFMutableArrayRef array, CFIndex idx, const void* value);
QP_EXPORT void CFArrayRemoveValueAtIndex(CFMutableArrayRef array, CFIndex idx);
QP_EXPORT void CFArrayRemoveAllValues(CFMutableArrayRef array);

QP_EXTERN_C_END
