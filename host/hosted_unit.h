// One instance of an effect component, as this host drives it: configure
// (formats, frame limit, host callbacks, input callback, bypass, parameters,
// state) while uninitialized, then initialize and render.
//
// Life cycle: constructed and destroyed on one control thread; the destructor
// uninitializes and disposes. render() and readMeters() are meant for the
// thread that renders; nothing here allocates in render(). Calls that a host
// cannot do without throw HostError; the rest return the component's status.
#pragma once

#include <string>
#include <vector>

#include "host/cf_ref.h"
#include "host/meter_snapshot.h"
#include "platform/audio_toolbox.h"

namespace qh {

// One parameter as the component describes it (ParameterInfo and
// ParameterValueStrings).
struct ParameterDescription {
    AudioUnitParameterID id = 0;
    std::string name;
    AudioUnitParameterUnit unit = 0;
    float minValue = 0, maxValue = 0, defaultValue = 0;
    std::vector<std::string> valueNames;  // empty for continuous parameters
};

// Short unit text for a parameter unit code: "dB", "%", "ms", "" for others.
std::string unitSymbol(AudioUnitParameterUnit unit);
// The unit's name: "Boolean", "Indexed", "Percent", "Decibels", ...
std::string unitName(AudioUnitParameterUnit unit);

class HostedUnit {
public:
    // A new instance of component (throws HostError when it cannot be made).
    explicit HostedUnit(AudioComponent component);
    ~HostedUnit();
    HostedUnit(const HostedUnit&) = delete;
    HostedUnit& operator=(const HostedUnit&) = delete;

    AudioUnit unit() const { return unit_; }

    // Both scopes: `channels` channels of 32-bit float, non-interleaved.
    OSStatus setStreamFormat(double sampleRate, UInt32 channels);
    OSStatus setMaximumFrames(UInt32 frames);
    OSStatus setHostCallbacks(const HostCallbackInfo& callbacks);
    OSStatus setInputCallback(AURenderCallback proc, void* refCon);
    OSStatus setBypass(bool on);
    OSStatus initialize();
    OSStatus uninitialize();
    OSStatus reset();

    // Renders bus 0 into buffers (one per output channel).
    OSStatus render(const AudioTimeStamp& time, UInt32 frames, AudioBufferList* buffers);
    // Reads (and so clears) the meter snapshot; false when the component has none.
    bool readMeters(MeterSnapshot& out);

    double latencySeconds();  // 0 before initialize
    double tailSeconds();
    std::vector<AUChannelInfo> channelPairs();
    std::vector<ParameterDescription> parameters();

    OSStatus setParameter(AudioUnitParameterID id, float value);
    float parameter(AudioUnitParameterID id);
    // The component's own text for a value (the current one when value is null).
    std::string valueText(AudioUnitParameterID id, const float* value = nullptr);

    // The saved state (ClassInfo dictionary), owned by the caller.
    CfRef<CFPropertyListRef> copyState();
    OSStatus restoreState(CFPropertyListRef state);

private:
    AudioUnit unit_ = nullptr;
    bool initialized_ = false;
};

}  // namespace qh
