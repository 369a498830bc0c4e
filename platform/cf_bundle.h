// CoreFoundation subset, files: URLs of file-system paths and bundles (a
// folder NAME.ext/ with Contents/Info.plist and, for code bundles, the
// library Contents/MacOS/<CFBundleExecutable>).
//
// Bundles are made once per folder and kept for the life of the process:
// the Get calls lend them, CFBundleCreate hands out another reference to
// the same object. A bundle reads its Info.plist when it is made. All calls
// may come from any thread.
#pragma once

#include "platform/cf_base.h"

QP_EXTERN_C_BEGIN

// ---- URLs ----------------------------------------------------------------

typedef enum { kCFURLPOSIXPathStyle = 0 } CFURLPathStyle;

QP_EXPORT CFTypeID CFURLGetTypeID(void);
// A relative path is made absolute against the current directory; a
// trailing slash is dropped (isDirectory records what the caller said).
QP_EXPORT CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef alloc, CFStringRef filePath,
                                                 CFURLPathStyle pathStyle, Boolean isDirectory);
QP_EXPORT CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef alloc,
                                                           const UInt8* buffer, CFIndex bufLen,
                                                           Boolean isDirectory);
QP_EXPORT CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef alloc, CFURLRef url,
                                                         CFStringRef pathComponent,
                                                         Boolean isDirectory);
QP_EXPORT CFStringRef CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle pathStyle);
// The path as a terminated UTF-8 string; false when it does not fit.
QP_EXPORT Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase,
                                                   UInt8* buffer, CFIndex maxBufLen);
QP_EXPORT Boolean CFURLHasDirectoryPath(CFURLRef url);

// ---- Bundles -------------------------------------------------------------

QP_EXPORT CFTypeID CFBundleGetTypeID(void);
// The bundle at a folder; null when the folder does not exist.
QP_EXPORT CFBundleRef CFBundleCreate(CFAllocatorRef alloc, CFURLRef bundleURL);
// A bundle already made, or the bundle of a loaded library, whose
// CFBundleIdentifier is bundleID; null when none is.
QP_EXPORT CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID);
// The bundle holding the running program, or its folder when it is in none.
QP_EXPORT CFBundleRef CFBundleGetMainBundle(void);
QP_EXPORT CFURLRef CFBundleCopyBundleURL(CFBundleRef bundle);
QP_EXPORT CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle);
QP_EXPORT CFStringRef CFBundleGetIdentifier(CFBundleRef bundle);
// The parsed Contents/Info.plist; an empty dictionary when there is none.
QP_EXPORT CFDictionaryRef CFBundleGetInfoDictionary(CFBundleRef bundle);
QP_EXPORT CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key);

// Stand-in extension: the bundle whose library (or main program) holds the
// code or data at address, the way the platform finds the bundle of a class;
// null when that file lies in no bundle. Lent, like the Get calls.
QP_EXPORT CFBundleRef qpCFBundleGetBundleContainingAddress(const void* address);

QP_EXTERN_C_END
