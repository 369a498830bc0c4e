// Property lists: a ClassInfo-like dictionary (what an .aupreset file
// holds) through XML and back, and bad input refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/core_foundation.h"

namespace {

// Returns a reference the caller owns. In classInfo it goes straight into put, which releases it.
CFNumberRef number(SInt64 v) { return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v); }

// Capacity 0 sets no limit. The CFType callbacks make the dictionary retain what it stores, which
// put depends on.
CFMutableDictionaryRef dictionary() {
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

// Consumes the caller's reference to value: the dictionary takes its own, then this one is
// released. Pass only references you own.
void put(CFMutableDictionaryRef d, const char* key, CFTypeRef value) {
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFDictionarySetValue(d, k, value);
    CFRelease(k);
    CFRelease(value);
}

// type, subtype, manufacturer, version, name, the 140-byte big-endian
// parameter list, plus the nested kinds a host may add.
CFDictionaryRef classInfo() {
    CFMutableDictionaryRef d = dictionary();
    put(d, "type", number(1635083896));      // 'aufx'
    put(d, "subtype", number(0x5A72716D));   // 'Zrqm'
    put(d, "manufacturer", number(0x5A726175));  // 'Zrau'
    put(d, "version", number(0));
    // The bytes E2 80 93 are an en dash in UTF-8. Together with & and the angle brackets they test
    // both encoding and XML escaping.
    put(d, "name", CFStringCreateWithCString(nullptr, "Lead \xE2\x80\x93 warm & <close>", kCFStringEncodingUTF8));
    // 140 bytes are a 12-byte header plus 16 entries of 8 bytes. Byte 11 is the low byte of a
    // big-endian entry count.
    UInt8 bytes[140] = {};
    bytes[11] = 16;
    for (int i = 0; i < 16; ++i) {
        // Entry i starts at 12 + 8 * i with its id, followed by the value at 16 + 8 * i. The last
        // entry, i = 15, has its id byte at 135 and its value in 136 to 139, the end of the array.
        bytes[12 + 8 * i + 3] = UInt8(i);
        bytes[16 + 8 * i] = 0xC1;  // -8.5 as a big-endian float
        // C1 08 00 00 has the sign bit set, exponent 130 - 127 = 3 and mantissa 1.0625, giving -(8
        // * 1.0625) = -8.5.
        bytes[17 + 8 * i] = 0x08;
    }
    put(d, "data", CFDataCreate(nullptr, bytes, sizeof bytes));
    CFMutableDictionaryRef nested = dictionary();
    double quarter = 0.25;
    put(nested, "render-quality", number(127));
    put(nested, "cpu-load", CFNumberCreate(nullptr, kCFNumberFloat64Type, &quarter));
    put(nested, "negative", number(-5));
    // The constant is not owned by this code, so it is retained first to balance the release in
    // put.
    put(nested, "flag", CFRetain(kCFBooleanTrue));
    put(d, "host", nested);
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(array, CFSTR("1/8D"));
    CFArrayAppendValue(array, CFSTR(""));
    put(d, "element-name", array);
    return d;
}

TEST(PropertyList, ClassInfoRoundTripsThroughXml) {
    // Taken before the first object is made. The same count at the end shows that every reference
    // created in between was released.
    const CFIndex before = qpCFGetLiveObjectCount();
    CFDictionaryRef original = classInfo();
    {
        const CFPropertyListFormat format = kCFPropertyListXMLFormat_v1_0;
        CFErrorRef error = nullptr;
        CFDataRef encoded = CFPropertyListCreateData(nullptr, original, format, 0, &error);
        ASSERT_NE(encoded, nullptr);
        EXPECT_EQ(error, nullptr);
        // Built with an explicit length because CFData bytes carry no terminating zero.
        const std::string xml(reinterpret_cast<const char*>(CFDataGetBytePtr(encoded)),
                              std::size_t(CFDataGetLength(encoded)));
        EXPECT_NE(xml.find("<key>manufacturer</key>"), std::string::npos);
        EXPECT_NE(xml.find("<integer>1635083896</integer>"), std::string::npos);
        EXPECT_NE(xml.find("&lt;close&gt;"), std::string::npos);
        // Starts as a different format, so the check below fails if the reader never writes it.
        CFPropertyListFormat seen = kCFPropertyListOpenStepFormat;
        CFPropertyListRef back = CFPropertyListCreateWithData(nullptr, encoded, kCFPropertyListMutableContainers,
                                                              &seen, &error);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(seen, format);
        EXPECT_TRUE(CFEqual(back, original));
        auto dict = static_cast<CFDictionaryRef>(back);
        // Values fetched with a Get function are borrowed: they are not released here and are
        // valid only as long as back is.
        auto data = static_cast<CFDataRef>(CFDictionaryGetValue(dict, CFSTR("data")));
        ASSERT_EQ(CFGetTypeID(data), CFDataGetTypeID());
        EXPECT_EQ(CFDataGetLength(data), 140);
        SInt32 type = 0;
        // Stored as a 64-bit number but read as 32-bit. The call returns true only if nothing is
        // lost, and 1635083896 is below 2147483647.
        EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(dict, CFSTR("type"))),
                                     kCFNumberSInt32Type, &type));
        EXPECT_EQ(type, 1635083896);
        auto host = static_cast<CFDictionaryRef>(CFDictionaryGetValue(dict, CFSTR("host")));
        SInt32 negative = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(host, CFSTR("negative"))),
                         kCFNumberSInt32Type, &negative);
        EXPECT_EQ(negative, -5);
        // Core Foundation booleans are shared constants, so comparing the pointers is enough.
        EXPECT_EQ(CFDictionaryGetValue(host, CFSTR("flag")), kCFBooleanTrue);
        CFRelease(back);
        CFRelease(encoded);
    }
    CFRelease(original);
    EXPECT_EQ(qpCFGetLiveObjectCount(), before);
}

TEST(PropertyList, BadInputIsRefusedWithAnError) {
    const CFIndex before = qpCFGetLiveObjectCount();
    // Among the cases are a dictionary that is never closed, a value without a key, and a date
    // element, which this reader refuses.
    const char* bad[] = {
        "",
        "not a property list",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><integer>1</integer>",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><integer>1</integer></dict></plist>",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><date>2001-01-01T00:00:00Z</date></plist>",
        "bplist00\x01\x02\x03",  // binary lists are not read at all
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text), CFIndex(std::strlen(text)));
        // Declared inside the loop so that an error left by one case cannot satisfy the check of
        // the next.
        CFErrorRef error = nullptr;
        CFPropertyListRef plist = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, &error);
        EXPECT_EQ(plist, nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(CFErrorGetCode(error), kCFPropertyListReadCorruptError);
        if (plist) CFRelease(plist);
        CFRelease(error);
        CFRelease(data);
    }
    EXPECT_EQ(CFPropertyListCreateWithData(nullptr, nullptr, 0, nullptr, nullptr), nullptr);


    // Objects that are not property lists are not written.
    CFMutableDictionaryRef d = dictionary();
    CFStringRef path = CFStringCreateWithCString(nullptr, "/tmp", kCFStringEncodingUTF8);
    // A URL is a valid dictionary value but not a property list type, so this single entry makes
    // the whole dictionary unwritable.
    put(d, "url", CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, true));
    CFRelease(path);
    CFErrorRef error = nullptr;
    EXPECT_EQ(CFPropertyListCreateData(nullptr, d, kCFPropertyListXMLFormat_v1_0, 0, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(CFErrorGetCode(error), kCFPropertyListWriteStreamError);
    EXPECT_FALSE(CFPropertyListIsValid(d, kCFPropertyListXMLFormat_v1_0));
    CFRelease(error);
    // The string itself could be written; the binary format is what gets refused. The call
    // supplies a new error, which is released separately.
    EXPECT_EQ(CFPropertyListCreateData(nullptr, CFSTR("x"), kCFPropertyListBinaryFormat_v1_0, 0, &error), nullptr);
    CFRelease(error);
    CFRelease(d);
    EXPECT_EQ(qpCFGetLiveObjectCount(), before);
}

}  // namespace
