// Dictionaries and arrays of the CoreFoundation subset (cf_collections.h).
// Dictionaries are small in this system (class info, Info.plist): a vector
// in insertion order with a linear search beats hashing them.
#include "platform/cf_object.h"

namespace {

// The allocator that the callback signature passes is dropped, since objects come from the process
// heap. The pointer CFRetain returns is passed back because the container stores what its retain
// callback gives it.
const void* retainCF(CFAllocatorRef, const void* v) { return CFRetain(v); }
void releaseCF(CFAllocatorRef, const void* v) { CFRelease(v); }
Boolean equalCF(const void* a, const void* b) { return CFEqual(a, b); }
// Needed to fill the key callback table; lookups here go through QPDictionary::find, which
// compares keys and never hashes them.
CFHashCode hashCF(const void* v) { return CFHash(v); }

}  // namespace

extern "C" {
// Filled by position: version, retain, release, no description callback, equal, hash. The
// constructors below take only retain, release and equal from a table.
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0, retainCF, releaseCF, nullptr,
                                                                equalCF, hashCF};
// Strings are immutable here, so retaining a key is as good as copying it.
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = {
    0, retainCF, releaseCF, nullptr, equalCF, hashCF};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, retainCF, releaseCF,
                                                                    nullptr, equalCF};
const CFArrayCallBacks kCFTypeArrayCallBacks = {0, retainCF, releaseCF, nullptr, equalCF};
}

// The table pointers are kept besides the functions taken from them, because
// CFDictionaryCreateMutableCopy hands them to the copy's constructor. A caller's own table must
// therefore stay valid as long as the dictionary may be copied.
QPDictionary::QPDictionary(const CFDictionaryKeyCallBacks* kcb,
                           const CFDictionaryValueCallBacks* vcb)
    : Object(kTypeId, false), keyCallBacks(kcb), valueCallBacks(vcb) {
    if (kcb) keys = {kcb->retain, kcb->release, kcb->equal};
    if (vcb) values = {vcb->retain, vcb->release, vcb->equal};
}

QPDictionary::~QPDictionary() {
    for (auto& [k, v] : entries) {
        keys.drop(k);
        values.drop(v);
    }
}

// Gives the position of the key, or -1. The position holds only until entries are next removed,
// since an erase shifts the later ones down.
CFIndex QPDictionary::find(const void* key) const {
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (keys.same(entries[i].first, key)) return CFIndex(i);
    return -1;
}

// Replacing keeps the key already stored and its place in the order; the new key is not held. With
// A=1, B=2, setting A to 3 gives A=3, B=2.
void QPDictionary::set(const void* key, const void* value) {
    const CFIndex at = find(key);
    const void* held = values.hold(value);  // before the drop: value may be the old one
    if (at >= 0) {
        values.drop(entries[std::size_t(at)].second);
        entries[std::size_t(at)].second = held;
    } else {
        entries.emplace_back(keys.hold(key), held);
    }
}

// The cast requires other to be a dictionary as well. Order does not matter: keys are unique
// within a dictionary, so equal sizes and every key of this one found in the other mean the key
// sets match. Keys are compared with the other's callbacks, values with this one's.
bool QPDictionary::equals(const Object& other) const {
    const auto& o = static_cast<const QPDictionary&>(other);
    if (entries.size() != o.entries.size()) return false;
    for (auto& [k, v] : entries) {
        const CFIndex at = o.find(k);
        if (at < 0) return false;
        const void* w = o.entries[std::size_t(at)].second;
        // Identical pointers, two nulls included, match without asking the callback.
        if (!(v == w || values.same(v, w))) return false;
    }
    return true;
}

QPArray::QPArray(const CFArrayCallBacks* cb) : Object(kTypeId, false) {
    if (cb) callbacks = {cb->retain, cb->release, cb->equal};
}

QPArray::~QPArray() {
    for (const void* v : values) callbacks.drop(v);
}

// Unlike dictionaries, order counts: 1, 2 does not equal 2, 1. The elements are compared with this
// array's callbacks.
bool QPArray::equals(const Object& other) const {
    const auto& o = static_cast<const QPArray&>(other);
    if (values.size() != o.values.size()) return false;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!callbacks.same(values[i], o.values[i])) return false;
    return true;
}

extern "C" {

// ---- Dictionaries --------------------------------------------------------

CFTypeID CFDictionaryGetTypeID(void) { return qpcore::kDictionaryTypeId; }

// Null arrays are accepted when numValues is 0. Pairs go through set, so for a repeated key the
// last value wins and the count is smaller than numValues: keys A, B, A with values 1, 2, 3 give
// A=3, B=2.
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values,
                                   CFIndex numValues, const CFDictionaryKeyCallBacks* kcb,
                                   const CFDictionaryValueCallBacks* vcb) {
    if (numValues < 0 || (numValues > 0 && (!keys || !values))) return nullptr;
    auto* d = new QPDictionary(kcb, vcb);
    for (CFIndex i = 0; i < numValues; ++i) d->set(keys[i], values[i]);
    return d;
}

// The capacity only reserves room and sets no limit; zero or a negative number reserves nothing.
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* kcb,
                                                 const CFDictionaryValueCallBacks* vcb) {
    auto* d = new QPDictionary(kcb, vcb);
    if (capacity > 0) d->entries.reserve(static_cast<std::size_t>(capacity));
    return d;
}

// A shallow copy: set takes the copy's own hold on each key and value, but the objects themselves
// are shared with the source. Insertion order carries over and the capacity is ignored.
CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef, CFIndex, CFDictionaryRef dict) {
    auto* src = qpcore::cast<QPDictionary>(dict);
    if (!src) return nullptr;
    auto* d = new QPDictionary(src->keyCallBacks, src->valueCallBacks);
    for (auto& [k, v] : src->entries) d->set(k, v);
    return d;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dict) {
    auto* d = qpcore::cast<QPDictionary>(dict);
    return d ? CFIndex(d->entries.size()) : 0;
}

// Tells a stored null from an absent key, which CFDictionaryGetValue cannot. When the key is
// absent, the caller's variable is left untouched.
Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef dict, const void* key, const void** value) {
    auto* d = qpcore::cast<QPDictionary>(dict);
    const CFIndex at = d ? d->find(key) : -1;
    if (at < 0) return false;
    if (value) *value = d->entries[std::size_t(at)].second;
    return true;
}

const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key) {
    const void* v = nullptr;
    return CFDictionaryGetValueIfPresent(dict, key, &v) ? v : nullptr;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef dict, const void* key) {
    return CFDictionaryGetValueIfPresent(dict, key, nullptr);
}

// Key i and value i belong to the same entry. No size is passed, so each array given must have
// room for CFDictionaryGetCount elements.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dict, const void** keys, const void** values) {
    auto* d = qpcore::cast<QPDictionary>(dict);
    if (!d) return;
    for (std::size_t i = 0; i < d->entries.size(); ++i) {
        if (keys) keys[i] = d->entries[i].first;
        if (values) values[i] = d->entries[i].second;
    }
}

void CFDictionarySetValue(CFMutableDictionaryRef dict, const void* key, const void* value) {
    if (auto* d = qpcore::cast<QPDictionary>(dict)) d->set(key, value);
}

void CFDictionaryAddValue(CFMutableDictionaryRef dict, const void* key, const void* value) {
    auto* d = qpcore::cast<QPDictionary>(dict);
    if (d && d->find(key) < 0) d->set(key, value);
}

void CFDictionaryReplaceValue(CFMutableDictionaryRef dict, const void* key, const void* value) {
    auto* d = qpcore::cast<QPDictionary>(dict);
    if (d && d->find(key) >= 0) d->set(key, value);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef dict, const void* key) {
    auto* d = qpcore::cast<QPDictionary>(dict);
    const CFIndex at = d ? d->find(key) : -1;
    if (at < 0) return;
    // Copied out because the erase destroys the slot while both pointers are still to be dropped.
    auto entry = d->entries[std::size_t(at)];
    d->entries.erase(d->entries.begin() + at);
    // Dropped after the erase, so a release that re-enters sees a consistent dictionary.
    d->keys.drop(entry.first);
    d->values.drop(entry.second);
}

void CFDictionaryRemoveAllValues(CFMutableDictionaryRef dict) {
    auto* d = qpcore::cast<QPDictionary>(dict);
    if (!d) return;
    // Moved to a local first, so a release callback that comes back to this dictionary finds it
    // empty rather than half released.
    auto old = std::move(d->entries);
    d->entries.clear();
    for (auto& [k, v] : old) {
        d->keys.drop(k);
        d->values.drop(v);
    }
}

// ---- Arrays --------------------------------------------------------------

CFTypeID CFArrayGetTypeID(void) { return qpcore::kArrayTypeId; }

// Each slot takes its own hold, so an object listed twice is held twice and dropped twice.
CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex numValues,
                         const CFArrayCallBacks* callBacks) {
    if (numValues < 0 || (numValues > 0 && !values)) return nullptr;
    auto* a = new QPArray(callBacks);
    a->values.reserve(static_cast<std::size_t>(numValues));
    for (CFIndex i = 0; i < numValues; ++i) a->values.push_back(a->callbacks.hold(values[i]));
    return a;
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex capacity,
                                       const CFArrayCallBacks* callBacks) {
    auto* a = new QPArray(callBacks);
    if (capacity > 0) a->values.reserve(static_cast<std::size_t>(capacity));
    return a;
}

CFIndex CFArrayGetCount(CFArrayRef array) {
    auto* a = qpcore::cast<QPArray>(array);
    return a ? CFIndex(a->values.size()) : 0;
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex idx) {
    auto* a = qpcore::cast<QPArray>(array);
    if (!a || idx < 0 || idx >= CFIndex(a->values.size())) return nullptr;
    return a->values[std::size_t(idx)];
}

void CFArrayAppendValue(CFMutableArrayRef array, const void* value) {
    if (auto* a = qpcore::cast<QPArray>(array)) a->values.push_back(a->callbacks.hold(value));
}

// An index equal to the count appends; anything beyond it is ignored. With three elements, 0 to 3
// are accepted, and inserting x at 1 into a, b, c gives a, x, b, c.
void CFArrayInsertValueAtIndex(CFMutableArrayRef array, CFIndex idx, const void* value) {
    auto* a = qpcore::cast<QPArray>(array);
    if (!a || idx < 0 || idx > CFIndex(a->values.size())) return;
    a->values.insert(a->values.begin() + idx, a->callbacks.hold(value));
}

// One past the end is allowed and appends: with three elements, index 3 adds a fourth and index 4
// does nothing.
void CFArraySetValueAtIndex(CFMutableArrayRef array, CFIndex idx, const void* value) {
    auto* a = qpcore::cast<QPArray>(array);
    if (!a || idx < 0 || idx > CFIndex(a->values.size())) return;
    if (idx == CFIndex(a->values.size())) {
        a->values.push_back(a->callbacks.hold(value));
        return;
    }
    // Held before the old element is dropped: if both are the same object, dropping first could
    // free it.
    const void* held = a->callbacks.hold(value);
    a->callbacks.drop(a->values[std::size_t(idx)]);
    a->values[std::size_t(idx)] = held;
}

void CFArrayRemoveValueAtIndex(CFMutableArrayRef array, CFIndex idx) {
    auto* a = qpcore::cast<QPArray>(array);
    if (!a || idx < 0 || idx >= CFIndex(a->values.size())) return;
    // Saved before the erase overwrites the slot, and dropped last, so a release that re-enters
    // sees the array already shortened.
    const void* v = a->values[std::size_t(idx)];
    a->values.erase(a->values.begin() + idx);
    a->callbacks.drop(v);
}

void CFArrayRemoveAllValues(CFMutableArrayRef array) {
    auto* a = qpcore::cast<QPArray>(array);
    if (!a) return;
    // Emptied before the drops, for the same reason as in CFDictionaryRemoveAllValues.
    auto old = std::move(a->values);
    a->values.clear();
    for (const void* v : old) a->callbacks.drop(v);
}

}  // extern "C"
