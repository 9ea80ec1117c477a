// A structure type PROPS, a global-structure reference to it and a block
// that counts the structural changes asked of it, for the tests of the
// registry and of structure blocks and their users.
#pragma once

#include "block/orxveltexp.h"
#include "equations/krglobalstructureref.h"

namespace adaptertest {

class Props : public KR_StructureType {
 public:
  const char* KR_DefaultDESCRIPTION() const override { return "Structure PROPS\tV1"; }
};

class PropsRef : public KR_GlobalStructureRefBase {
 public:
  PropsRef() : KR_GlobalStructureRefBase(new Props()) {}
  KR_ModelType* NewDummyInstance() override { return new Props(); }
  bool IsReferencedType(KR_ModelType* model) override {
    return dynamic_cast<Props*>(model) != nullptr || (type != nullptr && model->ContainerDerivesFrom(type));
  }
  const char* type = nullptr;  // a loaded structure type this reference also takes
};

class CountingBlock : public ORXVELTExp {
 public:
  explicit CountingBlock(const char* name) : ORXVELTExp(name, false, nullptr) {}
  void PerformStructuralChange() override { ++changes; }
  int changes = 0;
};

}  // namespace adaptertest
