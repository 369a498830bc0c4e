// Byte data of the CoreFoundation subset (cf_values.h), immutable and
// mutable alike a vector of bytes.
#include <cstring>
#include <functional>
#include <string_view>

#include "platform/cf_object.h"
#include "platform/cf_values.h"

// Stores bytes in a vector that each data object owns; the creators that take bytes copy them
// through newData, so later edits never reach the source. Accessors resolve their reference with
// qpcore::cast first, so null or an object of another type gives null, 0 or no effect. The byte
// pointers handed out point into that vector and go stale once an append or length change
// reallocates it. equals casts unchecked and relies on CFEqual having matched the type ids.
bool QPData::equals(const Object& other) const {
    return bytes == static_cast<const QPData&>(other).bytes;
}

CFHashCode QPData::hash() const {
    return std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace {

QPData* newData(const UInt8* bytes, CFIndex length) {
    auto* d = new QPData;
    if (bytes && length > 0) d->bytes.assign(bytes, bytes + length);
    return d;
}

}  // namespace

extern "C" {

CFTypeID CFDataGetTypeID(void) { return qpcore::kDataTypeId; }

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
    // A null pointer with length 0 passes and gives an empty object.
    if (length < 0 || (!bytes && length > 0)) return nullptr;
    return newData(bytes, length);
}

CFDataRef CFDataCreateCopy(CFAllocatorRef, CFDataRef data) {
    auto* d = qpcore::cast<QPData>(data);
    return d ? newData(d->bytes.data(), CFIndex(d->bytes.size())) : nullptr;
}

CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex capacity) {
    auto* d = new QPData;
    // Capacity is only a reservation: the length stays 0, and appends may grow past it.
    if (capacity > 0) d->bytes.reserve(static_cast<std::size_t>(capacity));
    return d;
}

CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef, CFIndex, CFDataRef data) {
    auto* d = qpcore::cast<QPData>(data);
    return d ? newData(d->bytes.data(), CFIndex(d->bytes.size())) : nullptr;
}

CFIndex CFDataGetLength(CFDataRef data) {
    auto* d = qpcore::cast<QPData>(data);
    return d ? CFIndex(d->bytes.size()) : 0;
}

const UInt8* CFDataGetBytePtr(CFDataRef data) {
    auto* d = qpcore::cast<QPData>(data);
    return d ? d->bytes.data() : nullptr;
}

UInt8* CFDataGetMutableBytePtr(CFMutableDataRef data) {
    auto* d = qpcore::cast<QPData>(data);
    return d ? d->bytes.data() : nullptr;
}

void CFDataGetBytes(CFDataRef data, CFRange range, UInt8* buffer) {
    auto* d = qpcore::cast<QPData>(data);
    if (!d || !buffer || range.location < 0 || range.length <= 0) return;
    const auto size = CFIndex(d->bytes.size());
    // Subtracting avoids the overflow that location + length could hit. With 10 bytes, location 8
    // and length 3, 3 > 2 returns with the buffer untouched; nothing is copied in part.
    if (range.location > size || range.length > size - range.location) return;
    std::memcpy(buffer, d->bytes.data() + range.location, static_cast<std::size_t>(range.length));
}

void CFDataAppendBytes(CFMutableDataRef data, const UInt8* bytes, CFIndex length) {
    auto* d = qpcore::cast<QPData>(data);
    if (!d || !bytes || length <= 0) return;
    const UInt8* begin = d->bytes.data();
    // An empty vector never matches, as begin equals its end.
    if (bytes >= begin && bytes < begin + d->bytes.size()) {
        // Appending a part of itself: copy first, the insert may move it.
        std::vector<UInt8> part(bytes, bytes + length);
        d->bytes.insert(d->bytes.end(), part.begin(), part.end());
        return;
    }
    d->bytes.insert(d->bytes.end(), bytes, bytes + length);
}

void CFDataSetLength(CFMutableDataRef data, CFIndex length) {
    auto* d = qpcore::cast<QPData>(data);
    // Growing from 3 to 5 keeps the 3 bytes and adds two zeros; shrinking drops the tail.
    if (d && length >= 0) d->bytes.resize(static_cast<std::size_t>(length), 0);
}

}  // extern "C"
