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
    for (uint32_t i = 0; i < queue->Elements(); ++i) static_cast<KR_Update*>((*queue)[i])->UpdateProblem();
    delete queue;
  }
}

}  // namespace velt
