/*
 * Saves a component state to a file, or shows what a saved one holds. Both directions go through a
 * live instance: saving applies the setup and copies the state out, showing restores the file into
 * the instance and asks it for the parameter values. The entries that describe the state are read
 * from the file's own dictionary through entryText, which yields a placeholder for a missing entry
 * instead of failing.
 */
#include "host/cmd_state.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

#include "host/host_error.h"
#include "host/hosted_unit.h"
#include "host/instance_setup.h"
#include "host/json_writer.h"
#include "host/state_file.h"
#include "host/status_text.h"
#include "platform/cf_collections.h"
#include "platform/cf_values.h"

namespace qh {

namespace {

struct StateOptions {
    std::string saveTo;
    InstanceSetup setup;
    std::string showFile;
    bool json = false;
};

// A dictionary entry as text: strings as they are, numbers as four-character
// codes when they look like one, data by its length.
std::string entryText(CFDictionaryRef dict, const char* key, bool fourChar) {
    CfRef<CFStringRef> name(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
    // The root of a property list need not be a dictionary, so its type is checked before the
    // lookup; any other root reads as having no entries. The value found is borrowed from the
    // dictionary and must not be released here.
    CFTypeRef v = CFGetTypeID(dict) == CFDictionaryGetTypeID() ? CFDictionaryGetValue(dict, name.get()) : nullptr;
    if (!v) return "(missing)";
    if (CFGetTypeID(v) == CFStringGetTypeID()) {
        const char* s = CFStringGetCStringPtr(static_cast<CFStringRef>(v), kCFStringEncodingUTF8);
        return s ? s : "";
    }
    if (CFGetTypeID(v) == CFNumberGetTypeID()) {
        SInt64 n = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &n);
        // The caller chooses the form, not the number: type, subtype and manufacturer are asked
        // for as codes, so 0x61756678 goes to fourCharText, while version is printed in decimal.
        return fourChar ? fourCharText(UInt32(n)) : std::to_string(n);
    }
    if (CFGetTypeID(v) == CFDataGetTypeID())
        return std::to_string(CFDataGetLength(static_cast<CFDataRef>(v))) + " bytes";
    return "(not a string or number)";
}

int saveState(HostContext& context, StateOptions& o) {
    const AudioComponent component = context.component().component;
    o.setup.resolve(component);
    HostedUnit unit(component);
    o.setup.apply(unit);
    CfRef<CFPropertyListRef> state = unit.copyState();
    // Checked before writing, so a component that gives no state leaves the output file untouched.
    if (!state) throw HostError(kExitProcessing, o.saveTo + ": the component gave no state to save");
    writeStateFile(o.saveTo, state.get());
    std::printf("wrote %s\n", o.saveTo.c_str());
    return kExitOk;
}

int showState(HostContext& context, const StateOptions& o) {
    CfRef<CFPropertyListRef> state = readStateFile(o.showFile);
    HostedUnit unit(context.component().component);
    // Restoring is also the test of the file: a state the component refuses ends the command
    // before anything is printed. The parameters must be read after this, or they would show the
    // instance's defaults.
    const OSStatus status = unit.restoreState(state.get());
    if (status != noErr)
        throw HostError(kExitBadInput, o.showFile + ": not a state of QUELM; the component refused it: " +
                                           statusText(status));
    // Borrowed from state, which has to outlive every use of dict below.
    const auto dict = static_cast<CFDictionaryRef>(state.get());  // entryText checks the type
    const std::vector<ParameterDescription> params = unit.parameters();
    if (o.json) {
        // Parameters are keyed by name, each with its number and the component's own text for it.
        // The two closing calls at the end match the parameters object and the root.
        JsonWriter json;
        json.beginObject().value("file", o.showFile).value("name", entryText(dict, "name", false));
        json.value("type", entryText(dict, "type", true))
            .value("subtype", entryText(dict, "subtype", true))
            .value("manufacturer", entryText(dict, "manufacturer", true));
        json.beginObject("parameters");
        for (const auto& p : params) {
            json.beginObject(p.name).value("value", double(unit.parameter(p.id)));
            json.value("text", unit.valueText(p.id)).endObject();
        }
        json.endObject().endObject();
        std::fputs(json.str().c_str(), stdout);
        return kExitOk;
    }
    // The strings behind these c_str() pointers are temporaries that live until the printf call
    // ends, so the pointers must not be kept.
    std::printf("%s\n  name          %s\n  component     %s %s %s, version %s\n  data          %s\n", o.showFile.c_str(),
                entryText(dict, "name", false).c_str(), entryText(dict, "type", true).c_str(),
                entryText(dict, "subtype", true).c_str(), entryText(dict, "manufacturer", true).c_str(),
                entryText(dict, "version", false).c_str(), entryText(dict, "data", false).c_str());
    std::printf("  parameters as the component reads them:\n");
    for (const auto& p : params)
        std::printf("    %-12s %s\n", p.name.c_str(), unit.valueText(p.id).c_str());
    return kExitOk;
}

}  // namespace

void addStateCommand(CLI::App& app, HostContext& context) {
    auto opts = std::make_shared<StateOptions>();
    CLI::App* cmd = app.add_subcommand("state", "Save or show a saved state (.aupreset)");
    // Exactly one of save and show must be given, so just one of the two callbacks fills
    // context.run.
    cmd->require_subcommand(1, 1);
    CLI::App* save = cmd->add_subcommand("save", "Write a state: the defaults, changed by --state and --set");
    save->add_option("OUT", opts->saveTo, "The .aupreset file to write")->required();
    // Only save takes the setup options; show reports the file as it stands.
    opts->setup.addOptions(*save);
    save->callback([opts, &context] { context.run = [opts, &context] { return saveState(context, *opts); }; });

    CLI::App* show = cmd->add_subcommand("show", "Print a state and the parameter values it gives");
    show->add_option("FILE", opts->showFile, "The .aupreset file to read")->required();
    show->add_flag("--json", opts->json, "Print it as JSON");
    show->callback([opts, &context] { context.run = [opts, &context] { return showState(context, *opts); }; });
}

}  // namespace qh
