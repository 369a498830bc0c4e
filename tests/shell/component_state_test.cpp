// The saved state through the ClassInfo property: what a new instance
// saves, a save restored into another instance (also through an .aupreset's
// XML), partial and damaged parameter lists, other components' states, and
// the notifications that follow a restore.
#include <limits>
#include <set>

#include "shell/param_table.h"
#include "tests/shell/component_fixture.h"

namespace {

using namespace qmhost;

constexpr AudioUnitScope G = kAudioUnitScope_Global;

// A parameter list written by hand: groups and entries, big-endian.
struct ParamList {
    // The bytes of a "data" entry in the layout the tests expect: a 12-byte group header, then 8
    // bytes for each entry. The methods return the list itself, so calls chain in the order the
    // bytes are to appear.
    std::vector<UInt8> bytes;
    // Appends the highest byte first, so 16 becomes 0, 0, 0, 0x10 whatever the byte order of the
    // machine. The shift is a signed int because the loop ends when it reaches -8.
    ParamList& u32(UInt32 v) {
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(UInt8(v >> shift));
        return *this;
    }
    // Writes scope, element 0 and the entry count. The count is taken as given and not checked
    // against the entries that follow, which lets a test announce more entries than it supplies.
    ParamList& group(UInt32 scope, UInt32 count) { return u32(scope).u32(0).u32(count); }
    ParamList& entry(UInt32 id, float value) {
        UInt32 bits;
        // Copies the float's bit pattern instead of converting its value, so fractions and NaN
        // reach the list unchanged.
        std::memcpy(&bits, &value, 4);
        return u32(id).u32(bits);
    }
};

void setNumber(CFMutableDictionaryRef d, CFStringRef key, SInt64 v) {
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
    CFDictionarySetValue(d, key, n);
    // The dictionary's value callbacks retain the number, so this drops only the reference from
    // the create call.
    CFRelease(n);
}

// Builds a state with the four identifying numbers but no name. A null list leaves the "data" key
// out altogether, which differs from an empty list. The caller owns the result and must release
// it.
CFMutableDictionaryRef makeState(const ParamList* list, OSType subtype = fourCC("Zrqm"),
                                 OSType manufacturer = fourCC("Zrau")) {
    CFMutableDictionaryRef d =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    setNumber(d, CFSTR("type"), fourCC("aufx"));
    setNumber(d, CFSTR("subtype"), subtype);
    setNumber(d, CFSTR("manufacturer"), manufacturer);
    setNumber(d, CFSTR("version"), 0);
    if (list) {
        CFDataRef data = CFDataCreate(nullptr, list->bytes.data(), CFIndex(list->bytes.size()));
        CFDictionarySetValue(d, CFSTR("data"), data);
        CFRelease(data);
    }
    return d;
}

// The caller owns the returned state and releases it. A failed read is recorded without stopping
// the test, and the result may then be null.
CFPropertyListRef save(Host& h) {
    CFPropertyListRef state = nullptr;
    EXPECT_EQ(h.get(kAudioUnitProperty_ClassInfo, G, state), noErr);
    return state;
}

OSStatus restore(Host& h, CFPropertyListRef state) { return h.set(kAudioUnitProperty_ClassInfo, G, state); }

std::vector<float> params(Host& h) {
    std::vector<float> v;
    for (UInt32 id = 0; id < 16; ++id) v.push_back(h.param(id));
    return v;
}

// Positions in the result are parameter ids, as in params(), so the two vectors compare directly.
// Each id in the changes must lie within kParams, since the index is not checked.
std::vector<float> defaultsWith(std::initializer_list<std::pair<int, float>> changes) {
    std::vector<float> v;
    for (const ParamInfo& p : kParams) v.push_back(p.defaultValue);
    for (auto [id, value] : changes) v[size_t(id)] = value;
    return v;
}

std::string presetName(Host& h) {
    AUPreset p{};
    EXPECT_EQ(h.get(kAudioUnitProperty_PresentPreset, G, p), noErr);
    // The text is taken out before the release, because the name's reference belongs to this
    // function.
    const std::string name = text(p.presetName);
    CFRelease(p.presetName);
    return name;
}

// Every parameter away from its default, so a restore's reset shows.
void moveEverything(Host& h) {
    for (UInt32 id = 0; id < 16; ++id) {
        const ParamInfo& p = kParams[id];
        // Goes to the maximum, or to the minimum where the default already is the maximum. An
        // assertion failing here leaves only this helper, and the calling test carries on.
        ASSERT_EQ(h.setParam(id, p.defaultValue == p.maxValue ? p.minValue : p.maxValue), noErr);
    }
}

TEST(SavedState, NewInstanceSavesItsDefaultsAs140BytesOfBigEndianEntries) {
    Host h;
    auto state = static_cast<CFDictionaryRef>(save(h));
    ASSERT_EQ(CFGetTypeID(state), CFDictionaryGetTypeID());
    EXPECT_EQ(text(static_cast<CFStringRef>(CFDictionaryGetValue(state, CFSTR("name")))), "Untitled");
    const std::pair<const char*, SInt64> numbers[] = {
        {"type", 1635083896}, {"subtype", fourCC("Zrqm")}, {"manufacturer", fourCC("Zrau")}, {"version", 0}};
    for (auto [key, want] : numbers) {
        CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
        SInt64 got = -1;
        EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(state, k)), kCFNumberSInt64Type, &got));
        EXPECT_EQ(got, want) << key;
        CFRelease(k);
    }
    auto data = static_cast<CFDataRef>(CFDictionaryGetValue(state, CFSTR("data")));
    ASSERT_EQ(CFDataGetLength(data), 140);
    const UInt8* p = CFDataGetBytePtr(data);
    // The header is spelled out byte by byte, apart from ParamList, so a wrong byte order in that
    // helper could not hide the same mistake in the saved data. The whole length is 12 + 16 * 8 =
    // 140.
    EXPECT_EQ(std::vector<UInt8>(p, p + 12), (std::vector<UInt8>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10}));
    ParamList expected;
    expected.group(0, 16);
    for (UInt32 id = 0; id < 16; ++id) expected.entry(id, kParams[id].defaultValue);
    EXPECT_EQ(std::vector<UInt8>(p, p + 140), expected.bytes);
    // Released last, since the data and its byte pointer are borrowed from this dictionary.
    CFRelease(state);
}

TEST(SavedState, ASaveRestoredElsewhereMakesBothInstancesEqual) {
    Host a, b;
    for (auto [id, value] : {std::pair<int, float>{1, 7}, {3, -4.5f}, {5, 33}, {12, 1}, {14, 20}, {15, 1}})
        ASSERT_EQ(a.setParam(id, value), noErr);
    CFStringRef name = CFStringCreateWithCString(nullptr, "Verse Lead", kCFStringEncodingUTF8);
    ASSERT_EQ(a.set(kAudioUnitProperty_PresentPreset, G, AUPreset{-1, name}), noErr);
    CFRelease(name);
    // Moves the target off its defaults first, so parameters that were left at default in the
    // source must be actively reset to match.
    moveEverything(b);

    // The way a host keeps it in a file: XML and back.
    CFPropertyListRef saved = save(a);
    CFDataRef xml = CFPropertyListCreateData(nullptr, saved, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    ASSERT_NE(xml, nullptr);
    CFPropertyListRef loaded = CFPropertyListCreateWithData(nullptr, xml, 0, nullptr, nullptr);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(restore(b, loaded), noErr);
    EXPECT_EQ(params(b), params(a));
    EXPECT_EQ(presetName(b), "Verse Lead");
    CFPropertyListRef again = save(b);
    // CFEqual compares the dictionaries by content, so the name, the numbers and the parameter
    // bytes must all survive the round trip.
    EXPECT_TRUE(CFEqual(again, saved));
    for (CFTypeRef o : {saved, loaded, again}) CFRelease(o);
    CFRelease(xml);
}

TEST(SavedState, UsableEntriesApplyOverDefaultsAndTheRestIsSkipped) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        ParamList list;
        std::vector<float> expected;
    };
    // The header promises sixteen entries but only ten follow, 92 bytes in all. The ten are
    // expected to apply and the last six parameters to be at their defaults.
    ParamList truncated;
    truncated.group(0, 16);
    for (UInt32 id = 0; id < 10; ++id) truncated.entry(id, kParams[id].maxValue);
    // In the third case 30 is limited to 12, 1.6 rounds to 2, and NaN leaves parameter 7 at its
    // default. In the fourth, the scope 1 group must be stepped over by its full length for the
    // next header to be found, giving 40 and not 90. In the fifth, id 20 is passed over, and the 8
    // bytes left at the end are too few for another header.
    const Case cases[] = {
        {"only Reverb", ParamList().group(0, 1).entry(5, 40), defaultsWith({{5, 40}})},
        {"ten of sixteen entries", truncated,
         defaultsWith({{0, 1}, {1, 11}, {2, 2}, {3, 12}, {4, 1}, {5, 100}, {6, 1}, {7, 100}, {8, 2}, {9, 12}})},
        {"out of range, between steps, NaN",
         ParamList().group(0, 3).entry(3, 30).entry(2, 1.6f).entry(7, nan), defaultsWith({{3, 12}, {2, 2}})},
        {"another scope's group first",
         ParamList().group(1, 1).entry(5, 90).group(0, 1).entry(5, 40), defaultsWith({{5, 40}})},
        {"unknown id, short tail", ParamList().group(0, 2).entry(20, 1).entry(10, 70).u32(0).u32(0),
         defaultsWith({{10, 70}})},
        {"too short for a header", ParamList().u32(0).u32(0), defaultsWith({})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Host h;
        moveEverything(h);
        CFMutableDictionaryRef state = makeState(&c.list);
        // Even a damaged list counts as a successful restore; only its unusable parts are dropped.
        EXPECT_EQ(restore(h, state), noErr);
        EXPECT_EQ(params(h), c.expected);
        CFRelease(state);
    }

    // No data at all, or data of the wrong kind: every parameter at its default.
    Host h;
    moveEverything(h);
    CFMutableDictionaryRef state = makeState(nullptr);
    EXPECT_EQ(restore(h, state), noErr);
    EXPECT_EQ(params(h), defaultsWith({}));
    // Needed again because the restore above has just put everything back to default, which would
    // make the next check pass by itself.
    moveEverything(h);
    CFDictionarySetValue(state, CFSTR("data"), CFSTR("not bytes"));
    EXPECT_EQ(restore(h, state), noErr);
    EXPECT_EQ(params(h), defaultsWith({}));
    CFRelease(state);
}

TEST(SavedState, AnotherComponentsStateChangesNothing) {
    Host h;
    moveEverything(h);
    CFStringRef name = CFStringCreateWithCString(nullptr, "Keep", kCFStringEncodingUTF8);
    ASSERT_EQ(h.set(kAudioUnitProperty_PresentPreset, G, AUPreset{-1, name}), noErr);
    CFRelease(name);
    const std::vector<float> before = params(h);

    const ParamList list = ParamList().group(0, 1).entry(5, 40);
    // Each state here differs from an acceptable one in a single respect: subtype, manufacturer, a
    // string in place of a number, or a missing key. The list inside is valid, so applying it by
    // mistake would set parameter 5 to 40.
    std::vector<CFTypeRef> refused = {makeState(&list, fourCC("Zrqx")), makeState(&list, fourCC("Zrqm"), fourCC("Appl"))};
    CFMutableDictionaryRef stringMaker = makeState(&list);
    CFDictionarySetValue(stringMaker, CFSTR("manufacturer"), CFSTR("Zrau"));
    CFMutableDictionaryRef noSubtype = makeState(&list);
    CFDictionaryRemoveValue(noSubtype, CFSTR("subtype"));
    refused.push_back(stringMaker);
    refused.push_back(noSubtype);
    refused.push_back(CFStringCreateWithCString(nullptr, "not a dictionary", kCFStringEncodingUTF8));
    refused.push_back(nullptr);
    for (size_t i = 0; i < refused.size(); ++i) {
        EXPECT_EQ(restore(h, refused[i]), kAudioUnitErr_InvalidPropertyValue) << "state " << i;
        // The vector owns its objects; the null entry is skipped because CFRelease does not accept
        // null.
        if (refused[i]) CFRelease(refused[i]);
    }
    // Here the pointer to the property data is itself null, which gives a parameter error, unlike
    // the valid pointer to a null state in the loop.
    EXPECT_EQ(AudioUnitSetProperty(h.unit, kAudioUnitProperty_ClassInfo, G, 0, nullptr, 8), kAudio_ParamError);
    EXPECT_EQ(params(h), before);
    EXPECT_EQ(presetName(h), "Keep");
}

struct ParamChanges {
    // A multiset keeps repeats, so a parameter announced twice counts as 2 and fails the check for
    // exactly one.
    std::multiset<AudioUnitParameterID> ids;
    static void proc(void* userData, void*, const AudioUnitParameter* p, AudioUnitParameterValue) {
        static_cast<ParamChanges*>(userData)->ids.insert(p->mParameterID);
    }
};

TEST(SavedState, ARestoreRefreshesEveryParameterAndThePresetName) {
    runMainLoop();
    Host h;
    ParamChanges changes;
    AUParameterListenerRef listener = nullptr;
    // Changes are delivered through the main run loop, so the ids can be checked only after it has
    // run following the restore.
    ASSERT_EQ(AUListenerCreate(&ParamChanges::proc, &changes, CFRunLoopGetMain(), kCFRunLoopDefaultMode, 0, &listener), noErr);
    for (UInt32 id = 0; id < 16; ++id) {
        const AudioUnitParameter p{h.unit, id, G, 0};
        ASSERT_EQ(AUListenerAddParameter(listener, nullptr, &p), noErr);
    }
    PropertyCalls calls;
    ASSERT_EQ(AudioUnitAddPropertyListener(h.unit, kAudioUnitProperty_PresentPreset, &PropertyCalls::proc, &calls), noErr);

    // Names one parameter and carries no preset name, yet all sixteen parameters and the preset
    // are expected to be announced.
    const ParamList list = ParamList().group(0, 1).entry(5, 40);
    CFMutableDictionaryRef state = makeState(&list);
    ASSERT_EQ(restore(h, state), noErr);
    CFRelease(state);
    // Checked before the main loop runs, so the property listener must have been called by the
    // time the restore returned.
    EXPECT_EQ(calls.count(kAudioUnitProperty_PresentPreset), 1);
    runMainLoop();
    for (UInt32 id = 0; id < 16; ++id) EXPECT_EQ(changes.ids.count(id), 1u) << "parameter " << id;
    EXPECT_EQ(AUListenerDispose(listener), noErr);
}

}  // namespace
