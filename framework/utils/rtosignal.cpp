#include "framework/utils/rtosignal.h"

#include <csignal>

namespace {

// Written from the signal handler: a lock-free atomic flag is the only
// kind of object a handler may touch.
volatile std::sig_atomic_t g_interruptRequested = 0;
bool g_handlerInstalled = false;

extern "C" void OnInterrupt(int) { g_interruptRequested = 1; }

}  // namespace

extern "C" int rtosignal_ctrlc_pressed() { return g_interruptRequested != 0 ? 1 : 0; }

namespace qarn {

bool InstallCtrlCHandler() {
  if (g_handlerInstalled) return true;
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  g_handlerInstalled = sigaction(SIGINT, &action, nullptr) == 0;
  return g_handlerInstalled;
}

void ClearCtrlC() { g_interruptRequested = 0; }
void RequestCtrlC() { g_interruptRequested = 1; }

}  // namespace qarn
