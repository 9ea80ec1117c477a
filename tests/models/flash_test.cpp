// The flash drum model library solved by the demo's Newton solver through
// its expression trees, checked against the Rachford-Rice calculation of
// tests/models/flashreference.h.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "host/demo/modelsolve.h"
#include "tests/models/flashreference.h"
#include "tests/equations/expressiontestsupport.h"

namespace {

using velthost::demo::SolveModelLibrary;
using velthost::demo::SolveOptions;
using velthost::demo::SolveResult;

using namespace flashreference;

class FlashSolve : public ::testing::Test {
 protected:
  void SetUp() override { exprtest::ResetProcessState(); }
  void TearDown() override { exprtest::ResetProcessState(); }
  static SolveResult Solve() {
    SolveOptions options;
    options.tolerance = 1e-12;
    return SolveModelLibrary(velthost::demo::ModelsDirectory() + "/flash.so", options);
  }
};

// From its own start, with only its feed fixed, the flash is square and
// Newton's method converges quadratically to the Rachford-Rice solution.
TEST_F(FlashSolve, ConvergesToTheRachfordRiceSolution) {
  const SolveResult result = Solve();
  ASSERT_TRUE(result.converged) << result.error;
  EXPECT_EQ(result.compatibility, 6u);
  EXPECT_EQ(result.equations, 3 * kComponents + 7);
  EXPECT_EQ(result.freeVariables, result.equations);
  EXPECT_EQ(result.variables, result.equations + kComponents + 3);
  EXPECT_EQ(result.rawNonZeros, 70);
  EXPECT_LE(result.iterations, 6);
  for (size_t i = 1; i < result.residualNorms.size(); ++i)
    EXPECT_LT(result.residualNorms[i], result.residualNorms[i - 1]) << i;

  ExpectRachfordRiceSolution(result);
}

// The variables carry the units their values are held in.
TEST_F(FlashSolve, VariablesCarryTheirUnits) {
  const SolveResult result = Solve();
  ASSERT_TRUE(result.loaded) << result.error;
  const struct {
    const char* name;
    const char* units;
  } cases[] = {{"FEED.T", "C"},           {"FEED.P", "bar"},     {"FEED.F", "kmol/hr"}, {"VAPOR.F", "kmol/hr"},
               {"LIQUID.X_C3", "fraction"}, {"VFRAC", "fraction"}, {"K_NC6", "dimensionless"}};
  for (const auto& c : cases) {
    const velthost::demo::SolvedValue* v = result.Find(c.name);
    ASSERT_NE(v, nullptr) << c.name;
    EXPECT_EQ(v->units, c.units) << c.name;
  }
}

}  // namespace
