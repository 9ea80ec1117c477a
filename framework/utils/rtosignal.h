// The framework's interrupt test: a user's Ctrl-C (SIGINT) asks the running
// operation to stop.  The handler only sets a flag; whoever polls the flag
// decides what stopping means.
#pragma once

extern "C" {
// Non-zero once an interrupt was asked for and not yet cleared.
int rtosignal_ctrlc_pressed();
}

namespace qarn {

// Installs the SIGINT handler that sets the flag (once; later calls do
// nothing).  True when the handler is in place.
bool InstallCtrlCHandler();
// Clears the flag (a host does so when it starts a new operation).
void ClearCtrlC();
// Sets the flag as the handler would (for a host's own abort button).
void RequestCtrlC();

}  // namespace qarn
