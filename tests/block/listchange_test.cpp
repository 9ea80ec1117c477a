// Numeric detection, the numeric Jacobian and the comparison of analytic and
// numeric values evaluate residuals in place on the host's lists; a residual
// evaluation that grows the lists (as a structural edit does) moves them.
#include <cmath>
#include <cstdlib>

#include "tests/block/blockfixture.h"

namespace {

using blocktest::Identifier;

// Grows the host's lists from inside one residual evaluation.
class GrowingBlock : public velthost::TestBlock {
 public:
  using velthost::TestBlock::TestBlock;
  velthost::HostDriver* host = nullptr;
  int growAtCall = 0;  // 1-based residual call that grows the lists; 0 never

  void user_residual(orx_status_t& status) override {
    if (host != nullptr && residualCalls + 1 == growAtCall) Grow();
    velthost::TestBlock::user_residual(status);
  }

 private:
  // A block in the matrix keeps its slice when the host lays its sentinels
  // on the new room; one still being initialised does not, so its lists
  // grow as they are.
  void Grow() {
    const int nv = 8 * rtovarlst_inq_nvar(host->var_list()) + 64, ne = 8 * rtoeqnlst_inq_neqn(host->eqn_list()) + 64,
              nnz = 8 * rtojac_inq_nnz(host->jacobian()) + 64;
    if (state() != 0) {
      host->Reserve(nv, ne, nnz);
      return;
    }
    rtovarlst_resize(host->var_list(), nv);
    rtoeqnlst_resize(host->eqn_list(), ne);
    rtojac_set_nnz(host->jacobian(), nnz);
  }
};

class ListChangeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    host.reset();
    block->Destroy();
  }
  double X(int local) { return rtovarlst_inq_var_value(host->var_list(), block->vstart() + local - 1); }
  double F(int local) { return rtoeqnlst_inq_eqn_value(host->eqn_list(), block->estart() + local - 1); }
  double B(int k) { return rtojac_inq_nz_value(host->jacobian(), block->nzstart() + k - 1); }
  double Exact(int k) {
    const int i = rtojac_inq_nz_eqnnum(host->jacobian(), block->nzstart() + k - 1) - block->estart();
    const int j = rtojac_inq_nz_varnum(host->jacobian(), block->nzstart() + k - 1) - block->vstart();
    return block->Derivative(i, j, rtovarlst_vec_value(host->var_list()) + block->vstart() - 1);
  }
  void SetMethod(const char* method) {
    value_t v = Identifier(method);
    block->attr_assign_value("DERIV_METHOD", &v);
  }

  GrowingBlock* block = new GrowingBlock("B1", 6);
  std::unique_ptr<velthost::HostDriver> host = std::make_unique<velthost::HostDriver>();
  qarn::ScopedOutputCapture history{rtHisDev};
};

TEST_F(ListChangeTest, NumericDetectionFollowsListsThatMove) {
  for (int j = 0; j < 6; ++j) block->start[static_cast<std::size_t>(j)] = 0.4 + 0.1 * j;
  block->pat_set_ini_type(ORXEOBlockImpl::GEN_NUMERIC);
  block->host = host.get();
  block->growAtCall = 3;  // the second perturbed variable
  ASSERT_EQ(host->Place(block, 2, 3, 4), 0) << history.text();
  EXPECT_EQ(block->num_nz(), block->PatternCount());
  for (int k = 1; k <= block->num_nz(); ++k) {
    const int i = rtojac_inq_nz_eqnnum(host->jacobian(), block->nzstart() + k - 1) - block->estart();
    const int j = rtojac_inq_nz_varnum(host->jacobian(), block->nzstart() + k - 1) - block->vstart();
    EXPECT_LE(std::abs(i - j), 1) << k;  // tridiagonal
  }
  for (int j = 1; j <= 6; ++j) EXPECT_EQ(X(j), block->start[static_cast<std::size_t>(j - 1)]) << j;
}

TEST_F(ListChangeTest, NumericJacobianFollowsListsThatMove) {
  ASSERT_EQ(host->Place(block, 2, 3, 4), 0);
  SetMethod("NUMERIC");
  ASSERT_EQ(host->PreSolve(block), 0);
  ASSERT_EQ(host->Residuals(block), 0);
  std::vector<double> x0, f0;
  for (int j = 1; j <= 6; ++j) x0.push_back(X(j)), f0.push_back(F(j));
  block->host = host.get();
  block->growAtCall = block->residualCalls + 2;
  orx_status_t status = 0;
  block->jac(status);
  ASSERT_EQ(status, 0);
  for (int j = 1; j <= 6; ++j) {
    EXPECT_EQ(X(j), x0[static_cast<std::size_t>(j - 1)]);
    EXPECT_EQ(F(j), f0[static_cast<std::size_t>(j - 1)]);
  }
  for (int k = 1; k <= block->num_nz(); ++k) EXPECT_NEAR(B(k), Exact(k), 1e-5 * (1.0 + std::fabs(Exact(k)))) << k;
  EXPECT_EQ(host->CheckSentinels(), "");
  host->PostSolve(block);
}

TEST_F(ListChangeTest, ComparisonReadsTheNumericValuesWhereTheyNowAre) {
  ASSERT_EQ(host->Place(block, 2, 3, 4), 0);
  ASSERT_EQ(host->Residuals(block), 0);
  block->host = host.get();
  block->growAtCall = block->residualCalls + 2;  // during the numeric pass
  int n = -1;
  int* index = nullptr;
  double *analytic = nullptr, *numeric = nullptr;
  orx_status_t status = 0;
  block->jac_compare(1e-7, 1e-3, 1e-6, n, &index, &analytic, &numeric, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(n, 0);
  std::free(index);
  std::free(analytic);
  std::free(numeric);
  EXPECT_EQ(host->CheckSentinels(), "");
}

}  // namespace

namespace {

// A block that changes its size during a solve, without leaving the matrix.
TEST_F(ListChangeTest, GroupingOfTheSolveIsMadeAgainForChangedCounts) {
  ASSERT_EQ(host->Place(block, 2, 3, 4), 0);
  SetMethod("NUMERIC");
  ASSERT_EQ(host->PreSolve(block), 0);
  ASSERT_TRUE(block->has_grouping());
  block->set_num_nz(block->num_nz() - 1);  // the last entry is no longer the block's
  host->LaySentinels();
  ASSERT_EQ(host->Jacobian(block), 0);
  EXPECT_TRUE(block->has_grouping());  // still kept for the solve
  for (int k = 1; k <= block->num_nz(); ++k) EXPECT_NEAR(B(k), Exact(k), 1e-5 * (1.0 + std::fabs(Exact(k)))) << k;
  EXPECT_EQ(host->CheckSentinels(), "");
  host->PostSolve(block);
  EXPECT_FALSE(block->has_grouping());
}

}  // namespace
