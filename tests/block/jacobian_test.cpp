// Jacobian evaluation: method choice, numeric with column grouping, the
// Schubert update and the comparison of analytic and numeric values.
#include <cmath>
#include <cstdlib>

#include "tests/block/blockfixture.h"

namespace {

using blocktest::BlockTest;
using blocktest::Identifier;
using blocktest::Int;

class JacobianTest : public BlockTest {
 protected:
  void SetMethod(const char* method) {
    value_t v = Identifier(method);
    block->attr_assign_value("DERIV_METHOD", &v);
  }
  // Analytic value of local non-zero k at the host's current values.
  double Exact(int k) {
    const int i = rtojac_inq_nz_eqnnum(host->jacobian(), block->nzstart() + k - 1) - block->estart();
    const int j = rtojac_inq_nz_varnum(host->jacobian(), block->nzstart() + k - 1) - block->vstart();
    return block->Derivative(i, j, rtovarlst_vec_value(host->var_list()) + block->vstart() - 1);
  }
};

TEST_F(JacobianTest, MethodChoice) {
  const struct {
    const char* method;
    int sparsityType;
    bool solving;
    int analyticCalls;     // user_jac calls for two Jacobians
    bool iterates;         // last iterates kept
  } cases[] = {
      {"ANALYTIC", 1, false, 2, false},
      {"NUMERIC", 1, false, 0, false},
      {"ANALYTIC", 2, false, 0, false},          // a numeric pattern is evaluated numerically
      {"UPDATE_ANALYTIC", 1, false, 2, true},    // not solving: falls back every time
      {"UPDATE_ANALYTIC", 1, true, 1, true},     // first falls back, second updates
      {"UPDATE_NUMERIC", 1, true, 0, true},
  };
  for (const auto& c : cases) {
    block = blocktest::MakeBlock("B1", 4);
    host = std::make_unique<velthost::HostDriver>();
    Place();
    SetMethod(c.method);
    block->m_sparsityType = c.sparsityType;
    if (c.solving) host->PreSolve(block.get());
    for (int call = 0; call < 2; ++call) {
      const orx_status_t st = host->Jacobian(block.get());
      EXPECT_LE(st, 0) << c.method;
      rtovarlst_set_var_value(host->var_list(), 1, 1.4 - 0.1 * call);  // an iteration step
    }
    EXPECT_EQ(block->jacCalls, c.analyticCalls) << c.method << " type " << c.sparsityType;
    EXPECT_EQ(block->has_last_iterates(), c.iterates) << c.method;
    if (c.solving) {
      host->PostSolve(block.get());
      EXPECT_FALSE(block->has_last_iterates());  // they live for one solve
    }
    EXPECT_EQ(host->CheckSentinels(), "");
  }
}

// A block whose method field a test may set to any number.
class AnyMethodBlock : public velthost::TestBlock {
 public:
  using velthost::TestBlock::TestBlock;
  using ORXEOBlockImpl::m_derivMethod;
};

TEST_F(JacobianTest, UnknownMethodIsStatusOne) {
  Place();
  value_t bad = Int(9);
  block->attr_assign_value("DERIV_METHOD", &bad);  // a mismatch, the method stays
  EXPECT_EQ(block->deriv_method(), 1);
  block->jac_set_deriv_type(0);
  EXPECT_EQ(block->deriv_method(), 1);

  host = std::make_unique<velthost::HostDriver>();  // the host forgets the block before it goes
  auto* any = new AnyMethodBlock("B2", 4);
  block = blocktest::BlockPtr(any);
  Place();
  for (const int method : {0, 5}) {
    any->m_derivMethod = method;
    history.clear();
    orx_status_t status = 0;
    block->jac(status);
    EXPECT_EQ(status, 1) << method;
    block->jac_group(0, status);
    EXPECT_EQ(status, 1) << method;
    EXPECT_EQ(History(),
              "!! ORXEOBlockImpl::jac: Internal error (Unknown method).\n"
              "!! ORXEOBlockImpl::jac_group: Internal error (Unknown method).\n");
    EXPECT_EQ(block->jacCalls, 0);
  }
}

TEST_F(JacobianTest, NumericAgreesWithAnalyticAndRestoresValues) {
  block = blocktest::MakeBlock("B1", 12);
  for (int j = 0; j < 12; ++j) block->start[static_cast<std::size_t>(j)] = 0.3 + 0.2 * j;
  Place(3, 2, 5);
  SetMethod("NUMERIC");
  ASSERT_EQ(host->PreSolve(block.get()), 0);
  ASSERT_TRUE(block->has_grouping());
  ASSERT_EQ(host->Residuals(block.get()), 0);
  std::vector<double> x0, f0;
  for (int j = 1; j <= 12; ++j) x0.push_back(X(j)), f0.push_back(F(j));
  const int before = block->residualCalls;
  orx_status_t status = 0;
  block->jac(status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(block->residualCalls - before, 3);  // a tridiagonal pattern needs three groups
  for (int j = 1; j <= 12; ++j) {
    EXPECT_EQ(X(j), x0[static_cast<std::size_t>(j - 1)]);
    EXPECT_EQ(F(j), f0[static_cast<std::size_t>(j - 1)]);
  }
  for (int k = 1; k <= block->num_nz(); ++k) EXPECT_NEAR(B(k), Exact(k), 1e-5 * (1.0 + std::fabs(Exact(k)))) << k;
  host->PostSolve(block.get());
  EXPECT_FALSE(block->has_grouping());
  EXPECT_EQ(host->CheckSentinels(), "");
}

TEST_F(JacobianTest, GroupingOfASolveServesAfterAMove) {
  Place(2, 2, 2);
  SetMethod("NUMERIC");
  ASSERT_EQ(host->PreSolve(block.get()), 0);
  ASSERT_TRUE(block->has_grouping());
  host->Move(block.get(), 3, 1, 4);
  ASSERT_EQ(block->vstart(), 5);
  ASSERT_EQ(host->Jacobian(block.get()), 0);
  for (int k = 1; k <= block->num_nz(); ++k) EXPECT_NEAR(B(k), Exact(k), 1e-5 * (1.0 + std::fabs(Exact(k)))) << k;
  EXPECT_EQ(host->CheckSentinels(), "");
  host->PostSolve(block.get());
}

TEST_F(JacobianTest, FailedResidualMidNumericRestoresValues) {
  Place();
  SetMethod("NUMERIC");
  ASSERT_EQ(host->Residuals(block.get()), 0);
  const double x1 = X(1), x2 = X(2);
  block->failResidualAtCall = block->residualCalls + 2;  // the second perturbed group fails
  orx_status_t status = 0;
  block->jac(status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(X(1), x1);
  EXPECT_EQ(X(2), x2);
  EXPECT_FALSE(block->has_grouping());
}

TEST_F(JacobianTest, ColumnOfAnotherBlockStopsTheGrouping) {
  block->extraColumn = 1;  // the block stands at variable 3: variable 1 is another block's
  host->Reserve(3, 3, 3);
  Place(3, 1, 1);
  SetMethod("NUMERIC");
  history.clear();
  const orx_status_t status = host->Jacobian(block.get());
  EXPECT_EQ(status, 1);
  EXPECT_EQ(History(),
            "The jacobian for B1 cannot be calculated numerically due to references \nto variables in other blocks\n");
}

// A host whose configuration offers the block's references to variables of
// other blocks.
class ExternalRefs : public RTOExternalReferences {
 public:
  rt_jac_t* external_jacobian() override { return jac; }
  rto_varlst_t* external_var_list() override { return vars; }
  rt_jac_t* jac = nullptr;
  rto_varlst_t* vars = nullptr;
};
class HostWithRefs : public velthost::HostDriver {
 public:
  RTOContainer* inner_container(int index) override { return index == 0 ? &refs : nullptr; }
  ExternalRefs refs;
};

TEST_F(JacobianTest, ColumnAfterTheBlockIsPerturbedAtTheGroupingsOffset) {
  // The block holds variables 1..4 and refers to variable 6: the grouping's
  // six columns start at the block's own offset.
  auto* refsHost = new HostWithRefs();
  host.reset(refsHost);
  block->extraColumn = 6;
  host->Reserve(6, 4, 20);
  Place();
  rto_varlst_t* six = rtovarlst_create(6);
  refsHost->refs.jac = host->jacobian();
  refsHost->refs.vars = six;
  SetMethod("NUMERIC");
  const double x6 = rtovarlst_inq_var_value(host->var_list(), 6);
  ASSERT_EQ(host->Jacobian(block.get()), 0) << History();
  EXPECT_EQ(rtovarlst_inq_var_value(host->var_list(), 6), x6);
  for (int k = 1; k <= block->num_nz(); ++k) {
    if (rtojac_inq_nz_varnum(host->jacobian(), k) == 6)
      EXPECT_EQ(B(k), 0.0);  // the residuals do not depend on it
    else
      EXPECT_NEAR(B(k), Exact(k), 1e-5 * (1.0 + std::fabs(Exact(k)))) << k;
  }
  EXPECT_EQ(host->CheckSentinels(), "");
  rtovarlst_destroy(six);
}

TEST_F(JacobianTest, SchubertUpdateSatisfiesTheSecantCondition) {
  Place();
  SetMethod("UPDATE_ANALYTIC");
  host->PreSolve(block.get());
  ASSERT_EQ(host->Jacobian(block.get()), 0);  // falls back, keeps the iterate
  std::vector<double> x0, f0, b0;
  for (int j = 1; j <= 4; ++j) x0.push_back(X(j)), f0.push_back(F(j));
  for (int k = 1; k <= block->num_nz(); ++k) b0.push_back(B(k));
  const double step[] = {0.01, -0.02, 0.015, 0.005};
  for (int j = 1; j <= 4; ++j) rtovarlst_set_var_value(host->var_list(), j, x0[static_cast<std::size_t>(j - 1)] + step[j - 1]);
  const int analyticBefore = block->jacCalls;
  ASSERT_EQ(host->Jacobian(block.get()), 0);
  EXPECT_EQ(block->jacCalls, analyticBefore);  // updated, not evaluated
  // B s = y row by row, and entries move only along s (the Schubert formula).
  for (int i = 1; i <= 4; ++i) {
    double bs = 0.0;
    for (int k = 1; k <= block->num_nz(); ++k) {
      if (rtojac_inq_nz_eqnnum(host->jacobian(), k) != i) continue;
      const int j = rtojac_inq_nz_varnum(host->jacobian(), k);
      bs += B(k) * step[j - 1];
    }
    EXPECT_NEAR(bs, F(i) - f0[static_cast<std::size_t>(i - 1)], 1e-12) << "row " << i;
  }
  host->PostSolve(block.get());
}

TEST_F(JacobianTest, SchubertSkipsRowsThatFailItsTests) {
  block->start.assign(4, 1.0);  // the solution: residuals are exactly zero
  Place();
  value_t level = Int(8);
  block->attr_assign_value("DIAG_LEVEL", &level);
  SetMethod("UPDATE_ANALYTIC");
  host->PreSolve(block.get());
  ASSERT_EQ(host->Jacobian(block.get()), 0);
  std::vector<double> b0;
  for (int k = 1; k <= block->num_nz(); ++k) b0.push_back(B(k));
  // Only variable 1 moves, by less than (|x| + 1) PERT: rows 1 and 2 are
  // SMALL, rows 3 and 4 saw no step at all (NORM).
  rtovarlst_set_var_value(host->var_list(), 1, X(1) + 1e-6);
  history.clear();
  const orx_status_t status = host->Jacobian(block.get());
  EXPECT_EQ(status, -4);
  for (int k = 1; k <= block->num_nz(); ++k) EXPECT_EQ(B(k), b0[static_cast<std::size_t>(k - 1)]);
  EXPECT_NE(History().find("Skipped update for all rows in block B1\n"), std::string::npos);
  EXPECT_NE(History().find("Skipped update for 4 rows in block B1\n"), std::string::npos);
  EXPECT_NE(History().find("         1  because SMALL test fails.\n         2  because SMALL test fails.\n"
                           "         3  because NORM  test fails.\n"),
            std::string::npos)
      << History();
  host->PostSolve(block.get());
}

TEST_F(JacobianTest, SchubertWithoutIteratesOrCounts) {
  Place();
  orx_status_t status = 0;
  block->jac_schubert_update(status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(History(), "\nError in Schubert update.Could not find last iterate for block B1\n");
}

TEST_F(JacobianTest, GroupWarningOnlyForNonZeroGroups) {
  Place();
  SetMethod("NUMERIC");
  host->Residuals(block.get());
  orx_status_t status = 0;
  block->jac_group(0, status);
  EXPECT_EQ(History(), "");
  block->jac_group(2, status);
  EXPECT_EQ(History(),
            "!! ORXEOBlockImpl::jac_group: Warning: non-analytic jacobian evaluation requested for equation group 2 in "
            "block B1\nperformance will be less than optimal\n");
}

TEST_F(JacobianTest, CompareFindsSignChangesAndRefusesWithoutAnalytic) {
  Place();
  host->Residuals(block.get());
  int n = -1;
  int* index = nullptr;
  double *analytic = nullptr, *numeric = nullptr;
  orx_status_t status = 0;
  block->jac_compare(0.0, 1e-4, 1e-6, n, &index, &analytic, &numeric, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(index, nullptr);
  EXPECT_EQ(block->deriv_method(), 1);
  EXPECT_EQ(block->pert(), 1e-6);
  // Just below pi/2 the cosine term changes sign within the perturbation.
  rtovarlst_set_var_value(host->var_list(), 2, M_PI / 2 - 1e-9);
  host->Residuals(block.get());
  block->jac_compare(1e-6, 1e3, 1e3, n, &index, &analytic, &numeric, status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(index[0], 2);  // row 1, column 2
  EXPECT_LT(analytic[0] * numeric[0], 0.0);
  std::free(index);
  std::free(analytic);
  std::free(numeric);
  block->m_analyticDerivs = false;
  block->jac_compare(0.0, 1e-4, 1e-6, n, &index, &analytic, &numeric, status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(n, 0);
}

}  // namespace
