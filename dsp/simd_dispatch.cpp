#include "dsp/simd_dispatch.h"

#include <atomic>

namespace qm::simd {

namespace {

Level probe() {
#if QM_SIMD_X86
    // The builtins also check that the operating system saves the YMM
    // registers (XGETBV), not only that the processor has the instructions.
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return Level::Portable;
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
        return Level::Avx512;
    return Level::Avx2;
#endif
    return Level::Portable;
}

std::atomic<int> gCap{static_cast<int>(Level::Avx512)};

}  // namespace

Level detectedLevel() {
    static const Level detected = probe();  // once per process, thread-safe
    return detected;
}

Level activeLevel() {
    const int detected = static_cast<int>(detectedLevel());
    const int cap = gCap.load(std::memory_order_relaxed);
    return static_cast<Level>(detected < cap ? detected : cap);
}

void capLevel(Level highest) { gCap.store(static_cast<int>(highest), std::memory_order_relaxed); }

const char* levelName(Level level) {
    switch (level) {
        case Level::Avx512: return "avx512";
        case Level::Avx2: return "avx2";
        case Level::Portable: break;
    }
    return "portable";
}

}  // namespace qm::simd
