// Residuals read from the variables (no x given): the compiled set gathers
// each distinct variable once, straight from its current value record, and
// must follow every change of which record is current (a record filed
// above, an equation-oriented record served or destroyed, the variable
// gone) as well as values written in place.  Run under AddressSanitizer, a
// record read after it was freed is a failure of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "equations/expressiontape.h"
#include "foundation/krvalue.h"
#include "tests/equations/typestestsupport.h"

namespace {

using typestest::EquationArray;
using typestest::Pattern;
using typestest::Send;
using typestest::SmallModel;

constexpr uint32_t kLevel124 = 0x3E000000u;
constexpr uint32_t kEO = KR_AssignmentPrecedence::kEOBit;

// A model whose one row is X * Y + X - K: X read twice.
class HostPathTest : public typestest::Fixture {
 protected:
  void SetUp() override {
    typestest::Fixture::SetUp();
    typestest::SetValue(model.x, 2.0);
    typestest::SetValue(model.y, 3.0);
    typestest::SetValue(model.k, 1.0);
    typestest::RegisterEquations(model, array, 0, 1);
    Pattern p(4);
    Send(model, model, p, "Sub Add Mul X Y X K", 0);
  }
  // The row from the variables, and from x holding the same values.
  double FromVariables() {
    double r = -99.0;
    ok = model.Evaluate(&r, nullptr, 1, 0);
    return r;
  }
  double Expected() const { return model.x.Real() * model.y.Real() + model.x.Real() - model.k.Real(); }

  velt::test::RecordingController controller;
  EquationArray array{1};
  SmallModel model;
  bool ok = false;
};

TEST_F(HostPathTest, FollowsValuesWrittenInPlaceAndRecordsFiledAbove) {
  EXPECT_EQ(FromVariables(), 7.0);
  EXPECT_TRUE(ok);
  const uint64_t before = KR_VarParamProp::RecordGeneration();
  model.x.SetCurrentValue(4.0);  // the host's write: the record stays
  typestest::SetValue(model.y, 5.0);  // same precedence: written in place
  EXPECT_EQ(KR_VarParamProp::RecordGeneration(), before);
  EXPECT_EQ(FromVariables(), 23.0);
  // A record of higher precedence becomes the current one.
  KR_Value above(10.0, 0xBF000000u);
  model.x.Assign(&above);
  EXPECT_NE(KR_VarParamProp::RecordGeneration(), before);
  EXPECT_EQ(model.x.Real(), 10.0);
  EXPECT_EQ(FromVariables(), Expected());
  // All records of X freed and one adopted anew.
  model.x.ClearValues();
  typestest::SetValue(model.x, 3.0);
  EXPECT_EQ(FromVariables(), 17.0);
}

TEST_F(HostPathTest, FollowsTheEquationOrientedRecordWhileItIsServed) {
  EXPECT_EQ(FromVariables(), 7.0);
  KR_Value eo(6.0, kLevel124 | kEO);
  model.x.Assign(&eo);
  ASSERT_NE(model.x.EORecord(), nullptr);
  EXPECT_EQ(FromVariables(), 7.0);  // not served: the ordinary record
  {
    velt::EOAccessScope access(true);
    EXPECT_EQ(FromVariables(), 6.0 * 3.0 + 6.0 - 1.0);
    KR_Value again(8.0, kLevel124 | kEO);
    model.x.Assign(&again);
    EXPECT_EQ(FromVariables(), 8.0 * 3.0 + 8.0 - 1.0);
    model.x.DestroyingEO();  // the EO record is freed: back to the ordinary one
    EXPECT_EQ(FromVariables(), 7.0);
  }
  EXPECT_EQ(FromVariables(), 7.0);
}

// The set's own host path against the same rows given x, one source per
// distinct variable.
TEST_F(HostPathTest, GathersEachDistinctVariableOnce) {
  EXPECT_EQ(FromVariables(), 7.0);
  ExpressionTapeSet set(model.RowTrees());
  ASSERT_TRUE(set.RowCompiled(0));
  EXPECT_EQ(set.HostSourceCount(), 3u);  // X, Y, K
  double fromHost = 0.0;
  set.EvaluateReal(nullptr, &fromHost, false);
  EXPECT_EQ(fromHost, 7.0);
  model.y.SetCurrentValue(-1.0);
  set.EvaluateReal(nullptr, &fromHost, false);
  EXPECT_EQ(fromHost, -1.0);
}

}  // namespace
