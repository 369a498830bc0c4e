// QuelmView: the editor panel of one plug-in instance, 1136 × 400 points,
// flipped, drawn and hit-tested by itself. It talks to the instance only
// through the Audio Unit calls: parameters with AudioUnitGetParameter and
// AUParameterSet, meters through the meter-snapshot property.
//
// Life cycle: made on the main thread by initWithAU (the view factory). It
// follows parameter changes through a listener and polls the meters every
// 1/30 s while it lives; taken out of its window it stops the timer and
// disposes of the listener for good. Destruction releases whatever is left
// (the listener exactly once). Every call runs on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio_toolbox.h"
#include "platform/ui/editor_support_presets.h"
#include "platform/ui/geometry.h"
#include "platform/ui/view.h"

namespace qp {
class MenuItem;
class Timer;
}  // namespace qp

// The custom property that hands over (and clears) the meters: eighteen
// floats, see the slot list of `_meter` below and the two key slots.
inline constexpr AudioUnitPropertyID kMeterSnapshotProperty = 64300;
inline constexpr int kMeterSnapshotFloats = 18;

class QuelmView : public qp::View, public qp::PresetApplying {
public:
    // A view editing `au` (not owned: the host keeps it alive while the view
    // exists), with its listener registered and its poll timer running.
    static std::shared_ptr<QuelmView> initWithAU(AudioUnit au);

    // Use initWithAU: the timer needs the view to be shared already.
    explicit QuelmView(AudioUnit au);
    ~QuelmView() override;

    bool isFlipped() const override { return true; }
    // With null: stops polling and following parameter changes for good.
    void viewWillMoveToWindow(qp::Window* newWindow) override;

    // The current value of a parameter (0 when it cannot be read).
    float get(int32_t id) const;
    // Conforms the value to the parameter, writes it through the host's
    // parameter call (so the host sees an ordinary change) and redraws.
    void set(int32_t id, float v);

    // One meter poll: reads the snapshot, runs the meter ballistics and peak
    // holds, takes the key suggestion, and asks for a redraw.
    void tick();
    // The parameter listener's callback: a redraw, later, on the main queue.
    static void qmParmChanged(void* userData, void* object, const AudioUnitParameter* parameter,
                              AudioUnitParameterValue value);

    // Drawing (whole panel, back to front).
    void drawRect(const qp::Rect& dirtyRect) override;
    void drawCard(const qp::Rect& rect);
    void drawKnob(int row);
    void drawSegBar(const qp::Rect& rect, const char* const* labels, int n, int sel, uint32_t col,
                    bool active);
    void drawPitchGraph();
    void drawSlimMeter(const qp::Rect& rect, double db, double target);
    void drawSlimGR(const qp::Rect& rect, double db, double max, uint32_t col);

    // Mouse.
    int hitKnob(qp::Point p) const;
    qp::Point cardPt(const qp::Event& event) const;
    void mouseDown(const qp::Event& event) override;
    void mouseDragged(const qp::Event& event) override;
    void mouseUp(const qp::Event& event) override;
    void scrollWheel(const qp::Event& event) override;

    // Factory presets.
    void applyPreset(int a) override;
    void presetMenu();
    void pickPreset(qp::MenuItem& item);
    int presetCount() const override;
    std::string presetName(int index) const override;

    // Display state, for whoever needs to read it back (tests, a snapshot).
    float meter(int slot) const { return _meter[slot]; }
    float hold(int i) const { return _hold[i]; }
    int32_t holdTicks(int i) const { return _holdT[i]; }
    int32_t presetIndex() const { return _preIdx; }
    int32_t keyDet() const { return _keyDet; }
    float keyProg() const { return _keyProg; }
    qp::Rect keyChip() const { return _keyChip; }
    int32_t dragRow() const { return _drag; }
    bool isFollowing() const { return _lis != nullptr; }

private:
    void loadDemoValues();
    void stopFollowing();
    void drawHeader();
    void drawLevelColumn();
    void drawFooter();
    void drawCardContents();
    void drawPowerButton(int index);
    void drawPitchCard();
    void drawInputGateCard();
    void drawGlueCard();
    void drawDelayCard();
    void drawDuckOutputCard();
    void gesture(AudioUnitEventType type, int32_t param) const;

    // Fields in the order the editor's state is described; every one starts
    // at zero before the initialiser sets it.
    AudioUnit _au = nullptr;                // the instance edited, not owned
    std::shared_ptr<qp::Timer> _tm;         // the 30 Hz meter poll, owned
    int32_t _drag = 0;                      // knob row being dragged, -1 when none
    double _dragY = 0;                      // card y where the drag started
    float _dragV = 0;                       // parameter value when the drag started
    // Display slots, one per meter-snapshot slot: 0,1 input level L/R and
    // 2,3 output level L/R (dB, falling at most 1.2 dB per tick); 4 PUNCH,
    // 5 DE-ESS, 6 LIMIT gain reduction (dB, decaying by 0.82 per tick);
    // 7..9 target note, cents and shift (as read); 10 FX duck, 11 gate,
    // 12..14 glue low/mid/high, 15 AIR (dB, decaying by 0.82).
    float _meter[16] = {};
    float _hold[2] = {};                    // peak holds in dB: input, output
    int32_t _holdT[2] = {};                 // ticks left in each hold
    int32_t _preIdx = 0;                    // preset last applied here, 0..6
    int32_t _keyDet = 0;                    // -1 none, 0..11 major C..B, 12..23 minor C..B
    float _keyProg = 0;                     // key detection progress 0..1
    qp::Rect _keyChip{};                    // key chip as last drawn (view coords), or zero
    AUParameterListenerRef _lis = nullptr;  // parameter listener, owned
};
