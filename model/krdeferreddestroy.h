// Deferred destruction of model nodes.  A node that leaves the tree while
// callers further up the stack may still hold it (an array element removed
// by a synchronisation that runs inside an update pass, a notification or a
// host entry) is detached at once and destroyed when the outermost open
// scope closes, so that nothing up the stack reads freed memory.
#pragma once

#include <cstddef>

#include "foundation/veltexp_api.h"

class KR_PtrVectorObject;

namespace velt {

// Opens a region in which destruction handed to DestroyWhenSafe waits.
// Scopes nest; the outermost one destroys what waits when it closes.  The
// block adapter opens one around each host entry and each run of its
// update queue; the arrays open their own around every pass.
class VELTEXP_CLASS DeferredDestroyScope {
 public:
  DeferredDestroyScope();
  ~DeferredDestroyScope();
  DeferredDestroyScope(const DeferredDestroyScope&) = delete;
  DeferredDestroyScope& operator=(const DeferredDestroyScope&) = delete;
};

// Destroys the object now when no scope is open, else when the outermost
// scope closes (in the order handed over).  Null is ignored.
VELTEXP_API void DestroyWhenSafe(KR_PtrVectorObject* object);
// The number of objects waiting.
VELTEXP_API size_t PendingDestructions();
// True while a scope is open.
VELTEXP_API bool DestructionDeferred();
// Destroys whatever waits and closes every scope (test isolation).
VELTEXP_API void ResetDeferredDestructionForTests();

}  // namespace velt
