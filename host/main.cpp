// quelm: the command-line host of the QUELM vocal-chain plug-in. It finds
// the component as any Audio Unit host does and drives it only through the
// component interface: process files, save and load its state, show what it
// offers, show its editor, and run the demo.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "host/cmd_demo.h"
#include "host/cmd_editor.h"
#include "host/cmd_info.h"
#include "host/cmd_presets.h"
#include "host/cmd_process.h"
#include "host/cmd_snapshot.h"
#include "host/cmd_state.h"
#include "host/host_context.h"
#include "host/host_error.h"
#include "host/interrupt.h"

namespace {

// Every command of the program, in the order `quelm --help` lists them.
constexpr qh::CommandRegistration kCommands[] = {
    qh::addProcessCommand,
    qh::addStateCommand,
    qh::addInfoCommand,
    qh::addParamsCommand,
    qh::addPresetsCommand,
    qh::addEditorCommand,
    qh::addSnapshotCommand,
    qh::addDemoCommand,
};

}  // namespace

int main(int argc, char** argv) {
    qh::installInterruptHandler();
    CLI::App app{"quelm: runs audio through the QUELM vocal-chain plug-in (an Audio Unit effect)"};
    app.require_subcommand(1, 1);
    app.fallthrough();
    app.footer("Exit status: 0 success, 2 usage error, 3 unreadable input, 4 processing failure, 130 interrupted.");
    qh::HostContext context;
    app.add_option("--component", context.componentPath,
                   "Use this Quelm.component bundle instead of searching for one")
        ->type_name("PATH");
    for (qh::CommandRegistration registration : kCommands) registration(app, context);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e);
        return status == 0 ? qh::kExitOk : qh::kExitUsage;
    }
    try {
        return context.run ? context.run() : qh::kExitUsage;
    } catch (const qh::HostError& e) {
        std::fprintf(stderr, "quelm: %s\n", e.what());
        return e.exitStatus();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quelm: %s\n", e.what());
        return qh::kExitProcessing;
    }
}
