// The model side of component lists, against a fake manager that counts
// every reference it hands out.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/krcomponentlist.h"
#include "tests/model/componentlist_fakes.h"
#include "tests/model/model_fixtures.h"

namespace velt::test {
namespace {

// Checks how a component list name mirrors the list its text selects. Registering a manager
// fetches the list named by the current text, and assigning another name fetches the new one and
// gives the old one back. FakeManager::Held shows after each step whether exactly one reference is
// out, and zero once the property is gone or has no manager. The last test leaves the lists aside
// and covers the operators of the plain sets.
class ComponentListTest : public ModelTest {};

// The word is a user assignment at level 124, so the name outranks the "DEFAULT" the property
// starts with.
KR_Value Name(const char* text) {
  KR_Value v(text, 0u);
  v.SetWord(0xBE000000u);
  return v;
}

TEST_F(ComponentListTest, WithoutAManagerEverythingIsEmpty) {
  KR_COMPONENTLISTNAME list;
  EXPECT_STREQ(list.fv(), "DEFAULT");
  EXPECT_EQ(list.ActivateComponentList(), -1);
  // The object has two fv(): called directly it answers the selected name, and through the
  // KR_STRINGSET base it answers the set of components.
  EXPECT_EQ(static_cast<KR_STRINGSET&>(list).fv().SetSize(), 0u);
  EXPECT_EQ(list.OPTIONNAMES().fv().SetSize(), 0u);
  int id = 0;
  list.PropertyNameToId("VALID", id);
  EXPECT_EQ(id, 5);
  EXPECT_NE(list.FindPropertyById(3), nullptr);
  EXPECT_STREQ(list.FindPropertyById(3)->Name(), "OPTION");
}

TEST_F(ComponentListTest, MirrorsTheHostListAndRefreshesOnlyOnChange) {
  FakeList first;
  first.name = "BLOCK1.L";
  first.components = {"WATER", "ETHANOL"};
  // The same components under another list name, which separates a change of list from a change of
  // contents.
  FakeList same = first;
  same.name = "BLOCK2.L";
  FakeList other = first;
  other.name = "L3";
  other.components = {"WATER", "METHANOL"};
  FakeManager manager;
  manager.lists = {{"DEFAULT", &first}, {"SAME", &same}, {"OTHER", &other}};
  {
    // Kept in an inner block so that its destructor runs while the manager still exists; the check
    // after the block counts what it gave back.
    KR_COMPONENTLISTNAME list;
    list.RegisterComponentListManager(&manager);
    const KR_SetValue& components = static_cast<KR_STRINGSET&>(list).fv();
    ASSERT_EQ(components.SetSize(), 2u);
    EXPECT_STREQ(components.String(0), "WATER");
    EXPECT_EQ(list.ActivateComponentList(), 2);
    EXPECT_EQ(manager.Held(), 1);

    CountingNode node;
    // Added after registration, so that the first filling of the set is not counted.
    list.AddDependent(&node);
    KR_Value sameName = Name("SAME");
    list.Assign(&sameName);
    // The name has changed from DEFAULT to SAME, but the components are equal, so dependents are
    // left alone.
    EXPECT_EQ(node.notified, 0);
    KR_Value otherName = Name("OTHER");
    list.Assign(&otherName);
    EXPECT_EQ(node.notified, 1);
    EXPECT_STREQ(static_cast<KR_STRINGSET&>(list).fv().String(1), "METHANOL");
    // Three lists have been fetched by now and two given back; a missed release would show as 2 or
    // 3.
    EXPECT_EQ(manager.Held(), 1);
    list.RemoveDependent(&node);
  }
  EXPECT_EQ(manager.Held(), 0);
}

// A reference has to go back to the manager that gave it. Were list A released through the second
// manager, first.Held() would stay at 1 and the fake would fail the test, as it does not know that
// list.
TEST_F(ComponentListTest, ASecondManagerGetsNoForeignRelease) {
  FakeList a;
  a.name = "A";
  a.components = {"X"};
  FakeList b;
  b.name = "B";
  b.components = {"Y", "Z"};
  FakeManager first;
  first.lists = {{"DEFAULT", &a}};
  FakeManager second;
  second.lists = {{"DEFAULT", &b}};
  {
    KR_COMPONENTLISTNAME list;
    list.RegisterComponentListManager(&first);
    list.RegisterComponentListManager(&second);
    EXPECT_EQ(first.Held(), 0);
    EXPECT_EQ(second.Held(), 1);
    EXPECT_EQ(static_cast<KR_STRINGSET&>(list).fv().SetSize(), 2u);
    list.RegisterComponentListManager(nullptr);
    EXPECT_EQ(second.Held(), 0);
  }
  // Still zero after the destructor: a second release of the same list would make it -1.
  EXPECT_EQ(first.Held(), 0);
  EXPECT_EQ(second.Held(), 0);
}

TEST_F(ComponentListTest, OptionsAndOptionNames) {
  FakeList l;
  l.name = "L";
  l.components = {"W"};
  // A quote ends each entry, so this text gives the two names PHASE and STATE. Only PHASE is given
  // values below.
  l.options = "PHASE\"STATE\"";
  l.optionValues = {{"PHASE", "VAP\"LIQ\""}};
  FakeManager manager;
  manager.lists = {{"DEFAULT", &l}};
  KR_COMPONENTLISTNAME list;
  list.RegisterComponentListManager(&manager);
  const KR_SetValue& names = list.OPTIONNAMES().fv();
  ASSERT_EQ(names.SetSize(), 2u);
  EXPECT_STREQ(names.String(0), "PHASE");
  // A missing option element is created by a lookup only while this flag is on. It is static and
  // shared, and is switched off again before ASSERT_NE, which would leave the test at once on
  // failure.
  KR_Matrix::ResolveMissingProperties(true);
  auto* phase = dynamic_cast<KR_ComponentListOption*>(list.FindProperty("OPTION(PHASE)"));
  KR_Matrix::ResolveMissingProperties(false);
  ASSERT_NE(phase, nullptr);
  const KR_SetValue& values = phase->v();
  ASSERT_EQ(values.SetSize(), 2u);
  // Reading the options has not left a second reference behind.
  EXPECT_EQ(manager.Held(), 1);
  // The array answers the same element by option name, and creates one
  // for an option it does not hold yet.
  auto& options = *static_cast<KR_ComponentListOptionArray*>(list.FindPropertyById(3));
  EXPECT_EQ(&options("PHASE"), phase);
  KR_ComponentListOption& state = options("STATE");
  EXPECT_STREQ(state.Name(), "(STATE)");
  // The fake knows no values for STATE and answers -1, which ends as an empty set.
  EXPECT_EQ(state.v().SetSize(), 0u);
}


TEST_F(ComponentListTest, AFailingHostListLeavesTheComponentsEmpty) {
  FakeList broken;
  broken.name = "L";
  broken.components = {"W"};
  broken.fails = true;
  FakeManager manager;
  manager.lists = {{"DEFAULT", &broken}};
  // Opened before registration, because that is when the list is read and the failure printed. The
  // message names DEFAULT, the name asked for, not the list's own name L.
  PrintCapture capture;
  KR_COMPONENTLISTNAME list;
  list.RegisterComponentListManager(&manager);
  EXPECT_TRUE(capture.Saw("Componentlist DEFAULT failed to return components"));
  EXPECT_EQ(static_cast<KR_STRINGSET&>(list).fv().SetSize(), 0u);
  // Without the resolve flag a missing option set is not created.
  EXPECT_EQ(list.FindProperty("OPTION(PHASE)"), nullptr);
  list.RegisterComponentListManager(nullptr);
  // The list was handed out although its names could not be read, so its reference has to be
  // returned like any other.
  EXPECT_EQ(manager.Held(), 0);
}

// The set operators work on the current set and notify nobody.
TEST_F(ComponentListTest, SetOperatorsBypassAssignment) {
  KR_INTEGERSET set;
  CountingNode node;
  set.AddDependent(&node);
  set += 3;
  set += 1;
  // Integer() answers the smallest element, not the first one added: 1 after adding 3 and 1, and 3
  // again once 1 is removed.
  EXPECT_EQ(set.Integer(), 1);
  EXPECT_EQ(set.fv().SetSize(), 2u);
  set -= 1;
  EXPECT_EQ(set.Integer(), 3);
  EXPECT_EQ(node.notified, 0);
  // A second set still reads the class default.
  KR_INTEGERSET fresh;
  EXPECT_EQ(fresh.fv().SetSize(), 0u);
  set.RemoveDependent(&node);
  KR_STRINGSET texts;
  EXPECT_STREQ(texts.String(), "");
  texts += "b";
  texts += "A";
  EXPECT_STREQ(texts.String(), "A");
}

}  // namespace
}  // namespace velt::test
