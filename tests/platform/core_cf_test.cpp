// CoreFoundation subset: reference counting (exactly-once freeing, atomic
// under threads), strings, numbers, data and collections as a host and the
// shell use them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/core_foundation.h"

namespace {

// Exercises the CoreFoundation functions by their visible contract: results, reference counts and
// the number of live objects. Ownership follows the Create rule: what a Create call returns is
// released by the test, while values fetched from a collection are borrowed. Several tests note
// the live count first and expect it again at the end, which exposes both a leaked and a
// prematurely freed object. This helper turns a string into a std::string for comparison, with
// "<null>" when no direct pointer is available.
std::string text(CFStringRef s) {
    const char* p = CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
    return p ? p : "<null>";
}

TEST(CoreFoundation, LastReleaseFreesExactlyOnce) {
    // Counts are compared with this starting value, not with zero, since objects from elsewhere in
    // the program may already be alive.
    const CFIndex before = qpCFGetLiveObjectCount();
    const UInt8 bytes[3] = {1, 2, 3};
    CFDataRef data = CFDataCreate(nullptr, bytes, 3);
    EXPECT_EQ(qpCFGetLiveObjectCount(), before + 1);
    EXPECT_EQ(CFGetRetainCount(data), 1);
    EXPECT_EQ(CFRetain(data), data);
    EXPECT_EQ(CFGetRetainCount(data), 2);
    CFRelease(data);
    EXPECT_EQ(qpCFGetLiveObjectCount(), before + 1);
    CFRelease(data);
    EXPECT_EQ(qpCFGetLiveObjectCount(), before);

    // A collection holds its own references and gives them back when freed.
    CFStringRef key = CFStringCreateWithCString(nullptr, "k", kCFStringEncodingUTF8);
    // A capacity of 0 sets no limit. The standard callbacks make the array retain what is added
    // and release it when freed; with null callbacks it would store bare pointers.
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(array, key);
    CFArrayAppendValue(array, key);
    // One reference from creation plus one for each of the two entries, even though both are the
    // same object.
    EXPECT_EQ(CFGetRetainCount(key), 3);
    CFRelease(key);
    // After the test's own release the array alone keeps the key alive, with two references.
    // Freeing the array must drop both, so two objects vanish at once.
    CFRelease(array);
    EXPECT_EQ(qpCFGetLiveObjectCount(), before);

    // Null and constants are left alone.
    CFRelease(nullptr);
    EXPECT_EQ(CFRetain(nullptr), nullptr);
    CFRelease(CFSTR("constant"));
    CFRelease(kCFBooleanTrue);
    EXPECT_EQ(text(CFSTR("constant")), "constant");
    // Had the releases above counted, the constants could have been freed while other code still
    // used them.
    EXPECT_EQ(qpCFGetLiveObjectCount(), before);
}

TEST(CoreFoundation, ReferenceCountsAreAtomicAcrossThreads) {
    const CFIndex before = qpCFGetLiveObjectCount();
    CFStringRef shared = CFStringCreateWithCString(nullptr, "shared", kCFStringEncodingUTF8);
    // Together the threads make 160000 retains and as many releases on one object, so a plain
    // increment would very likely lose some.
    constexpr int kThreads = 8, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([shared] {
            // Each thread takes its references before giving any back, and the main thread holds
            // one throughout, so the count cannot reach zero while threads run.
            for (int i = 0; i < kRounds; ++i) CFRetain(shared);
            for (int i = 0; i < kRounds; ++i) CFRelease(shared);
            // Each thread also makes and frees objects of its own.
            for (int i = 0; i < 1000; ++i) CFRelease(CFNumberCreate(nullptr, kCFNumberIntType, &i));
        });
    for (auto& t : threads) t.join();
    // Read only after the joins, when no thread can still change it; what remains is the creator's
    // reference.
    EXPECT_EQ(CFGetRetainCount(shared), 1);
    CFRelease(shared);
    EXPECT_EQ(qpCFGetLiveObjectCount(), before);
}

TEST(CoreFoundation, StringsAreUtf8WithUtf16Lengths) {
    const char* sample = "Zu\xCC\x88rich \xE2\x99\xAA \xF0\x9D\x84\x9E";  // combining mark, note, G clef
    CFStringRef s = CFStringCreateWithCString(nullptr, sample, kCFStringEncodingUTF8);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(CFGetTypeID(s), CFStringGetTypeID());
    // Length counts UTF-16 units: Z, u, the combining mark, four letters, a space, the note and
    // another space make 10, and the clef adds 2. The mark stays separate, so the text was not
    // composed into a single letter.
    EXPECT_EQ(CFStringGetLength(s), 12);  // the clef is a surrogate pair
    char buffer[64];
    ASSERT_TRUE(CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8));
    EXPECT_STREQ(buffer, sample);
    // Too small a buffer fails and leaves an empty string, never a cut one.
    EXPECT_FALSE(CFStringGetCString(s, buffer, 5, kCFStringEncodingUTF8));
    EXPECT_STREQ(buffer, "");
    // The buffer is large enough here; the failure comes from characters that ASCII cannot
    // express.
    EXPECT_FALSE(CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingASCII));

    // Equal text is equal, whether constant or made; CFSTR gives one object.
    CFStringRef made = CFStringCreateWithCString(nullptr, "Untitled", kCFStringEncodingUTF8);
    EXPECT_TRUE(CFEqual(made, CFSTR("Untitled")));
    // Equal objects must have equal hashes, or a hashed lookup could miss a key with the same
    // text.
    EXPECT_EQ(CFHash(made), CFHash(CFSTR("Untitled")));
    // This compares pointers: the same literal yields the same object at both places.
    EXPECT_EQ(CFSTR("Untitled"), CFSTR("Untitled"));
    EXPECT_FALSE(CFEqual(made, CFSTR("untitled")));
    EXPECT_EQ(CFStringCompare(made, CFSTR("untitled"), kCFCompareCaseInsensitive), kCFCompareEqualTo);
    CFRelease(made);
    CFRelease(s);

    // Bytes that are not UTF-8 (a lone continuation, an overlong form, a
    // surrogate) make no string.
    for (const char* bad : {"\x80", "\xC0\xAF", "\xED\xA0\x80", "ab\xF0\x9D"})
        EXPECT_EQ(CFStringCreateWithCString(nullptr, bad, kCFStringEncodingUTF8), nullptr) << bad;
    EXPECT_EQ(CFStringCreateWithCString(nullptr, nullptr, kCFStringEncodingUTF8), nullptr);
}

TEST(CoreFoundation, NumbersConvertAndReportLoss) {
    struct Case {
        CFNumberType made;
        double value;
        CFNumberType read;
        double expected;
        bool exact;
    };
    // A lossy read still delivers the nearest usable value but returns false: 3.75 is cut to 3,
    // and 300 is clamped to 127 instead of wrapping to 44. 1e15 is below 2^53, so a double holds
    // it exactly.
    const Case cases[] = {
        {kCFNumberSInt32Type, 1635083896, kCFNumberSInt32Type, 1635083896, true},  // 'aufx'
        {kCFNumberSInt32Type, -5, kCFNumberSInt64Type, -5, true},
        {kCFNumberSInt64Type, 1e15, kCFNumberFloat64Type, 1e15, true},
        {kCFNumberFloat32Type, 0.25, kCFNumberFloat64Type, 0.25, true},
        {kCFNumberFloat64Type, 0.1, kCFNumberFloat32Type, 0.1f, false},
        {kCFNumberFloat64Type, 3.75, kCFNumberSInt32Type, 3, false},
        {kCFNumberSInt32Type, 300, kCFNumberSInt8Type, 127, false},
        {kCFNumberFloat64Type, -2, kCFNumberSInt16Type, -2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::int64_t i = static_cast<std::int64_t>(c.value);
        std::int32_t i32 = static_cast<std::int32_t>(c.value);
        float f = static_cast<float>(c.value);
        double d = c.value;
        // CFNumberCreate reads through an untyped pointer, so the variable pointed to must have
        // exactly the type named in c.made.
        const void* in = c.made == kCFNumberSInt32Type   ? static_cast<const void*>(&i32)
                         : c.made == kCFNumberSInt64Type ? static_cast<const void*>(&i)
                         : c.made == kCFNumberFloat32Type ? static_cast<const void*>(&f)
                                                          : static_cast<const void*>(&d);
        CFNumberRef n = CFNumberCreate(nullptr, c.made, in);
        ASSERT_NE(n, nullptr);
        double got = 0;
        bool exact = false;
        // CFNumberGetValue writes as many bytes as the requested type has, so each case supplies a
        // variable of that width before widening the result to double.
        switch (c.read) {
        case kCFNumberSInt8Type: { std::int8_t v = 0; exact = CFNumberGetValue(n, c.read, &v); got = v; break; }
        case kCFNumberSInt16Type: { std::int16_t v = 0; exact = CFNumberGetValue(n, c.read, &v); got = v; break; }
        case kCFNumberSInt32Type: { std::int32_t v = 0; exact = CFNumberGetValue(n, c.read, &v); got = v; break; }
        case kCFNumberSInt64Type: { std::int64_t v = 0; exact = CFNumberGetValue(n, c.read, &v); got = double(v); break; }
        case kCFNumberFloat32Type: { float v = 0; exact = CFNumberGetValue(n, c.read, &v); got = v; break; }
        default: { double v = 0; exact = CFNumberGetValue(n, c.read, &v); got = v; break; }
        }
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(exact, c.exact);
        CFRelease(n);
    }
    std::int32_t seven = 7;
    double sevenD = 7.0;
    CFNumberRef a = CFNumberCreate(nullptr, kCFNumberSInt32Type, &seven);
    CFNumberRef b = CFNumberCreate(nullptr, kCFNumberFloat64Type, &sevenD);
    // Equality goes by value, so integer 7 equals 7.0, although each number remembers whether it
    // was made from a float type.
    EXPECT_TRUE(CFEqual(a, b));
    EXPECT_FALSE(CFNumberIsFloatType(a));
    EXPECT_TRUE(CFNumberIsFloatType(b));
    EXPECT_FALSE(CFNumberGetValue(a, kCFNumberSInt32Type, nullptr));
    CFRelease(a);
    CFRelease(b);
}

TEST(CoreFoundation, MutableDataAppends) {
    CFMutableDataRef data = CFDataCreateMutable(nullptr, 0);
    const UInt8 header[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16};
    CFDataAppendBytes(data, header, 12);
    for (int i = 0; i < 16; ++i) {
        const UInt8 entry[8] = {0, 0, 0, UInt8(i), 0x3F, 0x80, 0, 0};
        CFDataAppendBytes(data, entry, 8);
    }
    // 12 header bytes plus 16 entries of 8 bytes make 140.
    ASSERT_EQ(CFDataGetLength(data), 140);
    EXPECT_EQ(CFDataGetBytePtr(data)[11], 16);
    // Entry 15 starts at 12 + 120 = 132, and its fourth byte, at 135, holds the index.
    EXPECT_EQ(CFDataGetBytePtr(data)[12 + 8 * 15 + 3], 15);
    // Appending a part of itself (the buffer may move meanwhile).
    CFDataAppendBytes(data, CFDataGetBytePtr(data), 12);
    EXPECT_EQ(CFDataGetLength(data), 152);
    // The appended header copy fills bytes 140 to 151, so its last byte is the 16 from offset 11.
    // Reading from a moved buffer could give anything.
    EXPECT_EQ(CFDataGetBytePtr(data)[151], 16);
    UInt8 out[4] = {9, 9, 9, 9};
    // Bytes 148 to 151 are the last four of the copied header: 0, 0, 0, 16.
    CFDataGetBytes(data, CFRangeMake(148, 4), out);
    EXPECT_EQ(out[3], 16);
    CFDataGetBytes(data, CFRangeMake(150, 4), out);  // past the end: nothing copied
    EXPECT_EQ(out[0], 0);
    CFDataSetLength(data, 2);
    EXPECT_EQ(CFDataGetLength(data), 2);
    CFRelease(data);
}

TEST(CoreFoundation, DictionariesKeyByStringContent) {
    const CFIndex before = qpCFGetLiveObjectCount();
    // The standard key callbacks compare and hash by content; with null callbacks keys would match
    // by pointer alone.
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    std::int32_t zero = 0, one = 1;
    CFNumberRef vZero = CFNumberCreate(nullptr, kCFNumberSInt32Type, &zero);
    CFNumberRef vOne = CFNumberCreate(nullptr, kCFNumberSInt32Type, &one);
    CFDictionarySetValue(dict, CFSTR("version"), vZero);
    CFDictionarySetValue(dict, CFSTR("name"), CFSTR("Untitled"));
    // A key made at run time finds the entry of the constant key.
    CFStringRef version = CFStringCreateWithCString(nullptr, "version", kCFStringEncodingUTF8);
    EXPECT_EQ(CFDictionaryGetValue(dict, version), vZero);
    // The dictionary drops its reference to vZero here, taking it from 2 back to the 1 checked
    // below; vOne gains one.
    CFDictionarySetValue(dict, version, vOne);  // replaces, releasing the old value
    CFRelease(version);
    EXPECT_EQ(CFDictionaryGetCount(dict), 2);
    EXPECT_EQ(CFDictionaryGetValue(dict, CFSTR("version")), vOne);
    EXPECT_EQ(CFGetRetainCount(vZero), 1);
    // CFDictionaryAddValue only fills a missing key, unlike CFDictionarySetValue, which replaces.
    CFDictionaryAddValue(dict, CFSTR("version"), vZero);  // present: no change
    EXPECT_EQ(CFDictionaryGetValue(dict, CFSTR("version")), vOne);
    EXPECT_EQ(CFDictionaryGetValue(dict, CFSTR("missing")), nullptr);

    const void* keys[2];
    const void* values[2];
    CFDictionaryGetKeysAndValues(dict, keys, values);
    // Replacing the value of "version" kept its place, so it still comes before "name".
    EXPECT_TRUE(CFEqual(keys[0], CFSTR("version")));  // insertion order
    EXPECT_EQ(values[1], CFSTR("Untitled"));

    CFMutableDictionaryRef copy = CFDictionaryCreateMutableCopy(nullptr, 0, dict);
    EXPECT_TRUE(CFEqual(copy, dict));
    // The copy has its own entries but shares the values, so removing one here leaves the original
    // with two.
    CFDictionaryRemoveValue(copy, CFSTR("name"));
    EXPECT_FALSE(CFEqual(copy, dict));
    EXPECT_EQ(CFDictionaryGetCount(copy), 1);

    // Arrays: bounds are checked.
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(array, CFSTR("1/4"));
    CFArrayAppendValue(array, CFSTR("1/8D"));
    // Inserting at 1 moves "1/8D" to index 2; the valid indexes are then 0 to 2, and 3 is the
    // first one outside.
    CFArrayInsertValueAtIndex(array, 1, CFSTR("1/8"));
    EXPECT_EQ(CFArrayGetCount(array), 3);
    EXPECT_EQ(text(static_cast<CFStringRef>(CFArrayGetValueAtIndex(array, 1))), "1/8");
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 3), nullptr);
    EXPECT_EQ(CFArrayGetValueAtIndex(array, -1), nullptr);

    // Wrong kinds and nulls are refused without harm.
    EXPECT_EQ(CFDictionaryGetCount(reinterpret_cast<CFDictionaryRef>(array)), 0);
    EXPECT_EQ(CFDictionaryGetValue(nullptr, CFSTR("x")), nullptr);
    EXPECT_EQ(CFGetTypeID(nullptr), 0u);
    EXPECT_NE(CFGetTypeID(array), CFGetTypeID(dict));

    CFRelease(array);
    CFRelease(copy);
    CFRelease(dict);
    CFRelease(vZero);
    CFRelease(vOne);
    // vOne was held by both dictionaries and by the test, so the count returns to its start only
    // if every holder gave its reference back.
    EXPECT_EQ(qpCFGetLiveObjectCount(), before);
}

}  // namespace
