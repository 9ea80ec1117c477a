// The demo's solver on the sample model libraries: Newton's method on the
// analytic Jacobian converges on the mixer (its inputs fixed) and on the
// generated chain, to values checked against the models' own arithmetic.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "equations/expressioncontext.h"
#include "foundation/dllloader.h"
#include "host/demo/modelsolve.h"
#include "model/krmodelstate.h"

namespace {

using velthost::demo::SolveModelLibrary;
using velthost::demo::SolveOptions;
using velthost::demo::SolveResult;

const std::vector<std::string> kMixerInputs = {"FEED.F1", "FEED.Z1A", "FEED.Z1B", "FEED.Z1C",
                                               "F2",      "Z2A",      "Z2B",      "Z2C"};

std::string Library(const char* file) { return velthost::demo::ModelsDirectory() + "/" + file; }

class DemoSolve : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    velt::ResetExpressionStateForTests();
    velt::ResetModelStateForTests();
  }
};

// Product flow is the sum of the inlets, each fraction the flow-weighted
// mean of the inlets' (F1 2 with 0.2 0.3 0.4, F2 3 with 0.5 0.4 0.3), in
// the compiled and in the expression-tree forms.
TEST_F(DemoSolve, MixerConvergesToTheMixedProduct) {
  for (const char* file : {"mixer4.so", "mixer5.so", "mixer6.so"}) {
    SolveOptions options;
    options.fix = kMixerInputs;
    const SolveResult result = SolveModelLibrary(Library(file), options);
    ASSERT_TRUE(result.converged) << file << ": " << result.error;
    EXPECT_EQ(result.equations, 4) << file;
    EXPECT_EQ(result.variables, 12) << file;
    EXPECT_EQ(result.freeVariables, 4) << file;
    EXPECT_EQ(result.nonZeros, 21) << file;
    EXPECT_LE(result.residualNorms.back(), options.tolerance) << file;
    const struct {
      const char* name;
      double value;
      bool fixed;
    } expected[] = {{"F", 5.0, false},  {"ZA", 0.38, false}, {"ZB", 0.36, false},
                    {"ZC", 0.34, false}, {"FEED.F1", 2.0, true}, {"z2c", 0.3, true}};
    for (const auto& e : expected) {
      const velthost::demo::SolvedValue* v = result.Find(e.name);
      ASSERT_NE(v, nullptr) << file << " " << e.name;
      EXPECT_NEAR(v->value, e.value, 1e-12) << file << " " << e.name;
      EXPECT_EQ(v->fixed, e.fixed) << file << " " << e.name;
    }
  }
}

// The chain is square as it stands; its solution satisfies the library's
// plain-code residuals, and every unit passes the feed flow on.
TEST_F(DemoSolve, ChainConvergesAndSatisfiesItsPlainResiduals) {
  const SolveResult result = SolveModelLibrary(Library("chain10.so"), SolveOptions{});
  ASSERT_TRUE(result.converged) << result.error;
  EXPECT_EQ(result.equations, 100);
  EXPECT_EQ(result.freeVariables, 100);
  EXPECT_GE(result.iterations, 1);
  // Each Newton step from this start lowers the largest residual.
  for (size_t i = 1; i < result.residualNorms.size(); ++i)
    EXPECT_LT(result.residualNorms[i], result.residualNorms[i - 1]) << i;

  std::vector<double> x(100);
  for (size_t i = 0; i < x.size(); ++i) {
    const velthost::demo::SolvedValue* v = result.Find("X" + std::to_string(i + 1));
    ASSERT_NE(v, nullptr) << i;
    x[i] = v->value;
  }
  // Unit 10's flow F: the unit's 6th unknown of 10.
  EXPECT_NEAR(x[95], 10.0, 1e-9);

  XosDynamicLibrary* library = LoadDynamicLibrary(Library("chain10.so").c_str(), nullptr);
  ASSERT_NE(library, nullptr);
  DLLFunction* entry = FindFunctionInDLL("ChainResiduals", library, nullptr);
  ASSERT_NE(entry, nullptr);
  auto residuals = reinterpret_cast<void (*)(const double*, double*)>(GetFunctionAddress(entry));
  std::vector<double> r(100, 1.0);
  residuals(x.data(), r.data());
  for (size_t i = 0; i < r.size(); ++i) EXPECT_NEAR(r[i], 0.0, 1e-8) << i;
  ReleaseFunction(entry);
  UnloadDynamicLibrary(library);
}

// What stops a solve is told, never crashes: a missing library, a model
// that is not square, a fix that names nothing, an iteration limit.
TEST_F(DemoSolve, FailuresAreReported) {
  SolveOptions underSpecified;
  SolveOptions unknownFix;
  unknownFix.fix = {"NOSUCH"};
  SolveOptions tooFewIterations;
  tooFewIterations.fix = kMixerInputs;
  tooFewIterations.maxIterations = 0;
  const struct {
    const char* file;
    const SolveOptions* options;
    bool loaded;
    const char* error;
  } cases[] = {
      {"nosuchmodel.so", &underSpecified, false, "cannot load"},
      {"mixer5.so", &underSpecified, true, "4 equations but 12 free variables"},
      {"mixer5.so", &unknownFix, true, "no variable NOSUCH"},
      {"mixer5.so", &tooFewIterations, true, "no convergence in 0 iterations"},
  };
  for (const auto& c : cases) {
    Reset();
    const SolveResult result = SolveModelLibrary(Library(c.file), *c.options);
    EXPECT_FALSE(result.converged) << c.error;
    EXPECT_EQ(result.loaded, c.loaded) << c.error;
    EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
  }
}

}  // namespace
