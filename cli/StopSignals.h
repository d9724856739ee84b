#pragma once

#include <atomic>

// Signals that end a command-line run the way the window's Abort button ends
// a decode: Ctrl-C (SIGINT), SIGTERM and a closed terminal (SIGHUP) finish the
// block in hand, give the output a header that describes it and let the
// summary be printed. SIGPIPE and SIGXFSZ are ignored, so that a closed pipe
// or a file-size limit turns into a write error of the one write it hit.
// Every wait for a FIFO's, pipe's or terminal's other end looks at the stop
// request (SetWaitStop), so a stop ends a run within a wait slice.
void InstallStopSignals();
const std::atomic<bool>& StopRequested();
// The first stop signal received, or 0.
int StopSignal();
// The conventional exit status after a stop signal: 128 + its number.
int StopExitStatus();
