// The test host runs the flash drum's block methods and its EBSOLVE command
// from the command line, on the solved block, and solves again from there.
#include <gtest/gtest.h>

#include <string>

#include "tests/host/hostprogram.h"

namespace {

// Ends the command line of each case that runs a model; the models directory is fixed when the
// test is built.
const std::string kFlash = "model=" + std::string(VELT_HOST_MODELS_DIR) + "/flash.dll";

struct Case {
  const char* what;
  std::string arguments;
  // The program's exit status. A method or command that fails still leaves it at 0, while an
  // incomplete command line gives 2.
  int status;
  std::vector<std::string> shown;  // in this order in the output
};

TEST(HostBlockMethods, MethodsAndCommandsRunOnTheSolvedBlock) {
  // The reported numbers hang together: 40 of 134.42 kmol/hr is a vapour fraction of 0.2976, and
  // 134.42 - 40 leaves 94.42 kmol/hr of liquid. The answer alone does not tell a method that ran
  // from one the model lacks, as both print 0, so the cases also look for the text a method
  // writes.
  const Case cases[] = {
      {"the design specification, then the report, on the equation-oriented twin",
       "--method SETFEED --method REPORTVFRAC " + kFlash,
       0,
       {"(equation-oriented)", "method SETFEED", "Feed set to 134.42 kmol/hr for 40 kmol/hr of vapour", "answered 0",
        "method REPORTVFRAC", "Vapour fraction 0.2976: vapour 40 kmol/hr, liquid 94.42 kmol/hr"}},
      {"the design specification, then the report, on the block itself",
       "--mode sm --method SETFEED --method REPORTVFRAC " + kFlash,
       0,
       {"method SETFEED", "Feed set to 134.42 kmol/hr for 40 kmol/hr of vapour", "answered 0", "method REPORTVFRAC",
        "Vapour fraction 0.2976: vapour 40 kmol/hr, liquid 94.42 kmol/hr"}},
      {"the EBSOLVE commands through the command table",
       "--mode sm --command CUSTOMEBSOLVE " + kFlash,
       0,
       {"command CUSTOMEBSOLVE", "design specification and report", "Feed set to 134.42", "answered 1"}},
      {"a method the model does not have and an unknown command",
       "--mode sm --method NOSUCH --command BOGUS " + kFlash,
       0,
       {"method NOSUCH", "answered 0", "command BOGUS", "Unknown command: BOGUS", "answered -1"}},
      {"a method name is required", "--method", 2, {}},
  };
  for (const Case& c : cases) {
    const hostprogram::ProgramRun run = hostprogram::RunHost(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.out << run.err;
    // Each search starts after the previous match, so a repeated text such as "answered" must
    // belong to the later request. A text that is not found leaves the position alone, and the
    // remaining ones are still checked. With no texts listed, only the status counts.
    size_t at = 0;
    for (const std::string& text : c.shown) {
      const size_t found = run.out.find(text, at);
      EXPECT_NE(found, std::string::npos) << c.what << ": " << text << "\n" << run.out;
      if (found != std::string::npos) at = found + text.size();
    }
  }
}

// Only the output is checked here, not the exit status.
TEST(HostBlockMethods, HelpTellsTheOptions) {
  const hostprogram::ProgramRun run = hostprogram::RunHost("--help");
  EXPECT_NE(run.out.find("--method NAME"), std::string::npos);
  EXPECT_NE(run.out.find("--command LINE"), std::string::npos);
}

}  // namespace

namespace {

TEST(HostBlockMethods, TheDemoRunsTheFlashDrumsBlockMethods) {
  const hostprogram::ProgramRun run = hostprogram::RunHost("--demo");
  EXPECT_EQ(run.status, 0) << run.err;
  const size_t methods = run.out.find("Flash drum block methods");
  // The position is needed as the start of the next search: the fraction must be reported under
  // this heading, not somewhere earlier in the demo's output.
  ASSERT_NE(methods, std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Vapour fraction 0.2976: vapour 40 kmol/hr", methods), std::string::npos) << run.out;
}

}  // namespace
