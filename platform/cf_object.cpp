// Reference counting, type ids, equality and errors of the CoreFoundation
// subset (cf_base.h).
#include "platform/cf_object.h"

#include <functional>

#include "platform/cf_values.h"

namespace qpcore {
namespace {

// Objects created and not yet freed, constants excluded.
std::atomic<CFIndex> gLiveObjects{0};

}  // namespace

// Relaxed order is enough for a plain tally that guards no other memory. The destructor tests the
// same flag, so the two adjustments balance.
Object::Object(CFTypeID id, bool immortal) : typeId(id), immortal_(immortal) {
    if (!immortal_) gLiveObjects.fetch_add(1, std::memory_order_relaxed);
}

Object::~Object() {
    if (!immortal_) gLiveObjects.fetch_sub(1, std::memory_order_relaxed);
}

void Object::release() {
    if (immortal_) return;
    // acq_rel: every write made through other references happens before
    // the delete on the thread that drops the last one.
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// Only a snapshot: other threads may change the count before the caller uses it.
CFIndex Object::retainCount() const {
    // Constants report the platform's "never freed" count.
    return immortal_ ? CFIndex{0x7fffffff} : refs_.load(std::memory_order_relaxed);
}

void reportError(CFErrorRef* out, CFIndex code, const std::string& text) {
    // The caller owns the one reference. Any earlier pointer in *out is overwritten without a
    // release, and a null out creates no object.
    if (out) *out = new QPError(kCFErrorDomainCocoa, code, text);
}

}  // namespace qpcore

// CFRetain returns its argument, so the domain is retained and stored in one step; the destructor
// releases it.
QPError::QPError(CFStringRef errorDomain, CFIndex errorCode, std::string text)
    : Object(kTypeId, false), domain(static_cast<CFStringRef>(CFRetain(errorDomain))),
      code(errorCode), description(std::move(text)) {}

QPError::~QPError() { CFRelease(domain); }

namespace {
// Nothing is checked here: cf must be non-null and point to a live Object.
qpcore::Object* object(CFTypeRef cf) { return static_cast<qpcore::Object*>(const_cast<void*>(cf)); }
}  // namespace

extern "C" {

const CFAllocatorRef kCFAllocatorSystemDefault = nullptr;
const CFAllocatorRef kCFAllocatorNull = nullptr;

CFTypeRef CFRetain(CFTypeRef cf) {
    if (cf) object(cf)->retain();
    // Returning cf lets a caller retain and assign in one expression.
    return cf;
}

void CFRelease(CFTypeRef cf) {
    if (cf) object(cf)->release();
}

CFIndex CFGetRetainCount(CFTypeRef cf) { return cf ? object(cf)->retainCount() : 0; }

// 0 matches no kind, since type ids start at 1.
CFTypeID CFGetTypeID(CFTypeRef cf) { return cf ? object(cf)->typeId : 0; }

Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
    // Identity comes first, so two nulls are equal and a NaN number equals itself.
    if (a == b) return true;
    if (!a || !b) return false;
    const qpcore::Object& x = *object(a);
    const qpcore::Object& y = *object(b);
    // The type ids must match before equals runs, because overrides such as QPNumber::equals
    // downcast without a check. Integer and float numbers share one id and can be equal.
    return x.typeId == y.typeId && x.equals(y);
}

CFHashCode CFHash(CFTypeRef cf) { return cf ? object(cf)->hash() : 0; }

CFTypeID CFErrorGetTypeID(void) { return qpcore::kErrorTypeId; }

CFIndex CFErrorGetCode(CFErrorRef err) {
    auto* e = qpcore::cast<QPError>(err);
    return e ? e->code : 0;
}

CFErrorDomain CFErrorGetDomain(CFErrorRef err) {
    auto* e = qpcore::cast<QPError>(err);
    // Borrowed from the error: the caller must retain it to keep it longer than err.
    return e ? e->domain : nullptr;
}

CFStringRef CFErrorCopyDescription(CFErrorRef err) {
    auto* e = qpcore::cast<QPError>(err);
    // Builds a new string on each call, which the caller releases.
    return e ? CFStringCreateWithCString(nullptr, e->description.c_str(), kCFStringEncodingUTF8)
             : nullptr;
}

CFIndex qpCFGetLiveObjectCount(void) { return qpcore::gLiveObjects.load(std::memory_order_relaxed); }

}  // extern "C"
