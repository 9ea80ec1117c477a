// Arrays indexed by sets: the main paths of synchronisation and index
// reading (the full tables come with the arrays' own work).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/model/model_fixtures.h"

namespace velt::test {
namespace {

class ArrayTest : public ModelTest {};

class StringArray : public KR_BASE_S {
 public:
  KR_Type* NewElement() override { return new KR_REALVARIABLE(true); }
};

KR_Value IntegerSet(std::initializer_list<int> members) {
  auto* set = new KR_IntSetValue();
  for (int m : members) *set += m;
  KR_Value v(set, false, 0u);
  v.SetWord(123u << 23);
  return v;
}

std::vector<std::string> ElementNames(const KR_Matrix& array) {
  std::vector<std::string> names;
  for (int i = 0; i < array.ContainedObjects(); ++i) {
    const KR_Containable* e = array.ContainedObject(i);
    names.push_back(e != nullptr ? e->Name() : "NULL");
  }
  return names;
}

struct IntegerArrayModel {
  RecordingController controller;
  ScriptedModel root;
  KR_INTEGERSET index;
  RealArray x;
  IntegerArrayModel() {
    root.SetName("B1", false);
    index.AddProperty(&root, "I", "", KR_DirectionNone, false);
    x.AddProperty(&root, "X", "", KR_DirectionNone, false);
    x.SetDim(index);
    root.SetUpdateController(&controller, true);
    KR_Value members = IntegerSet({1, 2, 3});
    index.Assign(&members);
    int mode = 0;
    x.Synchronise(false, mode);
  }
};

// A change of the declared set reaches the array, which keeps what left the
// set (mode -2) and asks for validation; mode 0 then removes it.
TEST_F(ArrayTest, SynchronisingFollowsTheDeclaredSet) {
  IntegerArrayModel m;
  ASSERT_EQ(ElementNames(m.x), (std::vector<std::string>{"(1)", "(2)", "(3)"}));
  m.x.Element(1)->SetCurrentValue(22.0);
  KR_Value members = IntegerSet({2, 3, 4});
  m.index.Assign(&members);
  EXPECT_EQ(ElementNames(m.x), (std::vector<std::string>{"(1)", "(2)", "(3)", "(4)"}));
  EXPECT_TRUE(m.controller.ValidateOnUpdate());
  int mode = 0;
  m.x.Synchronise(false, mode);
  EXPECT_EQ(ElementNames(m.x), (std::vector<std::string>{"(2)", "(3)", "(4)"}));
  KR_Containable* two = m.x.FindProperty("(2)");
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(static_cast<KR_VarParamProp*>(two)->Real(), 22.0);
}

TEST_F(ArrayTest, StringElementsAreUpperCasedInSetOrder) {
  ScriptedModel root;
  KR_STRINGSET index;
  index.AddProperty(&root, "I", "", KR_DirectionNone, false);
  StringArray s;
  s.AddProperty(&root, "S", "", KR_DirectionNone, false);
  s.SetDim(index);
  auto* set = new KR_StrSetValue();
  *set += "b";
  *set += "A";
  KR_Value members(set, false, 0u);
  members.SetWord(123u << 23);
  index.Assign(&members);
  int mode = 0;
  s.Synchronise(false, mode);
  EXPECT_EQ(ElementNames(s), (std::vector<std::string>{"(A)", "(B)"}));
}

TEST_F(ArrayTest, FindCreatesOnceAtTheSortedPlace) {
  ScriptedModel root;
  RealArray x;
  x.AddProperty(&root, "X", "", KR_DirectionNone, false);
  KR_Type* five = x.Find(5);
  KR_Type* two = x.Find(2);
  EXPECT_EQ(x.Find(5), five);
  EXPECT_EQ(ElementNames(x), (std::vector<std::string>{"(2)", "(5)"}));
  EXPECT_EQ(x.Element(0), two);
}

TEST_F(ArrayTest, ReadingIndices) {
  struct Case {
    const char* text;
    bool ok;
    const char* index;
  };
  const Case texts[] = {{"(\"ab\")", true, "ab"}, {"( ab )", true, "ab"}, {"()", false, ""},
                        {"(abcdefghijklmnopqrstuvwxyz)", false, ""}};
  for (const Case& c : texts) {
    const char* p = c.text;
    char buffer[16];
    EXPECT_EQ(KR_Matrix::ReadIndex(p, buffer, sizeof buffer, ')'), c.ok) << c.text;
    if (c.ok) {
      EXPECT_STREQ(buffer, c.index);
    }
  }
  const std::pair<const char*, bool> numbers[] = {{"(12 )", true}, {"()", false}, {"(99999999999)", false},
                                                  {"(-4)", true}};
  for (const auto& [text, ok] : numbers) {
    const char* p = text;
    int index = 0;
    EXPECT_EQ(KR_Matrix::ReadIndex(p, index, ')'), ok) << text;
  }
}

}  // namespace
}  // namespace velt::test
