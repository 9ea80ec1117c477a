// The process-wide state that expression evaluation reads.  The model name
// for messages, the simulation time and the diagnostic level have their
// homes in the model classes (the current update controller, KR_Variable's
// time, the model-side diagnostic level); the current run mode lives here,
// set by whoever drives a solve.
#pragma once

#include <cstdint>

#include "foundation/veltexp_api.h"

namespace velt {

struct ExpressionRuntime {
  int runMode = 2;  // 0 dynamic, 1 initialization, 2 steady state
};

VELTEXP_API ExpressionRuntime& ExpressionState() noexcept;
VELTEXP_API void ResetExpressionStateForTests() noexcept;

// The current update controller's name for messages: empty when none is set.
VELTEXP_API const char* CurrentContextName() noexcept;
// The current update controller (as the lookup object of user procedures).
VELTEXP_API const void* CurrentContextObject() noexcept;
// The current update controller's serial number (0 when none is set): what
// was worked out under one controller is recognised as such, whatever
// became of it since.
VELTEXP_API uint64_t CurrentContextSerial() noexcept;
VELTEXP_API double SimulationTime() noexcept;
// Branch switches are reported above level 6.
VELTEXP_API int BranchDiagnosticLevel() noexcept;

// Sets the run mode for the lifetime of the scope and restores it.
class RunModeScope {
 public:
  explicit RunModeScope(int mode) noexcept : m_saved(ExpressionState().runMode) { ExpressionState().runMode = mode; }
  ~RunModeScope() { ExpressionState().runMode = m_saved; }
  RunModeScope(const RunModeScope&) = delete;
  RunModeScope& operator=(const RunModeScope&) = delete;

 private:
  int m_saved;
};

}  // namespace velt
