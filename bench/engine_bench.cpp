// The whole processing of one instance, Engine::process, at 48 kHz in
// 512-frame stereo blocks (and, for the defaults, the other block sizes a
// host uses) on a sung voice: ns per stereo sample, CPU ms per
// second of audio ("ms/s") and the real-time factor ("xRT").
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "platform/fpu_guard.h"
#include "shell/param_table.h"
#include "tests/support/synthetic_voice.h"

namespace {

constexpr double kRate = 48000.0;

const std::vector<double>& voice() {
    static const std::vector<double> v = qmtest::syntheticVoice(
        qmtest::melody({{64.2, 0.5}, {67.1, 0.4}, {69.3, 0.6}, {71.8, 0.5}}), 2.0, kRate,
        qmtest::VoiceShape{}.withVibrato(5.5, 25).withPeak(0.5).withFade(0.0));
    return v;
}

void runEngine(benchmark::State& state, bool glueOn, bool lowLatency, int block = 512) {
    std::array<float, 16> p{};
    for (size_t i = 0; i < p.size(); ++i) p[i] = kParams[i].defaultValue;
    if (glueOn) {
        p[12] = 1.0f;
        p[13] = 100.0f;
    }
    p[15] = lowLatency ? 1.0f : 0.0f;
    auto engine = std::make_unique<Engine>();
    engine->prepare(kRate);
    engine->set(p.data());
    engine->reset();

    // The render runs the engine with denormals flushed; so does this.
    const qp::FpuGuard flushToZero;
    const auto& v = voice();
    std::vector<float> l(static_cast<size_t>(block)), r(static_cast<size_t>(block));
    size_t pos = 0;
    for (auto _ : state) {
        for (int i = 0; i < block; ++i) {
            l[static_cast<size_t>(i)] = static_cast<float>(v[pos]);
            r[static_cast<size_t>(i)] = static_cast<float>(0.9 * v[pos]);
            pos = (pos + 1) % v.size();
        }
        float* ch[2] = {l.data(), r.data()};
        engine->process(ch, block);
        benchmark::DoNotOptimize(l.data());
    }
    const double samples = static_cast<double>(state.iterations()) * block;
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    // Per stereo sample, and per second of audio (ms of CPU; iterations time
    // is per block, so scale by blocks per second).
    state.counters["ns/sample"] = benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ms/s"] = benchmark::Counter(samples / kRate * 1e-3, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["xRT"] = benchmark::Counter(samples / kRate, benchmark::Counter::kIsRate);
}

void BM_EngineDefaults(benchmark::State& state) { runEngine(state, false, false); }
void BM_EngineGlueOn100(benchmark::State& state) { runEngine(state, true, false); }
void BM_EngineLowLatency(benchmark::State& state) { runEngine(state, false, true); }
void BM_EngineDefaultsBlock(benchmark::State& state) { runEngine(state, false, false, static_cast<int>(state.range(0))); }

}  // namespace

BENCHMARK(BM_EngineDefaults)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineGlueOn100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineLowLatency)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineDefaultsBlock)->ArgName("frames")->Arg(1)->Arg(32)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);
