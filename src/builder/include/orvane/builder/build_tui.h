#pragma once
// The full-screen progress view of a build: the stage and an instruction progress bar, the
// current stage's instructions, the build's output (or its result), and a line of key help.
// It shows the build's events until the user quits ("q" or Esc), also after the build has
// ended, so the final state stays on screen. Blocks its thread: run it on the blocking pool.

#include "orvane/builder/build_event.h"

namespace orvane::builder {

// Draws on standard output, which must be a terminal, and reads keys from standard input (or
// the controlling terminal when standard input is not one). The terminal is put back as it was
// on every way out. Throws BuildError IoError (over the system error) when the terminal fails;
// the channel is dropped when the view ends, so the build's later events go nowhere.
void run_build_tui(EventReceiver receiver);

}  // namespace orvane::builder
