// Variables and parameters: defaults that reads never create, the
// specification of a variable and of its derivative, directions, texts.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <functional>

#include "model/krcontainer.h"
#include "model/krparameter.h"
#include "model/krvariable.h"
#include "tests/model/model_fixtures.h"

namespace velt::test {
namespace {

// Exercises single variables and parameters, mostly outside any model. Plain value reads such as
// KR_LOWERValue answer a default and leave the property list empty, whereas accessors such as
// LOWER, SPEC and DERIVATIVE create the object on first use and return the same one afterwards.
// Assignments go through a KR_Value whose word must be set before it is passed on. The effective
// specification depends on the stored one and on the controller's run mode, and it is worked out
// separately for the variable and its derivative.
class VariableTest : public ModelTest {};

TEST_F(VariableTest, ReadsAnswerDefaultsWithoutCreating) {
  KR_REALVARIABLE real;
  KR_SLACKVARIABLE slack;
  KR_SLACKEQUALITYVARIABLE slackEquality;
  KR_REALPARAMETER realParameter;
  KR_INTEGERPARAMETER integerParameter;
  struct Case {
    const char* what;
    KR_VarParam* node;
    // Reads are stored as callables returning double, so real, integer and direction values fit
    // one table; INT_MIN and INT_MAX convert exactly.
    std::function<double()> read;
    double expected;
  };
  const Case cases[] = {
      {"real LOWER", &real, [&] { return real.KR_LOWERValue(); }, -1e37},
      {"real UPPER", &real, [&] { return real.KR_UPPERValue(); }, 1e37},
      {"real SCALE", &real, [&] { return real.KR_SCALEValue(); }, 1.0},
      {"real VALUE", &real, [&] { return real.fv(); }, 1.0},
      {"real DIRECTION", &real, [&] { return real.KR_DIRECTIONValue(); }, 0.0},
      {"slack LOWER", &slack, [&] { return slack.KR_LOWERValue(); }, -DBL_MAX},
      {"slack UPPER", &slack, [&] { return slack.KR_UPPERValue(); }, DBL_MAX},
      {"slack equality UPPER", &slackEquality, [&] { return slackEquality.KR_UPPERValue(); }, DBL_MAX},
      {"parameter LOWER", &realParameter, [&] { return realParameter.KR_LOWERValue(); }, -1e37},
      {"integer LOWER", &integerParameter, [&] { return integerParameter.KR_LOWERValue(); }, INT_MIN},
      {"integer UPPER", &integerParameter, [&] { return integerParameter.KR_UPPERValue(); }, INT_MAX},
      {"integer VALUE", &integerParameter, [&] { return integerParameter.fv(); }, 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.read(), c.expected) << c.what;
    // Checked after each read, so a getter that created its property would be reported under its
    // own case name.
    EXPECT_EQ(c.node->Properties().Elements(), 0) << c.what;
  }
  // Unlike the reads above, the accessor adds a property to the list. A second call has to return
  // the same object, or the bound just assigned would be lost.
  KR_RealVarParamProp& lower = real.LOWER();
  EXPECT_EQ(real.Properties().Elements(), 1);
  EXPECT_TRUE(lower.IsQARNSupported());
  KR_Value bound = AtLevel(-5.0, 123);
  lower.Assign(&bound);
  EXPECT_EQ(real.KR_LOWERValue(), -5.0);
  EXPECT_EQ(&real.LOWER(), &lower);
}

TEST_F(VariableTest, CurrentSpecificationByRunMode) {
  struct Case {
    KR_SpecType spec;
    int runMode;
    KR_SpecType variable;
    KR_SpecType derivative;
  };
  // The last two columns are what the variable and its derivative should report. In mode 2, Steady
  // State, a free or initial variable is solved for and its derivative is fixed; in mode 0 a free
  // variable leaves both free. RateInitial moves the initial condition to the derivative and frees
  // the variable, with the same result in modes 0 and 2.
  const Case cases[] = {
      {KR_SpecFree, 2, KR_SpecFree, KR_SpecFixed},        {KR_SpecFree, 0, KR_SpecFree, KR_SpecFree},
      {KR_SpecInitial, 2, KR_SpecFree, KR_SpecFixed},     {KR_SpecInitial, 0, KR_SpecInitial, KR_SpecFree},
      {KR_SpecInitial, 1, KR_SpecInitial, KR_SpecFree},   {KR_SpecFixed, 0, KR_SpecFixed, KR_SpecFixed},
      {KR_SpecRateInitial, 0, KR_SpecFree, KR_SpecInitial}, {KR_SpecRateInitial, 2, KR_SpecFree, KR_SpecInitial},
  };
  for (const Case& c : cases) {
    RecordingController controller;
    // The mode is chosen before the tree is attached, and the variable finds it through its
    // parent's controller.
    controller.runMode = c.runMode;
    ScriptedModel root;
    KR_REALVARIABLE v;
    v.AddProperty(&root, "V", "", KR_DirectionNone, false);
    root.SetUpdateController(&controller, true);
    KR_Value spec(c.spec, 0u);
    spec.SetWord(123u << 23);
    v.SPEC().Assign(&spec);
    EXPECT_EQ(v.CurrSpec(), c.variable) << c.spec << " in " << c.runMode;
    EXPECT_EQ(v.DERIVATIVE().CurrSpec(), c.derivative) << c.spec << " in " << c.runMode;
  }
}

// An unattached node has no controller: it counts as Steady State.
TEST_F(VariableTest, SpecificationWithoutControllerIsSteadyState) {
  KR_REALVARIABLE v;
  KR_Value spec(KR_SpecInitial, 0u);
  spec.SetWord(123u << 23);
  v.SPEC().Assign(&spec);
  // The same pair as the KR_SpecInitial row for mode 2 in the table above. A parameter reports
  // fixed without having been given a specification.
  EXPECT_EQ(v.CurrSpec(), KR_SpecFree);
  EXPECT_EQ(v.DERIVATIVE().CurrSpec(), KR_SpecFixed);
  KR_REALPARAMETER p;
  EXPECT_EQ(p.CurrSpec(), KR_SpecFixed);
}

TEST_F(VariableTest, DerivativeIsMadeOnceAndMakesAState) {
  KR_REALVARIABLE v;
  v.SetName("V", false);
  EXPECT_FALSE(v.IsState());
  // The first call changes the variable: it was not a state a line earlier and is one from here
  // on, so code that only wants the number should read KR_DERIVATIVEValue.
  KR_Derivative& d = v.DERIVATIVE();
  EXPECT_EQ(&v.DERIVATIVE(), &d);
  EXPECT_TRUE(v.IsState());
  EXPECT_EQ(d.Parent(), &v);
  EXPECT_STREQ(d.Name(), "DERIVATIVE");
  EXPECT_EQ(d.fv(), 0.0);
  EXPECT_EQ(v.KR_DERIVATIVEValue(), 0.0);
  EXPECT_EQ(FullNameOf(d), "V.DERIVATIVE");
}

TEST_F(VariableTest, DirectionIsAUserAssignmentWhenGiven) {
  KR_REALVARIABLE v;
  // KR_DirectionNone must not create the property, so a variable without a direction carries no
  // empty entry.
  v.SetDirection(KR_DirectionNone);
  EXPECT_EQ(v.CreatedProperty("DIRECTION"), nullptr);
  v.SetDirection(KR_DirectionInlet);
  KR_VarParamProp* direction = v.CreatedProperty("DIRECTION");
  ASSERT_NE(direction, nullptr);
  EXPECT_EQ(direction->Integer(), 4);
  // The word has bit 31 set and 124 in the bits from 23 up, one above the 123 used for other
  // assignments in these tests.
  EXPECT_EQ(direction->GetCurrentValue()->Word(), 0xBE000000u);
  EXPECT_EQ(v.Direction(), KR_DirectionInlet);
}

TEST_F(VariableTest, StringParametersCompareIgnoringCase) {
  KR_STRINGPARAMETER p;
  KR_Value text("ABC", 0u);
  text.SetWord(123u << 23);
  p.Assign(&text);
  EXPECT_TRUE(p == "abc");
  EXPECT_TRUE("abc" == p);
  // The literal may stand on either side of the operator, and a null pointer compares unequal
  // instead of being read as text.
  EXPECT_FALSE("abd" == p);
  EXPECT_TRUE("abd" != p);
  EXPECT_FALSE(p == nullptr);
  KR_STRINGPARAMETER q;
  q.Assign(&text);
  EXPECT_TRUE(p == q);
}

TEST_F(VariableTest, LogicalDefaultsAndValidNames) {
  KR_LOGICALPARAMETER yes;
  KR_FalseLOGICALPARAMETER no;
  EXPECT_TRUE(yes.fv());
  EXPECT_FALSE(no.fv());
  // The valid names come from a default list of two, with False at index 0 to match the logical
  // value; reading them creates no property.
  EXPECT_EQ(yes.KR_VALIDValue().SetSize(), 2u);
  EXPECT_STREQ(yes.KR_VALIDValue().String(0), "False");
  EXPECT_EQ(yes.Properties().Elements(), 0);
}

// The variable owns its derivative and its specification: nothing leaks
// (checked by the leak sanitizer) and nothing dangles.
TEST_F(VariableTest, DestroyingAVariableReleasesWhatItMade) {
  // Allocated with new because Destroy also has to free the object: no delete follows. Asking for
  // the derivative's own SPEC makes the release go two levels deep.
  auto* v = new KR_REALVARIABLE(true);
  v->DERIVATIVE().SPEC();
  v->SPEC();
  v->LOWER();
  v->UNITS();
  v->Destroy();
}

}  // namespace
}  // namespace velt::test
