// QuelmView's life cycle and its link to the instance: the listener, the
// meter poll with its ballistics, parameter reads and writes, and the
// demonstration mode.
#include "editor/quelm_view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "editor/panel_layout.h"
#include "platform/dispatch.h"
#include "platform/ui/timer.h"
#include "shell/param_table.h"

namespace {

constexpr double kTickSec = 1.0 / 30.0;
constexpr Float32 kListenerIntervalSec = 0.03f;
// Level meters fall at most this much per tick (36 dB per second).
constexpr float kLevelFallDb = 1.2f;
// Gain-reduction displays keep this fraction per tick (half in ~3.5 ticks).
constexpr float kGrDecay = 0.82f;
// A peak stays held for this many ticks (3 seconds).
constexpr int32_t kHoldTicks = 90;
// Levels below this linear peak read as this floor: -120 dB.
constexpr double kSilentPeak = 1e-6;

bool envSet(const char* name) { return std::getenv(name) != nullptr; }

double peakDb(double peak) { return 20.0 * std::log10(std::max(peak, kSilentPeak)); }

// Peak hold: a level at or above the held one re-arms the hold; otherwise
// the hold counts down and, once run out, follows the level.
void holdPeak(float& held, int32_t& ticksLeft, double levelDb) {
    if (levelDb >= held) {
        held = float(levelDb);
        ticksLeft = kHoldTicks;
        return;
    }
    const int32_t before = ticksLeft;
    // Counting stops at 0: nothing below tells 0 from a negative count.
    ticksLeft = std::max(before - 1, 0);
    if (before <= 1) held = float(levelDb);
}

}  // namespace

QuelmView::QuelmView(AudioUnit au) : View({0, 0, qe::kViewWidth, qe::kViewHeight}) {
    _au = au;
    _drag = -1;
    _preIdx = 0;
    _hold[0] = _hold[1] = -100;
    for (int i = 0; i < 4; ++i) _meter[i] = -100;
    _meter[7] = -1;  // no target note
    _keyDet = -1;
    _keyProg = 0;
    _keyChip = {};
    if (envSet("QM_UI_DEMO")) loadDemoValues();

    AUListenerCreate(&QuelmView::qmParmChanged, this, CFRunLoopGetMain(), kCFRunLoopDefaultMode,
                     kListenerIntervalSec, &_lis);
    for (AudioUnitParameterID id = 0; id < AudioUnitParameterID(kParamCount); ++id) {
        const AudioUnitParameter p{_au, id, kAudioUnitScope_Global, 0};
        if (_lis) AUListenerAddParameter(_lis, nullptr, &p);
    }
}

std::shared_ptr<QuelmView> QuelmView::initWithAU(AudioUnit au) {
    auto view = std::make_shared<QuelmView>(au);
    std::weak_ptr<QuelmView> weak = view;
    view->_tm = qp::Timer::scheduledTimer(kTickSec, true, [weak](qp::Timer&) {
        if (auto v = weak.lock()) v->tick();
    });
    return view;
}

QuelmView::~QuelmView() { stopFollowing(); }

// Invalidates the timer and disposes of the listener, each at most once.
void QuelmView::stopFollowing() {
    if (_tm) _tm->invalidate();
    _tm.reset();
    if (_lis) AUListenerDispose(_lis);
    _lis = nullptr;
}

void QuelmView::viewWillMoveToWindow(qp::Window* newWindow) {
    if (!newWindow) stopFollowing();
}

// A still picture for screenshots: fixed meters, holds and key suggestion.
void QuelmView::loadDemoValues() {
    const float slots[16] = {-12, -12, -0.5f, -0.5f, 9.2f, 3.4f, 2.6f, 63,
                             -14, 0.14f, 7.4f, 22,   2.1f, 3.4f, 2.8f, 1.8f};
    std::copy(slots, slots + 16, _meter);
    _hold[0] = -12;
    _hold[1] = -0.5f;
    _keyProg = 1;
    _keyDet = 12;  // C minor
    if (const char* key = std::getenv("QM_KEY_DEMO")) {
        _keyProg = key[0] == 'l' ? 0.45f : 1.0f;
        _keyDet = key[0] == 'd' ? 16 : key[0] == 'u' ? -1 : 12;  // E minor, none, C minor
    }
}

float QuelmView::get(int32_t id) const {
    AudioUnitParameterValue v = 0;
    if (AudioUnitGetParameter(_au, AudioUnitParameterID(id), kAudioUnitScope_Global, 0, &v) != noErr)
        return 0;
    return v;
}

void QuelmView::set(int32_t id, float v) {
    const AudioUnitParameter p{_au, AudioUnitParameterID(id), kAudioUnitScope_Global, 0};
    // A refused write leaves the host's value; the redraw shows what it holds.
    AUParameterSet(_lis, this, &p, conformValue(id, v), 0);
    setNeedsDisplay(true);
}

void QuelmView::qmParmChanged(void* userData, void*, const AudioUnitParameter*,
                              AudioUnitParameterValue) {
    auto* view = static_cast<QuelmView*>(userData);
    std::shared_ptr<View> strong = view->weak_from_this().lock();
    if (!strong) return;
    // The value is not needed: drawing reads every parameter afresh.
    dispatch_async(dispatch_get_main_queue(), [strong] { strong->setNeedsDisplay(true); });
}

void QuelmView::tick() {
    if (envSet("QM_UI_DEMO")) return;
    float snap[kMeterSnapshotFloats] = {};
    UInt32 size = sizeof snap;
    if (AudioUnitGetProperty(_au, kMeterSnapshotProperty, kAudioUnitScope_Global, 0, snap, &size) ==
        noErr) {
        // The IN meter adds the Input gain alone, not the chain's fixed 3 dB.
        const double g = get(3);
        for (int i = 0; i < 4; ++i) {
            const double level = peakDb(snap[i]) + (i < 2 ? g : 0.0);
            _meter[i] = float(std::max(double(_meter[i] - kLevelFallDb), level));
        }
        holdPeak(_hold[0], _holdT[0], peakDb(std::max(snap[1], snap[0])) + g);
        holdPeak(_hold[1], _holdT[1], peakDb(std::max(snap[3], snap[2])));
        for (int i : {4, 5, 6, 10, 11, 12, 13, 14, 15}) _meter[i] = std::max(_meter[i] * kGrDecay, snap[i]);
        for (int i : {7, 8, 9}) _meter[i] = snap[i];
        // A zero progress means nothing was rendered since the last read:
        // the suggestion stays as it was.
        if (snap[17] > 0) {
            _keyProg = snap[17];
            _keyDet = int32_t(std::lround(snap[16])) - 1;
        }
    }
    setNeedsDisplay(true);
}

void QuelmView::gesture(AudioUnitEventType type, int32_t param) const {
    AudioUnitEvent e{};
    e.mEventType = type;
    e.mArgument.mParameter = {_au, AudioUnitParameterID(param), kAudioUnitScope_Global, 0};
    AUEventListenerNotify(nullptr, nullptr, &e);
}
