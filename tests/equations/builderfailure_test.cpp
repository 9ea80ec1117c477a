// A builder protocol error in any type of a model fails every answer that
// relies on the model's trees: the counts, the Jacobian map, the walks, and
// the residuals, Jacobian, linearity, groups and activity over the trees.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "block/modellibrary.h"
#include "equations/krmodelsystem.h"
#include "equations/krmodeltype.h"
#include "model/krvariable.h"
#include "tests/equations/expressiontestsupport.h"

namespace {

using exprtest::CapturedMessages;

// One equation X - Y, sent as a model library sends it from its pattern
// pass; with `broken` it sends Y for an equation it has not started.
class OneRowModel : public KR_ModelTypeEx2 {
 public:
  OneRowModel() {
    x.AddProperty(this, "X", "", KR_DirectionNone, false);
    y.AddProperty(this, "Y", "", KR_DirectionNone, false);
    KR_Value three(3.0, 0u);
    x.Assign(&three);
  }
  int SetUpEquations() override {
    velt::eqsys::SetUpEquations(*this);
    SetLocalEqnCount(1);
    SetNonZeroCount(2);
    return 0;
  }
  int JacPattern(int64_t*& rows, int64_t*& columns, KR_EquationType** equations) override {
    const int walked = velt::eqsys::JacPattern(*this, rows, columns, equations);
    if (walked < 0) return walked;
    int index = 0;
    AddEquation("E", index, 0);
    ResetExpressions();
    if (broken) {
      AddTerm(y, rows, columns, 0);  // an operand before the equation's operator
      return 0;
    }
    AddOp(opSub, 0);
    AddTerm(x, rows, columns, 0);
    AddTerm(y, rows, columns, 0);
    return 0;
  }
  KR_REALVARIABLE x{true};
  KR_REALVARIABLE y{true};
  bool broken = false;
};

struct Outcome {
  int count = 0;
  int map = 0;
  int residualWalk = 0;
  int jacobianWalk = 0;
  bool evaluate = false;
  bool evaluate2 = false;
  int jacEx = 0;
  int jacEx2 = 0;
  bool linearity = false;
  bool groupVars = false;
  bool activity = false;
};

// Sets up, counts, maps and evaluates the model top (which holds child) as
// a host does; the second count is the recount of a later update pass.
Outcome HostPass(OneRowModel& top, OneRowModel& child) {
  Outcome o;
  for (KR_ModelType* m : {static_cast<KR_ModelType*>(&child), static_cast<KR_ModelType*>(&top)}) m->SetUpEquations();
  int equations = 0;
  int nonZeros = 0;
  velt::eqsys::CountEqnsAndNZs(top, equations, nonZeros);
  std::vector<KR_EquationType*> list(static_cast<size_t>(equations), nullptr);
  o.map = velt::eqsys::JacMap(top, list.data(), nonZeros);
  const int positions = velt::eqsys::JacMapCompact(top, nonZeros);
  equations = 0;
  nonZeros = 0;
  o.count = velt::eqsys::CountEqnsAndNZs(top, equations, nonZeros);
  KR_Type& type = top;
  std::vector<double> r(static_cast<size_t>(equations), 0.0);
  std::vector<double> raw(static_cast<size_t>(nonZeros), 0.0);
  o.residualWalk = type.Residuals(r.data(), equations, 0);
  o.jacobianWalk = type.Jacobian(raw.data(), nonZeros, 0);
  o.evaluate = top.Evaluate(r.data(), raw.data(), 3, 0);
  std::vector<double> x(static_cast<size_t>(nonZeros), 1.0);
  o.evaluate2 = top.Evaluate2(x.data(), r.data(), raw.data(), 3, 0);
  std::vector<double> out(static_cast<size_t>(positions > 0 ? positions : 1), 0.0);
  o.jacEx = top.JacEx(out.data(), positions, nonZeros, 0);
  o.jacEx2 = top.JacEx2(x.data(), out.data(), positions, nonZeros, 0);
  std::vector<int> eqnLinear(static_cast<size_t>(equations), 0);
  std::vector<int> nzLinear(out.size(), 0);
  o.linearity = top.Linearity(eqnLinear.data(), equations, nzLinear.data(), positions);
  o.groupVars = top.GroupVars(equations) != nullptr;
  KR_Variable* vars[1] = {&top.x};
  uint8_t pattern[1] = {0};
  o.activity = top.ActivityPattern(equations, false, false, 1, vars, pattern);
  for (KR_EquationType* e : list)
    if (e != nullptr) e->Release();
  return o;
}

TEST(BuilderFailure, ReachesEveryAnswerFromAnyTypeOfTheModel) {
  enum Broken { kNone, kTop, kChild };
  for (const Broken broken : {kNone, kTop, kChild}) {
    SCOPED_TRACE(broken);
    velt::eqsys::ResetProcessStateForTests();
    OneRowModel* top = velt::modellib::NewModel<OneRowModel>();
    auto* child = new OneRowModel();
    child->AddProperty(top, "UNIT", nullptr, KR_DirectionNone, true);
    top->broken = broken == kTop;
    child->broken = broken == kChild;
    CapturedMessages messages;
    const Outcome o = HostPass(*top, *child);
    if (broken == kNone) {
      EXPECT_TRUE(messages.lines.empty()) << messages.lines.front();
      EXPECT_EQ(o.count, 0);
      EXPECT_EQ(o.map, 0);
      EXPECT_EQ(o.residualWalk, 0);
      EXPECT_EQ(o.jacobianWalk, 0);
      EXPECT_TRUE(o.evaluate);
      EXPECT_TRUE(o.evaluate2);
      EXPECT_EQ(o.jacEx, 0);
      EXPECT_EQ(o.jacEx2, 0);
      EXPECT_TRUE(o.linearity);
      EXPECT_TRUE(o.groupVars);
      EXPECT_TRUE(o.activity);
    } else {
      // The protocol error is printed once, by the builder.
      ASSERT_EQ(messages.lines.size(), 1u);
      EXPECT_NE(messages.lines[0].find("Equation builder"), std::string::npos) << messages.lines[0];
      EXPECT_LT(o.count, 0);
      EXPECT_LT(o.map, 0);
      EXPECT_LT(o.residualWalk, 0);
      EXPECT_LT(o.jacobianWalk, 0);
      EXPECT_FALSE(o.evaluate);
      EXPECT_FALSE(o.evaluate2);
      EXPECT_EQ(o.jacEx, -1);
      EXPECT_EQ(o.jacEx2, -1);
      EXPECT_FALSE(o.linearity);
      EXPECT_FALSE(o.groupVars);
      EXPECT_FALSE(o.activity);
      // A later pass that builds soundly is used again.
      top->broken = false;
      child->broken = false;
      top->ResetExpressions();
      CapturedMessages again;
      const Outcome sound = HostPass(*top, *child);
      EXPECT_TRUE(again.lines.empty()) << again.lines.front();
      EXPECT_EQ(sound.map, 0);
      EXPECT_EQ(sound.count, 0);
      EXPECT_TRUE(sound.evaluate);
      EXPECT_EQ(sound.jacEx, 0);
    }
    child->Destroy();
    top->Release();
  }
}

}  // namespace
