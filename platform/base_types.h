// The platform's scalar types and status convention (fixed-width integers,
// 32- and 64-bit floats, four-character codes, OSStatus) shared by the
// CoreFoundation, dispatch and AudioToolbox headers of the stand-in.
//
// Plain declarations only: nothing here allocates or has state.
#pragma once

#include <stdint.h>

typedef uint8_t UInt8;
typedef int8_t SInt8;
typedef uint16_t UInt16;
typedef int16_t SInt16;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef uint64_t UInt64;
typedef int64_t SInt64;
typedef float Float32;
typedef double Float64;

// A byte-wide truth value: 0 false, anything else true.
typedef unsigned char Boolean;

// A signed 32-bit status: 0 success, negative values errors.
typedef SInt32 OSStatus;

// Four characters packed big-end first: 'aufx' is 0x61756678.
typedef UInt32 FourCharCode;
typedef FourCharCode OSType;

// A plain constant, not an enumerator, so `ok ? noErr : kSomeError` mixes
// with the error enumerations without a warning.
#define noErr 0
