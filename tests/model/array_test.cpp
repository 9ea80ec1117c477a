// Arrays indexed by sets: synchronisation in every mode, ordered and
// insertion-ordered string sets, two dimensions, element creation from
// outside names, index reading, and what happens to removed elements.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model/krdeferreddestroy.h"
#include "tests/model/model_fixtures.h"

namespace velt::test {
namespace {

class ArrayTest : public ModelTest {
 protected:
  void TearDown() override {
    velt::ResetDeferredDestructionForTests();
    ModelTest::TearDown();
  }
};

class StringArray : public KR_BASE_S {
 public:
  KR_Type* NewElement() override { return new KR_REALVARIABLE(true); }
};

// Sub-model elements count the runs of their assignments.
class ModelArray : public KR_BASE_I {
 public:
  KR_Type* NewElement() override { return new ScriptedModel(); }
};

class StringModelArray : public KR_BASE_S {
 public:
  KR_Type* NewElement() override { return new ScriptedModel(); }
};

// X(I, J): integer rows, string columns.
class Grid : public KR_Matrix {
 public:
  Grid() : KR_Matrix(2, m_proxies) {}
  KR_Type* NewElement() override { return new KR_REALVARIABLE(true); }
  int NewElements() override { return CreateElementsInNullSlots(); }

 private:
  KR_SetValue m_proxies[2] = {KR_SetValue(TQValue::kIntegerSet), KR_SetValue(TQValue::kStringSet)};
};

KR_Value Members(KR_SetValue* set) {
  KR_Value v(set, false, 0u);
  v.SetWord(123u << 23);
  return v;
}

KR_Value IntegerSet(std::initializer_list<int> members) {
  auto* set = new KR_IntSetValue();
  for (int m : members) *set += m;
  return Members(set);
}

template <class Set>
KR_Value StringSet(std::initializer_list<const char*> members) {
  auto* set = new Set();
  for (const char* m : members) *set += m;
  return Members(set);
}

void AssignSet(KR_Set& set, KR_Value value) { set.Assign(&value); }

std::vector<std::string> ElementNames(const KR_Matrix& array) {
  std::vector<std::string> names;
  for (int i = 0; i < array.ContainedObjects(); ++i) {
    const KR_Containable* e = array.ContainedObject(i);
    names.push_back(e != nullptr ? e->Name() : "NULL");
  }
  return names;
}

template <class Array, class Set>
struct ArrayModel {
  RecordingController controller;
  ScriptedModel root;
  Set index;
  Array x;
  explicit ArrayModel(KR_Value members) {
    root.SetName("B1", false);
    index.AddProperty(&root, "I", "", KR_DirectionNone, false);
    x.AddProperty(&root, "X", "", KR_DirectionNone, false);
    x.SetDim(index);
    root.SetUpdateController(&controller, true);
    AssignSet(index, members);
    Synchronise(0);
  }
  int Synchronise(int mode) {
    x.Synchronise(false, mode);
    return mode;
  }
};

using IntegerModel = ArrayModel<RealArray, KR_INTEGERSET>;

// {1,2,3} becomes {2,3,4}: each mode keeps, reports or removes (1).
TEST_F(ArrayTest, SynchronisationModes) {
  struct Case {
    int mode;
    int diagLevel;
    std::vector<std::string> names;
    int modeAfter;
    bool validate;
    bool reported;
  };
  const Case cases[] = {
      {0, 5, {"(2)", "(3)", "(4)"}, 0, false, false},
      {-1, 5, {"(2)", "(3)", "(4)"}, -1, false, false},
      {1, 5, {"(2)", "(3)", "(4)"}, -1, false, false},
      {-2, 5, {"(1)", "(2)", "(3)", "(4)"}, -2, true, false},
      {2, 5, {"(1)", "(2)", "(3)", "(4)"}, 3, false, false},
      {2, 6, {"(1)", "(2)", "(3)", "(4)"}, 3, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ModelDiagLevelScope level(c.diagLevel);
    IntegerModel m(IntegerSet({1, 2, 3}));
    ASSERT_EQ(ElementNames(m.x), (std::vector<std::string>{"(1)", "(2)", "(3)"}));
    m.x.Element(1)->SetCurrentValue(22.0);
    // The set is changed in place so that no notification synchronises first.
    m.index -= 1;
    m.index += 4;
    PrintCapture capture;
    EXPECT_EQ(m.Synchronise(c.mode), c.modeAfter);
    EXPECT_EQ(ElementNames(m.x), c.names);
    EXPECT_EQ(m.controller.ValidateOnUpdate(), c.validate);
    EXPECT_EQ(capture.Saw("An element of array B1.X is indexed by a value of 1 which is not in the declared index set"),
              c.reported);
    EXPECT_EQ(static_cast<KR_VarParamProp*>(m.x.FindProperty("(2)"))->Real(), 22.0);
  }
}

// A change of the declared set reaches the array at once (mode -2), and
// new elements run their assignments and are queued (event 12).
TEST_F(ArrayTest, ASetChangeAddsElementsAndRunsTheirAssignments) {
  ArrayModel<ModelArray, KR_INTEGERSET> m(IntegerSet({1, 2}));
  ASSERT_EQ(ElementNames(m.x), (std::vector<std::string>{"(1)", "(2)"}));
  AssignSet(m.index, IntegerSet({2, 3}));
  EXPECT_EQ(ElementNames(m.x), (std::vector<std::string>{"(1)", "(2)", "(3)"}));
  EXPECT_TRUE(m.controller.ValidateOnUpdate());
  auto* three = static_cast<ScriptedModel*>(m.x.Element(2));
  EXPECT_EQ(three->executions, 1);
  uint32_t at = 0;
  ASSERT_NE(m.controller.Queue(), nullptr);
  EXPECT_TRUE(m.controller.Queue()->Find(three, at));
  EXPECT_EQ(m.x.Status() & KR_Container::kResynchronise, 0);
}

template <class Set, class SetValue>
void CheckStringOrder(const std::vector<std::string>& first, const std::vector<std::string>& second) {
  ArrayModel<StringArray, Set> m(StringSet<SetValue>({"b", "A"}));
  EXPECT_EQ(ElementNames(m.x), first);
  m.x.Element(0)->SetCurrentValue(7.0);
  AssignSet(m.index, StringSet<SetValue>({"c", "a"}));
  m.Synchronise(0);
  EXPECT_EQ(ElementNames(m.x), second);
  KR_Containable* a = m.x.FindProperty("(A)");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(static_cast<KR_VarParamProp*>(a)->Real(), first[0] == "(A)" ? 7.0 : 1.0);
  char name[64];
  EXPECT_STREQ(a->FullVELTName(name, sizeof name), "B1.X(\"A\")");
}

// Ordered sets sort ignoring case; unordered ones keep the order of
// addition, new values going last.
TEST_F(ArrayTest, StringSetsKeepTheirOrder) {
  CheckStringOrder<KR_STRINGSET, KR_StrSetValue>({"(A)", "(B)"}, {"(A)", "(C)"});
  CheckStringOrder<KR_STRINGUSET, KR_StrUSetValue>({"(B)", "(A)"}, {"(A)", "(C)"});
}

// A proxy that takes an ordered kind re-sorts, and the elements move with
// their index values.
TEST_F(ArrayTest, ElementsFollowAProxyThatIsResorted) {
  ArrayModel<StringArray, KR_STRINGUSET> m(StringSet<KR_StrUSetValue>({"b", "a"}));
  ASSERT_EQ(ElementNames(m.x), (std::vector<std::string>{"(B)", "(A)"}));
  m.x.Element(0)->SetCurrentValue(2.0);
  KR_STRINGSET ordered;
  ordered.AddProperty(&m.root, "J", "", KR_DirectionNone, false);
  AssignSet(ordered, StringSet<KR_StrSetValue>({"a", "b"}));
  m.x.SetDim(ordered);
  m.Synchronise(0);
  EXPECT_EQ(ElementNames(m.x), (std::vector<std::string>{"(A)", "(B)"}));
  EXPECT_EQ(static_cast<KR_VarParamProp*>(m.x.FindProperty("(B)"))->Real(), 2.0);
}

TEST_F(ArrayTest, AStringIndexOutsideTheSetIsReportedInQuotes) {
  ModelDiagLevelScope level(6);
  ArrayModel<StringArray, KR_STRINGSET> m(StringSet<KR_StrSetValue>({"a", "b"}));
  m.index -= "a";
  PrintCapture capture;
  EXPECT_EQ(m.Synchronise(2), 3);
  EXPECT_TRUE(capture.Saw("indexed by a value of \"a\" which is not in the declared index set"));
}

TEST_F(ArrayTest, TwoDimensionsFollowBothSets) {
  ScriptedModel root;
  root.SetName("B1", false);
  KR_INTEGERSET rows;
  KR_STRINGSET columns;
  rows.AddProperty(&root, "I", "", KR_DirectionNone, false);
  columns.AddProperty(&root, "J", "", KR_DirectionNone, false);
  Grid x;
  x.AddProperty(&root, "X", "", KR_DirectionNone, false);
  x.SetIndexSet(0, &rows);
  x.SetIndexSet(1, &columns);
  AssignSet(rows, IntegerSet({1, 2}));
  AssignSet(columns, StringSet<KR_StrSetValue>({"a", "b"}));
  int mode = 0;
  x.Synchronise(false, mode);
  ASSERT_EQ(ElementNames(x), (std::vector<std::string>{"(1,A)", "(1,B)", "(2,A)", "(2,B)"}));
  x.Element(3)->SetCurrentValue(5.0);
  char name[64];
  EXPECT_STREQ(x.Element(3)->FullVELTName(name, sizeof name), "B1.X(2,\"B\")");

  struct Step {
    bool rowsChange;
    std::vector<std::string> names;
  };
  const Step steps[] = {
      {false, {"(1,B)", "(1,C)", "(2,B)", "(2,C)"}},
      {true, {"(2,B)", "(2,C)", "(3,B)", "(3,C)"}},
  };
  for (const Step& step : steps) {
    if (step.rowsChange) {
      rows -= 1;
      rows += 3;
    } else {
      columns -= "a";
      columns += "c";
    }
    mode = 0;
    x.Synchronise(false, mode);
    EXPECT_EQ(ElementNames(x), step.names);
    EXPECT_EQ(static_cast<KR_VarParamProp*>(x.FindProperty("(2,B)"))->Real(), 5.0);
  }
  // An empty dimension leaves no slots.
  columns -= "b";
  columns -= "c";
  mode = 0;
  x.Synchronise(false, mode);
  EXPECT_EQ(x.ContainedObjects(), 0);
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

// Names from outside create only what the declared set allows.
TEST_F(ArrayTest, OutsideNamesCreateOnlyDeclaredElements) {
  IntegerModel m(IntegerSet({1, 2}));
  m.index += 3;  // declared now, not yet synchronised
  KR_Matrix::ResolveMissingProperties(true);
  EXPECT_EQ(m.x.FindProperty("(9)"), nullptr);
  EXPECT_EQ(m.x.FindProperty("(abc)"), nullptr);
  KR_Containable* three = m.x.FindProperty("(3)");
  KR_Matrix::ResolveMissingProperties(false);
  ASSERT_NE(three, nullptr);
  EXPECT_STREQ(three->Name(), "(3)");
  EXPECT_EQ(m.x.FindProperty("(4)"), nullptr);
}

// A '.' inside a string index belongs to the index: paths reach the
// element with the index bare or quoted, and its names find it again.
TEST_F(ArrayTest, AStringIndexWithADotIsReachedByPath) {
  ArrayModel<StringArray, KR_STRINGSET> m(StringSet<KR_StrSetValue>({"b.c", "d"}));
  ASSERT_EQ(ElementNames(m.x), (std::vector<std::string>{"(B.C)", "(D)"}));
  KR_Containable* const bc = m.x.Element(0);
  KR_Containable* const d = m.x.Element(1);
  const std::pair<const char*, KR_Containable*> paths[] = {
      {"X(B.C)", bc},          {"X(\"B.C\")", bc},  {"X(b.c)", bc},      {"X(B.C).VALUE", bc},
      {"X(\"B.C\").VALUE", bc}, {"X(D).VALUE", d},  {"X(B).C", nullptr}, {"X(B.C).C", nullptr},
      {"X(\"B.C).VALUE", nullptr},  // an unbalanced quote names nothing
  };
  for (const auto& [path, expected] : paths) {
    EXPECT_EQ(m.root.FindProperty(path), expected) << path;
    EXPECT_EQ(m.root.CreateMissingProperty(path), expected) << path;
  }
  for (KR_Containable* element : {bc, d}) {
    char full[64];
    char velt[64];
    const std::string name = element->FullName(full, sizeof full);
    const std::string quoted = element->FullVELTName(velt, sizeof velt);
    EXPECT_EQ(m.root.FindProperty(name.substr(3).c_str()), element) << name;
    EXPECT_EQ(m.root.FindProperty(quoted.substr(3).c_str()), element) << quoted;
  }
  char velt[64];
  EXPECT_STREQ(bc->FullVELTName(velt, sizeof velt), "B1.X(\"B.C\")");
  m.index += "e.f";  // declared, not yet synchronised
  KR_Containable* const ef = m.root.CreateMissingProperty("X(\"E.F\").VALUE");
  ASSERT_NE(ef, nullptr);
  EXPECT_STREQ(ef->Name(), "(E.F)");
  EXPECT_EQ(m.root.FindProperty("X(E.F)"), ef);
}

TEST_F(ArrayTest, ReadingIndices) {
  struct Case {
    const char* text;
    bool ok;
    const char* index;
    char next;  // where the text is left
  };
  const Case texts[] = {{"(\"ab\")", true, "ab", ')'},
                        {"( ab )", true, "ab", ')'},
                        {"(ab).T", true, "ab", ')'},
                        {"(a,b)", false, "a", ','},
                        {"()", false, "", ')'},
                        {"(abcdefghijklmnopqrstuvwxyz)", false, "", 0}};
  for (const Case& c : texts) {
    const char* p = c.text;
    char buffer[16];
    EXPECT_EQ(KR_Matrix::ReadIndex(p, buffer, sizeof buffer, ')'), c.ok) << c.text;
    if (c.next != 0) {
      EXPECT_STREQ(buffer, c.index) << c.text;
      EXPECT_EQ(*p, c.next) << c.text;
    }
  }
  const std::pair<const char*, bool> numbers[] = {
      {"(12 )", true}, {"()", false}, {"(99999999999)", false}, {"(-4)", true}, {"(1,2)", false}};
  for (const auto& [text, ok] : numbers) {
    const char* p = text;
    int index = 0;
    EXPECT_EQ(KR_Matrix::ReadIndex(p, index, ')'), ok) << text;
  }
  const char* p = "(12 )";
  int index = 0;
  ASSERT_TRUE(KR_Matrix::ReadIndex(p, index, ')'));
  EXPECT_EQ(index, 12);
}

// A text index fills its buffer at most up to the terminating byte: one
// below the capacity reads, exactly the capacity (no room for the
// terminator) is refused, and nothing is written past the buffer.
TEST_F(ArrayTest, ReadingATextIndexAtTheBufferCapacity) {
  constexpr int kCapacity = 8;
  struct Case {
    int length;
    bool ok;
  };
  const Case cases[] = {{kCapacity - 1, true}, {kCapacity, false}, {kCapacity + 1, false}};
  for (const char terminator : {')', ','}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << terminator << " " << c.length);
      const std::string text = "(" + std::string(static_cast<size_t>(c.length), 'a') + terminator;
      // The buffer is exactly kCapacity bytes on the heap, so that ASan
      // sees a write of one byte past it.
      std::vector<char> buffer(kCapacity, 'x');
      const char* p = text.c_str();
      EXPECT_EQ(KR_Matrix::ReadIndex(p, buffer.data(), kCapacity, terminator), c.ok);
      const std::string expected = c.ok ? std::string(static_cast<size_t>(c.length), 'a') : std::string();
      EXPECT_EQ(std::string(buffer.data()), expected);
    }
  }
}

// An element whose index has an empty component is added without running
// its assignments.
TEST_F(ArrayTest, EmptyIndexComponentsSkipTheAssignments) {
  ScriptedModel root;
  StringModelArray x;
  x.AddProperty(&root, "X", "", KR_DirectionNone, false);
  auto* empty = static_cast<ScriptedModel*>(x.Find(""));
  auto* full = static_cast<ScriptedModel*>(x.Find("a"));
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty->Name(), "()");
  EXPECT_EQ(empty->executions, 0);
  EXPECT_EQ(full->executions, 1);
}

// A removed element is unlinked at once and destroyed only when the
// outermost pass or host entry is over, so callers up the stack may still
// read it.
TEST_F(ArrayTest, RemovedElementsOutliveTheOpenPass) {
  ArrayModel<ModelArray, KR_INTEGERSET> m(IntegerSet({1, 2}));
  auto* one = static_cast<ScriptedModel*>(m.x.Element(0));
  ASSERT_NE(m.controller.Queue(), nullptr);
  uint32_t at = 0;
  ASSERT_TRUE(m.controller.Queue()->Find(one, at));
  {
    DeferredDestroyScope pass;
    m.index -= 1;
    m.Synchronise(0);
    EXPECT_EQ(ElementNames(m.x), (std::vector<std::string>{"(2)"}));
    EXPECT_EQ(PendingDestructions(), 1u);
    // Still a live node, but out of the queue and of the tree.
    EXPECT_STREQ(one->Name(), "(1)");
    EXPECT_EQ(one->Parent(), nullptr);
    EXPECT_FALSE(m.controller.Queue()->Find(one, at));
  }
  EXPECT_EQ(PendingDestructions(), 0u);
}

// Elements of a connected inlet port are fixed as they are created.
class InletPort : public TestPort {
 public:
  KR_LogicalVarParamProp connected;
  KR_Direction Direction() override { return KR_DirectionInlet; }
  KR_VarParamProp* IsConnected() override { return &connected; }
};

TEST_F(ArrayTest, ConnectedInletPortsFixNewElements) {
  struct Case {
    bool fixOption;
    bool connected;
    bool eo;
    KR_SpecType spec;
    uint32_t word;
  };
  const Case cases[] = {
      {true, true, false, KR_SpecFixed, 0x3F000000u},
      {true, true, true, KR_SpecFixed, 0x3E000000u},
      {true, false, false, KR_SpecFree, 0u},
      {false, true, false, KR_SpecFree, 0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fixOption << c.connected << c.eo);
    RecordingController controller;
    controller.fixInletPorts = c.fixOption;
    controller.SetEOInstance(c.eo);
    InletPort port;
    KR_Value flag(c.connected, 0u);
    port.connected.Assign(&flag);
    RealArray z;
    z.AddProperty(&port, "Z", "", KR_DirectionNone, false);
    port.SetUpdateController(&controller, true);
    auto* element = static_cast<KR_Variable*>(z.Find(1));
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->KR_SPECValue(), c.spec);
    if (c.word != 0) {
      EXPECT_EQ(element->SpecProperty()->GetCurrentValue()->Word(), c.word);
    }
  }
}

}  // namespace
}  // namespace velt::test
