// CoreFoundation subset, values: strings (UTF-8 inside), numbers (32- and
// 64-bit integers, 32- and 64-bit floats), booleans and byte data.
//
// Strings and numbers are immutable once created. CFSTR("text") gives a
// constant string, the same object for the same text, never freed. Mutable
// data grows with CFDataAppendBytes; the byte pointer of a mutable data
// object stays valid until its next change. Ownership as in cf_base.h.
#pragma once

#include "platform/cf_base.h"

QP_EXTERN_C_BEGIN

// ---- Strings -------------------------------------------------------------

typedef UInt32 CFStringEncoding;
enum {
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUTF8 = 0x08000100,
};

typedef CFOptionFlags CFStringCompareFlags;
enum { kCFCompareCaseInsensitive = 1 };

typedef enum {
    kCFCompareLessThan = -1,
    kCFCompareEqualTo = 0,
    kCFCompareGreaterThan = 1,
} CFComparisonResult;

QP_EXPORT CFTypeID CFStringGetTypeID(void);
// Null when cStr is null or not valid in the encoding (UTF-8 or ASCII).
QP_EXPORT CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr,
                                                CFStringEncoding encoding);
QP_EXPORT CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes,
                                              CFIndex numBytes, CFStringEncoding encoding,
                                              Boolean isExternalRepresentation);
QP_EXPORT CFStringRef CFStringCreateCopy(CFAllocatorRef alloc, CFStringRef str);
// Length in UTF-16 code units, as on the platform.
QP_EXPORT CFIndex CFStringGetLength(CFStringRef str);
// Copies the text and a terminating zero; false (and an empty buffer) when
// it does not fit in bufferSize bytes or the encoding cannot hold it.
QP_EXPORT Boolean CFStringGetCString(CFStringRef str, char* buffer, CFIndex bufferSize,
                                     CFStringEncoding encoding);
// The string's own UTF-8 bytes, valid while the string lives.
QP_EXPORT const char* CFStringGetCStringPtr(CFStringRef str, CFStringEncoding encoding);
QP_EXPORT CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
QP_EXPORT CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b,
                                             CFStringCompareFlags options);

// The constant string of a literal; see CFSTR.
QP_EXPORT CFStringRef qpCFStringMakeConstant(const char* utf8);
#define CFSTR(cStr) qpCFStringMakeConstant("" cStr "")

// ---- Numbers and booleans ------------------------------------------------

typedef enum {
    kCFNumberSInt8Type = 1,
    kCFNumberSInt16Type = 2,
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat32Type = 5,
    kCFNumberFloat64Type = 6,
    kCFNumberCharType = 7,
    kCFNumberShortType = 8,
    kCFNumberIntType = 9,
    kCFNumberLongType = 10,
    kCFNumberLongLongType = 11,
    kCFNumberFloatType = 12,
    kCFNumberDoubleType = 13,
    kCFNumberCFIndexType = 14,
    kCFNumberNSIntegerType = 15,
    kCFNumberCGFloatType = 16,
} CFNumberType;

QP_EXPORT CFTypeID CFNumberGetTypeID(void);
// Null for a null value pointer or an unknown type.
QP_EXPORT CFNumberRef CFNumberCreate(CFAllocatorRef alloc, CFNumberType theType,
                                     const void* valuePtr);
// The stored kind: kCFNumberSInt64Type or kCFNumberFloat64Type (a 32-bit
// value is kept in the 64-bit kind of the same family).
QP_EXPORT CFNumberType CFNumberGetType(CFNumberRef number);
QP_EXPORT Boolean CFNumberIsFloatType(CFNumberRef number);
// Converts to theType; false when the conversion was lossy (a fraction cut,
// a value out of range: the nearest representable value is written) or the
// arguments were bad (nothing written).
QP_EXPORT Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr);

QP_EXPORT CFTypeID CFBooleanGetTypeID(void);
QP_EXPORT extern const CFBooleanRef kCFBooleanTrue;
QP_EXPORT extern const CFBooleanRef kCFBooleanFalse;
QP_EXPORT Boolean CFBooleanGetValue(CFBooleanRef boolean);

// ---- Data ----------------------------------------------------------------

QP_EXPORT CFTypeID CFDataGetTypeID(void);
QP_EXPORT CFDataRef CFDataCreate(CFAllocatorRef alloc, const UInt8* bytes, CFIndex length);
QP_EXPORT CFDataRef CFDataCreateCopy(CFAllocatorRef alloc, CFDataRef data);
// capacity is a hint; 0 means unlimited.
QP_EXPORT CFMutableDataRef CFDataCreateMutable(CFAllocatorRef alloc, CFIndex capacity);
QP_EXPORT CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef alloc, CFIndex capacity,
                                                   CFDataRef data);
QP_EXPORT CFIndex CFDataGetLength(CFDataRef data);
QP_EXPORT const UInt8* CFDataGetBytePtr(CFDataRef data);
QP_EXPORT UInt8* CFDataGetMutableBytePtr(CFMutableDataRef data);
// Copies the bytes of range; a range outside the data copies nothing.
QP_EXPORT void CFDataGetBytes(CFDataRef data, CFRange range, UInt8* buffer);
QP_EXPORT void CFDataAppendBytes(CFMutableDataRef data, const UInt8* bytes, CFIndex length);
// New bytes are zero.
QP_EXPORT void CFDataSetLength(CFMutableDataRef data, CFIndex length);

QP_EXTERN_C_END
