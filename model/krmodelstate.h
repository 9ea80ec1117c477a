// Process-wide state of the model side that has no class of its own here,
// and the reset that tests call to start from the library's start-up state.
#pragma once

#include "foundation/veltexp_api.h"

namespace velt {

// The model-side diagnostic level (initially 5): 6 reports array indices
// outside their declared set, 7 conditional branch switches, 8 clipping.
VELTEXP_API int& ModelDiagLevel();

// Sets the model-side diagnostic level for a scope and restores it.
class ModelDiagLevelScope {
 public:
  explicit ModelDiagLevelScope(int level) : m_saved(ModelDiagLevel()) { ModelDiagLevel() = level; }
  ~ModelDiagLevelScope() { ModelDiagLevel() = m_saved; }
  ModelDiagLevelScope(const ModelDiagLevelScope&) = delete;
  ModelDiagLevelScope& operator=(const ModelDiagLevelScope&) = delete;

 private:
  int m_saved;
};

// Restores every process-wide flag of the object tree: the diagnostic
// level, the qualified-name flag, the recording table, the notification
// statics, the controller statics, array element resolution and the EO
// access flag.
VELTEXP_API void ResetModelStateForTests();

}  // namespace velt
