// Bundles: found by identifier and by a code address of their loaded
// library, with their folder and the values of their Info.plist.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <string>

#include "platform/core_foundation.h"

namespace {

std::string text(CFTypeRef s) {
    const char* p = CFGetTypeID(s) == CFStringGetTypeID()
                        ? CFStringGetCStringPtr(static_cast<CFStringRef>(s), kCFStringEncodingUTF8)
                        : nullptr;
    return p ? p : "<none>";
}

std::string path(CFURLRef url) {
    char buffer[4096];
    return CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(buffer), sizeof buffer)
               ? buffer : "<none>";
}

TEST(Bundle, FoundByIdentifierAndByCodeAddress) {
    char expected[4096];
    ASSERT_NE(realpath(QP_TEST_BUNDLE, expected), nullptr);
    void* lib = dlopen(QP_TEST_BUNDLE "/Contents/MacOS/QpTest.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();

    CFBundleRef byId = CFBundleGetBundleWithIdentifier(CFSTR("org.quelm.tests.Qpt1"));
    ASSERT_NE(byId, nullptr);
    CFBundleRef byAddress = qpCFBundleGetBundleContainingAddress(dlsym(lib, "QpTestFactory"));
    EXPECT_EQ(byAddress, byId);
    CFURLRef url = CFBundleCopyBundleURL(byId);
    EXPECT_EQ(path(url), expected);
    CFRelease(url);
    CFURLRef exe = CFBundleCopyExecutableURL(byId);
    EXPECT_EQ(path(exe), std::string(expected) + "/Contents/MacOS/QpTest.so");
    CFRelease(exe);
    EXPECT_EQ(text(CFBundleGetValueForInfoDictionaryKey(byId, CFSTR("CFBundleShortVersionString"))), "1.2.3");
    EXPECT_EQ(text(CFBundleGetIdentifier(byId)), "org.quelm.tests.Qpt1");
    EXPECT_EQ(CFGetTypeID(CFBundleGetInfoDictionary(byId)), CFDictionaryGetTypeID());

    // CFBundleCreate on the same folder is the same bundle, one more reference.
    CFStringRef folder = CFStringCreateWithCString(nullptr, QP_TEST_BUNDLE, kCFStringEncodingUTF8);
    CFURLRef folderURL = CFURLCreateWithFileSystemPath(nullptr, folder, kCFURLPOSIXPathStyle, true);
    CFBundleRef made = CFBundleCreate(nullptr, folderURL);
    EXPECT_EQ(made, byId);
    CFRelease(made);
    CFRelease(folderURL);
    CFRelease(folder);
    dlclose(lib);
}

TEST(Bundle, CodeOutsideBundlesHasNone) {
    // The test program lies in no bundle; it still has a main bundle (its folder).
    static int local = 0;
    EXPECT_EQ(qpCFBundleGetBundleContainingAddress(&local), nullptr);
    EXPECT_EQ(qpCFBundleGetBundleContainingAddress(nullptr), nullptr);
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("org.quelm.tests.none")), nullptr);
    CFBundleRef main = CFBundleGetMainBundle();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(CFDictionaryGetCount(CFBundleGetInfoDictionary(main)), 0);
}

}  // namespace
