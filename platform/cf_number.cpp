// Numbers and booleans of the CoreFoundation subset (cf_values.h). A number
// keeps a 64-bit integer or a 64-bit float; reads convert and say whether
// the conversion was exact.
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/cf_object.h"
#include "platform/cf_values.h"
#include "platform/immortal.h"

namespace {

// Converts between C numbers of several widths and the two storage forms of QPNumber. kindOf maps
// a type code to a family and width; creation then widens the input through readInt or a float
// load, and CFNumberGetValue narrows it again through writeInt or a float store. The width given
// at creation is not kept. Lossy reads still store the nearest value they can and report false.
// The two booleans are process-wide immortal objects.
enum class Kind { Int, Float, Bad };

// The storage family and byte width of a number type.
Kind kindOf(CFNumberType t, std::size_t* bytes) {
    switch (t) {
    case kCFNumberSInt8Type: case kCFNumberCharType: *bytes = 1; return Kind::Int;
    case kCFNumberSInt16Type: case kCFNumberShortType: *bytes = 2; return Kind::Int;
    case kCFNumberSInt32Type: case kCFNumberIntType: *bytes = 4; return Kind::Int;
    case kCFNumberSInt64Type: case kCFNumberLongLongType: *bytes = 8; return Kind::Int;
    // The width of long depends on the platform: 8 bytes on 64-bit Linux, 4 on Windows.
    case kCFNumberLongType: case kCFNumberCFIndexType: case kCFNumberNSIntegerType:
        *bytes = sizeof(long); return Kind::Int;
    case kCFNumberFloat32Type: case kCFNumberFloatType: *bytes = 4; return Kind::Float;
    case kCFNumberFloat64Type: case kCFNumberDoubleType: case kCFNumberCGFloatType:
        *bytes = 8; return Kind::Float;
    }
    // Reached for codes outside the cases above; *bytes is then left untouched, so callers test
    // for Bad before using it.
    return Kind::Bad;
}

// memcpy lets p have any alignment. The signed locals extend the sign: a single byte 0xFF becomes
// -1.
std::int64_t readInt(const void* p, std::size_t bytes) {
    switch (bytes) {
    case 1: { std::int8_t v; std::memcpy(&v, p, 1); return v; }
    case 2: { std::int16_t v; std::memcpy(&v, p, 2); return v; }
    case 4: { std::int32_t v; std::memcpy(&v, p, 4); return v; }
    default: { std::int64_t v; std::memcpy(&v, p, 8); return v; }
    }
}

// Writes v clamped to the width; true when it fitted.
bool writeInt(std::int64_t v, void* p, std::size_t bytes) {
    const int bits = int(bytes) * 8;
    // One byte gives bits 8, hi 127 and lo -128. Width 64 is handled apart because its shifted
    // value, 2^63, does not fit in int64.
    const std::int64_t hi = bits == 64 ? std::numeric_limits<std::int64_t>::max()
                                       : (std::int64_t{1} << (bits - 1)) - 1;
    const std::int64_t lo = -hi - 1;
    const bool fits = v >= lo && v <= hi;
    // Writing 300 to one byte stores 127 and returns false.
    const std::int64_t c = v < lo ? lo : v > hi ? hi : v;
    switch (bytes) {
    case 1: { auto x = std::int8_t(c); std::memcpy(p, &x, 1); break; }
    case 2: { auto x = std::int16_t(c); std::memcpy(p, &x, 2); break; }
    case 4: { auto x = std::int32_t(c); std::memcpy(p, &x, 4); break; }
    default: std::memcpy(p, &c, 8); break;
    }
    return fits;
}

qpcore::Immortal<QPBoolean> gTrue(true);
qpcore::Immortal<QPBoolean> gFalse(false);

}  // namespace

bool QPNumber::equals(const Object& other) const {
    const auto& o = static_cast<const QPNumber&>(other);
    // Two integers compare in 64 bits, so neighbours above 2^53 stay distinct.
    if (!isFloat && !o.isFloat) return i == o.i;
    const long double a = isFloat ? d : static_cast<long double>(i);
    const long double b = o.isFloat ? o.d : static_cast<long double>(o.i);
    return a == b;
}

CFHashCode QPNumber::hash() const {
    // Equal numbers must hash alike whatever their storage, so integer 3 and float 3.0 both hash
    // as the double 3.0. Large integers that round to the same double merely collide.
    const double v = isFloat ? d : static_cast<double>(i);
    return std::hash<double>()(v);
}

extern "C" {

// Defined after gTrue and gFalse because initialization within a source file follows definition
// order.
const CFBooleanRef kCFBooleanTrue = gTrue.get();
const CFBooleanRef kCFBooleanFalse = gFalse.get();

CFTypeID CFNumberGetTypeID(void) { return qpcore::kNumberTypeId; }
CFTypeID CFBooleanGetTypeID(void) { return qpcore::kBooleanTypeId; }

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
    auto* b = qpcore::cast<QPBoolean>(boolean);
    return b && b->value;
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType theType, const void* valuePtr) {
    std::size_t bytes = 0;
    const Kind kind = kindOf(theType, &bytes);
    if (!valuePtr || kind == Kind::Bad) return nullptr;
    if (kind == Kind::Int) return new QPNumber(readInt(valuePtr, bytes));
    // Only the float family gets here, with width 4 or 8. Widening a float to double loses
    // nothing.
    if (bytes == 4) {
        float f;
        std::memcpy(&f, valuePtr, 4);
        return new QPNumber(static_cast<double>(f));
    }
    double d;
    std::memcpy(&d, valuePtr, 8);
    return new QPNumber(d);
}

CFNumberType CFNumberGetType(CFNumberRef number) {
    auto* n = qpcore::cast<QPNumber>(number);
    // Reports the storage form, not the type passed at creation: a number made from an SInt16
    // answers SInt64, and so does null.
    return n && n->isFloat ? kCFNumberFloat64Type : kCFNumberSInt64Type;
}

Boolean CFNumberIsFloatType(CFNumberRef number) {
    auto* n = qpcore::cast<QPNumber>(number);
    return n && n->isFloat;
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr) {
    auto* n = qpcore::cast<QPNumber>(number);
    std::size_t bytes = 0;
    const Kind kind = kindOf(theType, &bytes);
    // Here false means nothing was written; the later false results come after a value has been
    // stored.
    if (!n || !valuePtr || kind == Kind::Bad) return false;
    if (kind == Kind::Int) {
        if (!n->isFloat) return writeInt(n->i, valuePtr, bytes);
        const double d = n->d;
        // Handled before any cast, since converting NaN to an integer is undefined.
        if (std::isnan(d)) {
            writeInt(0, valuePtr, bytes);
            return false;
        }
        // Truncate toward zero, clamped to the 64-bit range first.
        const double t = std::trunc(d);
        // An out-of-range cast would be undefined too. 2^63 is just too large and is clamped,
        // while -2^63 fits, hence >= above but a strict < below.
        std::int64_t v;
        bool exact = t == d;
        if (t >= 9223372036854775808.0) { v = std::numeric_limits<std::int64_t>::max(); exact = false; }
        else if (t < -9223372036854775808.0) { v = std::numeric_limits<std::int64_t>::min(); exact = false; }
        else v = static_cast<std::int64_t>(t);
        // writeInt stands first so that it stores even when exact is already false: 2.5 writes 2
        // and returns false.
        return writeInt(v, valuePtr, bytes) && exact;
    }
    // The integer 2^53 + 1 becomes 2^53 here, fails the round trip below and so reads as inexact.
    const double d = n->isFloat ? n->d : static_cast<double>(n->i);
    // An integer is exact when it survives the round trip (int64 max rounds
    // up to 2^63, which does not).
    const bool exact = n->isFloat ||
                       (d < 9223372036854775808.0 && static_cast<std::int64_t>(d) == n->i);
    if (bytes == 4) {
        const float f = static_cast<float>(d);
        std::memcpy(valuePtr, &f, 4);
        // 0.5 survives as a float, 0.1 does not. NaN never equals itself, so it is accepted
        // explicitly.
        return exact && (std::isnan(d) || static_cast<double>(f) == d);
    }
    std::memcpy(valuePtr, &d, 8);
    return exact;
}

}  // extern "C"
