// The vocal chain at 48 kHz on a sung voice: the whole qm::Chain in 512-frame
// stereo blocks (defaults, glue on at 100 %, low latency), and each of the
// chain's own stages alone through its public per-sample function. Figures
// are ns per stereo sample ("ns/sample") and CPU ms per second of audio
// ("ms/s"); the whole-chain runs also give the real-time factor ("xRT").
// Everything runs with flush-to-zero on, as the render cycle runs the chain.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "dsp/chain.h"
#include "platform/fpu_guard.h"
#include "tests/support/synthetic_voice.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// Two seconds of a sung phrase with vibrato, looped.
const std::vector<double>& voice() {
    static const std::vector<double> v = qmtest::syntheticVoice(
        qmtest::melody({{64.2, 0.5}, {67.1, 0.4}, {69.3, 0.6}, {71.8, 0.5}}), 2.0, kRate,
        qmtest::VoiceShape{}.withVibrato(5.5, 25).withPeak(0.5).withFade(0.0));
    return v;
}

void setCounters(benchmark::State& state, double samples, bool realTime) {
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.counters["ns/sample"] = benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ms/s"] = benchmark::Counter(samples / kRate * 1e-3, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (realTime) state.counters["xRT"] = benchmark::Counter(samples / kRate, benchmark::Counter::kIsRate);
}

// The settings the Engine derives from the default parameters: input 0 dB
// plus the fixed 3 dB, tune on at 5 ms, reverb 6 %, delay 5 % at 1/4, glue
// off at 10 %, Gate 50 % and FX Duck 15 %.
std::unique_ptr<qm::Chain> defaultChain(bool glueOn, bool lowLatency) {
    auto chain = std::make_unique<qm::Chain>();
    qm::ChainSettings& s = chain->settings;
    s.inputDb = 3.0;
    s.gateAmt = 0.5;
    s.duckAmt = 0.15;
    s.glueOn = glueOn;
    s.glueAmt = glueOn ? 1.0 : 0.1;
    chain->prepare(kRate);
    chain->setLowLatency(lowLatency);
    chain->pitch.setSpeed(s.tuneSpeedMs);
    chain->glue.enable = glueOn ? 1.0 : 0.0;
    chain->glue.amount = s.glueAmt;
    chain->reset();
    return chain;
}

void runChain(benchmark::State& state, bool glueOn, bool lowLatency, size_t block = kBlock) {
    const qp::FpuGuard flushToZero;
    auto chain = defaultChain(glueOn, lowLatency);
    const auto& v = voice();
    std::vector<float> l(block), r(block);
    size_t pos = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < block; ++i) {
            l[i] = static_cast<float>(v[pos]);
            r[i] = static_cast<float>(0.9 * v[pos]);
            if (++pos == v.size()) pos = 0;
        }
        float* ch[2] = {l.data(), r.data()};
        chain->process(ch, static_cast<int>(block));
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
    }
    setCounters(state, static_cast<double>(state.iterations()) * static_cast<double>(block), true);
}

void BM_ChainDefaults(benchmark::State& state) { runChain(state, false, false); }
void BM_ChainGlueOn100(benchmark::State& state) { runChain(state, true, false); }
void BM_ChainLowLatency(benchmark::State& state) { runChain(state, false, true); }
// The same in 32-frame blocks: every run of the chain's loop is 32 samples.
void BM_ChainDefaults32(benchmark::State& state) { runChain(state, false, false, 32); }
void BM_ChainLowLatency32(benchmark::State& state) { runChain(state, false, true, 32); }

// One chain stage alone on the voice at the level the chain gives it (+3 dB
// of input gain), in runs of 64 samples (the chain's loop on long blocks; the
// ...32 cases: its every run under 32-frame host blocks): the stages
// through their block forms. The stage functions take the block's
// coefficients and running maxima as the loop does.
enum class Stage { Gate, Punch, ToneEq, Deess, Duck, Limiter, LimiterLowLatency };

// sibilance: the level of a 6 kHz tone added to both channels, which keeps
// the de-esser reducing (the voice alone barely reaches its detector).
void runStage(benchmark::State& state, int run, Stage stage, double amount, double sibilance = 0.0) {
    const qp::FpuGuard flushToZero;
    auto chain = std::make_unique<qm::Chain>();
    chain->settings.gateAmt = amount;
    chain->settings.duckAmt = amount;
    chain->prepare(kRate);
    chain->setLowLatency(stage == Stage::LimiterLowLatency);
    const qm::Chain::BlockCoefs k = chain->blockCoefs();
    qm::Chain::BlockMax m;
    const auto& v = voice();
    constexpr double kInGain = 1.4125375446227544;  // +3 dB
    constexpr int kMaxRun = qm::Chain::kLimiterRun;
    // sin(2 pi 6000 t / 48000) at t = 0..7: one period of 6 kHz.
    constexpr double kSibilant[8] = {0.0, 0.7071067811865476, 1.0, 0.7071067811865476,
                                     0.0, -0.7071067811865476, -1.0, -0.7071067811865476};
    double x[kMaxRun][2];
    size_t pos = 0;
    double duck = 0.0, gains[kMaxRun];
    for (auto _ : state) {
        for (int c = 0; c < kBlock; c += run) {
            for (int t = 0; t < run; ++t) {
                const double hiss = sibilance * kSibilant[pos % 8];
                x[t][0] = kInGain * v[pos] + hiss;
                x[t][1] = 0.9 * kInGain * v[pos] + hiss;
                if (++pos == v.size()) pos = 0;
            }
            switch (stage) {
                case Stage::Gate: chain->runGate(&x[0][0], run, k, m); break;
                case Stage::Punch: chain->runPunch(&x[0][0], run, k, m); break;
                case Stage::ToneEq: chain->runToneEq(&x[0][0], run); break;
                case Stage::Deess: chain->runDeess(&x[0][0], run, k, m); break;
                case Stage::Duck:
                    chain->runDuck(&x[0][0], run, k, m, gains);
                    duck += gains[run - 1];
                    break;
                case Stage::Limiter:
                case Stage::LimiterLowLatency: chain->runLimiter(&x[0][0], run, k, m); break;
            }
            benchmark::DoNotOptimize(x);
        }
    }
    benchmark::DoNotOptimize(duck);
    benchmark::DoNotOptimize(m);
    setCounters(state, static_cast<double>(state.iterations()) * kBlock, false);
}

void BM_StageGateOff(benchmark::State& state) { runStage(state, 64, Stage::Gate, 0.0); }
void BM_StageGateOff32(benchmark::State& state) { runStage(state, 32, Stage::Gate, 0.0); }
void BM_StageGateOn(benchmark::State& state) { runStage(state, 64, Stage::Gate, 0.35); }
void BM_StageGateOn32(benchmark::State& state) { runStage(state, 32, Stage::Gate, 0.35); }
void BM_StagePunch(benchmark::State& state) { runStage(state, 64, Stage::Punch, 0.0); }
void BM_StagePunch32(benchmark::State& state) { runStage(state, 32, Stage::Punch, 0.0); }
void BM_StageToneEq(benchmark::State& state) { runStage(state, 64, Stage::ToneEq, 0.0); }
void BM_StageToneEq32(benchmark::State& state) { runStage(state, 32, Stage::ToneEq, 0.0); }
void BM_StageDeess(benchmark::State& state) { runStage(state, 64, Stage::Deess, 0.0); }
void BM_StageDeess32(benchmark::State& state) { runStage(state, 32, Stage::Deess, 0.0); }
void BM_StageDeessSibilant(benchmark::State& state) { runStage(state, 64, Stage::Deess, 0.0, 0.3); }
void BM_StageDeessSibilant32(benchmark::State& state) { runStage(state, 32, Stage::Deess, 0.0, 0.3); }
void BM_StageDuckOff(benchmark::State& state) { runStage(state, 64, Stage::Duck, 0.0); }
void BM_StageDuckOff32(benchmark::State& state) { runStage(state, 32, Stage::Duck, 0.0); }
void BM_StageDuckOn(benchmark::State& state) { runStage(state, 64, Stage::Duck, 0.5); }
void BM_StageDuckOn32(benchmark::State& state) { runStage(state, 32, Stage::Duck, 0.5); }
void BM_StageLimiter(benchmark::State& state) { runStage(state, 64, Stage::Limiter, 0.0); }
void BM_StageLimiter32(benchmark::State& state) { runStage(state, 32, Stage::Limiter, 0.0); }
// With the one-sample lookahead: the window minimum of two targets.
void BM_StageLimiterLowLatency(benchmark::State& state) { runStage(state, 64, Stage::LimiterLowLatency, 0.0); }
void BM_StageLimiterLowLatency32(benchmark::State& state) { runStage(state, 32, Stage::LimiterLowLatency, 0.0); }

// The block loop with no stage at all (stage solo out of range): the smoothed
// gains and the float conversions that every sample pays.
void BM_ChainLoopOnly(benchmark::State& state) {
    const qp::FpuGuard flushToZero;
    auto chain = defaultChain(false, false);
    const int saved = qm::Chain::dbgOnly;
    qm::Chain::dbgOnly = 99;
    const auto& v = voice();
    std::vector<float> l(kBlock), r(kBlock);
    size_t pos = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < kBlock; ++i) {
            l[i] = static_cast<float>(v[pos]);
            r[i] = static_cast<float>(0.9 * v[pos]);
            if (++pos == v.size()) pos = 0;
        }
        float* ch[2] = {l.data(), r.data()};
        chain->process(ch, kBlock);
        benchmark::DoNotOptimize(l.data());
    }
    qm::Chain::dbgOnly = saved;
    setCounters(state, static_cast<double>(state.iterations()) * kBlock, false);
}

}  // namespace

BENCHMARK(BM_ChainDefaults)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChainGlueOn100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChainLowLatency)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChainDefaults32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChainLowLatency32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChainLoopOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StageGateOff)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StageGateOff32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StageGateOn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StageGateOn32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StagePunch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StagePunch32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StageToneEq)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StageToneEq32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StageDeess)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StageDeess32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StageDeessSibilant)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StageDeessSibilant32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StageDuckOff)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StageDuckOff32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StageDuckOn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StageDuckOn32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StageLimiter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StageLimiter32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StageLimiterLowLatency)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StageLimiterLowLatency32)->Unit(benchmark::kMicrosecond);
