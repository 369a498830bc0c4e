// Ctrl-C: the first SIGINT (or SIGTERM) only raises a flag that every render
// loop checks between blocks, so work stops at a block boundary, temporary
// files are removed and nothing half-written is left; a second one ends the
// program at once (the default action).
//
// install once from main(); interrupted() is safe from any thread.
#pragma once

namespace qh {

void installInterruptHandler();
bool interrupted();

}  // namespace qh
