// Controllers that go without telling what still names them, and a new
// controller made at the very address of the one that went: nothing that
// named the first may take the second for it.  The controllers are made in
// one kept buffer, so the address is reused for certain.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/kractivity.h"
#include "model/krincrementalupdate.h"
#include "tests/model/model_fixtures.h"
#include "tests/model/reusedaddress.h"

namespace velt::test {
namespace {

class ControllerRefTest : public ModelTest {};

TEST_F(ControllerRefTest, ARefAnswersOnlyTheControllerItWasMadeFor) {
  ReusedAddress<RecordingController> slot;
  RecordingController& first = slot.Make();
  const ControllerRef ref(&first);
  EXPECT_EQ(ref.Get(), &first);
  EXPECT_TRUE(ref.Names(&first));

  RecordingController& second = slot.Make();
  ASSERT_EQ(static_cast<const void*>(&second), slot.Address());
  EXPECT_EQ(ref.Address(), &second);
  EXPECT_EQ(ref.Get(), nullptr);
  EXPECT_FALSE(ref.Names(&second));
  EXPECT_EQ(ControllerRef(&second).Get(), &second);
  EXPECT_EQ(KR_IncrementalUpdate::LiveSerial(&second), second.Serial());

  slot.Destroy();
  EXPECT_EQ(KR_IncrementalUpdate::LiveSerial(&second), 0u);
  const ControllerRef none;
  EXPECT_EQ(none.Get(), nullptr);
  EXPECT_TRUE(none.Names(nullptr));
  EXPECT_FALSE(ref.Names(nullptr));
}

// An entry left by a context that went is neither the entry of the context
// made at its address nor shares numbers through that context's kernel id;
// the new context takes the stale entry's place instead of adding one.
TEST_F(ControllerRefTest, ActivityEntryOfAGoneContextIsNotTheNewOnes) {
  ReusedAddress<RecordingController> slot;
  RecordingController sameKernel;
  sameKernel.SetKernelId(7);
  KR_ActivityVector v;
  {
    RecordingController& gone = slot.Make();
    gone.SetKernelId(7);
    v.SetActiveVarNumber(&gone, 5);
  }
  RecordingController& reused = slot.Make();
  reused.SetKernelId(7);
  ASSERT_EQ(v.Count(), 1);

  EXPECT_FALSE(v.IsActive(&reused, false));
  EXPECT_EQ(v.ActiveVarNumber(&reused, nullptr), 0);
  EXPECT_FALSE(v.RemoveActivityForPropertiesControlledBy(&reused));
  v.VarPtr(&sameKernel);
  EXPECT_EQ(v.ActiveVarNumber(&sameKernel, nullptr), -1) << "a number taken from the gone context";
  v.AdjustActiveVarNumber(&reused, 3);
  EXPECT_EQ(v.EntryAt(0).number + v.EntryAt(1).number, 5 - 1) << "the gone context's entry moved";

  v.VarPtr(&reused);
  EXPECT_EQ(v.Count(), 2);
  EXPECT_EQ(v.ActiveVarNumber(&reused, nullptr), -1);
  v.SetActiveVarNumber(&reused, 2);
  EXPECT_EQ(v.ActiveVarNumber(&sameKernel, nullptr), 2);
  EXPECT_TRUE(v.RemoveActivityForPropertiesControlledBy(&reused));
  EXPECT_EQ(v.Count(), 1);
}

// A variable shared by blocks tells the others of a change; an entry whose
// block went is not told, nor is the block made at its address.
TEST_F(ControllerRefTest, SharingContextsThatWentAreNotUpdated) {
  ReusedAddress<RecordingController> slot;
  RecordingController owner;
  owner.globalData = true;
  owner.SetKernelId(1);
  RecordingController other;
  other.SetKernelId(3);
  ScriptedModel model;
  model.SetName("M", false);
  KR_REALVARIABLE x;
  x.AddProperty(&model, "X", "", KR_DirectionNone, false);
  model.SetUpdateController(&owner, true);
  ASSERT_FALSE(x.Activity().IsSingleMode());
  {
    RecordingController& gone = slot.Make();
    gone.SetKernelId(2);
    x.Activity().SetActiveVarNumber(&gone, 3);
  }
  RecordingController& reused = slot.Make();
  reused.SetKernelId(2);
  x.Activity().SetActiveVarNumber(&other, 4);

  x.UpdateContextsSharingThisVar(&owner);
  EXPECT_EQ(reused.calls, std::vector<std::string>{});
  EXPECT_EQ(other.calls, std::vector<std::string>{"UpdateHostVariable M.X 0"});
}

// The vector goes before its contexts, and contexts go before the vector.
TEST_F(ControllerRefTest, ActivityVectorAndContextsGoInEitherOrder) {
  {
    RecordingController a, b;
    auto vector = std::make_unique<KR_ActivityVector>();
    vector->SetActiveVarNumber(&a, 1);
    vector->SetActiveVarNumber(&b, 2);
    vector.reset();
  }
  auto vector = std::make_unique<KR_ActivityVector>();
  {
    RecordingController a, b;
    a.SetKernelId(1);
    b.SetKernelId(2);
    vector->SetActiveVarNumber(&a, 1);
    vector->SetActiveVarNumber(&b, 2);
  }
  RecordingController c;
  c.SetKernelId(1);
  EXPECT_EQ(vector->ActiveVarNumber(&c, nullptr), 0);
  vector->AdjustActiveVarNumber(&c, 1);
  EXPECT_EQ(vector->EntryAt(0).number + vector->EntryAt(1).number, 3);
}

// A node whose controller went without unlinking it: on its way out it
// asks no controller made at that address to remove it, while a controller
// that runs a queue hears of it whoever the node last named.
TEST_F(ControllerRefTest, ANodeThatGoesTellsNoControllerMadeAtItsControllersAddress) {
  ReusedAddress<RemovalRecorder> slot;
  auto* node = new ScriptedModel();
  node->SetUpdateController(&slot.Make(), true);
  RemovalRecorder& reused = slot.Make();
  KR_PtrVectorObject::DestroyObject(node);
  EXPECT_TRUE(reused.removed.empty());

  RemovalRecorder runner;
  node = new ScriptedModel();
  node->SetUpdateController(&slot.Make(), true);
  slot.Destroy();
  KR_Update* const gone = node;
  {
    const KR_IncrementalUpdate::RunningQueueScope run(runner);
    KR_PtrVectorObject::DestroyObject(node);
  }
  EXPECT_EQ(runner.removed, std::vector<KR_Update*>{gone});
}

// A controller that goes while its run is open leaves the runners at once:
// the controller made at its address is not taken for a runner, and the
// scope that ends later finds nothing of it.
TEST_F(ControllerRefTest, AControllerThatGoesInItsRunLeavesTheRunners) {
  ReusedAddress<RemovalRecorder> slot;
  RemovalRecorder outer;
  const KR_IncrementalUpdate::RunningQueueScope outerRun(outer);
  std::vector<KR_Update*> gone;
  {
    const KR_IncrementalUpdate::RunningQueueScope run(slot.Make());
    RemovalRecorder& reused = slot.Make();
    auto* node = new ScriptedModel();
    gone.push_back(node);
    KR_PtrVectorObject::DestroyObject(node);
    EXPECT_TRUE(reused.removed.empty());
  }
  auto* node = new ScriptedModel();
  gone.push_back(node);
  KR_PtrVectorObject::DestroyObject(node);
  EXPECT_EQ(outer.removed, gone);
}

// The current context is never left naming a controller that went: not
// when it goes while current, nor when a scope would put it back.
TEST_F(ControllerRefTest, TheCurrentContextNeverNamesAGoneController) {
  ReusedAddress<RecordingController> slot;
  KR_IncrementalUpdate::m_pCurrentContext = &slot.Make();
  slot.Destroy();
  EXPECT_EQ(KR_IncrementalUpdate::m_pCurrentContext, nullptr);

  RecordingController inner;
  KR_IncrementalUpdate::m_pCurrentContext = &slot.Make();
  {
    const CurrentContextScope scope(&inner);
    slot.Make();
  }
  EXPECT_EQ(KR_IncrementalUpdate::m_pCurrentContext, nullptr);

  KR_IncrementalUpdate::m_pCurrentContext = &slot.Make();
  {
    const CurrentContextScope scope(&inner);
    EXPECT_EQ(KR_IncrementalUpdate::m_pCurrentContext, &inner);
  }
  EXPECT_EQ(KR_IncrementalUpdate::m_pCurrentContext, slot.Address());
  KR_IncrementalUpdate::m_pCurrentContext = nullptr;
}

}  // namespace
}  // namespace velt::test
