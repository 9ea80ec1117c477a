// The one entry of every dispatch call on a model node or on an object that
// acts on one (the wrapper a script holds, the simulation and flowsheet
// objects): C++ exceptions stay inside, and the call is a top-level
// assignment entry, so a global-structure name suffixed to skip its type
// check affects that assignment only.
#pragma once

#include "automation/dispatchsupport.h"
#include "equations/krglobalstructureref.h"

namespace velt::automation {

template <typename Body>
HRESULT NodeDispatchCall(Body&& body) noexcept {
  return GuardedCall([&]() -> HRESULT {
    const velt::CheckTypeScope scope;
    return body();
  });
}

}  // namespace velt::automation
