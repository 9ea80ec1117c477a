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

void ExpectRelative(const SolveResult& result, const std::string& name, double expected) {
  const velthost::demo::SolvedValue* v = result.Find(name);
  ASSERT_NE(v, nullptr) << name;
  EXPECT_FALSE(v->fixed) << name;
  EXPECT_LE(std::fabs(v->value - expected), 1e-8 * std::fabs(expected))
      << name << " = " << v->value << ", Rachford-Rice " << expected;
}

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

  const Flash expected = RachfordRice();
  ExpectRelative(result, "VFRAC", expected.vaporFraction);
  ExpectRelative(result, "VAPOR.F", expected.vaporFraction * kFeedFlow);
  ExpectRelative(result, "LIQUID.F", (1.0 - expected.vaporFraction) * kFeedFlow);
  for (int c = 0; c < kComponents; ++c) {
    const std::string suffix = kFeed[c].suffix;
    ExpectRelative(result, "K_" + suffix, expected.K[c]);
    ExpectRelative(result, "LIQUID.X_" + suffix, expected.x[c]);
    ExpectRelative(result, "VAPOR.Y_" + suffix, expected.y[c]);
    const velthost::demo::SolvedValue* z = result.Find("FEED.Z_" + suffix);
    ASSERT_NE(z, nullptr) << suffix;
    EXPECT_TRUE(z->fixed) << suffix;
    EXPECT_EQ(z->value, kFeed[c].z) << suffix;
  }
  for (const char* outlet : {"VAPOR", "LIQUID"}) {
    ExpectRelative(result, std::string(outlet) + ".T", kTemperature);
    ExpectRelative(result, std::string(outlet) + ".P", kPressure);
  }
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
