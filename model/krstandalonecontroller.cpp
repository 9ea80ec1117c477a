#include "model/krstandalonecontroller.h"

#include "foundation/krptrvector.h"
#include "model/krcontainer.h"

namespace velt {

StandaloneController::StandaloneController() = default;

// Out of line, so that the virtual table lives in the library.
StandaloneController::~StandaloneController() = default;

void StandaloneController::RunQueue() {
  for (int round = 0; round < 100; ++round) {
    KR_LongPtrVector* queue = DetachQueue();
    if (queue == nullptr) return;
    RunDetachedQueue(queue, [](KR_Update* node) { node->UpdateProblem(); });
  }
}

HRESULT StandaloneController::Remove(KR_Update* node) {
  return RemoveAlsoFromRunningQueues(node);
}

}  // namespace velt
