/*
 * Checks a stereo ring buffer: its size, reads by age across the wrap, and clearing.
 */
#include "dsp/delay_line.h"

#include <gtest/gtest.h>

namespace {

TEST(DelayLine, SizesToPowerOfTwo) {
    struct Case { int n, m, size; };
    // The size is the smallest power of two holding n + m: 112 + 16 fits 128 exactly, while 113 +
    // 16 = 129 needs 256.
    for (const Case c : {Case{80, 16, 128}, Case{112, 16, 128}, Case{113, 16, 256}, Case{1, 0, 1},
                         Case{4800, 16, 8192}, Case{120000, 16, 131072}}) {
        qm::DelayLine d;
        d.allocate(c.n, c.m);
        EXPECT_EQ(d.size(), c.size) << c.n << "+" << c.m;
        EXPECT_EQ(d.mask, c.size - 1);
        EXPECT_EQ(d.write, 0);
    }
}

TEST(DelayLine, PushThenReadGivesExactDelayAcrossTheWrap) {
    qm::DelayLine d;
    d.allocate(96, 0);  // 128 entries
    for (int i = 1; i <= 300; ++i) {
        d.push(i, -i);
        EXPECT_EQ(d.readLeft(0), i);
        if (i > 37) {
            EXPECT_EQ(d.readLeft(37), i - 37);
            EXPECT_EQ(d.readRight(37), -(i - 37));
        }
    }
    // A push advances the index before it stores, so from the last slot it wraps to 0 and writes
    // there; that is why a delay of 0 reads the newest sample.
    d.write = d.mask;
    d.push(7.0, 8.0);
    EXPECT_EQ(d.write, 0);
    EXPECT_EQ(d.left[0], 7.0);
}

TEST(DelayLine, ClearGivesSilenceUntilDPushes) {
    qm::DelayLine d;
    d.allocate(60, 4);
    for (int i = 0; i < 200; ++i) d.push(1.0, 1.0);
    d.clear();
    EXPECT_EQ(d.size(), 64);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(d.readLeft(10), 0.0);
        EXPECT_EQ(d.readRight(10), 0.0);
        d.push(1.0, 1.0);
    }
    // Ten pushes leave age 10 on a cleared slot; the eleventh brings the first new sample there.
    d.push(1.0, 1.0);
    EXPECT_EQ(d.readLeft(10), 1.0);
}

}  // namespace
