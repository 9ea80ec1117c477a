// Model types that keep a controller across calls, after that controller
// went without telling them and a new one was made at its very address (in
// one kept buffer): a structure model on its last release, a procedure
// looking up its entry point, and a global-structure reference with its
// dummy or shared instance.  The new controller must hear nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "equations/krglobalstructureref.h"
#include "equations/krprocedure.h"
#include "foundation/casefold.h"
#include "model/krstandalonecontroller.h"
#include "tests/equations/typestestsupport.h"
#include "tests/model/reusedaddress.h"

namespace {

using velt::test::ReusedAddress;

constexpr uint32_t kUserWord = KR_AssignmentPrecedence::MakeWord(124, 0, 0) | KR_AssignmentPrecedence::kUserBit;

// Records every call a model type makes on it; resolves references to the
// shared instances by name.
class CallRecorder : public velt::StandaloneController {
 public:
  std::vector<std::string> calls;
  std::vector<KR_ModelType*> shared;

  void RegisterGlobalStructureReference(KR_Containable*, bool) override { calls.emplace_back("Register"); }
  void DeregisterGlobalStructure(KR_ModelType*) override { calls.emplace_back("DeregisterGlobalStructure"); }
  void DeregisterGlobalStructureReference(KR_Containable*) override { calls.emplace_back("DeregisterReference"); }
  KR_ModelType* ResolveGlobalStructureReference(KR_Containable* reference) override {
    calls.emplace_back("Resolve");
    const char* value = static_cast<KR_STRINGPARAMETER*>(reference)->fv();
    for (KR_ModelType* model : shared)
      if (velt::EqualFolded(model->Name(), value)) return model;
    return nullptr;
  }
  void OnModelDestroyed(KR_ModelType*) override { calls.emplace_back("OnModelDestroyed"); }
  void UnlinkGlobalStructureReference(KR_ModelType*) override { calls.emplace_back("Unlink"); }
  DLLFunction* FindDLLFunction(const char*, const char*, DLLInitializationData*, const char*) override {
    calls.emplace_back("FindDLLFunction");
    return nullptr;
  }
};

class ControllerRefTest : public typestest::Fixture {};

TEST_F(ControllerRefTest, AStructureReleasedAfterItsControllerWentTellsNoControllerAtItsAddress) {
  ReusedAddress<CallRecorder> slot;
  auto* structure = new KR_StructureType();
  structure->AddRef();
  structure->SetUpdateController(&slot.Make(), true);
  CallRecorder& reused = slot.Make();
  EXPECT_EQ(structure->Release(), 0u);
  EXPECT_EQ(reused.calls, std::vector<std::string>{});

  // Given the new controller, the structure leaves its registry.
  structure = new KR_StructureType();
  structure->AddRef();
  structure->SetUpdateController(&reused, true);
  EXPECT_EQ(structure->Release(), 0u);
  EXPECT_EQ(reused.calls, std::vector<std::string>{"DeregisterGlobalStructure"});
}

class NamedProcedure : public KR_ProcedureType_C {
 public:
  NamedProcedure() { FinalizeConstruction(1, 2); }
  const char* ProcedureName() const override { return "NOSUCHPROC"; }
  const char* LibraryName() const override { return "nosuchlibrary"; }
  int CallEvaluate(double*, int*) override { return 0; }
  int CallDerivatives(double*, int*) override { return 0; }
  void SetUpArguments() override {}
};

TEST_F(ControllerRefTest, AProcedureLooksUpThroughNoControllerAtItsGoneControllersAddress) {
  ReusedAddress<CallRecorder> slot;
  auto* proc = new NamedProcedure();
  proc->SetUpdateController(&slot.Make(), true);
  CallRecorder& reused = slot.Make();
  EXPECT_EQ(proc->LookupController(), nullptr);
  EXPECT_LT(proc->EnsureDLLLoaded(), 0);
  EXPECT_EQ(reused.calls, std::vector<std::string>{});
  proc->Release();
}

class Props : public KR_StructureType {
 public:
  const char* KR_DefaultDESCRIPTION() const override { return "Structure PROPS\tV1"; }
};

class PropsRef : public KR_GlobalStructureRefBase {
 public:
  PropsRef() : KR_GlobalStructureRefBase(new Props()) {}
  KR_ModelType* NewDummyInstance() override { return new Props(); }
  bool IsReferencedType(KR_ModelType* model) override { return dynamic_cast<Props*>(model) != nullptr; }
};

class UserModel : public KR_ModelType {
 public:
  const char* KR_DefaultDESCRIPTION() const override { return "Model USER\tV1"; }
};

// A reference in a block whose controller goes without telling it; the
// shared instance belongs to another block that lives on.
TEST_F(ControllerRefTest, AReferenceCallsNoControllerAtItsGoneControllersAddress) {
  enum class Then { Destroyed, Reassigned };
  struct Case {
    const char* name;
    bool resolved;
    Then then;
  };
  const Case cases[] = {
      {"a resolved reference destroyed", true, Then::Destroyed},
      {"a dummy destroyed with its reference", false, Then::Destroyed},
      {"a resolved reference named again", true, Then::Reassigned},
      {"a dummy named again", false, Then::Reassigned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallRecorder owner;  // the structure block
    Props props;
    props.SetName("PROPS", false);
    props.SetUpdateController(&owner, true);
    ReusedAddress<CallRecorder> slot;
    UserModel block;
    block.SetName("B2", false);
    auto* ref = new PropsRef();
    ref->AddProperty(&block, "GS", "", KR_DirectionNone, false);
    CallRecorder& first = slot.Make();
    first.shared.push_back(&props);
    block.SetUpdateController(&first, true);
    ref->SetUpdateController(&first, true);
    ref->CheckTypeAndAddToValidList(&props);
    KR_Value name(c.resolved ? "PROPS" : "", kUserWord);
    ref->Assign(&name);
    EXPECT_EQ(ref->IsResolved(), c.resolved);

    CallRecorder& reused = slot.Make();
    reused.shared.push_back(&props);
    if (c.then == Then::Reassigned) {
      for (const char* text : {"", "PROPS"}) {
        KR_Value again(text, kUserWord);
        ref->Assign(&again);
      }
      EXPECT_FALSE(ref->IsResolved()) << "resolved through the controller made at the gone one's address";
    }
    block.ForgetChild(ref);
    ref->Destroy();
    EXPECT_EQ(reused.calls, std::vector<std::string>{});
    EXPECT_EQ(reused.Queue() != nullptr ? reused.Queue()->Elements() : 0u, 0u);
    block.SetUpdateController(nullptr, true);
  }
}

}  // namespace
