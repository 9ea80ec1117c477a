// Links of the tree that neither side owns, each side gone first in turn:
// a container and its children, a component list and the block's manager
// of lists; and the display unit cached from a UNITS text that a caller
// assigns later through the property it kept.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/qarnformats.h"
#include "model/krcomponentlist.h"
#include "tests/model/componentlist_fakes.h"
#include "tests/model/model_fixtures.h"

namespace velt::test {
namespace {

class LinksTest : public ModelTest {};

std::vector<std::string> ChildNames(const KR_Containable& container) {
  std::vector<std::string> names;
  for (int i = 0; i < container.ContainedObjects(); ++i) names.emplace_back(container.ContainedObject(i)->Name());
  return names;
}

// --- a container and its children ---------------------------------------------

TEST_F(LinksTest, AChildThatGoesLeavesItsContainer) {
  // Children gone in every position: first, middle, last, and all from the
  // first as a model's destructor lets them go.
  ScriptedModel model;
  model.SetName("M", false);
  std::vector<KR_REALVARIABLE*> v;
  for (const char* name : {"A", "B", "C", "D", "E"}) {
    v.push_back(new KR_REALVARIABLE(true));
    v.back()->AddProperty(&model, name, "", KR_DirectionNone, false);
  }
  v[2]->Destroy();
  EXPECT_EQ(ChildNames(model), (std::vector<std::string>{"A", "B", "D", "E"}));
  EXPECT_EQ(model.FindProperty("C"), nullptr);
  EXPECT_EQ(model.FindProperty("D"), v[3]);
  v[0]->Destroy();
  v[4]->Destroy();
  EXPECT_EQ(ChildNames(model), (std::vector<std::string>{"B", "D"}));
  // Places taken after others went are kept exactly.
  auto* f = new KR_REALVARIABLE(true);
  f->AddProperty(&model, "F", "", KR_DirectionNone, false);
  v[1]->Destroy();
  EXPECT_EQ(ChildNames(model), (std::vector<std::string>{"D", "F"}));
  f->Destroy();
  v[3]->Destroy();
  EXPECT_EQ(model.ContainedObjects(), 0);
}

TEST_F(LinksTest, AContainerThatGoesFirstLeavesItsChildrenAlone) {
  KR_REALVARIABLE a(true);
  KR_REALVARIABLE b(true);
  auto* model = new ScriptedModel();
  a.AddProperty(model, "A", "", KR_DirectionNone, false);
  b.AddProperty(model, "B", "", KR_DirectionNone, false);
  model->Destroy();
  // a and b go at the end of the scope without reaching the container.
}

TEST_F(LinksTest, AReplacedOrMovedChildIsListedOnceWhereItIs) {
  ScriptedModel first;
  ScriptedModel second;
  auto* old = new KR_REALVARIABLE(true);
  old->AddProperty(&first, "X", "", KR_DirectionNone, false);
  auto* replacement = new KR_REALVARIABLE(true);
  replacement->ReplaceProperty(old);
  EXPECT_EQ(first.FindProperty("X"), replacement);
  // The replaced node is no longer listed: it goes without touching the list.
  old->Destroy();
  EXPECT_EQ(first.ContainedObjects(), 1);
  EXPECT_EQ(first.FindProperty("X"), replacement);
  // Added to another container, it leaves the first.
  replacement->AddProperty(&second, "X", "", KR_DirectionNone, false);
  EXPECT_EQ(first.ContainedObjects(), 0);
  EXPECT_EQ(second.ContainedObjects(), 1);
  replacement->Destroy();
  EXPECT_EQ(second.ContainedObjects(), 0);
}

// --- a component list and the manager of lists ------------------------------------

struct ManagedList {
  FakeList host;
  std::unique_ptr<FakeManager> manager = std::make_unique<FakeManager>();
  std::unique_ptr<KR_COMPONENTLISTNAME> list = std::make_unique<KR_COMPONENTLISTNAME>();
  ManagedList() {
    host.name = "L1";
    host.components = {"WATER", "ETHANOL"};
    manager->lists["L1"] = &host;
    KR_Value name("L1", 0u);
    name.SetWord(0xBE000000u);
    list->Assign(&name);
    list->RegisterComponentListManager(manager.get());
  }
};

TEST_F(LinksTest, AComponentListAndItsManagerGoInEitherOrder) {
  {
    ManagedList m;
    ASSERT_EQ(m.list->ActivateComponentList(), 2);
    EXPECT_EQ(m.manager->Held(), 1);
    m.list.reset();
    EXPECT_EQ(m.manager->Held(), 0);
  }
  {
    ManagedList m;
    ASSERT_EQ(m.list->ActivateComponentList(), 2);
    m.manager.reset();
    // The list it gave went with it: the list answers none and gives
    // nothing back to the manager that went.
    EXPECT_EQ(m.list->ComponentListManager(), nullptr);
    EXPECT_EQ(m.list->ActivateComponentList(), -1);
    m.list->BeginPropertiesCall();
    m.list->EndPropertiesCall();
    m.list.reset();
  }
  {
    // A manager handed down after it went is not taken.
    ManagedList m;
    FakeManager* gone = m.manager.get();
    m.manager.reset();
    KR_COMPONENTLISTNAME later;
    later.RegisterComponentListManager(gone);
    EXPECT_EQ(later.ComponentListManager(), nullptr);
  }
}

// --- the display unit and a kept UNITS property --------------------------------

class Declared : public KR_REALVARIABLE {
 public:
  int KR_PQRow() const override { return qarn::kPqTemperature; }
  int KR_PQCol() const override { return 1; }
};

class DeclaredParameter : public KR_REALPARAMETER {
 public:
  int KR_PQRow() const override { return qarn::kPqTemperature; }
  int KR_PQCol() const override { return 1; }
};

template <class Node>
void KeptUnitsPropertyChangesTheDisplayUnit() {
  Node node;
  KR_StringVarParamProp& units = node.UNITS();
  KR_Value c("C", 0u);
  c.SetWord(0xBE000000u);
  units.Assign(&c);
  EXPECT_STREQ(node.KR_UNITSValue(), "C");
  const int celsius = node.KR_GetDisplayUOMNum();
  // Assigned later through the kept property, not reached by name again.
  KR_Value f("F", 0u);
  f.SetWord(0xBE000001u);
  units.Assign(&f);
  EXPECT_NE(node.KR_GetDisplayUOMNum(), celsius);
  EXPECT_STREQ(node.KR_UNITSValue(), "F");
  // A number set over the text holds until the text changes again.
  node.KR_SetDisplayUOMNum(celsius);
  EXPECT_EQ(node.KR_GetDisplayUOMNum(), celsius);
  KR_Value k("K", 0u);
  k.SetWord(0xBE000002u);
  units.Assign(&k);
  EXPECT_STREQ(node.KR_UNITSValue(), "K");
}

TEST_F(LinksTest, AUnitsTextAssignedThroughAKeptPropertyChangesTheDisplayUnit) {
  KeptUnitsPropertyChangesTheDisplayUnit<Declared>();
  KeptUnitsPropertyChangesTheDisplayUnit<DeclaredParameter>();
}

}  // namespace
}  // namespace velt::test
