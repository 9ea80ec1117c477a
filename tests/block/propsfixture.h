// Shared by the registry tests: a global structure PROPS and a reference to
// it (which also takes a loaded structure type when one is named).
#pragma once

#include "equations/krglobalstructureref.h"
#include "equations/krmodeltype.h"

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

}  // namespace adaptertest
