// Strings of the CoreFoundation subset (cf_values.h): UTF-8 text with its
// UTF-16 length, constant strings for CFSTR, and the named string constants.
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/cf_object.h"
#include "platform/cf_run_loop.h"
#include "platform/cf_values.h"

namespace {

// UTF-16 units of valid UTF-8 (shortest forms, no surrogates, <= U+10FFFF),
// or -1 when the bytes are not valid UTF-8.
CFIndex utf16Length(const unsigned char* s, std::size_t n) {
    CFIndex units = 0;
    std::size_t i = 0;
    while (i < n) {
        const unsigned c = s[i];
        std::size_t len;
        unsigned cp;
        // The high bits of the lead byte give the sequence length, and the mask keeps its payload
        // bits. Continuation bytes (0x80 to 0xBF) in lead position and bytes from 0xF8 up match no
        // branch, so the text is refused.
        if (c < 0x80) { len = 1; cp = c; }
        else if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return -1;
        // Must come before the loop below, which reads s[i + k] up to the sequence length; text
        // cut inside a character is refused.
        if (i + len > n) return -1;
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return -1;
            // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then
            // 0x20AC.
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Indexed by sequence length: the smallest code point that needs that many bytes. C0 80
        // decodes to 0, which is below 0x80, so this overlong zero is refused.
        static constexpr unsigned kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMinimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
        // From 0x10000 up, UTF-16 needs a surrogate pair: the four bytes F0 9F 98 80 (U+1F600)
        // count as 2 units, the three bytes of U+20AC as 1.
        units += cp >= 0x10000 ? 2 : 1;
        i += len;
    }
    return units;
}

bool encodingSupported(CFStringEncoding e) {
    return e == kCFStringEncodingUTF8 || e == kCFStringEncodingASCII;
}

// ASCII text has the same bytes in UTF-8, so this test is all an ASCII request needs before it
// uses the stored bytes. The loop variable is unsigned because a signed char would never reach
// 0x80.
bool isAscii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// The interned constants of CFSTR, by text.
struct ConstantTable {
    std::mutex mu;
    // The keys are views into the utf8 member of the mapped strings, so an entry's string must
    // neither change nor be freed.
    std::unordered_map<std::string_view, QPString*> byText;
};
// Made on first use (CFSTR may run in another file's static initialiser)
// and never destroyed.
ConstantTable& constants() {
    static ConstantTable* table = new ConstantTable;
    return *table;
}

QPString* constant(const char* text) {
    ConstantTable& table = constants();
    // Held over both lookup and insertion, so two threads that ask for the same new text get one
    // object.
    std::lock_guard<std::mutex> lock(table.mu);
    auto it = table.byText.find(text);
    if (it != table.byText.end()) return it->second;
    const std::size_t n = std::strlen(text);
    CFIndex units = utf16Length(reinterpret_cast<const unsigned char*>(text), n);
    // A literal that is not UTF-8 still gets a constant, with its bytes kept.
    auto* s = new QPString(std::string(text, n), units < 0 ? CFIndex(n) : units, true);
    // The key views the new string's own buffer, not the caller's text, which may not outlive this
    // call.
    table.byText.emplace(std::string_view(s->utf8), s);
    return s;
}

}  // namespace

// The cast is unchecked: other must already be known to be a string.
bool QPString::equals(const Object& other) const {
    return utf8 == static_cast<const QPString&>(other).utf8;
}

// Hashes exactly the bytes that equals compares, so equal strings have equal hashes.
CFHashCode QPString::hash() const { return std::hash<std::string>()(utf8); }

namespace qpcore {

QPString* makeString(const char* utf8, std::size_t length) {
    // A null pointer with length 0 is accepted and gives the empty string; with any other length
    // there is nothing to read.
    if (!utf8 && length) return nullptr;
    CFIndex units = utf16Length(reinterpret_cast<const unsigned char*>(utf8), length);
    if (units < 0) return nullptr;
    return new QPString(std::string(utf8 ? utf8 : "", length), units);
}

}  // namespace qpcore

extern "C" {

// These share the table with CFSTR, so CFSTR of the same text yields the same object.
const CFStringRef kCFErrorDomainCocoa = constant("NSCocoaErrorDomain");
const CFStringRef kCFRunLoopDefaultMode = constant("kCFRunLoopDefaultMode");
const CFStringRef kCFRunLoopCommonModes = constant("kCFRunLoopCommonModes");

CFTypeID CFStringGetTypeID(void) { return qpcore::kStringTypeId; }

CFStringRef qpCFStringMakeConstant(const char* utf8) { return utf8 ? constant(utf8) : nullptr; }

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding) {
    if (!cStr || !encodingSupported(encoding)) return nullptr;
    QPString* s = qpcore::makeString(cStr, std::strlen(cStr));
    if (s && encoding == kCFStringEncodingASCII && !isAscii(s->utf8)) {
        // The string was valid UTF-8 but not ASCII; the new object belongs to this function until
        // returned, so it is given up here.
        s->release();
        return nullptr;
    }
    return s;
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean) {
    // A negative count must be refused before the cast below, which would turn it into a huge
    // size.
    if (numBytes < 0 || (!bytes && numBytes) || !encodingSupported(encoding)) return nullptr;
    std::size_t n = static_cast<std::size_t>(numBytes);
    // A UTF-8 byte-order mark is not part of the text.
    if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        // Skipped before the ASCII test, so EF BB BF 41 gives "A" in either encoding.
        bytes += 3;
        n -= 3;
    }
    QPString* s = qpcore::makeString(reinterpret_cast<const char*>(bytes), n);
    if (s && encoding == kCFStringEncodingASCII && !isAscii(s->utf8)) {
        s->release();
        return nullptr;
    }
    return s;
}

CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef str) {
    // Strings are immutable: a copy is the same object.
    return qpcore::cast<QPString>(str) ? static_cast<CFStringRef>(CFRetain(str)) : nullptr;
}

CFIndex CFStringGetLength(CFStringRef str) {
    auto* s = qpcore::cast<QPString>(str);
    return s ? s->utf16Length : 0;
}

Boolean CFStringGetCString(CFStringRef str, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding) {
    auto* s = qpcore::cast<QPString>(str);
    if (!buffer || bufferSize <= 0) return false;
    // Done before the remaining checks, so a failure from here on leaves an empty, terminated
    // buffer.
    buffer[0] = '\0';
    if (!s || !encodingSupported(encoding)) return false;
    if (encoding == kCFStringEncodingASCII && !isAscii(s->utf8)) return false;
    // The terminator counts: a text of 5 bytes needs a bufferSize of at least 6.
    if (s->utf8.size() + 1 > static_cast<std::size_t>(bufferSize)) return false;
    std::memcpy(buffer, s->utf8.c_str(), s->utf8.size() + 1);
    return true;
}

const char* CFStringGetCStringPtr(CFStringRef str, CFStringEncoding encoding) {
    auto* s = qpcore::cast<QPString>(str);
    if (!s || !encodingSupported(encoding)) return nullptr;
    if (encoding == kCFStringEncodingASCII && !isAscii(s->utf8)) return nullptr;
    return s->utf8.c_str();
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
    if (length < 0) return 0;
    // A UTF-16 unit takes at most 3 UTF-8 bytes (a surrogate pair takes 4).
    return encoding == kCFStringEncodingASCII ? length : 3 * length;
}

CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFStringCompareFlags options) {
    auto* x = qpcore::cast<QPString>(a);
    auto* y = qpcore::cast<QPString>(b);
    // Null or a non-string compares as empty text. Copies are taken because the case folding below
    // rewrites them, and the strings themselves are shared.
    std::string l = x ? x->utf8 : std::string(), r = y ? y->utf8 : std::string();
    if (options & kCFCompareCaseInsensitive) {
        // Folds only A to Z; other letters, such as accented ones, keep their case and compare by
        // their bytes.
        for (auto& c : l) if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        for (auto& c : r) if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    const int c = l.compare(r);
    return c < 0 ? kCFCompareLessThan : c > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo;
}

}  // extern "C"
