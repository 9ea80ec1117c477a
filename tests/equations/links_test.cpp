// Links the model types keep to objects they do not own, each side gone
// first in turn (a controller also replaced by one made at its address):
// the update controller of a model and of a procedure, the
// variables and ends of a kept connection, and the block's equation array
// that a model's equation base points into.  Under AddressSanitizer a link
// read after its other side went is a failure of its own.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "equations/krconnectionequations.h"
#include "equations/krprocedure.h"
#include "model/krconnection.h"
#include "model/krstandalonecontroller.h"
#include "tests/equations/typestestsupport.h"
#include "tests/model/reusedaddress.h"

namespace {

class ModelLinksTest : public typestest::Fixture {};

KR_REALVARIABLE* NewVariable(KR_Container& owner, const char* name, double value) {
  auto* v = new KR_REALVARIABLE(true);
  v->AddProperty(&owner, name, "", KR_DirectionNone, false);
  typestest::SetValue(*v, value);
  return v;
}

// --- a model and its controller -----------------------------------------------

TEST_F(ModelLinksTest, AModelOutlivesItsController) {
  for (const bool structure : {false, true}) {
    auto controller = std::make_unique<velt::StandaloneController>();
    KR_ModelType* model = structure ? new KR_StructureType() : new KR_ModelType();
    model->AddRef();
    model->SetUpdateController(controller.get(), true);
    model->UpdateStatus(7, true);  // queued on the controller
    controller.reset();
    EXPECT_EQ(model->Release(), 0u);
  }
}

// Records the structures that leave its registry through it.
class DeregisterRecorder : public velt::StandaloneController {
 public:
  void DeregisterGlobalStructure(KR_ModelType*) override { ++deregistered; }
  int deregistered = 0;
};

// A structure whose controller went (without telling it) asks no controller
// made at that address on its last release.
TEST_F(ModelLinksTest, AStructureReleasedAfterItsControllerWentTellsNoControllerAtItsAddress) {
  velt::test::ReusedAddress<DeregisterRecorder> slot;
  auto* structure = new KR_StructureType();
  structure->AddRef();
  structure->SetUpdateController(&slot.Make(), true);
  DeregisterRecorder& reused = slot.Make();
  EXPECT_EQ(structure->Release(), 0u);
  EXPECT_EQ(reused.deregistered, 0);

  // Given the new controller, the structure leaves its registry.
  structure = new KR_StructureType();
  structure->AddRef();
  structure->SetUpdateController(&reused, true);
  EXPECT_EQ(structure->Release(), 0u);
  EXPECT_EQ(reused.deregistered, 1);
}

TEST_F(ModelLinksTest, AControllerOutlivesItsModel) {
  velt::StandaloneController controller;
  auto* model = new KR_ModelType();
  model->AddRef();
  model->SetUpdateController(&controller, true);
  model->UpdateStatus(7, true);
  EXPECT_EQ(model->Release(), 0u);
  // The queue holds nothing of the model any more.
  const KR_LongPtrVector* queue = controller.Queue();
  EXPECT_TRUE(queue == nullptr || queue->Elements() == 0);
}

// --- a procedure and the controller it looks its entry point up through -------

class NamedProcedure : public KR_ProcedureType_C {
 public:
  NamedProcedure() { FinalizeConstruction(1, 2); }
  const char* ProcedureName() const override { return "NOSUCHPROC"; }
  const char* LibraryName() const override { return "nosuchlibrary"; }
  int CallEvaluate(double*, int*) override { return 0; }
  int CallDerivatives(double*, int*) override { return 0; }
  void SetUpArguments() override {}
};

class RecordingLookup : public velt::StandaloneController {
 public:
  DLLFunction* FindDLLFunction(const char*, const char*, DLLInitializationData*, const char*) override {
    ++lookups;
    return nullptr;
  }
  int lookups = 0;
};

TEST_F(ModelLinksTest, AProcedureOutlivesTheControllerItLooksUpThrough) {
  auto* proc = new NamedProcedure();
  {
    RecordingLookup first;
    proc->SetUpdateController(&first, true);
    EXPECT_EQ(proc->LookupController(), &first);
    EXPECT_LT(proc->EnsureDLLLoaded(), 0);
    EXPECT_EQ(first.lookups, 1);
  }
  // Gone: the loader is asked directly, and a controller made later at any
  // address is not taken for the one that went.
  EXPECT_EQ(proc->LookupController(), nullptr);
  RecordingLookup later;
  EXPECT_LT(proc->EnsureDLLLoaded(), 0);
  EXPECT_EQ(later.lookups, 0);
  proc->SetLookupContext(&later);
  EXPECT_LT(proc->EnsureDLLLoaded(), 0);
  EXPECT_EQ(later.lookups, 1);
  proc->Release();

  // Nor one made at the very address of the one that went.
  velt::test::ReusedAddress<RecordingLookup> slot;
  proc = new NamedProcedure();
  proc->SetUpdateController(&slot.Make(), true);
  RecordingLookup& reused = slot.Make();
  EXPECT_EQ(proc->LookupController(), nullptr);
  EXPECT_LT(proc->EnsureDLLLoaded(), 0);
  EXPECT_EQ(reused.lookups, 0);
  proc->Release();
}

// --- a connection and what it pairs ----------------------------------------------

TEST_F(ModelLinksTest, AConnectionAndItsVariablesGoInEitherOrder) {
  struct Case {
    bool fromGoesFirst;
    bool connectionGoesFirst;
  };
  for (const Case c : {Case{true, false}, Case{false, false}, Case{false, true}}) {
    SCOPED_TRACE(testing::Message() << c.fromGoesFirst << c.connectionGoesFirst);
    KR_ModelType model;
    KR_REALVARIABLE* a = NewVariable(model, "A", 5.0);
    KR_REALVARIABLE* b = NewVariable(model, "B", 2.0);
    auto* connection = new KR_Connection(*a, *b, 0);
    connection->AddVariableConnection(a, b);
    ASSERT_EQ(connection->Pairs(), 2);
    std::vector<double> r(2, -1.0);
    int row = 0;
    ASSERT_TRUE(velt::connections::Residuals(*connection, row, r.data(), r.size(), nullptr));
    EXPECT_EQ(r, (std::vector<double>{3.0, 3.0}));
    if (c.connectionGoesFirst) {
      KR_PtrVectorObject::DestroyObject(connection);
      a->Destroy();
      b->Destroy();
      continue;
    }
    KR_REALVARIABLE*& gone = c.fromGoesFirst ? a : b;
    gone->Destroy();
    gone = nullptr;
    EXPECT_EQ(c.fromGoesFirst ? connection->Input() : connection->Output(), nullptr);
    for (KR_Connection::PairIndex i = 0; i < connection->Pairs(); ++i) {
      EXPECT_EQ(c.fromGoesFirst ? connection->From(i) : connection->To(i), nullptr);
    }
    // A gone variable reads as nothing; no freed memory is read.
    row = 0;
    ASSERT_TRUE(velt::connections::Residuals(*connection, row, r.data(), r.size(), nullptr));
    EXPECT_EQ(r[0], c.fromGoesFirst ? -2.0 : 5.0);
    int64_t rows[4] = {};
    int64_t columns[4] = {};
    int64_t* rowCursor = rows;
    int64_t* columnCursor = columns;
    int index = 0;
    model.SetLocalEqnCount(2);
    typestest::EquationArray equations(2);
    model.SetLocalEquationBase(equations.entries.data(), 2);
    EXPECT_FALSE(velt::connections::AddPairEquations(*connection, model, rowCursor, columnCursor, index, "C"));
    EXPECT_EQ(index, 0);
    model.SetLocalEquationBase(nullptr, 0);
    KR_PtrVectorObject::DestroyObject(connection);
    if (a != nullptr) a->Destroy();
    if (b != nullptr) b->Destroy();
  }
}

// --- the equation base and the array it points into -------------------------------

TEST_F(ModelLinksTest, TheEquationBasesOfAModelTreeAreForgottenWithTheirArray) {
  KR_ModelType top;
  auto* sub = new KR_ModelType();
  sub->AddProperty(&top, "SUB", "", KR_DirectionNone, false);
  top.SetLocalEqnCount(1);
  sub->SetLocalEqnCount(1);
  {
    typestest::EquationArray array(2);
    top.SetLocalEquationBase(array.entries.data(), 1);
    sub->SetLocalEquationBase(array.entries.data() + 1, 1);
    int index = 0;
    top.AddEquation("E", index, 0);
    index = 0;
    sub->AddEquation("F", index, 0);
    ASSERT_NE(top.Equation(1), nullptr);
    ASSERT_NE(sub->Equation(1), nullptr);
    top.ForgetLocalEquationBases();
  }
  // The array has gone: neither model reads it.
  EXPECT_EQ(top.Equation(1), nullptr);
  EXPECT_EQ(sub->Equation(1), nullptr);
  int index = 0;
  testing::internal::CaptureStdout();
  sub->AddEquation("G", index, 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(sub->Equation(1), nullptr);
  sub->Destroy();
}

}  // namespace
