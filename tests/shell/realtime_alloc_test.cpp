// Real-time safety of the bundle, in a process whose global operator new
// (and, outside the sanitizers, malloc) counts every allocation: rendering
// after Initialize allocates nothing for blocks of 1 to 4096 frames, in every
// channel layout, while parameters, bypass and the host tempo change between
// blocks. The same hook refuses allocations on demand: an Initialize whose
// allocation fails leaves the instance uninitialized and says so.
#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/shell/component_fixture.h"
#include "tests/support/synthetic_voice.h"

namespace {

std::atomic<bool> gCounting{false};   // count allocations now (one thread renders, nothing else runs)
std::atomic<long> gNewCalls{0};       // operator new calls while counting
std::atomic<long> gMallocCalls{0};    // malloc, calloc, realloc calls while counting
std::atomic<long> gFailCountdown{-1}; // operator new calls to let through before one fails; -1 never

void* allocate(std::size_t n, std::size_t align = 0) {
    if (gCounting.load(std::memory_order_relaxed)) gNewCalls.fetch_add(1, std::memory_order_relaxed);
    long left = gFailCountdown.load(std::memory_order_relaxed);
    if (left >= 0) {
        gFailCountdown.store(left - 1, std::memory_order_relaxed);
        if (left == 0) throw std::bad_alloc();
    }
    if (n == 0) n = 1;
    void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (n + align - 1) / align * align)
                                                 : std::malloc(n);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate(n, std::size_t(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate(n, std::size_t(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// C allocations too (the sanitizers bring their own malloc). glibc's free
// releases what its __libc_ functions hand out.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* malloc(std::size_t n) {
    if (gCounting.load(std::memory_order_relaxed)) gMallocCalls.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t n, std::size_t size) {
    if (gCounting.load(std::memory_order_relaxed)) gMallocCalls.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, std::size_t n) {
    if (gCounting.load(std::memory_order_relaxed)) gMallocCalls.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
#endif

namespace {

using namespace qmhost;

struct TempoHost {
    Float64 bpm = 120;
    static OSStatus beatAndTempo(void* userData, Float64*, Float64* tempo) {
        *tempo = static_cast<TempoHost*>(userData)->bpm;
        return noErr;
    }
};

OSStatus quietNotify(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32, AudioBufferList*) {
    return noErr;
}

TEST(RealTime, RenderAllocatesNothingForBlocksOfOneTo4096Frames) {
    const UInt32 sizes[] = {1, 2, 3, 7, 64, 128, 441, 512, 1000, 1024, 2048, 4095, 4096};
    size_t total = 0;
    for (UInt32 n : sizes) total += n;
    const auto v = qmtest::syntheticVoice(qmtest::heldNote(60), double(2 * total) / 48000.0, 48000.0,
                                          qmtest::VoiceShape{}.withVibrato(5.5, 40));
    const std::pair<UInt32, UInt32> layouts[] = {{1, 1}, {1, 2}, {2, 2}};
    for (auto [in, out] : layouts) {
        SCOPED_TRACE(testing::Message() << in << " in, " << out << " out");
        Host h(in, out, 48000, 4096);
        h.input.left.assign(v.begin(), v.end());
        h.input.right = h.input.left;
        TempoHost tempo;
        HostCallbackInfo callbacks{};
        callbacks.hostUserData = &tempo;
        callbacks.beatAndTempoProc = &TempoHost::beatAndTempo;
        ASSERT_EQ(h.set(kAudioUnitProperty_HostCallbacks, kAudioUnitScope_Global, callbacks), noErr);
        ASSERT_EQ(AudioUnitAddRenderNotify(h.unit, &quietNotify, nullptr), noErr);
        std::vector<float> left(4096), right(4096);

        long news = 0, mallocs = 0;
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t i = 0; i < std::size(sizes); ++i) {
                // Between blocks, as automation and the editor would: every
                // parameter, the latency mode, bypass and the tempo move.
                const AudioUnitParameterID id = AudioUnitParameterID(i % 16);
                ASSERT_EQ(h.setParam(id, float(i % 3) * 0.5f * 100.0f), noErr);
                ASSERT_EQ(h.setParam(15, float((i + pass) % 2)), noErr);
                ASSERT_EQ(h.set(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, UInt32(i % 4 == 3)), noErr);
                tempo.bpm = 80.0 + 10.0 * double(i);
                // Every fourth block, null data pointers: the instance's own buffers.
                const bool own = i % 4 == 1;
                HostBufferList list{out, {{1, sizes[i] * 4, own ? nullptr : left.data()},
                                          {1, sizes[i] * 4, own ? nullptr : right.data()}}};
                gNewCalls = 0;
                gMallocCalls = 0;
                gCounting = true;
                const OSStatus status = h.renderList(sizes[i], list.get());
                gCounting = false;
                ASSERT_EQ(status, noErr) << sizes[i] << " frames";
                news += gNewCalls;
                mallocs += gMallocCalls;
                EXPECT_EQ(gNewCalls + gMallocCalls, 0) << "allocations in a render of " << sizes[i] << " frames";
            }
        }
        EXPECT_EQ(news, 0);
        EXPECT_EQ(mallocs, 0);
        runMainLoop(0);  // the latency notifications the switches posted
    }
}

TEST(RealTime, AFailedAllocationInInitializeLeavesTheInstanceUninitialized) {
    Host h;
    ASSERT_EQ(h.attachInput(), noErr);
    h.input.left.assign(4800, 0.25f);
    Stereo out;
    OSStatus status = -1;
    long failures = 0;
    for (long k = 0; k < 20000 && status != noErr; ++k) {
        gFailCountdown = k;
        status = AudioUnitInitialize(h.unit);
        const bool failed = gFailCountdown < 0;  // the k-th allocation was reached and refused
        gFailCountdown = -1;
        if (!failed) {
            EXPECT_EQ(status, noErr);
            break;
        }
        ++failures;
        ASSERT_EQ(status, kAudio_MemFullError) << "allocation " << k << " refused";
        ASSERT_EQ(h.render(256, out), kAudioUnitErr_Uninitialized);
    }
    EXPECT_GT(failures, 0) << "Initialize allocates";
    ASSERT_EQ(status, noErr);
    ASSERT_EQ(h.render(256, out), noErr);
    for (float s : out.left) ASSERT_TRUE(std::isfinite(s));
    std::printf("Initialize survived %ld refused allocations\n", failures);
}

}  // namespace
