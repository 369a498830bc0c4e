// AUS: the record of one plug-in instance, from the factory call to Close,
// and the process-wide set of live records.
//
// Life cycle: QuelmFactory allocates it, SOpen builds the engine and adds it
// to gLive, SClose takes it out and frees it (later, if a main-thread latency
// notification is still using it). Control threads change the formats,
// callbacks and buffers while the host does not render; parameters, peaks,
// the changed flag, bypass and the last render error cross threads as atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "engine/engine.h"
#include "platform/audio_unit_types.h"
#include "shell/callback_list.h"
#include "shell/param_table.h"

// A property listener: called by `fire` for its property id.
struct Listener {
    AudioUnitPropertyID propertyId;
    AudioUnitPropertyListenerProc proc;
    void* userData;
};

// A render notification: called before and after every render.
struct RenderNotify {
    AURenderCallback proc;
    void* refCon;
};

// An audio buffer list with room for two buffers, the layout the pull expects.
struct TwoBufferList {
    UInt32 mNumberBuffers;
    AudioBuffer mBuffers[2];
};
static_assert(offsetof(TwoBufferList, mBuffers) == offsetof(AudioBufferList, mBuffers),
              "same layout as AudioBufferList");

struct AUS {
    AudioComponentPlugInInterface interface;  // first: the host calls through it
    AudioComponentInstance instance = nullptr;  // the host's handle, handed to listeners
    Engine* engine = nullptr;                   // owned; made by SOpen

    std::atomic<float> params[kParamCount];     // values of parameters 0..15
    std::atomic<int32_t> changed{1};            // 1: the render must hand params to the engine

    std::atomic<bool> initialized{false};
    std::atomic<bool> bypass{false};            // the host's bypass switch, read once per render
    double sampleRate = 48000.0;                // Hz, one rate for both scopes
    uint32_t maxFrames = 1156;                  // largest render the host may ask for
    uint32_t inputChannels = 2;
    uint32_t outputChannels = 2;

    // Work buffers, maxFrames floats each, zeroed at every Initialize.
    std::vector<float> scratchRight;            // the discarded right channel of a mono output
    AURenderCallbackStruct inputCallback{};     // the host's input procedure, or none
    AudioUnit connectionSource = nullptr;       // the upstream unit, or none
    uint32_t connectionOutput = 0;              // its output bus

    // The name of the present user preset; retained, or null for "Untitled".
    // Guarded by presetMu: saves and restores may run on two threads at once.
    CFStringRef presetName = nullptr;
    std::mutex presetMu;

    CallbackList<Listener> listeners;           // property listeners, in the order added
    CallbackList<RenderNotify> renderNotify;    // render notifications, in the order added

    std::vector<float> inputLeft, inputRight;   // where the pull writes the input
    std::vector<float> outputLeft, outputRight; // output when the host hands null data pointers
    TwoBufferList inputList{};                  // the list handed to the pull

    std::atomic<int32_t> lastRenderError{0};    // status of the last render past its checks
    HostCallbackInfo hostCallbacks{};           // as the host set it; beat and tempo are used
    std::atomic<float> peaks[4];                // input L, R, output L, R since the last meter read

    // Close and the main-thread latency notification: the record is freed by
    // whichever of them finishes last. Both fields are guarded by gLiveMu.
    int pins = 0;                               // notifications calling listeners right now
    std::atomic<bool> closed{false};            // SClose ran: no more listener calls
};

// The record behind the `self` pointer the host passes to every handler.
inline AUS& aus(void* self) { return *static_cast<AUS*>(self); }

// Frees a closed record: its preset name, its engine and the record itself.
void releaseRecord(AUS* s);

// Live records, for the main-thread latency notification: it may run after
// its record was closed and must find out without touching it.
extern std::set<AUS*> gLive;
extern std::mutex gLiveMu;
