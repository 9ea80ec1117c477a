#include "model/krdeferreddestroy.h"

#include <vector>

#include "foundation/krptrvector.h"

namespace velt {
namespace {

struct DeferredState {
  int depth = 0;
  std::vector<KR_PtrVectorObject*> waiting;
};

DeferredState& State() {
  static DeferredState state;
  return state;
}

// Destroys everything that waits.  The depth is raised meanwhile, so that
// destructors which retire further nodes add them to the list instead of
// destroying them in the middle of this loop.
void DestroyWaiting() {
  DeferredState& state = State();
  ++state.depth;
  while (!state.waiting.empty()) {
    std::vector<KR_PtrVectorObject*> batch;
    batch.swap(state.waiting);
    for (KR_PtrVectorObject* object : batch) KR_PtrVectorObject::DestroyObject(object);
  }
  --state.depth;
}

}  // namespace

DeferredDestroyScope::DeferredDestroyScope() { ++State().depth; }

DeferredDestroyScope::~DeferredDestroyScope() {
  DeferredState& state = State();
  if (state.depth > 0 && --state.depth == 0) DestroyWaiting();
}

void DestroyWhenSafe(KR_PtrVectorObject* object) {
  if (object == nullptr) return;
  DeferredState& state = State();
  if (state.depth == 0) {
    object->Destroy();
    return;
  }
  state.waiting.push_back(object);
}

size_t PendingDestructions() { return State().waiting.size(); }

bool DestructionDeferred() { return State().depth > 0; }

void ResetDeferredDestructionForTests() {
  DeferredState& state = State();
  state.depth = 0;
  DestroyWaiting();
}

}  // namespace velt
