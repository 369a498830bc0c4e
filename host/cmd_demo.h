// `quelm demo [-d DIR]`: the main job on an embedded default. Synthesises the
// demo vocal (20 s, 48 kHz, a melody in A minor sung off pitch), writes it as
// demo-in.wav, processes it with the default parameters and the melody's key
// and scale into demo-out.wav, prints the report and keeps it as
// demo-report.txt, and draws the editor as it stands once the vocal has
// played through another instance set up alike into demo-editor.png.
// `make demo` runs it.
//
// Main thread.
#pragma once

#include "host/host_context.h"

namespace qh {

void addDemoCommand(CLI::App& app, HostContext& context);

}  // namespace qh
