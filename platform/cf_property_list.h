// CoreFoundation subset, property lists: dictionaries, arrays, strings,
// numbers, booleans and data to and from their XML encoding (the binary
// encoding is neither read nor written here).
//
// A .aupreset file is the XML form of an Audio Unit ClassInfo dictionary.
// Integers come back as 64-bit integer numbers, reals as 64-bit floats;
// containers read back are mutable. Bad input returns null and, when asked
// for, an error the caller releases. Calls are safe from any thread on
// objects no other thread changes.
#pragma once

#include "platform/cf_base.h"

QP_EXTERN_C_BEGIN

typedef enum {
    kCFPropertyListOpenStepFormat = 1,
    kCFPropertyListXMLFormat_v1_0 = 100,
    kCFPropertyListBinaryFormat_v1_0 = 200,
} CFPropertyListFormat;

enum {
    kCFPropertyListImmutable = 0,
    kCFPropertyListMutableContainers = 1,
    kCFPropertyListMutableContainersAndLeaves = 2,
};

enum {
    kCFPropertyListReadCorruptError = 3840,
    kCFPropertyListWriteStreamError = 3851,
};

// XML only; null (and error code 3851) for an object that is not a
// property list (dictionary keys must be strings) or another format.
QP_EXPORT CFDataRef CFPropertyListCreateData(CFAllocatorRef alloc, CFPropertyListRef plist,
                                             CFPropertyListFormat format, CFOptionFlags options,
                                             CFErrorRef* error);
// XML; format (when not null) is set to it. Null (and error code 3840) for
// anything unreadable, binary property lists included.
QP_EXPORT CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef alloc, CFDataRef data,
                                                         CFOptionFlags options,
                                                         CFPropertyListFormat* format,
                                                         CFErrorRef* error);
QP_EXPORT Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format);

QP_EXTERN_C_END
