// The bundle as a host meets it: registered from its Info.plist on the
// search path, its library exporting the factory and the chain's tuning
// statics and nothing else.
#include <cstdio>
#include <set>

#include "tests/shell/component_fixture.h"

namespace {

using namespace qmhost;

// Checks the built bundle from outside, at the level a host sees before it opens an instance. One
// test finds the component through the registry and then reads the Info.plist of the bundle in the
// build tree; the other runs the nm tool over the bundle's library and compares the names it lists
// with a fixed set. Values returned by infoValue follow Core Foundation's Get rule: the bundle
// owns them, so callers neither release them nor use them after the bundle is released.
CFTypeRef infoValue(CFBundleRef bundle, const char* key) {
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFTypeRef v = CFBundleGetValueForInfoDictionaryKey(bundle, k);
    CFRelease(k);
    return v;
}

TEST(Bundle, RegistersAsTheVocalEffectOnTheSearchPath) {
    ASSERT_TRUE(kSearchPathSet);
    AudioComponent c = quelmComponent();
    ASSERT_NE(c, nullptr);
    AudioComponentDescription desc{};
    ASSERT_EQ(AudioComponentGetDescription(c, &desc), noErr);
    EXPECT_EQ(desc.componentType, fourCC("aufx"));
    EXPECT_EQ(desc.componentSubType, fourCC("Zrqm"));
    EXPECT_EQ(desc.componentManufacturer, fourCC("Zrau"));
    CFStringRef name = nullptr;
    ASSERT_EQ(AudioComponentCopyName(c, &name), noErr);
    EXPECT_NE(text(name).find("QUELM"), std::string::npos);
    CFRelease(name);
    UInt32 version = 0;
    ASSERT_EQ(AudioComponentGetVersion(c, &version), noErr);
    EXPECT_GT(version, 0u);

    CFStringRef path = CFStringCreateWithCString(nullptr, QUELM_BUNDLE, kCFStringEncodingUTF8);
    CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true);
    CFBundleRef bundle = CFBundleCreate(nullptr, url);
    ASSERT_NE(bundle, nullptr);
    // The version the editor's footer shows.
    CFTypeRef shortVersion = infoValue(bundle, "CFBundleShortVersionString");
    ASSERT_NE(shortVersion, nullptr);
    EXPECT_FALSE(text(static_cast<CFStringRef>(shortVersion)).empty());
    auto components = static_cast<CFArrayRef>(infoValue(bundle, "AudioComponents"));
    ASSERT_EQ(CFArrayGetCount(components), 1);
    auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(components, 0));
    EXPECT_EQ(text(static_cast<CFStringRef>(CFDictionaryGetValue(entry, CFSTR("factoryFunction")))), "QuelmFactory");
    // shortVersion, components and entry are borrowed from the bundle, so they get no release of
    // their own and must not be read past this point.
    CFRelease(bundle);
    CFRelease(url);
    CFRelease(path);
}

TEST(Bundle, LibraryExportsTheFactoryAndTheTuningStaticsOnly) {
    const std::string command = std::string(QUELM_NM) + " -D --defined-only --demangle " QUELM_BUNDLE
                                "/Contents/MacOS/Quelm.so";
    FILE* nm = popen(command.c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> exported;
    char line[512];
    while (std::fgets(line, sizeof line, nm)) {
        std::string s(line);
        // On a blank line find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
        // string is erased.
        s.erase(s.find_last_not_of("\r\n") + 1);
        // A line ending in " T QuelmFactory" yields "QuelmFactory". A demangled name that itself
        // contains spaces would keep just its last word.
        exported.insert(s.substr(s.find_last_of(' ') + 1));  // "address type name"
    }
    ASSERT_EQ(pclose(nm), 0) << command;

    std::set<std::string> expected = {"QuelmFactory"};
    for (const char* name : {"hcThr", "hcKnee", "hcSlope", "hcAtT", "hcRlT", "hcDrT", "hcMake", "hcMix", "hcOut",
                             "hcLimRel", "deThr", "deKnee", "deSlope", "dePkT", "deAtT", "deRlT", "deScF", "deScQ",
                             "deSpF", "l1GainDb", "l1CeilDb", "l1AtT", "l1RlT", "dbgOnly"})
        expected.insert(std::string("qm::Chain::") + name);
    // Set equality fails in both directions, on a missing name as well as on an extra one.
    EXPECT_EQ(exported, expected);
}

}  // namespace
