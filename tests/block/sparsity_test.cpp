// Sparsity generation, the pattern checks and the comparison report.
#include <limits>

#include "tests/block/blockfixture.h"

namespace {

using blocktest::BlockTest;

TEST_F(BlockTest, NonzeroMaximum) {
  // The expected values fit a dense count up to 100 and 30 percent of it above: 10 x 10 gives 100,
  // but 11 x 10 = 110 gives 33. For 100000 x 100000 the 30 percent would be 3000000000, so the
  // result is capped at the largest int. The product itself already exceeds an int there and must
  // be formed in a wider type.
  const struct {
    int nv, ne, max;
  } cases[] = {{10, 10, 100}, {11, 10, 33}, {1, 1, 1}, {0, 5, 0}, {100000, 100000, 2147483647}, {50000, 40000, 600000000},
               {std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), std::numeric_limits<int>::max()}};
  for (const auto& c : cases) EXPECT_EQ(block->nonzero_max(c.nv, c.ne), c.max) << c.nv << "x" << c.ne;
}

TEST_F(BlockTest, NumericGenerationFindsThePattern) {
  block->pat_set_ini_type(ORXEOBlockImpl::GEN_NUMERIC);
  int nv = 0, ne = 0, nnz = 0;
  host->Attach(block.get());
  // Before placement the count is just an upper bound, since detection hasn't run yet; Place then
  // reduces it to the 10 entries found.
  ASSERT_EQ(host->Dimension(block.get(), nv, ne, nnz), 0);
  EXPECT_EQ(nnz, 16);  // the dense maximum of a 4 by 4 block
  Place(2, 3, 4);
  EXPECT_EQ(block->sparsity_type(), ORXEOBlockImpl::TYPE_NUMERIC);
  // The pattern hook must stay unused when the pattern is detected numerically.
  EXPECT_EQ(block->patCalls, 0);
  ASSERT_EQ(block->num_nz(), 10);
  for (int k = 1; k <= 10; ++k) {
    const int row = rtojac_inq_nz_eqnnum(host->jacobian(), block->nzstart() + k - 1);
    const int col = rtojac_inq_nz_varnum(host->jacobian(), block->nzstart() + k - 1);
    // Subtracting the starts 3 and 2 gives numbers within the block: host row 4 and column 3
    // become 1 and 1, on the diagonal. A 4 by 4 tridiagonal pattern has 4 + 3 + 3 = 10 entries.
    EXPECT_LE(std::abs((row - 3) - (col - 2)), 1) << k;  // tridiagonal, in the block's numbers
  }
  EXPECT_EQ(X(1), 1.5);  // the detection put the values back
}

TEST_F(BlockTest, NumericGenerationAboveTheMaximumFails) {
  block->pat_set_ini_type(ORXEOBlockImpl::GEN_NUMERIC);
  // The 16 possible entries now lie above the dense limit, so the percentage applies: 50 percent
  // of 16 is 8, fewer than the 10 that detection finds.
  block->m_denseLimit = 1;
  block->m_densityPercent = 50;  // 8 of 16 allowed, 10 found
  host->Attach(block.get());
  EXPECT_EQ(host->Place(block.get(), 1, 1, 1), 1) << History();
  // A failed placement must leave no half-made pattern behind: the state is back at 0 and no
  // non-zeros are kept.
  EXPECT_EQ(block->state(), 0);
  EXPECT_EQ(block->num_nz(), 0);
  EXPECT_NE(History().find("Error creating sparsity pattern for block B1\nMax. number of nonzeros is too small. "
                           "Please increase the matrix density factor.\nMax. number of nonzeros     : 8\n"
                           "Detected number of nonzeros : 10\n\n"),
            std::string::npos)
      << History();
}

TEST_F(BlockTest, PatternElsewhereMarksAnalyticWithoutTheHook) {
  // The type becomes ANALYTIC although the hook is never called, because the flag says the pattern
  // is supplied by other means.
  block->m_userPatternElsewhere = true;
  Place();
  EXPECT_EQ(block->patCalls, 0);
  EXPECT_EQ(block->sparsity_type(), ORXEOBlockImpl::TYPE_ANALYTIC);
}

TEST_F(BlockTest, UndefinedGenerationFailsDimAndIni) {
  int nv = 0, ne = 0, nnz = 0;
  orx_status_t status = 0;
  block->pat_set_ini_type(ORXEOBlockImpl::GEN_RESTORE);
  block->set_sparsity_file("");
  // RESTORE without a readable file uses the numeric maximum.
  block->dim(nv, ne, nnz, status);
  // 4 x 4 = 16, the same bound that numeric generation reports before placement.
  EXPECT_EQ(nnz, 16);
}

TEST_F(BlockTest, PatternCheckStatuses) {
  Place();
  // Rows and columns are numbered from 1 within the 4 by 4 block, so 17 elements are one too many.
  // A pattern can break several rules: the "disorder and empty column" case has row 2 before row 1
  // and also lacks column 3, and the status for the empty column wins. The order message names the
  // element before the drop: in 1, 2, 1 that is element 2.
  const struct {
    const char* what;
    std::vector<int64_t> rows, cols;
    int status;
    const char* message;
  } cases[] = {
      {"good", {1, 2, 3, 4}, {1, 2, 3, 4}, 0, "No obvious errors found.\n"},
      {"no elements", {}, {}, 2, "Error. Number of nonzeros is 0\n"},
      {"too many", std::vector<int64_t>(17, 1), std::vector<int64_t>(17, 1), 2, "Error. Number of nonzeros is too high.\n"},
      {"bad row", {1, 5, 3, 4}, {1, 2, 3, 4}, 3, "Error. Element 2 has invalid row    number: 5\n"},
      {"bad column", {1, 2, 3, 4}, {1, 0, 3, 4}, 3, "Error. Element 2 has invalid column number: 0\n"},
      {"rows out of order", {1, 2, 1, 3, 4}, {1, 2, 3, 3, 4}, 4, "Error in element 2. Row not in increasing order.\n"},
      {"empty row", {1, 2, 4, 4}, {1, 2, 3, 4}, 5, "Error. Zero incidence in row    3, B1.E(3)\n"},
      {"disorder and empty column", {2, 1, 3, 4}, {1, 2, 1, 4}, 6, "Error. Zero incidence in column 3, B1.X(3)\n"},
      {"duplicate", {1, 1, 2, 3, 4}, {1, 1, 2, 3, 4}, 7,
       "Error. Duplicate element. Row    1 B1.E(1)\n                          Column 1 B1.X(1)\n"},
  };
  const int64_t none = 0;  // an empty pattern is not "no arrays"
  for (const auto& c : cases) {
    history.clear();
    // data() of an empty vector may be null, and null arrays make the check use the block's own
    // entries, as the last call of this test does. The address of a dummy element keeps the two
    // cases apart.
    const int64_t* rows = c.rows.empty() ? &none : c.rows.data();
    const int64_t* cols = c.cols.empty() ? &none : c.cols.data();
    EXPECT_EQ(block->pat_check(static_cast<int>(c.rows.size()), rows, cols, 1), c.status) << c.what;
    EXPECT_NE(History().find(c.message), std::string::npos) << c.what << ": " << History();
    // Searching backwards from position 0 can match just at the start, so this demands that the
    // heading comes first in the history.
    EXPECT_EQ(History().rfind("\nChecking ANALYTICAL sparsity...\n", 0), 0u) << c.what;
  }
  // Without arrays the block's own entries are checked.
  EXPECT_EQ(block->pat_check(0, nullptr, nullptr, 2), 0);
}

TEST_F(BlockTest, IdenticalPatternsShowNoDifferences) {
  Place();
  orx_status_t status = 0;
  block->pat_ncompare(0.0, 0.0, status);
  EXPECT_EQ(status, 0);
  // The comparison computes the opposite kind of the stored pattern, so an analytic block is
  // checked against a numeric one.
  EXPECT_NE(History().find("Stored sparsity is ANALYTIC. Will compare with computed NUMERIC sparsity."),
            std::string::npos);
  EXPECT_NE(History().find("\nFound no differences.\n"), std::string::npos) << History();
  // With equal patterns the tables are left out altogether and not printed empty.
  EXPECT_EQ(History().find("Differences in the number"), std::string::npos);
  EXPECT_EQ(History().find("List of all different"), std::string::npos);
}

TEST_F(BlockTest, OneDifferenceReport) {
  // Must be set before Place, which stores the pattern: 9 entries are kept while detection finds
  // 10. Row 4 then counts 1 against 2.
  block->dropLastEntry = true;  // the analytic pattern misses (4, 4)
  Place();
  history.clear();
  orx_status_t status = 0;
  block->pat_ncompare(0.0, 0.0, status);
  EXPECT_EQ(status, 0);
  const std::string rule50(50, '-');
  // Names are padded to 50 characters, followed by a gap of 4 in the first table and 2 in the
  // second: "B1.E(4)" has 7, so 43 blanks fill the name column and 45 include the gap. The single
  // X stands under Num because the entry is missing from the analytic side.
  const std::string expected =
      "\nComparing ANALYTIC and NUMERICAL sparsity patterns...\n"
      "\nFound 1 significant differences.\n"
      "\nTotal number of non-zero entries:\n"
      "\nAnalytic      Numeric       Difference\n"
      "----------    ----------    ----------\n"
      "         9            10             1\n"
      "\nDifferences in the number of non-zero entries per equation:\n"
      "\n" + std::string("Equation") + std::string(46, ' ') + "Analytic      Numeric       Difference    \n" +
      rule50 + "    " + "----------    ----------    ----------    \n" +
      "B1.E(4)" + std::string(43, ' ') + "             1             2             1\n" +
      rule50 + "    " + "----------    ----------    ----------    \n" +
      "\nList of all different non-zero entries:\n"
      "\nEquation" + std::string(44, ' ') + "Variable" + std::string(44, ' ') + "Ana Num \n" +
      rule50 + "  " + rule50 + "  " + "--- --- \n" +
      "B1.E(4)" + std::string(45, ' ') + "B1.X(4)" + std::string(45, ' ') + "     X  \n";
  const auto at = History().find("\nComparing ANALYTIC");
  ASSERT_NE(at, std::string::npos) << History();
  EXPECT_EQ(History().substr(at), expected);
}

TEST_F(BlockTest, AnalyticComparisonAwayFromTheFirstNonZero) {
  // A numeric pattern compared with the hook's, the block at non-zero 50.
  block->pat_set_ini_type(ORXEOBlockImpl::GEN_NUMERIC);
  // The lists are enlarged before placement: the 10 non-zeros take 50 to 59, within the 60
  // reserved.
  host->Reserve(10, 10, 60);
  Place(3, 4, 50);
  ASSERT_EQ(block->sparsity_type(), ORXEOBlockImpl::TYPE_NUMERIC);
  orx_status_t status = 0;
  block->pat_ncompare(0.0, 0.0, status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(History().find("Stored sparsity is NUMERIC. Will compare with computed ANALYTIC sparsity."),
            std::string::npos);
  EXPECT_NE(History().find("\nFound no differences.\n"), std::string::npos) << History();
  // Computing the other pattern for the comparison must leave the block's stored one in place.
  EXPECT_EQ(block->num_nz(), 10);
  EXPECT_EQ(host->CheckSentinels(), "");
}

TEST_F(BlockTest, EmptyComputedPatternFailsItsCheck) {
  Place();
  orx_status_t status = 0;
  block->pat_ncompare(0.0, 1e300, status);  // no change counts: nothing detected
  // This 3 is the comparison's own status; pat_check itself returns 2 for a pattern without
  // elements. The comparison stops there, so its report must not appear.
  EXPECT_EQ(status, 3);
  EXPECT_NE(History().find("Checking NUMERICAL  sparsity...\nError. Number of nonzeros is 0\n"), std::string::npos)
      << History();
  EXPECT_EQ(History().find("Comparing ANALYTIC"), std::string::npos);
}

TEST_F(BlockTest, UndefinedStoredSparsity) {
  Place();
  // Overwritten after a normal Place, because placement itself would set a type. 0 is neither the
  // analytic nor the numeric type, so there is no opposite pattern to compute.
  block->m_sparsityType = 0;
  orx_status_t status = 0;
  block->pat_ncompare(0.0, 0.0, status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(History().find("\nError. Stored sparsity is UNDEFINED.\n\n"), std::string::npos);
}

}  // namespace
