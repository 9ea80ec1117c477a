// Lookup by path and id, type tests, iteration and the diagnostic dump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/krcontainer.h"
#include "model/krmatrix.h"
#include "model/krparameter.h"
#include "model/krset.h"
#include "model/krvariable.h"
#include "tests/model/model_fixtures.h"

namespace velt::test {
namespace {

class LookupTest : public ModelTest {};

// A sub-model with one variable T.
class SubWithT : public ScriptedModel {
 public:
  SubWithT() { t.AddProperty(this, "T", "", KR_DirectionNone, false); }
  KR_REALVARIABLE t;
};

class SubArray : public KR_BASE_I {
 public:
  KR_Type* NewElement() override { return new SubWithT(); }
};

// An array whose first made element is a variable and the others missing.
class GappyArray : public KR_BASE_I {
 public:
  int made = 0;
  // made counts the requests: the first raises it to 1 and gets a variable, the second raises it
  // to 2 and gets null.
  KR_Type* NewElement() override { return ++made == 1 ? new KR_REALVARIABLE(true) : nullptr; }
};

KR_Value SetValueAt(std::initializer_list<int> members, int level) {
  auto* set = new KR_IntSetValue();
  for (int m : members) *set += m;
  KR_Value v(set, false, 0u);
  // The level sits from bit 23 upwards and the lower bits stay zero: 123 gives 0x3D800000.
  v.SetWord(static_cast<uint32_t>(level) << 23);
  return v;
}

struct SmallModel {
  // Declared first and so destroyed last: x, index and t go while their container still stands.
  ScriptedModel root;
  KR_REALVARIABLE t;
  KR_INTEGERSET index;
  SubArray x;
  SmallModel() {
    root.SetName("B1", false);
    t.AddProperty(&root, "T", "", KR_DirectionNone, false);
    index.AddProperty(&root, "I", "", KR_DirectionNone, false);
    KR_Value members = SetValueAt({1, 2, 3}, 123);
    index.Assign(&members);
    x.AddProperty(&root, "X", "", KR_DirectionNone, false);
    x.SetDim(index);
    // Only element 2 is made here. 1 and 3 stay members of the set without an element, which the
    // tests of missing elements depend on.
    x.Find(2);
  }
};

TEST_F(LookupTest, PathsThroughContainersArraysAndProperties) {
  SmallModel m;
  KR_Type* element = m.x.Find(2);
  auto* sub = static_cast<SubWithT*>(element);
  struct Case {
    const char* path;
    KR_Containable* expected;
  };
  // Case does not matter, and VALUE after a variable names the variable itself, so "T" and
  // "t.value" both give m.t. A further VALUE after DERIVATIVE finds nothing, although T.DERIVATIVE
  // alone is found.
  const Case cases[] = {
      {"T", &m.t},
      {"t.value", &m.t},
      {"X(2).T", &sub->t},
      {"X(2)", element},
      {"x(2).t.VALUE", &sub->t},
      {"T.X", nullptr},
      {"T.DERIVATIVE.VALUE", nullptr},
      {"Missing.T", nullptr},
      {"X(3)", nullptr},  // not yet created and resolution off
  };
  for (const Case& c : cases) EXPECT_EQ(m.root.FindProperty(c.path), c.expected) << c.path;
  EXPECT_EQ(m.t.FindProperty("value"), &m.t);
  EXPECT_EQ(m.root.FindProperty("T.DERIVATIVE"), &m.t.DERIVATIVE());
}

TEST_F(LookupTest, MissingElementsAreCreatedOnlyInsideTheDeclaredSet) {
  SmallModel m;
  KR_Matrix::ResolveMissingProperties(true);
  KR_Containable* three = m.root.FindProperty("X(3)");
  ASSERT_NE(three, nullptr);
  EXPECT_STREQ(three->Name(), "(3)");
  EXPECT_EQ(m.root.FindProperty("X(7)"), nullptr);
  // X(2) from the constructor and X(3) from the lookup; the refused X(7) left no element behind.
  EXPECT_EQ(m.x.ContainedObjects(), 2);
  KR_Matrix::ResolveMissingProperties(false);
  // With the switch off, CreateMissingProperty still makes element 1 on the way to its T, but 9
  // lies outside {1, 2, 3} and is refused here too.
  EXPECT_NE(m.root.CreateMissingProperty("X(1).T"), nullptr);
  EXPECT_EQ(m.root.CreateMissingProperty("X(9)"), nullptr);
}

TEST_F(LookupTest, PropertyIdsOfARealVariable) {
  KR_REALVARIABLE v;
  v.SetName("V", false);
  // The position in this list is the expected id less one: DIRECTION is 1, UNITS is 11 and SPEC is
  // 14. Reordering the names breaks the test.
  const std::vector<std::string> names = {"DIRECTION", "ISCONNECTED", "ISMATCHED", "LLAGRANGE", "LOWER",
                                          "PHYSICALQUANTITY", "RECORD", "SCALE", "TAG", "ULAGRANGE",
                                          "UNITS", "UPPER", "DERIVATIVE", "SPEC"};
  for (size_t i = 0; i < names.size(); ++i) {
    // 0 is not the id of any name here, so an id left unset cannot pass.
    int id = 0;
    v.PropertyNameToId(names[i].c_str(), id);
    EXPECT_EQ(id, static_cast<int>(i) + 1) << names[i];
    KR_Containable* p = v.FindPropertyById(id);
    ASSERT_NE(p, nullptr) << names[i];
    EXPECT_STREQ(p->Name(), names[i].c_str());
  }
  int id = 0;
  v.PropertyNameToId("VALUE", id);
  // The value id is 10000 plus its place, 15, after the fourteen names. Both 10015 and plain 15
  // lead back to the variable.
  EXPECT_EQ(id, 10015);
  EXPECT_EQ(v.FindPropertyById(10015), &v);
  EXPECT_EQ(v.FindPropertyById(15), &v);
  id = 0;
  v.PropertyNameToId("Description", id);
  EXPECT_EQ(id, 16);
  EXPECT_EQ(v.FindPropertyById(16), &KR_Type::DescriptionProperty);
  EXPECT_EQ(v.FindPropertyById(17), nullptr);
  id = 0;
  v.PropertyNameToId("NOSUCH", id);
  EXPECT_EQ(id, -1);
}

TEST_F(LookupTest, ValueAndDescriptionIdsPerClass) {
  KR_REALPARAMETER real;
  KR_INTEGERPARAMETER integer;
  KR_LOGICALPARAMETER logical;
  KR_STRINGPARAMETER text;
  KR_INTEGERSET set;
  KR_REALVARIABLE state;
  KR_Derivative& derivative = state.DERIVATIVE();
  struct Case {
    KR_Containable* node;
    int value;
    int description;
  };
  // In each row VALUE is 10000 plus a place and DESCRIPTION is the next place: the set has 10001
  // and 2, the real parameter 10006 and 7.
  const Case cases[] = {{&real, 10006, 7},    {&integer, 10004, 5}, {&logical, 10003, 4},
                        {&text, 10003, 4},    {&set, 10001, 2},     {&derivative, 10003, 4}};
  for (const Case& c : cases) {
    int id = 0;
    c.node->PropertyNameToId("VALUE", id);
    EXPECT_EQ(id, c.value);
    EXPECT_EQ(c.node->FindPropertyById(id), c.node);
    id = 0;
    c.node->PropertyNameToId("DESCRIPTION", id);
    EXPECT_EQ(id, c.description);
    EXPECT_EQ(c.node->FindPropertyById(id), &KR_Type::DescriptionProperty);
  }
}

TEST_F(LookupTest, TypeTestsIgnoreCaseAndClimbWhereTheClassDoes) {
  KR_INTEGERVARIABLE integer;
  KR_STRINGUSET unordered;
  KR_SLACKEQUALITYVARIABLE slackEquality;
  KR_REALVARIABLE state;
  KR_REALPARAMETER parameter;
  RealArray array;
  struct Case {
    KR_Type* node;
    const char* text;
    bool expected;
  };
  // An integer variable also answers to the real variable's text, but an unordered set does not
  // answer to the ordered set's, nor a derivative to the real variable's.
  const Case cases[] = {
      {&integer, "real VARIABLE exported from velt", true},
      {&integer, "Variable exported from VELT", true},
      {&unordered, "String set parameter exported from VELT", false},
      {&unordered, "Unordered string set parameter exported from VELT", true},
      {&slackEquality, "Slack variable exported from VELT", true},
      {&state.DERIVATIVE(), "Variable exported from VELT", true},
      {&state.DERIVATIVE(), "Real variable exported from VELT", false},
      {&parameter, "Parameter exported from VELT", false},
      {&array, "array TYPE", true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.node->ContainerDerivesFrom(c.text), c.expected) << c.text;
}

class CollectNames : public PropertyIteratorFunction {
 public:
  std::vector<std::string> names;
  bool Visit(KR_VarParam* node) override {
    names.push_back(FullNameOf(*node));
    return true;
  }
};

TEST_F(LookupTest, IteratorVisitsVariablesAndParametersInOrder) {
  SmallModel m;
  CollectNames visitor;
  m.root.PropertyIterator(visitor);
  // The root, the array and the sub-model X(2) are not reported themselves, and the elements never
  // made add nothing.
  EXPECT_EQ(visitor.names, (std::vector<std::string>{"B1.T", "B1.I", "B1.X(2).T"}));
}

TEST_F(LookupTest, DumpShowsMissingElementsAsNull) {
  // Declared first, so it takes the print sink before anything else here can print and gives it up
  // last.
  PrintCapture capture;
  ScriptedModel root;
  root.SetName("B1", false);
  KR_INTEGERSET index;
  index.AddProperty(&root, "I", "", KR_DirectionNone, false);
  KR_Value members = SetValueAt({1, 2}, 123);
  index.Assign(&members);
  GappyArray x;
  x.AddProperty(&root, "X", "", KR_DirectionNone, false);
  x.SetDim(index);
  int mode = 0;
  // Two members make two requests to NewElement, and the second gets null. That gap is what the
  // dump has to show instead of failing on it.
  x.Synchronise(false, mode);
  x.DumpStructure();
  EXPECT_TRUE(capture.Saw("B1.X, 2 elements:"));
  EXPECT_TRUE(capture.Saw("NULL"));
  EXPECT_TRUE(capture.Saw("B1.X(2): "));
}

}  // namespace
}  // namespace velt::test
