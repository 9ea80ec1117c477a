// Dependency tracking: records, registration both ways, notification and
// the unlinking of either side.
#include <gtest/gtest.h>

#include <memory>

#include "model/krdependency.h"
#include "tests/model/model_fixtures.h"

namespace velt::test {
namespace {

class DependencyTest : public ModelTest {};

class SubModel : public ScriptedModel {};

class SubArray : public KR_BASE_I {
 public:
  KR_Type* NewElement() override { return new SubModel(); }
};

// A node that registers another dependent when it is notified.
class Registrar : public KR_Containable {
 public:
  // Either pointer left null turns the notification into a no-op, so both must be set before the
  // property notifies.
  KR_VarParamProp* property = nullptr;
  KR_Containable* newcomer = nullptr;
  HRESULT OnDependencyChange(KR_VarParamProp*) override {
    // This adds to the dependents of the very property whose NotifyDependents call is still under
    // way.
    if (property != nullptr && newcomer != nullptr) property->AddDependent(newcomer);
    return 0;
  }
};

TEST_F(DependencyTest, RecordsCarryTheKindsOfThePassesThatRead) {
  KR_REALPARAMETER p;
  ScriptedModel model;
  // Reading p twice in one pass must still give one record, which is why the count checked below
  // is 1.
  model.assignments = [&](ScriptedModel&, int) {
    p.v();
    p.v();
    return 0;
  };
  model.equations = [&](ScriptedModel&) {
    p.v();
    return 0;
  };
  model.UpdateLocalAssignments();
  ASSERT_EQ(model.DependencyTable().Records(), 1u);
  EXPECT_EQ(model.DependencyTable()[0].Flags(), KR_DependencyRecord::kAssignment | KR_DependencyRecord::kRegistered);
  // The equations read the same p, so the existing record gains flags instead of a second one
  // being made, and p still lists the model once.
  model.UpdateLocalEquations();
  EXPECT_EQ(model.DependencyTable()[0].Flags(), 7);
  EXPECT_EQ(p.Dependents(), 1u);
  EXPECT_EQ(KR_VarParamProp::m_pCurrentDependent, nullptr);
}

TEST_F(DependencyTest, AChangeDuringTheAssignmentsThatReadItRunsThemAgain) {
  KR_REALPARAMETER p;
  ScriptedModel model;
  // The first run reads p and then changes it to 2.0, which makes its own reading stale and calls
  // for a second run. That run assigns 2.0 again, so nothing changes and the count stops at 2.
  model.assignments = [&](ScriptedModel&, int level) {
    p.v();
    KR_Value value = AtLevel(2.0, level);
    p.Assign(&value);
    return 0;
  };
  model.UpdateLocalAssignments();
  EXPECT_EQ(model.executions, 2);
}

TEST_F(DependencyTest, NotifyingWithAControllerDropsOnlyItsNodes) {
  KR_REALPARAMETER p;
  RecordingController c1;
  RecordingController c2;
  ScriptedModel m1;
  ScriptedModel m2;
  m1.SetUpdateController(&c1, true);
  m2.SetUpdateController(&c2, true);
  for (ScriptedModel* m : {&m1, &m2}) {
    m->assignments = [&](ScriptedModel&, int) {
      p.v();
      return 0;
    };
    m->UpdateLocalAssignments();
    // Status is brought back to 0 here so that the kLocalAssignments checked later can only come
    // from the notification.
    m->UpdateStatus(0, false);
    m->Status(0);
  }
  ASSERT_EQ(p.Dependents(), 2u);
  // Only m1 belongs to c1: p goes from two dependents to one, m1 loses its record and is queued
  // with c1. m2 keeps its record and its status of 0, and c2 has no queue at all.
  p.NotifyDependents(&c1);
  EXPECT_EQ(p.Dependents(), 1u);
  EXPECT_EQ(m1.Status(), KR_Container::kLocalAssignments);
  EXPECT_EQ(m1.DependencyTable().Records(), 0u);
  EXPECT_EQ(m2.Status(), 0);
  EXPECT_EQ(m2.DependencyTable().Records(), 1u);
  ASSERT_NE(c1.Queue(), nullptr);
  EXPECT_EQ(c1.Queue()->Elements(), 1u);
  EXPECT_EQ(c2.Queue(), nullptr);
}

// The property is declared last so that it goes first: its destructor
// then unlinks the elements that still depend on it.
TEST_F(DependencyTest, ElementsOfAnArrayShareOneCountedEntry) {
  ScriptedModel root;
  SubArray x;
  x.AddProperty(&root, "X", "", KR_DirectionNone, false);
  KR_REALPARAMETER p;
  p.AddProperty(&root, "P", "", KR_DirectionNone, false);
  KR_Type* e1 = x.Find(1);
  KR_Type* e2 = x.Find(2);
  KR_Type* e3 = x.Find(3);
  for (KR_Type* e : {e1, e2, e3}) p.AddDependent(e);
  // Three registrations through one array make a single tagged entry with a count of 3; removing
  // one element lowers the count to 2 and keeps the entry.
  ASSERT_EQ(p.Dependents(), 1u);
  EXPECT_TRUE(KR_VarParamPropDependents::IsArrayEntry(p.DependentsList()[0].tagged));
  EXPECT_EQ(p.DependentsList()[0].count, 3u);
  p.RemoveDependent(e1);
  EXPECT_EQ(p.DependentsList()[0].count, 2u);
}

// The counts of a kept array entry come back exactly, even when another
// node registered itself during the notification.
TEST_F(DependencyTest, ArrayCountSurvivesARegistrationDuringNotification) {
  ScriptedModel root;
  SubArray x;
  x.AddProperty(&root, "X", "", KR_DirectionNone, false);
  // Both nodes are declared before p, so they outlive it and its list never names a destroyed
  // node.
  Registrar registrar;
  KR_Containable newcomer;
  KR_REALPARAMETER p;
  p.AddProperty(&root, "P", "", KR_DirectionNone, false);
  registrar.property = &p;
  registrar.newcomer = &newcomer;
  p.AddDependent(&registrar);
  for (int i = 1; i <= 3; ++i) p.AddDependent(x.Find(i));
  // Before this call p has two entries, the registrar and the array entry with count 3; the
  // newcomer makes the third.
  p.NotifyDependents(nullptr);
  ASSERT_EQ(p.Dependents(), 3u);
  uint32_t arrayCount = 0;
  // The array entry is searched for because its position may differ after the notification; if it
  // were lost, arrayCount would stay 0 and the check below would fail.
  for (uint32_t i = 0; i < p.Dependents(); ++i) {
    if (KR_VarParamPropDependents::IsArrayEntry(p.DependentsList()[i].tagged)) arrayCount = p.DependentsList()[i].count;
  }
  EXPECT_EQ(arrayCount, 3u);
}

TEST_F(DependencyTest, TableBasics) {
  KR_DependencyTable table;
  KR_REALPARAMETER a, b, c;
  // With false the lookup only searches: it returns null for an unknown property and adds no
  // record.
  EXPECT_EQ(table.FindDependency(&a, false), nullptr);
  EXPECT_EQ(table.Records(), 0u);
  table.FindDependency(&a, true);
  EXPECT_EQ(table.Capacity(), 2u);
  table.FindDependency(&b, true);
  // The third record does not fit the capacity of 2, so the table grows to 4.
  table.FindDependency(&c, true);
  EXPECT_EQ(table.Capacity(), 4u);
  EXPECT_EQ(table.Records(), 3u);
  for (uint32_t i = 1; i < table.Records(); ++i) {
    // Records are kept in address order. std::less is used because the built-in < gives no
    // guaranteed order for pointers to unrelated objects.
    EXPECT_TRUE(std::less<const void*>()(table[i - 1].Property(), table[i].Property()));
  }
  table.RemoveDependency(&b);
  EXPECT_EQ(table.Records(), 2u);
  EXPECT_EQ(table.FindDependency(&b, false), nullptr);
}

TEST_F(DependencyTest, DestroyedReadersAndPropertiesLeaveNothingBehind) {
  KR_REALPARAMETER p;
  auto reader = std::make_unique<ScriptedModel>();
  reader->assignments = [&](ScriptedModel&, int) {
    p.v();
    return 0;
  };
  reader->UpdateLocalAssignments();
  EXPECT_EQ(p.Dependents(), 1u);
  reader.reset();
  EXPECT_EQ(p.Dependents(), 0u);

  ScriptedModel model;
  auto property = std::make_unique<KR_REALPARAMETER>();
  // The lambda holds the unique_ptr by reference, so the assignments must not run again once
  // property is reset.
  model.assignments = [&](ScriptedModel&, int) {
    property->v();
    return 0;
  };
  model.UpdateLocalAssignments();
  EXPECT_EQ(model.DependencyTable().Records(), 1u);
  property.reset();
  EXPECT_EQ(model.DependencyTable().Records(), 0u);
}

// A property destroyed by the node it notifies is not touched afterwards.
TEST_F(DependencyTest, APropertyDestroyedByItsDependentIsLeftAlone) {
  class Destroyer : public KR_Containable {
   public:
    std::unique_ptr<KR_REALPARAMETER>* victim = nullptr;
    HRESULT OnDependencyChange(KR_VarParamProp*) override {
      // Both nodes share one victim, so whichever is notified first destroys the property while
      // its NotifyDependents is still running; a second reset would find the pointer empty and do
      // nothing.
      victim->reset();
      return 0;
    }
  };
  auto property = std::make_unique<KR_REALPARAMETER>();
  Destroyer first;
  Destroyer second;
  first.victim = &property;
  second.victim = &property;
  property->AddDependent(&first);
  property->AddDependent(&second);
  property->NotifyDependents(nullptr);
  EXPECT_EQ(property, nullptr);
}

}  // namespace
}  // namespace velt::test
