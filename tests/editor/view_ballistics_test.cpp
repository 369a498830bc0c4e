// The meter poll on fixed snapshot sequences: level meters that jump up and
// fall 1.2 dB per tick, peak holds of 90 ticks, gain reductions decaying by
// 0.82 per tick, and the key suggestion, which only a rendered block moves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "editor/quelm_view.h"
#include "platform/ui/offscreen_context.h"
#include "stub_unit.h"

namespace {

class Ballistics : public ::testing::Test {
protected:
    void SetUp() override { view = QuelmView::initWithAU(unit.unit()); }
    void tickWith(const StubSnapshot& s) {
        unit.queue(s);
        view->tick();
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) view->tick();  // nothing rendered: zeros
    }

    StubUnit unit;
    std::shared_ptr<QuelmView> view;
};

TEST_F(Ballistics, LevelsJumpUpAndFallAtMost1Point2DbPerTick) {
    tickWith(StubSnapshot().inPeak(1, 0.5f).outPeak(0.25f, 1));
    EXPECT_NEAR(view->meter(0), 0, 1e-4);
    EXPECT_NEAR(view->meter(1), -6.0206, 1e-3);
    EXPECT_NEAR(view->meter(2), -12.0412, 1e-3);
    EXPECT_NEAR(view->meter(3), 0, 1e-4);
    ticks(10);
    EXPECT_NEAR(view->meter(0), -12, 1e-3);
    EXPECT_NEAR(view->meter(3), -12, 1e-3);
    // A level above the falling meter takes over at once.
    tickWith(StubSnapshot().inPeak(0.5f, 0.5f));
    EXPECT_NEAR(view->meter(0), -6.0206, 1e-3);
    // With the host stopped they fall to the -120 dB floor and stay there.
    ticks(120);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(view->meter(i), -120, 1e-3) << i;
}

TEST_F(Ballistics, InputMeterAddsTheInputGainAlone) {
    unit.setParam(3, 6);
    tickWith(StubSnapshot().inPeak(0.5f, 0.5f).outPeak(0.5f, 0.5f));
    EXPECT_NEAR(view->meter(0), -0.0206, 1e-3);
    EXPECT_NEAR(view->meter(2), -6.0206, 1e-3);  // the output meter does not
    EXPECT_NEAR(view->hold(0), -0.0206, 1e-3);
    ticks(200);
    EXPECT_NEAR(view->meter(0), -114, 1e-3);  // the floor plus the gain
}

TEST_F(Ballistics, PeaksHoldFor90TicksThenFollowTheLevel) {
    tickWith(StubSnapshot().inPeak(1, 0).outPeak(0, 0.5f));
    EXPECT_NEAR(view->hold(0), 0, 1e-4);
    EXPECT_NEAR(view->hold(1), -6.0206, 1e-3);
    ticks(89);
    EXPECT_NEAR(view->hold(0), 0, 1e-4);
    EXPECT_NEAR(view->hold(1), -6.0206, 1e-3);
    tickWith(StubSnapshot().inPeak(0.1f, 0.1f).outPeak(0.1f, 0.1f));  // the 90th tick
    EXPECT_NEAR(view->hold(0), -20, 1e-3);
    EXPECT_NEAR(view->hold(1), -20, 1e-3);
    ticks(1);
    EXPECT_NEAR(view->hold(0), -120, 1e-3);  // following the level now
    // The first level that reaches the held value re-arms the hold.
    tickWith(StubSnapshot().inPeak(0.01f, 0.01f));
    EXPECT_NEAR(view->hold(0), -40, 1e-3);
    EXPECT_EQ(view->holdTicks(0), 90);
}

TEST_F(Ballistics, GainReductionsRiseAtOnceAndDecayBy0Point82) {
    StubSnapshot s;
    for (int i : {4, 5, 6, 10, 11, 12, 13, 14, 15}) s.slot(i, float(i));
    s.slot(7, 64).slot(8, -12.5f).slot(9, 0.3f);
    tickWith(s);
    for (int i : {4, 5, 6, 10, 11, 12, 13, 14, 15}) EXPECT_FLOAT_EQ(view->meter(i), float(i)) << i;
    EXPECT_FLOAT_EQ(view->meter(7), 64);
    EXPECT_FLOAT_EQ(view->meter(8), -12.5f);
    EXPECT_FLOAT_EQ(view->meter(9), 0.3f);
    ticks(4);
    for (int i : {4, 5, 6, 10, 11, 12, 13, 14, 15})
        EXPECT_NEAR(view->meter(i), i * std::pow(0.82, 4), 1e-4) << i;
    // Note, cents and shift are replaced, by zeros too.
    EXPECT_FLOAT_EQ(view->meter(7), 0);
    // A reduction above the decaying value replaces it.
    tickWith(StubSnapshot().slot(4, 9));
    EXPECT_FLOAT_EQ(view->meter(4), 9);
}

TEST_F(Ballistics, KeySuggestionMovesOnlyWithProgress) {
    EXPECT_EQ(view->keyDet(), -1);
    tickWith(StubSnapshot().key(15, 0.3f));  // code 15: D minor
    EXPECT_EQ(view->keyDet(), 14);
    EXPECT_FLOAT_EQ(view->keyProg(), 0.3f);
    tickWith(StubSnapshot().key(3, 0));  // progress 0: nothing rendered
    EXPECT_EQ(view->keyDet(), 14);
    EXPECT_FLOAT_EQ(view->keyProg(), 0.3f);
    tickWith(StubSnapshot().key(4.5f, 1));  // codes round half away from zero
    EXPECT_EQ(view->keyDet(), 4);
    tickWith(StubSnapshot().key(0, 0.0001f));
    EXPECT_EQ(view->keyDet(), -1);
}

TEST_F(Ballistics, FailedReadKeepsTheStateButRedraws) {
    tickWith(StubSnapshot().inPeak(1, 1).slot(4, 5).key(2, 1));
    unit.failSnapshots(true);
    qp::OffscreenContext::renderView(*view, 1);  // clears the redraw request
    ASSERT_FALSE(view->needsDisplay());
    ticks(3);
    EXPECT_TRUE(view->needsDisplay());
    EXPECT_NEAR(view->meter(0), 0, 1e-4);
    EXPECT_FLOAT_EQ(view->meter(4), 5);
    EXPECT_EQ(view->keyDet(), 1);
}

TEST(BallisticsDemo, DemonstrationModeShowsAStillPicture) {
    StubUnit unit;
    setenv("QM_UI_DEMO", "1", 1);
    setenv("QM_KEY_DEMO", "u", 1);
    auto view = QuelmView::initWithAU(unit.unit());
    EXPECT_FLOAT_EQ(view->meter(0), -12);
    EXPECT_FLOAT_EQ(view->meter(2), -0.5f);
    EXPECT_FLOAT_EQ(view->meter(11), 22);
    EXPECT_FLOAT_EQ(view->hold(1), -0.5f);
    EXPECT_EQ(view->keyDet(), -1);
    EXPECT_FLOAT_EQ(view->keyProg(), 1);
    unit.queue(StubSnapshot().inPeak(1, 1));
    view->tick();
    EXPECT_EQ(unit.snapshotReads(), 0);
    EXPECT_FLOAT_EQ(view->meter(0), -12);
    setenv("QM_KEY_DEMO", "l", 1);
    EXPECT_FLOAT_EQ(QuelmView::initWithAU(unit.unit())->keyProg(), 0.45f);
    setenv("QM_KEY_DEMO", "d", 1);
    EXPECT_EQ(QuelmView::initWithAU(unit.unit())->keyDet(), 16);
    unsetenv("QM_KEY_DEMO");
    EXPECT_EQ(QuelmView::initWithAU(unit.unit())->keyDet(), 12);
    unsetenv("QM_UI_DEMO");
}

}  // namespace
