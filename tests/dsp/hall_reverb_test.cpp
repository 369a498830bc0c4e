#include "dsp/hall_reverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/support/signal.h"

namespace {

struct Stereo {
    std::vector<double> left, right;
};

// What the hall adds to a unit impulse on one input channel: mix 1 and duck
// gain 1 remove the dry signal, so only the wet pair remains.
Stereo impulseResponse(double fs, int inputChannel, double seconds) {
    qm::HallReverb hall;
    hall.prepare(fs);
    const auto n = static_cast<size_t>(seconds * fs);
    Stereo out{std::vector<double>(n), std::vector<double>(n)};
    for (size_t i = 0; i < n; ++i) {
        double x[2] = {0.0, 0.0};
        if (i == 0) x[inputChannel] = 1.0;
        hall.step(x, 1.0, 1.0);
        out.left[i] = x[0];
        out.right[i] = x[1];
    }
    return out;
}

Stereo noise(size_t n, double amplitude, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-amplitude, amplitude);
    Stereo s{std::vector<double>(n), std::vector<double>(n)};
    for (size_t i = 0; i < n; ++i) {
        s.left[i] = u(gen);
        s.right[i] = u(gen);
    }
    return s;
}

// Runs a stereo signal through the hall at a fixed mix and duck gain.
Stereo run(qm::HallReverb& hall, const Stereo& in, double mix, double duck = 1.0) {
    Stereo out{in.left, in.right};
    for (size_t i = 0; i < in.left.size(); ++i) {
        double x[2] = {in.left[i], in.right[i]};
        hall.step(x, mix, duck);
        out.left[i] = x[0];
        out.right[i] = x[1];
    }
    return out;
}

double energy(const std::vector<double>& x, size_t begin, size_t end) {
    double e = 0.0;
    for (size_t i = begin; i < std::min(end, x.size()); ++i) e += x[i] * x[i];
    return e;
}

double peakIn(const std::vector<double>& x, size_t begin, size_t end) {
    double p = 0.0;
    for (size_t i = begin; i < std::min(end, x.size()); ++i) p = std::max(p, std::abs(x[i]));
    return p;
}

// A fourth-order band-pass around one frequency (two 0 dB-peak sections).
std::vector<double> bandLimited(const std::vector<double>& x, double fs, double centreHz) {
    qm::BQ a, b;
    a.set("bp", fs, centreHz, 0.0, 2.0);
    b.set("bp", fs, centreHz, 0.0, 2.0);
    std::vector<double> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) y[i] = b.step(a.step(x[i], 0), 0);
    return y;
}

struct Sizes {
    double fs;
    int32_t preDelay, preRing, diff0, diff1;
    int32_t lineLen[8];
};

const Sizes kSizes[] = {
    {44100.0, 750, 8192, 512, 865, {2689, 3044, 3417, 3816, 4223, 4641, 5078, 5552}},
    {48000.0, 816, 8192, 557, 941, {2927, 3313, 3719, 4153, 4597, 5051, 5527, 6043}},
    {96000.0, 1632, 16384, 1114, 1882, {5854, 6626, 7438, 8306, 9194, 10102, 11054, 12086}},
    {192000.0, 3264, 32768, 2228, 3764, {11708, 13252, 14876, 16612, 18388, 20204, 22108, 24172}},
};

TEST(HallReverb, LengthsFollowTheRate) {
    for (const auto& s : kSizes) {
        SCOPED_TRACE(std::to_string(s.fs));
        qm::HallReverb hall;
        hall.prepare(s.fs);
        EXPECT_EQ(hall.preDelay, s.preDelay);
        EXPECT_EQ(hall.pre.size(), s.preRing);
        EXPECT_EQ(hall.diffLen[0], s.diff0);
        EXPECT_EQ(hall.diffLen[1], s.diff1);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(hall.lineLen[static_cast<size_t>(i)], s.lineLen[i]) << "line " << i;
        EXPECT_NEAR(hall.dampCoef, std::exp(-2.0 * qmtest::kPi * 1750.0 / s.fs), 1e-12);
    }
    qm::HallReverb at48;
    at48.prepare(48000.0);
    EXPECT_NEAR(at48.dampCoef, 0.79527, 1e-5);
}

TEST(HallReverb, MixAtOrBelowThresholdPassesInputAndFreezesTheTail) {
    const double fs = 48000.0;
    const Stereo prime = noise(static_cast<size_t>(0.3 * fs), 0.5, 1);
    const Stereo held = noise(static_cast<size_t>(0.2 * fs), 0.5, 2);
    Stereo after = noise(static_cast<size_t>(0.5 * fs), 0.0, 3);
    after.left[10] = 1.0;

    for (double frozenMix : {0.0, 1e-5}) {
        SCOPED_TRACE(frozenMix);
        qm::HallReverb paused, reference;
        paused.prepare(fs);
        reference.prepare(fs);
        run(paused, prime, 0.5);
        run(reference, prime, 0.5);

        const Stereo passed = run(paused, held, frozenMix);
        EXPECT_EQ(passed.left, held.left);
        EXPECT_EQ(passed.right, held.right);

        // The tail resumes exactly where it stopped.
        const Stereo a = run(paused, after, 0.5);
        const Stereo b = run(reference, after, 0.5);
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.right, b.right);
    }
}

TEST(HallReverb, FirstEarlyReflectionArrivesFourSamplesAtFortyEightKilohertz) {
    struct Case {
        double fs;
        size_t firstTap;
    };
    for (const Case c : {Case{44100.0, 4}, Case{48000.0, 4}, Case{96000.0, 8}}) {
        SCOPED_TRACE(std::to_string(c.fs));
        const Stereo ir = impulseResponse(c.fs, 0, 0.01);

        // Silence (and no dry signal at mix 1) until the first reflection.
        for (size_t i = 0; i < c.firstTap; ++i) {
            EXPECT_EQ(ir.left[i], 0.0) << i;
            EXPECT_EQ(ir.right[i], 0.0) << i;
        }

        // The reflection's gain -0.28 at 0.16, then the dark EQ's first
        // impulse sample, the wet gain and the width stage's weights for a
        // left-only signal: left 0.42 + 0.575, right 0.42 - 0.575.
        qm::BQ hp, ls, hs;
        hp.set("hp1", c.fs, 195.0, 0.0, 0.7071);
        ls.set("ls", c.fs, 370.0, -6.2, 0.62);
        hs.set("hs", c.fs, 5400.0, -8.0, 0.56);
        const double eqFirst = hs.step(ls.step(hp.step(1.0, 0), 0), 0);
        const double wet = -0.28 * 0.16 * eqFirst * 1.66;
        EXPECT_NEAR(ir.left[c.firstTap], wet * 0.995, 1e-12);
        EXPECT_NEAR(ir.right[c.firstTap], wet * -0.155, 1e-12);
    }
}

TEST(HallReverb, LateReverbStartsAfterPreDelayAndShortestLine) {
    for (double fs : {48000.0, 96000.0}) {
        SCOPED_TRACE(std::to_string(fs));
        const double r = fs / 48000.0;
        const Stereo ir = impulseResponse(fs, 0, 0.1);
        const auto pre = static_cast<size_t>(816 * r);
        const auto shortest = static_cast<size_t>(2927 * r);

        // Between the first cluster of reflections and the next one only
        // the fading EQ tails of the early taps remain: the late network is
        // still silent right after the pre-delay.
        const size_t quietEnd = static_cast<size_t>(1450 * r);
        EXPECT_LT(peakIn(ir.left, pre + 8, quietEnd), 1e-5);
        EXPECT_LT(peakIn(ir.right, pre + 8, quietEnd), 1e-5);

        // The first late energy: pre-delay plus the shortest (modulated) line.
        const size_t onsetBegin = pre + shortest - static_cast<size_t>(12 * r);
        EXPECT_LT(peakIn(ir.left, onsetBegin - static_cast<size_t>(100 * r), onsetBegin), 1e-4);
        EXPECT_GT(peakIn(ir.left, onsetBegin, onsetBegin + static_cast<size_t>(40 * r)), 1e-3);
    }
}

TEST(HallReverb, DecayTimesMatchTheLowAndHighBands) {
    // 3.35 s below and 2.4 s above the 1750 Hz split, at any rate.
    struct Band {
        double centreHz, t60;
    };
    for (double fs : {48000.0, 96000.0}) {
        const Stereo ir = impulseResponse(fs, 0, 5.0);
        for (const Band b : {Band{300.0, 3.35}, Band{6000.0, 2.4}}) {
            SCOPED_TRACE(std::to_string(fs) + " Hz rate, band " + std::to_string(b.centreHz));
            const double measured = qmtest::t60FromImpulse(bandLimited(ir.left, fs, b.centreHz), fs);
            EXPECT_NEAR(measured, b.t60, 0.06 * b.t60);
        }
    }
}

TEST(HallReverb, MixingMatrixIsAnOrthonormalHadamard) {
    const double h = 1.0 / std::sqrt(8.0);
    for (unsigned j = 0; j < 8; ++j) {
        double e[8] = {}, out[8];
        e[j] = 1.0;
        qm::HallReverb::mixLines(e, out);
        for (unsigned i = 0; i < 8; ++i) {
            const double sign = (std::popcount(i & j) % 2 == 0) ? 1.0 : -1.0;
            EXPECT_NEAR(out[i], sign * h, 1e-15) << "row " << i << " column " << j;
        }
    }
    std::mt19937 gen(7);
    std::normal_distribution<double> g;
    for (int trial = 0; trial < 20; ++trial) {
        double y[8], out[8];
        double in = 0.0, mixed = 0.0;
        for (double& v : y) v = g(gen);
        qm::HallReverb::mixLines(y, out);
        for (int i = 0; i < 8; ++i) {
            in += y[i] * y[i];
            mixed += out[i] * out[i];
        }
        EXPECT_NEAR(mixed, in, 1e-12 * in);
    }
}

// The modulation turns its oscillators by a fixed rotation between exact
// anchors: over many wraps, at low and high rates and in runs of any length,
// it stays on the library's sine and cosine of the same wrapped phase, to far
// better than a sample's worth of interpolation could show; and its phase
// is the one the additions one by one give.
TEST(HallReverb, ModulationFollowsTheExactOffsetsAcrossAnchorsAndWraps) {
    constexpr double kTwoPi = 6.283185307179586;
    for (const double fs : {8000.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
        const double step = 3.455751918948773 / fs;  // 0.55 Hz
        qm::HallLfo lfo;
        lfo.prepare(step);
        double lfoPhase = 0.0, phase = 0.0, worst = 0.0;
        int wraps = 0;
        double m0[qm::HallReverb::kMaxRun], m3[qm::HallReverb::kMaxRun], m6[qm::HallReverb::kMaxRun];
        const auto total = static_cast<long>(20.0 * fs);
        for (long i = 0, run = 1; i < total; i += run, run = run % qm::HallReverb::kMaxRun + 1) {
            lfo.run(lfoPhase, step, static_cast<int>(run), m0, m3, m6);
            for (long t = 0; t < run; ++t) {
                phase += step;
                if (phase > kTwoPi) {
                    phase -= kTwoPi;
                    ++wraps;
                }
                worst = std::max({worst, std::abs(m0[t] - 11.0 * std::sin(phase)) / 11.0,
                                  std::abs(m3[t] - 9.0 * std::cos(0.73 * phase)) / 9.0,
                                  std::abs(m6[t] - 8.0 * std::sin(1.19 * phase)) / 8.0});
            }
            // The phase is the additions one by one, bit for bit, after every run.
            ASSERT_EQ(lfoPhase, phase) << fs << " after sample " << i + run;
        }
        EXPECT_GE(wraps, 10) << fs;
        EXPECT_LT(worst, 1e-13) << fs;  // relative to each offset's amplitude
    }
}

// A block through `process` is the same samples through `step` one by one,
// bit for bit: blocks of every length, longer than one pass too, with the mix
// dipping to the freeze threshold and back inside blocks. At very low rates
// the allpasses and lines are shorter than a pass would be (800 Hz: 16-sample
// allpasses), so the passes must shrink to keep the result.
TEST(HallReverb, ProcessEqualsStepByStepForAnyBlockAndMix) {
    for (const double fs : {48000.0, 22050.0, 800.0, 192000.0}) {
        SCOPED_TRACE(std::to_string(fs));
        qm::HallReverb bySample, byBlock;
        bySample.prepare(fs);
        byBlock.prepare(fs);
        const Stereo in = noise(static_cast<size_t>(std::max(fs, 24000.0)), 0.5, 21);
        std::mt19937 gen(5);
        std::uniform_int_distribution<int> blockLength(1, 150);
        std::vector<double> pairs, mix, duck;
        for (size_t pos = 0; pos < in.left.size();) {
            const size_t n = std::min<size_t>(static_cast<size_t>(blockLength(gen)), in.left.size() - pos);
            pairs.resize(2 * n);
            mix.resize(n);
            duck.resize(n);
            for (size_t i = 0; i < n; ++i) {
                const size_t t = pos + i;
                pairs[2 * i] = in.left[t];
                pairs[2 * i + 1] = in.right[t];
                mix[i] = (t / 700) % 5 == 3 ? 1e-5 : 0.3 + 0.2 * std::sin(1e-3 * static_cast<double>(t));
                duck[i] = 0.6 + 0.4 * std::cos(3e-4 * static_cast<double>(t));
            }
            byBlock.process(pairs.data(), mix.data(), duck.data(), static_cast<int>(n));
            for (size_t i = 0; i < n; ++i) {
                double x[2] = {in.left[pos + i], in.right[pos + i]};
                bySample.step(x, mix[i], duck[i]);
                ASSERT_EQ(pairs[2 * i], x[0]) << pos + i;
                ASSERT_EQ(pairs[2 * i + 1], x[1]) << pos + i;
            }
            pos += n;
        }
    }
}

// The vector kernels give the portable kernels' samples bit for bit, over
// runs of every length (the tails of the vector blocks included), in the
// runs of 32 that 32-frame host blocks give, and across the rings' wraps.
TEST(HallReverb, VectorKernelsEqualThePortableOnes) {
    if (qm::simd::detectedLevel() == qm::simd::Level::Portable)
        GTEST_SKIP() << "this processor has only the portable kernels";
    for (const int fixedBlock : {0, 32})  // 0: random block lengths
    for (const double fs : {48000.0, 44100.0, 192000.0}) {
        SCOPED_TRACE(std::to_string(fs) + " Hz, blocks " + std::to_string(fixedBlock));
        qm::HallReverb portable, vector;
        portable.prepare(fs);
        portable.useKernels(qm::simd::Level::Portable);
        vector.prepare(fs);
        const Stereo in = noise(static_cast<size_t>(0.5 * fs), 0.5, 33);
        std::mt19937 gen(8);
        std::uniform_int_distribution<int> blockLength(1, 150);
        std::vector<double> a, b, mix, duck;
        for (size_t pos = 0; pos < in.left.size();) {
            const int length = fixedBlock > 0 ? fixedBlock : blockLength(gen);
            const size_t n = std::min<size_t>(static_cast<size_t>(length), in.left.size() - pos);
            a.resize(2 * n);
            mix.resize(n);
            duck.resize(n);
            for (size_t i = 0; i < n; ++i) {
                const size_t t = pos + i;
                a[2 * i] = in.left[t];
                a[2 * i + 1] = in.right[t];
                mix[i] = 0.4 + 0.3 * std::sin(2e-4 * static_cast<double>(t));
                duck[i] = 0.7 + 0.3 * std::cos(5e-4 * static_cast<double>(t));
            }
            b = a;
            portable.process(a.data(), mix.data(), duck.data(), static_cast<int>(n));
            vector.process(b.data(), mix.data(), duck.data(), static_cast<int>(n));
            for (size_t i = 0; i < 2 * n; ++i) ASSERT_EQ(a[i], b[i]) << pos + i / 2;
            pos += n;
        }
    }
}

// The same, run length by run length: from a running tail, every length
// from 1 to a whole pass, a few runs each, with the mix held still (the mix
// law's cached path) and then moving; the vector kernels' partial blocks,
// and the EQ's first and last steps in every position of its four-sample
// groups, give the portable kernels' samples bit for bit.
TEST(HallReverb, VectorKernelsEqualThePortableOnesAtEveryRunLength) {
    if (qm::simd::detectedLevel() == qm::simd::Level::Portable)
        GTEST_SKIP() << "this processor has only the portable kernels";
    qm::HallReverb portableTail, vectorTail;
    portableTail.prepare(48000.0);
    portableTail.useKernels(qm::simd::Level::Portable);
    vectorTail.prepare(48000.0);
    const Stereo in = noise(48000, 0.5, 41);
    std::vector<double> a, b, mix, duck;
    auto compare = [&](qm::HallReverb& portable, qm::HallReverb& vector, size_t from, int n, bool still) {
        a.assign(2 * static_cast<size_t>(n), 0.0);
        mix.resize(static_cast<size_t>(n));
        duck.resize(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const size_t t = (from + static_cast<size_t>(i)) % in.left.size();
            a[2 * static_cast<size_t>(i)] = in.left[t];
            a[2 * static_cast<size_t>(i) + 1] = in.right[t];
            mix[static_cast<size_t>(i)] = still ? 0.35 : 0.4 + 0.3 * std::sin(3e-3 * static_cast<double>(t));
            duck[static_cast<size_t>(i)] = 0.7 + 0.3 * std::cos(5e-4 * static_cast<double>(t));
        }
        b = a;
        portable.process(a.data(), mix.data(), duck.data(), n);
        vector.process(b.data(), mix.data(), duck.data(), n);
        for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "sample " << i / 2;
    };
    // A running tail first: the late reverb sets in after the pre-delay and
    // the shortest line (about 78 ms).
    size_t pos = 0;
    for (; pos < 9600; pos += 64) compare(portableTail, vectorTail, pos, 64, false);
    for (int n = 1; n <= qm::HallReverb::kMaxRun; ++n) {
        SCOPED_TRACE("runs of " + std::to_string(n));
        qm::HallReverb portable = portableTail, vector = vectorTail;
        for (int run = 0; run < 6; ++run, pos += static_cast<size_t>(n))
            compare(portable, vector, pos, n, run < 3);
    }
}

TEST(HallReverb, SwappingInputChannelsMirrorsTheHall) {
    // The two sides have their own taps and lines but the same design: a
    // left impulse and a right impulse fill the room equally, each mostly
    // on its own side.
    const double fs = 48000.0;
    const Stereo fromLeft = impulseResponse(fs, 0, 3.0);
    const Stereo fromRight = impulseResponse(fs, 1, 3.0);
    const size_t lateBegin = 4000, end = fromLeft.left.size();
    auto db = [](double e) { return 10.0 * std::log10(e); };

    const double sameL = db(energy(fromLeft.left, lateBegin, end));
    const double sameR = db(energy(fromRight.right, lateBegin, end));
    const double crossL = db(energy(fromLeft.right, lateBegin, end));
    const double crossR = db(energy(fromRight.left, lateBegin, end));
    EXPECT_NEAR(sameL, sameR, 0.5);
    EXPECT_NEAR(crossL, crossR, 0.5);
    EXPECT_GT(sameL - crossL, 2.0);

    const double totalL = db(energy(fromLeft.left, 0, end) + energy(fromLeft.right, 0, end));
    const double totalR = db(energy(fromRight.left, 0, end) + energy(fromRight.right, 0, end));
    EXPECT_NEAR(totalL, totalR, 0.5);
}

TEST(HallReverb, EqualPowerMixAndDuckScaleOnlyTheWet) {
    const double fs = 48000.0;
    const Stereo in = noise(static_cast<size_t>(0.3 * fs), 0.5, 4);
    const double mix = 0.3;
    auto wetOf = [&](double duck) {
        qm::HallReverb hall;
        hall.prepare(fs);
        Stereo out = run(hall, in, mix, duck);
        const double dry = std::sqrt(1.0 - mix);
        for (size_t i = 0; i < in.left.size(); ++i) {
            out.left[i] -= dry * in.left[i];
            out.right[i] -= dry * in.right[i];
        }
        return out;
    };
    const Stereo full = wetOf(1.0);
    const Stereo half = wetOf(0.5);
    const Stereo none = wetOf(0.0);
    ASSERT_GT(qmtest::peakAbs(full.left), 0.01);
    for (size_t i = 0; i < in.left.size(); ++i) {
        ASSERT_NEAR(half.left[i], 0.5 * full.left[i], 1e-12) << i;
        ASSERT_NEAR(half.right[i], 0.5 * full.right[i], 1e-12) << i;
        ASSERT_NEAR(none.left[i], 0.0, 1e-15) << i;
        ASSERT_NEAR(none.right[i], 0.0, 1e-15) << i;
    }
}

TEST(HallReverb, ResetAfterLoudInputEqualsAFreshInstance) {
    const double fs = 48000.0;
    qm::HallReverb used, fresh;
    used.prepare(fs);
    fresh.prepare(fs);
    run(used, noise(static_cast<size_t>(1.0 * fs), 4.0, 5), 0.8);

    const double* lineStorage = used.lines[7].data();
    const double* preStorage = used.pre.left.data();
    used.reset();
    EXPECT_EQ(used.lines[7].data(), lineStorage);  // cleared in place
    EXPECT_EQ(used.pre.left.data(), preStorage);

    const Stereo probe = noise(static_cast<size_t>(0.5 * fs), 0.5, 6);
    const Stereo a = run(used, probe, 0.4);
    const Stereo b = run(fresh, probe, 0.4);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

TEST(HallReverb, StaysFiniteAndBoundedUnderLoudInputAndMixSweeps) {
    for (double fs : {44100.0, 192000.0}) {
        SCOPED_TRACE(std::to_string(fs));
        qm::HallReverb hall;
        hall.prepare(fs);
        const Stereo in = noise(static_cast<size_t>(2.0 * fs), 8.0, 8);
        double peak = 0.0;
        bool finite = true;
        for (size_t i = 0; i < in.left.size(); ++i) {
            // Mix and duck sweep their whole ranges, through the frozen zone.
            const double t = static_cast<double>(i) / fs;
            const double mix = 0.5 + 0.5 * std::sin(2.0 * qmtest::kPi * 1.3 * t);
            const double duck = 0.5 + 0.5 * std::cos(2.0 * qmtest::kPi * 0.7 * t);
            double x[2] = {in.left[i], in.right[i]};
            hall.step(x, mix, duck);
            finite = finite && std::isfinite(x[0]) && std::isfinite(x[1]);
            peak = std::max({peak, std::abs(x[0]), std::abs(x[1])});
        }
        EXPECT_TRUE(finite);
        EXPECT_LT(peak, 8.0 * 8.0);
    }
}

}  // namespace
