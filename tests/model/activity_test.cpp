// Activity vectors and the numbering of active variables per context.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/kractivity.h"
#include "tests/model/model_fixtures.h"

namespace velt::test {
namespace {

class ActivityTest : public ModelTest {
 protected:
  void TearDown() override {
    ResetActivityWalkForTests();
    ModelTest::TearDown();
  }
};

// A block adapter as far as numbering needs one: its view of the host's
// value vector and its global variable offset.
class Adapter : public RecordingController {
 public:
  const double* values = nullptr;
  int offset = 0;
  bool IsBlockAdapter() const override { return true; }
  const double* HostValueVector() const override { return values; }
  int GlobalVariableOffset() const override { return offset; }
};

TEST_F(ActivityTest, SingleContextKeepsOneNumber) {
  RecordingController a, b;
  KR_ActivityVector v;
  v.HasSingleContext();
  EXPECT_FALSE(v.IsActive(&a, false));
  v.VarPtr(&a);
  EXPECT_TRUE(v.IsActive(&b, false));
  v.SetActiveVarNumber(&a, 5);
  EXPECT_EQ(v.ActiveVarNumber(&b, nullptr), 5);
  v.AdjustActiveVarNumber(&a, -2);
  EXPECT_EQ(v.ActiveVarNumber(&a, nullptr), 3);
  EXPECT_FALSE(v.RemoveActivityForPropertiesControlledBy(&a));
  // Switching modes: a number becomes the entry of the context; 0 none.
  v.HasMultipleContexts(&a);
  ASSERT_EQ(v.Count(), 1);
  EXPECT_EQ(v.EntryAt(0).context.Address(), &a);
  EXPECT_EQ(v.EntryAt(0).number, 3);
  KR_ActivityVector unnumbered;
  unnumbered.HasSingleContext();
  unnumbered.HasMultipleContexts(&a);
  EXPECT_EQ(unnumbered.Count(), 0);
  EXPECT_FALSE(unnumbered.AlreadyHasMultipleContexts());
}

TEST_F(ActivityTest, ContextsOfOneKernelShareNumbers) {
  RecordingController contexts[4];
  contexts[0].SetKernelId(1);
  contexts[1].SetKernelId(1);
  contexts[2].SetKernelId(2);
  contexts[3].SetKernelId(2);
  KR_ActivityVector v;
  for (auto& c : contexts) v.VarPtr(&c);
  ASSERT_EQ(v.Count(), 4);
  for (uint16_t i = 1; i < v.Count(); ++i) {
    EXPECT_GT(reinterpret_cast<uintptr_t>(v.EntryAt(i - 1).context.Address()), reinterpret_cast<uintptr_t>(v.EntryAt(i).context.Address()));
  }
  v.SetActiveVarNumber(&contexts[0], 7);
  EXPECT_EQ(v.ActiveVarNumber(&contexts[1], nullptr), 7);
  EXPECT_EQ(v.ActiveVarNumber(&contexts[2], nullptr), -1);
  v.SetActiveVarNumber(&contexts[2], 3);
  v.Reset(&contexts[3], false);
  // Only numbered entries of the kernel move.
  v.AdjustActiveVarNumber(&contexts[2], -1);
  EXPECT_EQ(v.ActiveVarNumber(&contexts[2], nullptr), 2);
  EXPECT_EQ(v.ActiveVarNumber(&contexts[3], nullptr), 0);
  EXPECT_EQ(v.ActiveVarNumber(&contexts[0], nullptr), 7);
  EXPECT_TRUE(v.RemoveActivityForPropertiesControlledBy(&contexts[1]));
  EXPECT_EQ(v.ActiveVarNumber(&contexts[1], nullptr), 0);
  EXPECT_EQ(v.Count(), 3);
}

// A number seen from another block is shifted into that block's numbering.
TEST_F(ActivityTest, NumbersOfAnotherBlock) {
  double host[100] = {};
  struct Case {
    int ownerStart;
    int askerStart;
    int64_t askerKernel;
    int offset;
    int expected;
  };
  const Case cases[] = {
      {10, 10, 1, 0, 4},   // the same vector
      {30, 10, 1, 0, 24},  // 20 further on in the host
      {10, 30, 1, 0, -16},
      {10, 10, 2, 6, -2},  // another kernel: the global offset
  };
  for (const Case& c : cases) {
    Adapter owner, asker;
    owner.values = host + c.ownerStart;
    asker.values = host + c.askerStart;
    owner.SetKernelId(1);
    asker.SetKernelId(c.askerKernel);
    asker.offset = c.offset;
    ScriptedModel model;
    KR_REALVARIABLE x;
    x.AddProperty(&model, "X", "", KR_DirectionNone, false);
    model.SetUpdateController(&owner, true);
    x.Activity().HasMultipleContexts(&owner);
    x.Activity().VarPtr(&asker);
    x.Activity().SetActiveVarNumber(&asker, 4);
    EXPECT_EQ(x.ActiveVarNumber(&asker), c.expected) << c.ownerStart << " " << c.askerStart;
  }
}

// Y is in an exported port and inactive: it is numbered all the same and
// fixed.  Array elements number in index order; a null element and an
// element with an empty index are reported.
struct Plant {
  RecordingController controller;
  ScriptedModel top;
  KR_REALVARIABLE a, b;
  KR_REALPARAMETER k;
  TestPort port;
  KR_REALVARIABLE y;
  RealArray x;
  Plant() {
    top.SetName("B1", false);
    a.AddProperty(&top, "A", "", KR_DirectionNone, false);
    k.AddProperty(&top, "K", "", KR_DirectionNone, false);
    b.AddProperty(&top, "B", "", KR_DirectionNone, false);
    port.AddProperty(&top, "P", "", KR_DirectionInlet, false);
    y.AddProperty(&port, "Y", "", KR_DirectionNone, false);
    x.AddProperty(&top, "X", "", KR_DirectionNone, false);
    x.Find(2);
    x.Find(1);
    top.SetUpdateController(&controller, true);
    a.VarPtr(&controller);
    static_cast<KR_Variable*>(x.Element(0))->VarPtr(&controller);
    static_cast<KR_Variable*>(x.Element(1))->VarPtr(&controller);
  }
};

std::vector<std::string> Names(const std::vector<KR_Variable*>& vars) {
  std::vector<std::string> names;
  for (KR_Variable* v : vars) names.push_back(FullNameOf(*v));
  return names;
}

TEST_F(ActivityTest, NumberingWalksTheModel) {
  Plant m;
  std::vector<KR_VarParam*> params;
  std::vector<KR_Variable*> vars;
  ASSERT_TRUE(CollectParamsAndActiveVars(m.top, &m.controller, params, vars));
  EXPECT_EQ(Names(vars), (std::vector<std::string>{"B1.A", "B1.P.Y", "B1.X(1)", "B1.X(2)"}));
  for (size_t i = 0; i < vars.size(); ++i) EXPECT_EQ(vars[i]->ActiveVarNumber(&m.controller), static_cast<int>(i + 1));
  ASSERT_EQ(params.size(), 1u);
  EXPECT_EQ(params[0], &m.k);
  EXPECT_EQ(m.b.ActiveVarNumber(&m.controller), 0);
  EXPECT_EQ(m.y.KR_SPECValue(), KR_SpecFixed);
  int nParams = 0;
  int nVars = 0;
  m.top.GetParamsAndActiveVars(&m.controller, nullptr, nParams, nullptr, nVars);
  EXPECT_EQ(nVars, 4);
  EXPECT_EQ(nParams, 1);
}

TEST_F(ActivityTest, ArraysReportEmptyAndMissingElements) {
  RecordingController controller;
  ScriptedModel top;
  top.SetName("B1", false);
  class Strings : public KR_BASE_S {
   public:
    KR_Type* NewElement() override { return new KR_REALVARIABLE(true); }
  } s;
  s.AddProperty(&top, "S", "", KR_DirectionNone, false);
  top.SetUpdateController(&controller, true);
  static_cast<KR_Variable*>(s.Find(""))->VarPtr(&controller);
  PrintCapture capture;
  int nParams = 0;
  int nVars = 0;
  top.GetParamsAndActiveVars(&controller, nullptr, nParams, nullptr, nVars);
  EXPECT_TRUE(capture.Saw("Warning: An array element with an empty index value has been created:"));
  EXPECT_TRUE(capture.Saw("         B1.S"));
}

// A departing context loses its entries everywhere, derivatives and array
// elements included; the other context keeps its numbers.
TEST_F(ActivityTest, ADepartingContextLeavesNoEntries) {
  Plant m;
  RecordingController twin;
  KR_REALVARIABLE& x1 = *static_cast<KR_REALVARIABLE*>(m.x.Element(0));
  KR_Derivative& dx = x1.DERIVATIVE();
  for (KR_Variable* v : std::vector<KR_Variable*>{&m.a, &x1, &dx}) {
    v->Activity().HasMultipleContexts(&m.controller);
    v->Activity().VarPtr(&m.controller);
    v->Activity().VarPtr(&twin);
  }
  RemoveActivityOfContext(m.top, &twin);
  for (KR_Variable* v : std::vector<KR_Variable*>{&m.a, &x1, &dx}) {
    uint16_t at = 0;
    EXPECT_FALSE(v->Activity().Find(&twin, at)) << FullNameOf(*v);
    EXPECT_TRUE(v->Activity().Find(&m.controller, at)) << FullNameOf(*v);
  }
}

// While a walk runs, a set change only queues its arrays and holds their
// synchronisation to the end of the walk, so the two passes see one tree;
// every outermost walk has its own token.
TEST_F(ActivityTest, AWalkKeepsTheTreeStill) {
  RecordingController controller;
  ScriptedModel top;
  KR_INTEGERSET index;
  index.AddProperty(&top, "I", "", KR_DirectionNone, false);
  RealArray x;
  x.AddProperty(&top, "X", "", KR_DirectionNone, false);
  x.SetDim(index);
  top.SetUpdateController(&controller, true);
  uint64_t first = 0;
  {
    ActivityWalkScope walk;
    first = ActivityWalkToken();
    EXPECT_NE(first, 0u);
    {
      ActivityWalkScope nested;
      EXPECT_EQ(ActivityWalkToken(), first);
    }
    auto* members = new KR_IntSetValue();
    *members += 1;
    KR_Value value(members, false, 0u);
    value.SetWord(123u << 23);
    index.Assign(&value);
    EXPECT_EQ(x.ContainedObjects(), 0);
    ASSERT_NE(controller.Queue(), nullptr);
    uint32_t at = 0;
    EXPECT_TRUE(controller.Queue()->Find(&x, at));
  }
  // The held synchronisation runs when the walk is over.
  EXPECT_EQ(x.ContainedObjects(), 1);
  EXPECT_EQ(ActivityWalkToken(), 0u);
  ActivityWalkScope again;
  EXPECT_GT(ActivityWalkToken(), first);
}

}  // namespace
}  // namespace velt::test

namespace velt::test {
namespace {

// Arrays sized by a count pass: a fill pass over a tree that has more to
// give writes no further than the room it was told, and says so.
TEST_F(ActivityTest, AFillPassNeverWritesPastItsRoom) {
  Plant m;
  struct Case {
    int paramRoom, varRoom;
    int params, vars;
  };
  for (const Case c : {Case{1, 2, 1, 2}, Case{0, 4, 0, 4}, Case{1, 0, 1, 0}}) {
    SCOPED_TRACE(testing::Message() << "room " << c.paramRoom << "/" << c.varRoom);
    std::vector<KR_VarParam*> params(static_cast<size_t>(c.paramRoom) + 1, nullptr);
    std::vector<KR_Variable*> vars(static_cast<size_t>(c.varRoom) + 1, nullptr);
    SetActivityFillRoom(c.paramRoom, c.varRoom);
    int nParams = 0;
    int nVars = 0;
    m.top.GetParamsAndActiveVars(&m.controller, params.data(), nParams, vars.data(), nVars);
    EXPECT_EQ(params.back(), nullptr);  // the slot past the room stays untouched
    EXPECT_EQ(vars.back(), nullptr);
    EXPECT_EQ(nParams, c.params);
    EXPECT_EQ(nVars, c.vars);
    EXPECT_EQ(ActivityOverrun(), c.paramRoom < 1 || c.varRoom < 4);
    ResetActivityWalkForTests();
  }
}

}  // namespace
}  // namespace velt::test
