/*
 * Turns the --state, --preset and --set options into a fixed recipe that can be replayed on any
 * number of instances. resolve() does the file reading, preset lookup and name checking once on a
 * throwaway probe and keeps the results in private members. apply() then only reads those members,
 * so resolve() must have finished before instances are configured from other threads. Both go
 * through restoreInto(), so a refused state gives the same message on the probe and on a real
 * instance.
 */
#include "host/instance_setup.h"

#include <CLI/CLI.hpp>

#include "host/host_error.h"
#include "host/state_file.h"
#include "host/status_text.h"

namespace qh {

namespace {

void restoreInto(HostedUnit& unit, CFPropertyListRef state, const std::string& file) {
    const OSStatus status = unit.restoreState(state);
    // This status gets its own wording because it points at the file's content; either way the
    // exit status is that of bad input.
    if (status == kAudioUnitErr_InvalidPropertyValue)
        throw HostError(kExitBadInput, file + ": not a state of QUELM; the component refused it: " +
                                           statusText(status));
    if (status != noErr)
        throw HostError(kExitBadInput, file + ": the component refused the state: " + statusText(status));
}

}  // namespace

void InstanceSetup::addOptions(CLI::App& command) {
    command.add_option("--state", stateFile, "Restore a saved state (.aupreset) before the --set options apply")
        ->type_name("FILE");
    command.add_option("--preset", preset,
                       "Apply one of the editor's factory presets after --state, before --set "
                       "(`quelm presets` lists them)")
        ->type_name("NAME|INDEX");
    // Without allow_extra_args(false) a vector option would also take the arguments that follow
    // its value, such as a file name; now each --set takes exactly one and repeats accumulate.
    command.add_option("--set", sets,
                       "Set a parameter by its name: --set \"Key=F#\" --set \"Reverb=20\" (repeatable; "
                       "`quelm params` lists names and values)")
        ->type_name("NAME=VALUE")
        ->allow_extra_args(false);
}

void InstanceSetup::resolve(AudioComponent component) {
    HostedUnit probe(component);
    if (!stateFile.empty()) {
        state_ = readStateFile(stateFile);
        restoreInto(probe, state_.get(), stateFile);
    }
    // The preset's writes on top of the same state are the same on every
    // instance: apply it once, here, and replay what it changed.
    presetWrites_.clear();
    // The probe already holds the restored state here, so the recorded writes belong on top of
    // that same state.
    if (!preset.empty())
        presetWrites_ = applyFactoryPreset(probe, findFactoryPreset(factoryPresetNames(probe), preset));
    const std::vector<ParameterDescription> parameters = probe.parameters();
    assignments_.clear();
    for (const std::string& text : sets) assignments_.push_back(resolveAssignment(parameters, text));
}

void InstanceSetup::apply(HostedUnit& unit) const {
    if (state_) restoreInto(unit, state_.get(), stateFile);
    // Order decides who wins: if the preset writes 30 to a parameter and --set gives 20, the later
    // loop leaves it at 20.
    for (const ParameterWrite& w : presetWrites_) {
        const OSStatus status = unit.setParameter(w.id, w.value);
        if (status != noErr)
            throw HostError(kExitProcessing, "the component refused the preset " + preset + ": " + statusText(status));
    }
    for (const ParameterAssignment& a : assignments_) {
        const OSStatus status = unit.setParameter(a.id, a.value);
        if (status != noErr)
            throw HostError(kExitProcessing, "the component refused " + a.name + ": " + statusText(status));
    }
}

}  // namespace qh
