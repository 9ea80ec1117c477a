// The flash drum model library solved by the demo's Newton solver through
// its expression trees, checked against a Rachford-Rice calculation made
// here from the same Antoine constants: bisection on the vapour fraction,
// then the phase compositions from the K-values.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "host/demo/modelsolve.h"
#include "tests/equations/expressiontestsupport.h"

namespace {

using velthost::demo::SolveModelLibrary;
using velthost::demo::SolveOptions;
using velthost::demo::SolveResult;

constexpr int kComponents = 4;

// The flash's stated feed and conditions, and its components' Antoine
// constants: log10(p / mmHg) = A - B / (t + C), t in degrees Celsius.
constexpr double kFeedFlow = 100.0;        // kmol/hr
constexpr double kTemperature = 60.0;      // C
constexpr double kPressure = 4.0;          // bar
constexpr double kMmHgPerBar = 1e5 / 133.322387415;  // the conventional millimetre of mercury
struct Component {
  const char* suffix;
  double z;
  double A, B, C;
};
constexpr Component kFeed[kComponents] = {
    {"C3", 0.15, 6.82973, 813.200, 248.000},
    {"NC4", 0.30, 6.82485, 943.453, 239.711},
    {"NC5", 0.30, 6.84471, 1060.793, 231.541},
    {"NC6", 0.25, 6.88555, 1175.817, 224.867},
};

struct Flash {
  double K[kComponents];
  double x[kComponents];
  double y[kComponents];
  double vaporFraction;
};

// sum_c z_c (K_c - 1) / (1 + psi (K_c - 1)) falls with psi; its root in
// (0, 1) is the vapour fraction of a two-phase feed.
Flash RachfordRice() {
  Flash f{};
  for (int c = 0; c < kComponents; ++c) {
    const Component& d = kFeed[c];
    f.K[c] = std::pow(10.0, d.A - d.B / (kTemperature + d.C)) / (kPressure * kMmHgPerBar);
  }
  auto rr = [&](double psi) {
    double sum = 0.0;
    for (int c = 0; c < kComponents; ++c) sum += kFeed[c].z * (f.K[c] - 1.0) / (1.0 + psi * (f.K[c] - 1.0));
    return sum;
  };
  double low = 0.0;
  double high = 1.0;
  EXPECT_GT(rr(low), 0.0) << "the feed is below its bubble point";
  EXPECT_LT(rr(high), 0.0) << "the feed is above its dew point";
  for (int i = 0; i < 200 && high - low > 1e-16; ++i) {
    const double mid = 0.5 * (low + high);
    (rr(mid) > 0.0 ? low : high) = mid;
  }
  f.vaporFraction = 0.5 * (low + high);
  for (int c = 0; c < kComponents; ++c) {
    f.x[c] = kFeed[c].z / (1.0 + f.vaporFraction * (f.K[c] - 1.0));
    f.y[c] = f.K[c] * f.x[c];
  }
  return f;
}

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
