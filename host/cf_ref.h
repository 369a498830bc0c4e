// An owning reference to a CoreFoundation object: released once when it goes
// out of scope, so an early return or a thrown error never leaks one.
//
// Wraps what a Create or Copy call returned (the caller's reference); use
// retainOf() to own something a Get call only lent.
#pragma once

#include <utility>

#include "platform/cf_base.h"

namespace qh {

template <class Ref>
class CfRef {
public:
    CfRef() = default;
    explicit CfRef(Ref ref) : ref_(ref) {}
    ~CfRef() { reset(); }
    CfRef(const CfRef&) = delete;
    CfRef& operator=(const CfRef&) = delete;
    CfRef(CfRef&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
    CfRef& operator=(CfRef&& other) noexcept {
        if (this != &other) {
            reset();
            ref_ = std::exchange(other.ref_, nullptr);
        }
        return *this;
    }

    Ref get() const { return ref_; }
    explicit operator bool() const { return ref_ != nullptr; }
    void reset(Ref ref = nullptr) {
        if (ref_) CFRelease(ref_);
        ref_ = ref;
    }
    // For out-parameters of Copy calls: releases what was held first.
    Ref* out() {
        reset();
        return &ref_;
    }

private:
    Ref ref_ = nullptr;
};

template <class Ref>
CfRef<Ref> retainOf(Ref ref) {
    if (ref) CFRetain(ref);
    return CfRef<Ref>(ref);
}

}  // namespace qh
