// Shared by the structure-block flowsheet tests: a user block's reference
// GS to the shared property set, as its model holds it.
#pragma once

#include "block/orxveltexp.h"
#include "equations/krglobalstructureref.h"
#include "host/flowsheet.h"

namespace structuretest {

inline KR_GlobalStructureRefBase* ReferenceOf(velthost::Flowsheet& flowsheet, const char* block) {
  auto* adapter = dynamic_cast<ORXVELTExp*>(flowsheet.Driven(block));
  if (adapter == nullptr || adapter->Model() == nullptr) return nullptr;
  return dynamic_cast<KR_GlobalStructureRefBase*>(adapter->Model()->FindProperty("GS"));
}

}  // namespace structuretest
