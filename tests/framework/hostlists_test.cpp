// Host values, variable and equation lists and the Jacobian.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "framework/utils/rtoeqnlst.h"
#include "framework/utils/rtojac.h"
#include "framework/utils/rtovalue.h"
#include "framework/utils/rtovarlst.h"

namespace {

TEST(HostValue, CoercionFollowsKinds) {
  struct Case {
    const char* what;
    // A plain function pointer, which the lambdas can become because they capture nothing.
    void (*make)(value_t*);
    int to;
    bool ok;
  } cases[] = {
      {"string to identifier", [](value_t* v) { value_set_string(v, "A"); }, VALUE_IDENTIFIER, true},
      {"identifier to string", [](value_t* v) { value_set_identifier(v, "A"); }, VALUE_STRING, true},
      {"integer stays number", [](value_t* v) { value_set_int(v, 3); }, VALUE_NUMBER, true},
      {"logical to number", [](value_t* v) { value_set_logical(v, true); }, VALUE_NUMBER, false},
      {"number to logical", [](value_t* v) { value_set_real(v, 1.0); }, VALUE_LOGICAL, false},
      {"string to number", [](value_t* v) { value_set_string(v, "1"); }, VALUE_NUMBER, false},
      {"empty to identifier", [](value_t* v) { value_empty(v); }, VALUE_IDENTIFIER, false},
  };
  for (const auto& c : cases) {
    value_t v;
    // Works on a value made anew in each pass, so no kind is left over from the row before.
    c.make(&v);
    const int before = v.kind;
    EXPECT_EQ(value_coerce(&v, c.to), c.ok) << c.what;
    // A refused coercion must leave the kind as it was. Strings and identifiers turn into each
    // other, but text is not read as a number: "1" stays a string.
    EXPECT_EQ(v.kind, c.ok ? c.to : before) << c.what;
  }
}

TEST(HostValue, RealToIntTruncatesAndClamps) {
  value_t v;
  const struct {
    double r;
    // Rounding goes towards zero, so -2.9 gives -2 and not -3. Numbers too large for an int end at
    // its limits and NaN gives 0, cases in which a bare C++ conversion would be undefined.
    int i;
  } cases[] = {{2.9, 2}, {-2.9, -2}, {1e300, INT32_MAX}, {-1e300, INT32_MIN}, {NAN, 0}};
  for (const auto& c : cases) {
    value_set_real(&v, c.r);
    EXPECT_EQ(value_inq_int(&v), c.i) << c.r;
  }
}

TEST(HostLists, MovesKeepRecordsAndClearWhatTheyLeave) {
  rto_varlst_t* vars = rtovarlst_create(10);
  for (int v = 1; v <= 3; ++v) {
    rtovarlst_set_var_name(vars, v, ("V" + std::to_string(v)).c_str());
    rtovarlst_set_var_value(vars, v, v * 10.0);
  }
  // The arguments are the source, the target and the count: records 1 to 3 go to 3 to 5. Record 3
  // is both source and target, so it must be read before V1 lands on it, and it must not be
  // cleared afterwards as 1 and 2 are.
  ASSERT_TRUE(rtovarlst_move(vars, 1, 3, 3));  // overlapping move up by two
  EXPECT_STREQ(rtovarlst_inq_var_name(vars, 3), "V1");
  EXPECT_STREQ(rtovarlst_inq_var_name(vars, 5), "V3");
  EXPECT_EQ(rtovarlst_inq_var_value(vars, 4), 20.0);
  EXPECT_STREQ(rtovarlst_inq_var_name(vars, 1), "");
  EXPECT_EQ(rtovarlst_inq_var_value(vars, 2), 0.0);
  // Three records from 9 would end at 11 and the target at 12, but the list has 10. The refused
  // move and the name asked for at 11 make the two violations counted below.
  EXPECT_FALSE(rtovarlst_move(vars, 9, 10, 3));  // past the end is refused and counted
  EXPECT_EQ(rtovarlst_inq_var_name(vars, 11), nullptr);
  EXPECT_EQ(vars->violations, 2);
  rtovarlst_destroy(vars);
}

TEST(HostLists, SpecAttributeByVariableName) {
  rto_varlst_t* vars = rtovarlst_create(2);
  rtovarlst_set_var_name(vars, 1, "B.X");
  value_t v;
  // The text is a variable's name followed by an attribute. A variable whose status was not set
  // reads as FREE.
  ASSERT_TRUE(rtovarlst_lookup_value(vars, "B.X.SPEC", &v));
  EXPECT_STREQ(value_inq_text(&v), "FREE");
  value_set_identifier(&v, "FIXED");
  ASSERT_TRUE(rtovarlst_assign_value(vars, "B.X.SPEC", &v));
  EXPECT_TRUE(varIsFixed(rtovarlst_inq_var_status(vars, 1)));
  value_set_identifier(&v, "SOMETIMES");
  // A word that is no known status is refused, and so is a variable that is not in the list, as
  // the next check shows.
  EXPECT_FALSE(rtovarlst_assign_value(vars, "B.X.SPEC", &v));
  EXPECT_FALSE(rtovarlst_lookup_value(vars, "B.Y.SPEC", &v));
  rtovarlst_destroy(vars);
}

TEST(HostJacobian, RenumberShiftsOnlyTheBlocksOwnItems) {
  rt_jac_t* jac = rtojac_create(4);
  const int rows[] = {5, 5, 6, 6}, cols[] = {3, 9, 4, 3};  // column 9 belongs to another block
  for (int k = 1; k <= 4; ++k) {
    rtojac_set_nz_eqnnum(jac, k, rows[k - 1]);
    rtojac_set_nz_varnum(jac, k, cols[k - 1]);
  }
  // Takes four entries from entry 1. Columns 3 and 4 move up by 10 and rows 5 and 6 by 100, so
  // entry 1 becomes column 13 and entry 4 row 106, while column 9 lies outside the range and
  // stays.
  ASSERT_TRUE(rtojac_renumber(jac, 1, 4, 3, 2, 10, 5, 2, 100));
  EXPECT_EQ(rtojac_inq_nz_varnum(jac, 1), 13);
  EXPECT_EQ(rtojac_inq_nz_varnum(jac, 2), 9);
  EXPECT_EQ(rtojac_inq_nz_eqnnum(jac, 4), 106);
  // Four entries from entry 2 would end at 5, past the four there are.
  EXPECT_FALSE(rtojac_renumber(jac, 2, 4, 1, 1, 1, 1, 1, 1));
  rtojac_destroy(jac);
}

TEST(HostLists, EquationStatusAndNorm) {
  rto_eqnlst_t* eqns = rtoeqnlst_create(3);
  EXPECT_NE(u3rinc_c(rtoeqnlst_inq_eqn_status(eqns, 2)), 0);
  rtoeqnlst_exclude_eqn(eqns, 2);
  EXPECT_EQ(u3rinc_c(rtoeqnlst_inq_eqn_status(eqns, 2)), 0);
  rtoeqnlst_set_eqn_value(eqns, 1, 3.0);
  rtoeqnlst_set_eqn_value(eqns, 2, 4.0);
  // The square root of 9 + 16 is 5, so the excluded equation 2 still counts in the norm. Without
  // it the result would be 3.
  EXPECT_DOUBLE_EQ(rtoeqnlst_norm(eqns, 1, 3), 5.0);
  rtoeqnlst_destroy(eqns);
}

}  // namespace
