// Numeric sparsity detection: the settings it takes and what it leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "framework/core/numericpatterncalc.h"
#include "framework/utils/rtoeqnlst.h"
#include "framework/utils/rtovarlst.h"

namespace {

// f_i = x_i^2 + x_{i+1} over the whole lists: a diagonal and the one above.
class Chain : public IORXResidual {
 public:
  Chain(rto_varlst_t* vars, rto_eqnlst_t* eqns) : vars_(vars), eqns_(eqns) {}
  void residual_group(int, orx_status_t& status) override { residual(status); }
  void residual(orx_status_t& status) override {
    status = 0;
    // The size and both arrays are fetched at each call, so the residual follows whatever values
    // the calculator has put in the lists.
    const int n = rtovarlst_inq_nvar(vars_);
    const double* x = rtovarlst_vec_value(vars_);
    double* f = rtoeqnlst_vec_residual(eqns_);
    // The last row has no right neighbour and depends on its own variable alone. For three
    // variables that leaves 3 + 2 = 5 nonzeros.
    for (int i = 0; i < n; ++i) f[i] = x[i] * x[i] + (i + 1 < n ? x[i + 1] : 0.0);
  }
  // Says that a single group cannot be evaluated alone, in line with residual_group, which ignores
  // its number and works out all rows.
  bool CanEvaluateGroups() override { return false; }
  void residual_full(orx_status_t& status) override { residual(status); }

 private:
  rto_varlst_t* vars_;
  rto_eqnlst_t* eqns_;
};

TEST(NumericPatternCalcTest, SettingsThatAreNotFiniteAndAboveZeroAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const struct {
    double pert, zerotol, moveAmount;
    bool move;
    int status;
    int nnz;
  } cases[] = {
      {1e-6, 1e-12, 0.01, true, 0, 5},  {1e-6, 1e-12, nan, false, 0, 5}, {1e-6, 1e-12, 0.0, false, 0, 5},
      {nan, 1e-12, 0.01, true, 1, 0},   {inf, 1e-12, 0.01, true, 1, 0},  {0.0, 1e-12, 0.01, true, 1, 0},
      {-1e-6, 1e-12, 0.01, true, 1, 0}, {1e-6, nan, 0.01, true, 1, 0},   {1e-6, inf, 0.01, true, 1, 0},
      {1e-6, 0.0, 0.01, true, 1, 0},    {1e-6, -1.0, 0.01, true, 1, 0},  {1e-6, 1e-12, nan, true, 1, 0},
      {1e-6, 1e-12, -inf, true, 1, 0},  {1e-6, 1e-12, 0.0, true, 1, 0},  {1e-6, 1e-12, -0.01, true, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pert << " " << c.zerotol << " " << c.moveAmount << " " << c.move);
    rto_varlst_t* vars = rtovarlst_create(3);
    rto_eqnlst_t* eqns = rtoeqnlst_create(3);
    // Starts at 0.5, 1.0 and 1.5. At zero the slope 2x of the squares would vanish and the
    // diagonal could be missed.
    for (int v = 1; v <= 3; ++v) rtovarlst_set_var_value(vars, v, 0.5 * v);
    Chain chain(vars, eqns);
    // No row expects -1, so a status that was not written shows up as a failure.
    int status = -1;
    NumericPatternCalc calc(vars, 1, 3, eqns, 1, 3, &chain, c.pert, c.zerotol, c.moveAmount, c.move, status);
    // Called after refused settings as well. It must then find nothing and leave the refusal's
    // status as it is.
    calc.CalculatePattern();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(calc.NumNonzeros(), c.nnz);
    // Compared exactly, so each value must be put back from a copy. Taking the perturbation off
    // again could leave a rounding error.
    for (int v = 1; v <= 3; ++v) EXPECT_EQ(rtovarlst_inq_var_value(vars, v), 0.5 * v);  // left as they were
    rtoeqnlst_destroy(eqns);
    rtovarlst_destroy(vars);
  }
}

}  // namespace
