// qp::FpuGuard: scoped flush-to-zero and denormals-are-zero arithmetic.
//
// Construct one around a block of signal processing: the constructor saves
// the processor's floating-point control register and sets both modes, the
// destructor restores the saved value, also when the block exits by an
// exception. Guards nest. Header-only, no allocation, no system call: usable
// on the render thread and from code that links nothing else.
//
// x86: the MXCSR bits 0x8040 (flush-to-zero is bit 15, denormals-are-zero
// bit 6). AArch64: FPCR.FZ (bit 24), which covers both. Elsewhere the guard
// does nothing, and decaying tails simply run in denormal arithmetic.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
#include <xmmintrin.h>
#define QP_FPU_GUARD_X86 1
#elif defined(__aarch64__)
#define QP_FPU_GUARD_ARM64 1
#endif

namespace qp {

class FpuGuard {
public:
#if defined(QP_FPU_GUARD_X86)
    static constexpr std::uint64_t kFlushBits = 0x8040;
#elif defined(QP_FPU_GUARD_ARM64)
    static constexpr std::uint64_t kFlushBits = std::uint64_t{1} << 24;
#else
    static constexpr std::uint64_t kFlushBits = 0;
#endif

    FpuGuard() noexcept : saved_(read()) { write(saved_ | kFlushBits); }
    ~FpuGuard() { write(saved_); }
    FpuGuard(const FpuGuard&) = delete;
    FpuGuard& operator=(const FpuGuard&) = delete;

    // The control register as it is now (0 where there is none).
    static std::uint64_t read() noexcept {
#if defined(QP_FPU_GUARD_X86)
        return _mm_getcsr();
#elif defined(QP_FPU_GUARD_ARM64)
        std::uint64_t v;
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(v));
        return v;
#else
        return 0;
#endif
    }

    // True while both flush modes are on.
    static bool flushing() noexcept { return kFlushBits != 0 && (read() & kFlushBits) == kFlushBits; }

private:
    static void write(std::uint64_t v) noexcept {
#if defined(QP_FPU_GUARD_X86)
        _mm_setcsr(static_cast<unsigned int>(v));
#elif defined(QP_FPU_GUARD_ARM64)
        __asm__ __volatile__("msr fpcr, %0" : : "r"(v));
#else
        (void)v;
#endif
    }

    std::uint64_t saved_;  // the register before this guard
};

}  // namespace qp
