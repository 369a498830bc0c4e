// The view's link to its instance over its life: made by the factory class
// found by name, polling 30 times a second and following announced
// parameter changes while shown, writing conformed values, and letting go
// of both for good once taken out of its window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "editor/quelm_view.h"
#include "platform/cf_run_loop.h"
#include "platform/ui/class_registry.h"
#include "platform/ui/cocoa_ui_base.h"
#include "platform/ui/offscreen_context.h"
#include "stub_unit.h"

namespace {

void pump(double seconds) { CFRunLoopRunInMode(kCFRunLoopDefaultMode, seconds, false); }

TEST(ViewLifecycle, FactoryFoundByNameMakesTheFixedSizeView) {
    auto object = qp::createObjectOfClass("QuelmViewFactory");
    ASSERT_TRUE(object);
    EXPECT_EQ(object->description(), "QUELM");
    auto factory = std::dynamic_pointer_cast<qp::AUCocoaUIBase>(object);
    ASSERT_TRUE(factory);
    EXPECT_EQ(factory->interfaceVersion(), 0u);
    StubUnit unit;
    auto view = factory->uiViewForAudioUnit(unit.unit(), {300, 200});
    ASSERT_TRUE(view);
    EXPECT_DOUBLE_EQ(view->frame().width, 1136);
    EXPECT_DOUBLE_EQ(view->frame().height, 400);
    EXPECT_TRUE(view->isFlipped());
}

TEST(ViewLifecycle, WritesAreConformedAndReadsOfUnknownIdsGiveZero) {
    StubUnit unit;
    auto view = QuelmView::initWithAU(unit.unit());
    view->set(1, 4.5f);  // Key, an index: halves away from zero
    EXPECT_FLOAT_EQ(unit.param(1), 5);
    view->set(5, 140);  // Reverb: clamped
    EXPECT_FLOAT_EQ(unit.param(5), 100);
    view->set(3, 3.25f);  // Input stays continuous
    EXPECT_FLOAT_EQ(view->get(3), 3.25f);
    EXPECT_FLOAT_EQ(view->get(20), 0);
}

TEST(ViewLifecycle, PollsWhileShownAndStopsForGoodWhenTakenOut) {
    StubUnit unit;
    auto view = QuelmView::initWithAU(unit.unit());
    pump(0.3);
    const int polled = unit.snapshotReads();
    EXPECT_GE(polled, 5);  // about 9 at 30 per second
    EXPECT_LE(polled, 11);

    view->viewWillMoveToWindow(nullptr);  // taken out: no timer, no listener
    EXPECT_FALSE(view->isFollowing());
    pump(0.2);
    EXPECT_EQ(unit.snapshotReads(), polled);
    // Writes still work without the listener; nothing restarts the poll.
    view->set(11, 30);
    EXPECT_FLOAT_EQ(unit.param(11), 30);
    view->viewWillMoveToWindow(nullptr);
    pump(0.1);
    EXPECT_EQ(unit.snapshotReads(), polled);
    view.reset();  // disposes of nothing twice
}

TEST(ViewLifecycle, AnnouncedChangesRedrawTheView) {
    // In demonstration mode the poll never redraws: only parameter changes do.
    setenv("QM_UI_DEMO", "1", 1);
    StubUnit unit;
    auto view = QuelmView::initWithAU(unit.unit());
    qp::OffscreenContext::renderView(*view, 1);
    pump(0.1);
    EXPECT_FALSE(view->needsDisplay());
    // Another client writes through the parameter interface.
    const AudioUnitParameter reverb{unit.unit(), 5, kAudioUnitScope_Global, 0};
    AUParameterSet(nullptr, nullptr, &reverb, 40, 0);
    EXPECT_FALSE(view->needsDisplay());  // not on the writer's stack
    pump(0.1);
    EXPECT_TRUE(view->needsDisplay());
    // Taken out of its window, the view no longer follows.
    view->viewWillMoveToWindow(nullptr);
    qp::OffscreenContext::renderView(*view, 1);
    AUParameterSet(nullptr, nullptr, &reverb, 50, 0);
    pump(0.1);
    EXPECT_FALSE(view->needsDisplay());
    unsetenv("QM_UI_DEMO");
}

}  // namespace
