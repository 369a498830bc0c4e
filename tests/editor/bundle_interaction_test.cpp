// What the mouse does on the panel, seen from the instance: pointer input
// into the window that shows the editor, parameter values read back from
// the instance, gestures observed through an event listener. Positions are
// view points; knobs and card controls sit 146 points above their card
// coordinates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "editor_session.h"
#include "platform/ui/bitmap_image.h"
#include "platform/ui/editor_support_presets.h"
#include "platform/ui/menu.h"

namespace {

constexpr int kTune = 0, kKey = 1, kScale = 2, kInput = 3, kReverbOn = 4, kReverb = 5,
              kDelayOn = 6, kDelay = 7, kDelaySync = 8, kOutput = 9, kFxDuck = 10, kGate = 11,
              kGlueOn = 12, kGlue = 13, kTuneSpeed = 14, kLowLatency = 15;

// Knob centres in view points.
struct At {
    double x, y;
};
constexpr At kTuneSpeedKnob{60, 455 - 146}, kInputKnob{362, 314 - 146}, kGateKnob{362, 434 - 146},
    kGlueKnob{520, 354 - 146}, kReverbKnob{678, 356 - 146}, kDelayKnob{836, 356 - 146},
    kOutputKnob{996, 438 - 146};

class Interaction : public ::testing::TestWithParam<double> {
protected:
    void SetUp() override {
        s = openEditorSession(GetParam());
        ASSERT_TRUE(s) << "no editor could be opened";
    }
    std::unique_ptr<EditorSession> s;
};

INSTANTIATE_TEST_SUITE_P(Scales, Interaction, ::testing::Values(1.0, 2.0));

TEST_P(Interaction, KnobDragsFollowTheVerticalTravel) {
    // Reverb 0..100 from 6: 20 points up give 16, 7.6 with Shift held.
    ASSERT_FLOAT_EQ(s->param(kReverb), 6);
    s->press(kReverbKnob.x, kReverbKnob.y);
    s->moveTo(kReverbKnob.x + 15, kReverbKnob.y - 20);  // sideways motion does nothing
    EXPECT_NEAR(s->param(kReverb), 16, 1e-4);
    s->moveTo(kReverbKnob.x, kReverbKnob.y - 20, true);  // Shift rescales the whole travel
    EXPECT_NEAR(s->param(kReverb), 7.6, 1e-4);
    s->release(kReverbKnob.x, kReverbKnob.y - 20);
    s->moveTo(kReverbKnob.x, kReverbKnob.y - 100);  // released: no more change
    EXPECT_NEAR(s->param(kReverb), 7.6, 1e-4);

    // Input -12..12 from 0, 300 points down: -36, written as -12.
    s->press(kInputKnob.x, kInputKnob.y);
    s->moveTo(kInputKnob.x, kInputKnob.y + 300);
    EXPECT_FLOAT_EQ(s->param(kInput), -12);
    s->release(kInputKnob.x, kInputKnob.y + 300);

    // Dragged above the header, the pointer loses the card offset: 146 extra
    // points of upward travel, clamped at the top.
    s->press(kDelayKnob.x, kDelayKnob.y);
    s->moveTo(kDelayKnob.x, 40);
    EXPECT_FLOAT_EQ(s->param(kDelay), 100);
    s->release(kDelayKnob.x, 40);
}

TEST_P(Interaction, DoubleClickRestoresTheDefault) {
    const struct {
        At knob;
        int param;
        float moved, fallback;
    } cases[] = {{kGateKnob, kGate, 80, 50}, {kTuneSpeedKnob, kTuneSpeed, 30, 5},
                 {kOutputKnob, kOutput, 5, 0}};
    for (const auto& c : cases) {
        s->setParam(c.param, c.moved);
        s->doubleClick(c.knob.x, c.knob.y);
        EXPECT_FLOAT_EQ(s->param(c.param), c.fallback) << "parameter " << c.param;
    }
}

TEST_P(Interaction, ScrollWheelStepsTheKnobUnderThePointer) {
    ASSERT_FLOAT_EQ(s->param(kDelay), 5);
    s->scroll(kDelayKnob.x, kDelayKnob.y, 10);  // 10 × 0.002 × 100
    EXPECT_NEAR(s->param(kDelay), 7, 1e-4);
    s->scroll(kDelayKnob.x, kDelayKnob.y, -10);
    EXPECT_NEAR(s->param(kDelay), 5, 1e-4);
    s->scroll(700, 380, 10);  // over no knob
    EXPECT_NEAR(s->param(kDelay), 5, 1e-4);
}

TEST_P(Interaction, KnobsAreGrabbedWithinTwelvePointsOfTheirRim) {
    // Glue, radius 29: 30 points from the centre hits it, 42 does not.
    s->setParam(kGlue, 80);
    s->doubleClick(kGlueKnob.x + 42, kGlueKnob.y);
    EXPECT_FLOAT_EQ(s->param(kGlue), 80);
    s->doubleClick(kGlueKnob.x + 30, kGlueKnob.y);
    EXPECT_FLOAT_EQ(s->param(kGlue), 10);
    // With Glue off the knob is dimmed but still answers.
    ASSERT_FLOAT_EQ(s->param(kGlueOn), 0);
    s->press(kGlueKnob.x, kGlueKnob.y);
    s->moveTo(kGlueKnob.x, kGlueKnob.y - 10);
    s->release(kGlueKnob.x, kGlueKnob.y - 10);
    EXPECT_NEAR(s->param(kGlue), 15, 1e-4);
}

TEST_P(Interaction, LatencyBarSplitsAtItsMiddle) {
    s->click(951, 24);
    EXPECT_FLOAT_EQ(s->param(kLowLatency), 1);
    s->click(950.9, 24);
    EXPECT_FLOAT_EQ(s->param(kLowLatency), 0);
    s->click(1000, 9);  // 2 points above the bar still counts
    EXPECT_FLOAT_EQ(s->param(kLowLatency), 1);
    s->click(1000, 7.5);  // 3.5 points above does not
    EXPECT_FLOAT_EQ(s->param(kLowLatency), 1);
}

TEST_P(Interaction, PowerButtonsToggleUpToTheirRim) {
    // Reverb On's button is {616, 119, 48, 24} in the view.
    ASSERT_FLOAT_EQ(s->param(kReverbOn), 1);
    s->click(612.5, 131);  // 3.5 points left of it
    EXPECT_FLOAT_EQ(s->param(kReverbOn), 0);
    s->click(640, 115.5);  // 3.5 points above
    EXPECT_FLOAT_EQ(s->param(kReverbOn), 1);
    s->click(611.5, 131);  // 4.5 points left: outside
    EXPECT_FLOAT_EQ(s->param(kReverbOn), 1);
    const struct {
        At at;
        int param;
    } buttons[] = {{{54, 131}, kTune}, {{482, 131}, kGlueOn}, {{798, 131}, kDelayOn}};
    for (const auto& b : buttons) {
        const float before = s->param(b.param);
        s->click(b.at.x, b.at.y);
        EXPECT_FLOAT_EQ(s->param(b.param), before < 0.5f ? 1 : 0) << "parameter " << b.param;
    }
}

TEST_P(Interaction, KeyButtonsAndSegmentsSelectWhereTheyAreDrawn) {
    for (int i : {0, 5, 6, 11}) {
        s->click(28 + 40 * (i % 6) + 18, (i < 6 ? 164 : 198) + 14);
        EXPECT_FLOAT_EQ(s->param(kKey), float(i));
    }
    s->click(66, 178);  // the gap between two key buttons
    EXPECT_FLOAT_EQ(s->param(kKey), 11);
    for (int k : {0, 2, 1}) {
        s->click(30 + 77.333 * k + 38, 259);
        EXPECT_FLOAT_EQ(s->param(kScale), float(k));
    }
    s->click(29, 259);  // the scale bar's rim
    EXPECT_FLOAT_EQ(s->param(kScale), 1);
    for (int k : {2, 1, 0}) {
        s->click(777 + 39.333 * k + 19, 310);
        EXPECT_FLOAT_EQ(s->param(kDelaySync), float(k));
    }
}

// Sets the demonstration variables for the scope of a test.
class DemoEnv {
public:
    explicit DemoEnv(const char* key) {
        setenv("QM_UI_DEMO", "1", 1);
        setenv("QM_KEY_DEMO", key, 1);
    }
    ~DemoEnv() {
        unsetenv("QM_UI_DEMO");
        unsetenv("QM_KEY_DEMO");
    }
};

// The drawn key chip: the box of its orange outline in the status strip
// (right half), in view points; empty when none is drawn.
qp::Rect findKeyChip(EditorSession& s) {
    s.window->display(true);
    const auto img = s.window->image();
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (int py = int(56 * s.scale); py < int(90 * s.scale); ++py)
        for (int px = int(500 * s.scale); px < img->pixelsWide(); ++px) {
            const uint8_t* p = img->bitmapData() + (size_t(py) * size_t(img->pixelsWide()) + size_t(px)) * 4;
            if (p[0] > 180 && p[1] > 120 && p[1] < 190 && p[2] < 120) {
                x0 = std::min(x0, px / s.scale);
                y0 = std::min(y0, py / s.scale);
                x1 = std::max(x1, (px + 1) / s.scale);
                y1 = std::max(y1, (py + 1) / s.scale);
            }
        }
    if (x1 < x0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

TEST_P(Interaction, KeyChipAppliesTheSuggestion) {
    {
        DemoEnv demo("d");  // E minor suggested
        auto e = openEditorSession(GetParam());
        ASSERT_TRUE(e);
        const qp::Rect chip = findKeyChip(*e);
        ASSERT_GT(chip.width, 100) << "no key chip drawn";
        EXPECT_NEAR(chip.height, 18, 2);
        e->click(chip.midX(), chip.midY());
        EXPECT_FLOAT_EQ(e->param(kKey), 4);
        EXPECT_FLOAT_EQ(e->param(kScale), 0);
        // Now the key matches: the chip is gone and the same click does nothing.
        EXPECT_EQ(findKeyChip(*e).width, 0);
        e->setParam(kKey, 9);
        e->click(chip.midX(), chip.midY());
        EXPECT_FLOAT_EQ(e->param(kKey), 9);
        e->click(2, 2);  // the top left corner
        EXPECT_FLOAT_EQ(e->param(kKey), 9);
    }
    {
        DemoEnv demo("u");  // no suggestion
        auto e = openEditorSession(GetParam());
        ASSERT_TRUE(e);
        EXPECT_EQ(findKeyChip(*e).width, 0);
        e->click(900, 73);
        EXPECT_FLOAT_EQ(e->param(kKey), 0);
        EXPECT_FLOAT_EQ(e->param(kScale), 2);
    }
}

TEST_P(Interaction, PresetArrowsWrapAround) {
    s->click(435, 24);  // "◀" from the first preset: the last, "QUELM 1/8 Bounce"
    const std::pair<int, float> bounce[] = {{kReverb, 10}, {kDelay, 12}, {kDelaySync, 1},
                                            {kFxDuck, 45}, {kGate, 0},   {kGlueOn, 0}};
    for (auto [id, v] : bounce) EXPECT_FLOAT_EQ(s->param(id), v) << "parameter " << id;
    s->click(701, 24);  // "▶" from the last: back to "QUELM Default"
    const std::pair<int, float> fallback[] = {{kReverb, 6}, {kDelay, 5}, {kDelaySync, 0},
                                              {kFxDuck, 15}, {kGate, 50}, {kGlue, 10}};
    for (auto [id, v] : fallback) EXPECT_FLOAT_EQ(s->param(id), v) << "parameter " << id;
}

TEST_P(Interaction, PresetMenuAppliesThePickAndLeavesTheUsersKeyAlone) {
    const std::pair<int, float> own[] = {{kKey, 7}, {kScale, 1}, {kTuneSpeed, 20}, {kLowLatency, 1}};
    for (auto [id, v] : own) s->setParam(id, v);
    int positioned = -2;
    std::vector<std::string> titles;
    qp::Menu::setHeadlessResponder([&](const qp::Menu& m, int index, qp::Point at) {
        positioned = index;
        titles.clear();
        for (int i = 0; i < m.numberOfItems(); ++i) titles.push_back(m.itemAtIndex(i).title());
        EXPECT_EQ(m.itemAtIndex(index).state(), qp::ControlStateValue::On);
        EXPECT_DOUBLE_EQ(at.x, 452);
        EXPECT_DOUBLE_EQ(at.y, 31);
        return 4;  // "QUELM Dry"
    });
    s->click(562, 24);
    EXPECT_EQ(positioned, 0);
    ASSERT_EQ(titles.size(), 7u);
    EXPECT_EQ(titles[4], "QUELM Dry");
    for (auto [id, v] : own) EXPECT_FLOAT_EQ(s->param(id), v) << "parameter " << id;
    for (int id : {kReverbOn, kDelayOn, kGlueOn, kGate}) EXPECT_FLOAT_EQ(s->param(id), 0) << id;
    EXPECT_FLOAT_EQ(s->param(kTune), 1);

    // Reopened, it marks the preset applied; dismissing it changes nothing.
    s->setParam(kGate, 30);
    qp::Menu::setHeadlessResponder([&](const qp::Menu&, int index, qp::Point) {
        positioned = index;
        return -1;
    });
    s->click(562, 24);
    EXPECT_EQ(positioned, 4);
    EXPECT_FLOAT_EQ(s->param(kGate), 30);
    qp::Menu::setHeadlessResponder(nullptr);

    // A host can apply one without the menu, as the preset selector does.
    auto* presets = dynamic_cast<qp::PresetApplying*>(s->view.get());
    ASSERT_TRUE(presets);
    EXPECT_EQ(presets->presetCount(), 7);
    EXPECT_EQ(presets->presetName(1), "QUELM Glued Lead");
    presets->applyPreset(1);
    EXPECT_FLOAT_EQ(s->param(kGlue), 50);
    EXPECT_FLOAT_EQ(s->param(kKey), 7);
}

// Gesture events as a host's event listener receives them.
class GestureLog {
public:
    explicit GestureLog(AudioUnit unit) {
        AUEventListenerCreate(&GestureLog::received, this, CFRunLoopGetMain(), kCFRunLoopDefaultMode,
                              0.0f, 0.0f, &listener_);
        for (UInt32 id = 0; id < 16; ++id)
            for (AudioUnitEventType type : {kAudioUnitEvent_BeginParameterChangeGesture,
                                            kAudioUnitEvent_EndParameterChangeGesture}) {
                AudioUnitEvent e{};
                e.mEventType = type;
                e.mArgument.mParameter = {unit, id, kAudioUnitScope_Global, 0};
                AUEventListenerAddEventType(listener_, nullptr, &e);
            }
    }
    ~GestureLog() { AUListenerDispose(listener_); }

    // (type, parameter) in arrival order, after letting deliveries run.
    std::vector<std::pair<UInt32, UInt32>> take() {
        pumpMainLoop(0.05);
        return std::exchange(events_, {});
    }

private:
    static void received(void* self, void*, const AudioUnitEvent* e, UInt64, AudioUnitParameterValue) {
        static_cast<GestureLog*>(self)->events_.emplace_back(e->mEventType,
                                                             e->mArgument.mParameter.mParameterID);
    }
    AUEventListenerRef listener_ = nullptr;
    std::vector<std::pair<UInt32, UInt32>> events_;
};

TEST_P(Interaction, GesturesFrameKnobDragsOnly) {
    GestureLog log(s->unit);
    using Events = std::vector<std::pair<UInt32, UInt32>>;
    s->press(kReverbKnob.x, kReverbKnob.y);
    s->moveTo(kReverbKnob.x, kReverbKnob.y - 10);
    EXPECT_EQ(log.take(), (Events{{1, kReverb}}));
    s->release(kReverbKnob.x, kReverbKnob.y - 10);
    EXPECT_EQ(log.take(), (Events{{2, kReverb}}));

    // A double-click: its first click is a drag without motion, its second
    // a reset without gestures.
    s->doubleClick(kGateKnob.x, kGateKnob.y);
    EXPECT_EQ(log.take(), (Events{{1, kGate}, {2, kGate}}));

    // Scrolling, switches and presets make plain parameter changes.
    s->scroll(kDelayKnob.x, kDelayKnob.y, 3);
    s->click(640, 131);
    s->click(701, 24);
    EXPECT_TRUE(log.take().empty());
}

}  // namespace
