/*
 * Prints what the component says about itself, as aligned text or as JSON. runInfo() joins the
 * registry data (name, version, codes) with latencies that measureLatencies() obtains by
 * initializing an instance at two sample rates, and reads tail time and channel pairs from a
 * second instance. runParams() walks the parameter descriptions of an instance that is not
 * initialized. Both commands build their JSON completely before writing it and return before the
 * text branch.
 */
#include "host/cmd_info.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <memory>

#include "host/host_error.h"
#include "host/hosted_unit.h"
#include "host/json_writer.h"
#include "host/parameter_assignment.h"
#include "host/status_text.h"
#include "platform/cf_values.h"

namespace qh {

namespace {

// Rounded sample counts at one rate; the text output derives milliseconds from them, so 256
// samples at 48000 Hz print as 5.33 ms.
struct Latency {
    double rate;
    int normal, low;  // samples
};

// Unpacks a version held as 16 bits of major, 8 of minor and 8 of patch: 0x00010203 becomes
// "1.2.3".
std::string versionText(UInt32 v) {
    return std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF);
}

// Latency in samples at each rate, with "Low Latency" off and on.
std::vector<Latency> measureLatencies(AudioComponent component) {
    // An instance of its own, so the rate and parameter changes made here do not reach the one
    // runInfo() queries.
    HostedUnit unit(component);
    const std::vector<ParameterDescription> params = unit.parameters();
    const ParameterDescription* lowLatency = findParameter(params, "Low Latency");
    std::vector<Latency> result;
    for (double rate : {44100.0, 48000.0}) {
        // The stream format has to be set while the unit is uninitialized, and the previous pass
        // left it initialized.
        unit.uninitialize();
        OSStatus status = unit.setStreamFormat(rate, 2);
        if (status == noErr) status = unit.initialize();
        if (status != noErr)
            throw HostError(kExitProcessing, "the component cannot initialize at " + std::to_string(int(rate)) +
                                                 " Hz: " + statusText(status));
        Latency l{rate, 0, 0};
        // Off is set explicitly rather than assumed, since the pass at 44100 Hz ends with the
        // parameter at 1. If the component has no such parameter, nothing is switched and both
        // fields hold the latency of the same state.
        for (float mode : {0.0f, 1.0f}) {
            if (lowLatency) unit.setParameter(lowLatency->id, mode);
            (mode > 0 ? l.low : l.normal) = int(std::lround(unit.latencySeconds() * rate));
        }
        result.push_back(l);
    }
    return result;
}

int runInfo(HostContext& context, bool json) {
    const LocatedComponent& located = context.component();
    AudioComponentDescription desc{};
    AudioComponentGetDescription(located.component, &desc);
    // The Copy call hands over a reference, which CfRef releases on every way out, including a
    // throw from measureLatencies().
    CfRef<CFStringRef> name;
    AudioComponentCopyName(located.component, name.out());
    UInt32 version = 0;
    AudioComponentGetVersion(located.component, &version);
    // This pointer belongs to the string held by `name`, so `name` must live until the last print.
    // CoreFoundation may return null even for a valid string if it does not store it in this
    // encoding; the output then shows an empty name in JSON and "(no name)" in text.
    const char* nameText = name ? CFStringGetCStringPtr(name.get(), kCFStringEncodingUTF8) : nullptr;

    const std::vector<Latency> latencies = measureLatencies(located.component);
    HostedUnit unit(located.component);
    const double tail = unit.tailSeconds();
    const std::vector<AUChannelInfo> pairs = unit.channelPairs();

    if (json) {
        JsonWriter j;
        j.beginObject().value("name", nameText ? nameText : "").value("version", versionText(version));
        j.value("type", fourCharText(desc.componentType))
            .value("subtype", fourCharText(desc.componentSubType))
            .value("manufacturer", fourCharText(desc.componentManufacturer))
            .value("foundIn", located.origin);
        j.beginArray("latency");
        for (const Latency& l : latencies)
            j.beginObject().value("sampleRate", l.rate).value("normal", l.normal).value("lowLatency", l.low).endObject();
        j.endArray().value("tailSeconds", tail).beginArray("channelPairs");
        for (const AUChannelInfo& p : pairs)
            j.beginObject().value("in", int(p.inChannels)).value("out", int(p.outChannels)).endObject();
        j.endArray().endObject();
        std::fputs(j.str().c_str(), stdout);
        return kExitOk;
    }
    std::printf("%s, version %s\n", nameText ? nameText : "(no name)", versionText(version).c_str());
    std::printf("  codes         %s %s %s\n", fourCharText(desc.componentType).c_str(),
                fourCharText(desc.componentSubType).c_str(), fourCharText(desc.componentManufacturer).c_str());
    std::printf("  found in      %s\n", located.origin.c_str());
    for (const Latency& l : latencies)
        std::printf("  latency       %.1f kHz: %d samples (%.2f ms); Low Latency on: %d samples (%.2f ms)\n",
                    l.rate / 1000, l.normal, 1000.0 * l.normal / l.rate, l.low, 1000.0 * l.low / l.rate);
    std::printf("  tail time     %.2f s\n  channels      ", tail);
    // Pairs are joined on one line, as in "1 in, 1 out; 2 in, 2 out"; the separator is skipped
    // before the first.
    for (std::size_t i = 0; i < pairs.size(); ++i)
        std::printf("%s%d in, %d out", i ? "; " : "", int(pairs[i].inChannels), int(pairs[i].outChannels));
    std::printf("\n");
    return kExitOk;
}

std::string number(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", double(v));
    return buf;
}

int runParams(HostContext& context, bool json) {
    HostedUnit unit(context.component().component);
    const std::vector<ParameterDescription> params = unit.parameters();
    if (json) {
        JsonWriter j;
        j.beginArray();
        for (const auto& p : params) {
            j.beginObject().value("id", int(p.id)).value("name", p.name).value("unit", unitName(p.unit));
            j.value("min", double(p.minValue)).value("max", double(p.maxValue)).value("default", double(p.defaultValue));
            // Passes the default value itself, so the text belongs to the "default" field above.
            j.value("defaultText", unit.valueText(p.id, &p.defaultValue)).beginArray("valueNames");
            for (const auto& v : p.valueNames) j.value("", v);
            j.endArray().endObject();
        }
        j.endArray();
        std::fputs(j.str().c_str(), stdout);
        return kExitOk;
    }
    // The column widths here and in the row format below must change together. They are minimums:
    // a longer name is printed whole and pushes its row to the right.
    std::printf("%-3s %-12s %-13s %-18s %s\n", "id", "name", "unit", "range", "default, values");
    for (const auto& p : params) {
        const std::string range = number(p.minValue) + " .. " + number(p.maxValue);
        std::string tail = unit.valueText(p.id, &p.defaultValue);
        // Only parameters with named values get the bracketed list; the others end with the
        // default.
        if (!p.valueNames.empty()) tail += "   [" + describeValues(p) + "]";
        std::printf("%-3u %-12s %-13s %-18s %s\n", unsigned(p.id), p.name.c_str(), unitName(p.unit).c_str(),
                    range.c_str(), tail.c_str());
    }
    return kExitOk;
}

}  // namespace

void addInfoCommand(CLI::App& app, HostContext& context) {
    // On the heap because the flag is bound by reference: parsing writes it and the job reads it
    // after this function has returned.
    auto json = std::make_shared<bool>(false);
    CLI::App* cmd = app.add_subcommand("info", "Show the component: name, version, codes, latency, tail, channels");
    cmd->add_flag("--json", *json, "Print it as JSON");
    cmd->callback([json, &context] { context.run = [json, &context] { return runInfo(context, *json); }; });
}

void addParamsCommand(CLI::App& app, HostContext& context) {
    auto json = std::make_shared<bool>(false);
    CLI::App* cmd = app.add_subcommand("params", "List the parameters: range, default, unit and value names");
    cmd->add_flag("--json", *json, "Print them as JSON");
    cmd->callback([json, &context] { context.run = [json, &context] { return runParams(context, *json); }; });
}

}  // namespace qh
