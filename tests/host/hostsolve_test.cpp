// The test host solves the flash drum as a host block made by the library's
// factory: in equation-oriented mode (its twin) and in sequential-modular
// mode (the block itself), with each derivative method, to the independent
// Rachford-Rice solution; the block reads the convergence summary; the
// command line tells its errors on standard error with a non-zero exit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "host/blocksolve.h"
#include "tests/host/hostprogram.h"
#include "tests/models/flashreference.h"

namespace {

using namespace flashreference;
using velthost::SolutionMode;

// The specification goes to the library as it stands, but the command-line tests put it in single
// quotes, since their text passes through a shell.
const std::string kFlash = "model=" + std::string(VELT_HOST_MODELS_DIR) + "/flash.dll";

// Each case has its own iteration limit, and a solve that needs more fails the test, so the limits
// also guard the speed of convergence: 8 for method 1 in both modes, 12 for method 2 and 100 for
// method 3.
TEST(HostSolve, TheFlashDrumConvergesToTheRachfordRiceSolutionInEachModeAndMethod) {
  const struct {
    SolutionMode mode;
    int derivMethod;
    int maxIterations;
  } cases[] = {
      {SolutionMode::kEquationOriented, 1, 8},
      {SolutionMode::kSequentialModular, 1, 8},
      {SolutionMode::kEquationOriented, 2, 12},
      {SolutionMode::kSequentialModular, 3, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(c.mode) << ", method " << c.derivMethod);
    velthost::BlockSolveOptions options;
    options.specification = kFlash;
    options.mode = c.mode;
    options.derivMethod = c.derivMethod;
    // The solve is held tighter than the comparison needs, so that a difference from the reference
    // points to the model and not to an early stop.
    options.newton.tolerance = 1e-11;
    options.newton.maxIterations = c.maxIterations;
    const velthost::BlockSolveResult result = velthost::SolveAsBlock(VELTEXP_LIBRARY, options);
    // A fatal failure leaves the whole test and not just this pass, so the cases after it do not
    // run.
    ASSERT_TRUE(result.converged) << result.error;
    EXPECT_EQ(result.status, "Converged");
    // The count is the same in both modes, whether the twin or the block itself is solved.
    EXPECT_EQ(result.equations, 3 * kComponents + 7);
    ExpectRachfordRiceSolution(result);
    const velthost::BlockValue* t = result.Find("FEED.T");
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->fixed);
    EXPECT_EQ(t->units, "C");
  }
}

// An assignment fixes the variable at its value before the solve; a solve
// stopped by its iteration limit leaves the block "Not converged".
TEST(HostSolve, AssignmentsReachTheModelAndTheStatusFollowsTheSummary) {
  velthost::BlockSolveOptions options;
  options.specification = kFlash;
  // The name is in lower case on purpose of the check: it has to reach the variable listed as
  // FEED.T, or the vapor would not come out at 70.
  options.fix = {{"feed.t", 70.0}};
  const velthost::BlockSolveResult warmer = velthost::SolveAsBlock(VELTEXP_LIBRARY, options);
  ASSERT_TRUE(warmer.converged) << warmer.error;
  ASSERT_NE(warmer.Find("VAPOR.T"), nullptr);
  EXPECT_NEAR(warmer.Find("VAPOR.T")->value, 70.0, 1e-9);
  // The reference is taken at its default conditions; the warmer feed has to vaporize more than
  // that.
  EXPECT_GT(warmer.Find("VFRAC")->value, RachfordRice().vaporFraction);

  for (const SolutionMode mode : {SolutionMode::kEquationOriented, SolutionMode::kSequentialModular}) {
    velthost::BlockSolveOptions stopped;
    stopped.specification = kFlash;
    stopped.mode = mode;
    // One iteration is too few for the drum from its starting values, so the solve ends at the
    // limit, and the error quotes that limit.
    stopped.newton.maxIterations = 1;
    const velthost::BlockSolveResult result = velthost::SolveAsBlock(VELTEXP_LIBRARY, stopped);
    EXPECT_FALSE(result.converged);
    EXPECT_EQ(result.status, "Not converged");
    EXPECT_EQ(result.error, "no convergence in 1 iterations");
  }
}

using hostprogram::ProgramRun;
using hostprogram::RunHost;

// Output is matched by fragments, so the layout around them may change, but the two spaces in
// "iteration  1" belong to the padded number and have to stay.
TEST(HostCommandLine, SolvesAndPrintsIterationsStatusAndValuesWithUnits) {
  const ProgramRun run = RunHost("--mode sm --deriv analytic --diag 0 --fix FEED.P=4 '" + kFlash + "'");
  EXPECT_EQ(run.status, 0) << run.err;
  // A run that succeeds writes nothing at all to standard error.
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("(sequential-modular)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("iteration  1   residual norm"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("status: Converged"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("kmol/hr"), std::string::npos) << run.out;
  // The demo solves the flash drum as a host block.
  const ProgramRun demo = RunHost("--demo");
  EXPECT_EQ(demo.status, 0) << demo.err;
  // The demo's later checks search from this heading on, so text printed before it cannot satisfy
  // them. The heading must be found first, because a search that starts from npos finds nothing.
  const size_t flash = demo.out.find("Flash drum as a host block");
  ASSERT_NE(flash, std::string::npos) << demo.out;
  EXPECT_NE(demo.out.find("iteration  3   residual norm", flash), std::string::npos) << demo.out;
  EXPECT_NE(demo.out.find("status: Converged", flash), std::string::npos) << demo.out;
  EXPECT_NE(demo.out.find("VFRAC", flash), std::string::npos) << demo.out;
  const ProgramRun help = RunHost("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--deriv"), std::string::npos);
}

// Exit status 2 means the command line itself was refused, 1 that a well-formed one failed later,
// in the factory, an assignment or the solve. So FEED.T=warm gives 2, as its value does not parse,
// while NOSUCH=1 gives 1, as only the loaded model can tell that the name is unknown. In "--fix
// FEED.T" the option takes the only word, which leaves no specification.
TEST(HostCommandLine, ErrorsGoToStandardErrorWithANonZeroExit) {
  const struct {
    std::string arguments;
    int status;
    const char* message;
  } cases[] = {
      {"--bogus '" + kFlash + "'", 2, "unknown option"},
      {"", 2, "usage"},
      {"--mode xx '" + kFlash + "'", 2, "the mode is eo or sm"},
      {"--deriv fast '" + kFlash + "'", 2, "derivative method"},
      {"--diag -3 '" + kFlash + "'", 2, "bad diagnostic level"},
      {"--fix FEED.T=warm '" + kFlash + "'", 2, "bad assignment"},
      {"--fix FEED.T", 2, "no model specification"},
      {"'model=/no/such/model.dll'", 1, "the factory made no block"},
      {"'library=x,,'", 1, "the factory made no block"},
      {"--fix NOSUCH=1 '" + kFlash + "'", 1, "no variable NOSUCH"},
      {"--iterations 1 '" + kFlash + "'", 1, "no convergence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ProgramRun run = RunHost(c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

}  // namespace
