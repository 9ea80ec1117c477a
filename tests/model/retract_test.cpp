// Retraction, inactive assignments, reset, EO-to-SM reconciliation and EO
// teardown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/model/model_fixtures.h"

namespace velt::test {
namespace {

class RetractTest : public ModelTest {};

constexpr uint32_t kUser124 = 0xBE000000u;
// This is 124 << 23. The user word above is the same value with the top bit set as well.
constexpr uint32_t kServer124 = 0x3E000000u;
constexpr uint32_t kManipulate = 0x3E800000u;
constexpr uint32_t kEO = KR_AssignmentPrecedence::kEOBit;

// One real variable in a model that reports to a recording controller. The controller is declared
// first so that it is destroyed last, after the model and variable that may refer to it.
struct OneVariable {
  RecordingController controller;
  ScriptedModel root;
  KR_REALVARIABLE v;
  OneVariable() {
    root.SetName("B1", false);
    v.AddProperty(&root, "V", "", KR_DirectionNone, false);
    root.SetUpdateController(&controller, true);
  }
};

TEST_F(RetractTest, AssignmentsTheLastExecutionDidNotMakeAreRemoved) {
  OneVariable m;
  bool assign = true;
  // The flag is captured by reference, so the test can change what the next execution does without
  // installing a new function.
  m.root.assignments = [&](ScriptedModel&, int level) {
    if (assign) {
      KR_Value value = AtLevel(5.0, level);
      m.v.Assign(&value);
    }
    return 0;
  };
  m.root.UpdateLocalAssignments();
  EXPECT_EQ(m.v.fv(), 5.0);
  m.root.UpdateLocalAssignments();  // repeated: kept
  EXPECT_EQ(m.v.fv(), 5.0);
  assign = false;
  m.root.UpdateLocalAssignments();
  // The third execution made no assignment, so the record of 5.0 goes and the value falls back to
  // the default of 1.0, the one record left.
  EXPECT_EQ(m.v.fv(), 1.0);
  EXPECT_EQ(m.v.ValueRecords(), 1u);
}

TEST_F(RetractTest, ARemovedValueThatWasReadRunsTheAssignmentsAgain) {
  OneVariable m;
  KR_REALPARAMETER y;
  y.AddProperty(&m.root, "Y", "", KR_DirectionNone, false);
  bool first = true;
  m.root.assignments = [&](ScriptedModel&, int level) {
    if (first) {
      KR_Value value = AtLevel(5.0, level);
      m.v.Assign(&value);
    } else {
      // This read is what forces the extra execution. The second update first copies the old 5.0
      // into y; then the record behind it is removed because this branch does not assign v; the
      // repeat copies 1.0. Hence two executions, and y ends at 1.0 rather than at a stale 5.0.
      KR_Value copy = AtLevel(m.v.v(), level);
      y.Assign(&copy);
    }
    return 0;
  };
  m.root.UpdateLocalAssignments();
  first = false;
  const int before = m.root.executions;
  m.root.UpdateLocalAssignments();
  EXPECT_EQ(m.root.executions - before, 2);
  EXPECT_EQ(m.v.fv(), 1.0);
  EXPECT_EQ(y.fv(), 1.0);
}

TEST_F(RetractTest, RetractionsByPrecedenceKindAndSpecification) {
  // One retraction: the word the value was assigned with, the variable's specification, and the
  // three arguments of the request. As the rows show, a user request of kind 1 takes values of
  // free variables and kind 2 those of fixed ones, while in properties bit 1 selects the
  // specification and bit 2 the value.
  struct Case {
    const char* what;
    uint32_t stackWord;
    KR_SpecType spec;
    uint32_t request;
    int kinds;
    unsigned properties;
    bool changed;
    double value;
    bool hostTold;
  };
  const Case cases[] = {
      {"user value of a free variable", kUser124, KR_SpecFree, kUser124, 1, 0xFFFFFFFFu, true, 1.0, true},
      {"a server request leaves a user value", kUser124, KR_SpecFree, kServer124, 1, 0xFFFFFFFFu, false, 7.0, false},
      {"a fixed variable is not free", kUser124, KR_SpecFixed, kUser124, 1, 0xFFFFFFFFu, false, 7.0, false},
      {"fixed variables by kind 2", kUser124, KR_SpecFixed, kUser124, 2, 0xFFFFFFFFu, true, 1.0, true},
      {"a manipulated fixed variable by kind 1", kManipulate, KR_SpecFixed, kManipulate, 1, 2, true, 1.0, true},
      {"only the specification", kUser124, KR_SpecFree, kUser124, 1, 1, false, 7.0, false},
      {"parameters only by kind 4", kUser124, KR_SpecFree, kUser124, 4, 0xFFFFFFFFu, false, 7.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OneVariable m;
    KR_Value spec(c.spec, 0u);
    // The specification goes in at 123, one below the user and server words of the table.
    spec.SetWord(123u << 23);
    m.v.SPEC().Assign(&spec);
    KR_Value value = WithWord(7.0, c.stackWord);
    m.v.Assign(&value);
    EXPECT_EQ(m.root.RetractNonModelAssignment(&m.controller, c.request, c.kinds, c.properties), c.changed);
    EXPECT_EQ(m.v.fv(), c.value);
    // The list is tested for being empty first, because back() on an empty vector is undefined.
    // Where nothing changed, no such last call may be found.
    const bool told = !m.controller.calls.empty() && m.controller.calls.back() == "UpdateHostVariable B1.V 1";
    EXPECT_EQ(told, c.hostTold);
  }
}

TEST_F(RetractTest, ParametersRetractTheirValueAndBounds) {
  KR_REALPARAMETER p;
  KR_Value value = WithWord(3.0, kUser124);
  p.Assign(&value);
  KR_Value upper = WithWord(10.0, kUser124);
  p.UPPER().Assign(&upper);
  // The mask 2 | 8 is 10, which covers the value and the upper bound in one request. The parameter
  // has no model here and the controller is null, so the retraction works on the node alone.
  EXPECT_TRUE(p.RetractNonModelAssignment(nullptr, kUser124, 4, 2 | 8));
  EXPECT_EQ(p.fv(), 1.0);
  // With the user's 10.0 gone, the bound is back at its default.
  EXPECT_EQ(p.KR_UPPERValue(), 1e37);
}

TEST_F(RetractTest, ReconcileCopiesEquationOrientedValues) {
  struct Case {
    uint32_t smWord;
    bool changed;
    double value;
  };
  // A word of 0 means that no ordinary value is assigned beforehand. The equation-oriented 4.0
  // fills that gap and also replaces a server value, but a manipulated value keeps its 2.0 and the
  // controller hears nothing.
  const Case cases[] = {{0, true, 4.0}, {kServer124, true, 4.0}, {kManipulate, false, 2.0}};
  for (const Case& c : cases) {
    OneVariable m;
    if (c.smWord != 0) {
      KR_Value sm = WithWord(2.0, c.smWord);
      m.v.Assign(&sm);
    }
    // The EO bit keeps this record apart from the ordinary one assigned above, so both exist until
    // the reconciliation.
    KR_Value eo = WithWord(4.0, kServer124 | kEO);
    ASSERT_EQ(m.v.Assign(&eo), KR_AssignChanged);
    EXPECT_EQ(m.root.ReconcileEOToSM(&m.controller, 2), c.changed) << std::hex << c.smWord;
    EXPECT_EQ(m.v.fv(), c.value) << std::hex << c.smWord;
    EXPECT_EQ(!m.controller.calls.empty(), c.changed);
  }
}

TEST_F(RetractTest, DestroyingEOFallsBackToTheOrdinaryRecords) {
  OneVariable m;
  KR_Value eo = WithWord(4.0, kUser124 | kEO);
  m.v.Assign(&eo);
  KR_REALPARAMETER p;
  p.Assign(&eo);
  {
    EOAccessScope access(true);
    EXPECT_TRUE(m.v.IsUserAssignment());
    EXPECT_EQ(m.v.fv(), 4.0);
  }
  m.root.DestroyingEO();
  // EO access is switched on again after the teardown, so the 1.0 read below shows that the EO
  // record is gone and not merely hidden.
  EOAccessScope access(true);
  EXPECT_FALSE(m.v.IsUserAssignment());
  EXPECT_EQ(m.v.fv(), 1.0);
  EXPECT_NE(p.EORecord(), nullptr);  // parameters keep theirs
}

TEST_F(RetractTest, ResetUndoesTheFixOfAnExportedPort) {
  RecordingController controller;
  ScriptedModel top;
  TestPort port;
  port.AddProperty(&top, "P", "", KR_DirectionNone, false);
  KR_REALVARIABLE v;
  v.AddProperty(&port, "F", "", KR_DirectionNone, false);
  top.SetUpdateController(&controller, true);
  int nParams = 0;
  int nVars = 0;
  // With null arrays the call only counts, yet it also makes the port's variable active and leaves
  // it fixed. Those are the two effects Reset has to undo.
  top.GetParamsAndActiveVars(&controller, nullptr, nParams, nullptr, nVars);
  EXPECT_EQ(nVars, 1);
  EXPECT_EQ(v.CurrSpec(), KR_SpecFixed);
  top.Reset(&controller);
  EXPECT_EQ(v.CurrSpec(), KR_SpecFree);
  EXPECT_FALSE(v.IsActive(&controller));
}

// Reset keeps a derivative that expression terms may hold.  An active
// derivative keeps its number; an inactive one is reset with its state
// (its level-127 fix undone).
TEST_F(RetractTest, ResetKeepsTheDerivative) {
  {
    SCOPED_TRACE("active derivative");
    OneVariable m;
    // The address is kept to compare after Reset: a derivative deleted and made anew would leave
    // expression terms with a dangling pointer.
    KR_Derivative* d = &m.v.DERIVATIVE();
    d->Activity().SetActiveVarNumber(&m.controller, 3);
    m.v.Activity().SetActiveVarNumber(&m.controller, 2);
    m.v.Reset(&m.controller);
    EXPECT_EQ(&m.v.DERIVATIVE(), d);
    // The two numbers part ways: the variable's own 2 is cleared to 0, while the derivative keeps
    // its 3.
    EXPECT_EQ(d->ActiveVarNumber(&m.controller), 3);
    EXPECT_EQ(m.v.ActiveVarNumber(&m.controller), 0);
  }
  {
    SCOPED_TRACE("inactive derivative");
    OneVariable m;
    KR_Derivative* d = &m.v.DERIVATIVE();
    KR_Value fixed(KR_SpecFixed, 0u);
    fixed.SetWord(0x3F800000u);
    // No active number is set on this derivative, so it counts as inactive and Reset may return
    // its specification to free.
    d->SPEC().Assign(&fixed);
    m.v.Reset(&m.controller);
    EXPECT_EQ(&m.v.DERIVATIVE(), d);
    EXPECT_EQ(d->ActiveVarNumber(&m.controller), 0);
    EXPECT_EQ(d->KR_SPECValue(), KR_SpecFree);
  }
}

}  // namespace
}  // namespace velt::test
