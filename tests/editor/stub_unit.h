// A stand-in effect instance for the editor's tests, registered in-process:
// the plug-in's sixteen parameters (conformed like the plug-in does) and the
// meter-snapshot property, which hands over the snapshot the test queued
// and then reads zeros, like a plug-in that rendered nothing since.
//
// Life cycle: construct on the main thread (registers the component once
// per process and opens one instance), queue snapshots, read the counters;
// destruction disposes of the instance.
#pragma once

#include <array>
#include <deque>

#include "platform/audio_toolbox.h"

struct StubSnapshot {
    std::array<float, 18> slots{};
    // Named slots, for readable tests.
    StubSnapshot& inPeak(float l, float r) { slots[0] = l; slots[1] = r; return *this; }
    StubSnapshot& outPeak(float l, float r) { slots[2] = l; slots[3] = r; return *this; }
    StubSnapshot& slot(int i, float v) { slots[size_t(i)] = v; return *this; }
    StubSnapshot& key(float code, float progress) { slots[16] = code; slots[17] = progress; return *this; }
};

class StubUnit {
public:
    StubUnit();
    ~StubUnit();
    StubUnit(const StubUnit&) = delete;
    StubUnit& operator=(const StubUnit&) = delete;

    AudioUnit unit() const { return unit_; }

    // The next snapshot reads return these in order; once they run out,
    // reads return zeros.
    void queue(const StubSnapshot& s);
    // Makes the snapshot property fail (as a unit without it would).
    void failSnapshots(bool fail);
    int snapshotReads() const;

    float param(int id) const;
    void setParam(int id, float v);

private:
    AudioUnit unit_ = nullptr;
    void* self_ = nullptr;  // the plug-in side of the instance
};
