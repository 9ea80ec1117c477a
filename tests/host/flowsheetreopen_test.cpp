// A solved flowsheet of two blocks and a stream saved to a compound file and
// reopened: every block comes back from its stored state, the stream joins
// them again, and the flowsheet solves to the same values at once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "host/flowsheet.h"
#include "host/flowsheetfile.h"
#include "tests/host/hostprogram.h"

namespace {

using velthost::FlowsheetOptions;
using velthost::FlowsheetResult;
using velthost::SolutionMode;

// ParseFlowsheet gets the models directory as its second argument, to stand in for ${MODELS}. The
// last two lines carry a user's free and a user's fix, so that the test can tell whether these
// survive the file as well as the values do.
const std::string kSample =
    "block HEATER model=${MODELS}/heater.dll\n"
    "block FLASH model=${MODELS}/flash.dll\n"
    "stream S1 HEATER.PRODUCT FLASH.FEED\n"
    "free FLASH.VFRAC\n"
    "fix HEATER.Q=350\n";

// The process id keeps test processes that run at the same time out of each other's files; within
// one process the name alone tells files apart.
std::string TempFile(const std::string& name) {
  return ::testing::TempDir() + "flowsheet-" + std::to_string(getpid()) + "-" + name;
}

// One parsed description serves four passes, two modes times two storage formats. Each pass solves
// and saves, looks into the file directly, then reopens it through the library and compares the
// outcome with the first solve.
TEST(FlowsheetReopen, SavedBlocksAndStreamsReopenAndSolveToTheSameValues) {
  velthost::FlowsheetDescription description;
  ASSERT_EQ(velthost::ParseFlowsheet(kSample, VELT_HOST_MODELS_DIR, description), "");
  for (const SolutionMode mode : {SolutionMode::kSequentialModular, SolutionMode::kEquationOriented}) {
    for (const bool xml : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(mode) << (xml ? ", xml" : ", binary"));
      const std::string path = TempFile(xml ? "xml.vfs" : "binary.vfs");
      FlowsheetOptions options;
      options.mode = mode;
      options.newton.tolerance = 1e-11;
      options.saveFile = path;
      options.saveXml = xml;
      const FlowsheetResult solved = velthost::SolveFlowsheet(VELTEXP_LIBRARY, description, options);
      ASSERT_TRUE(solved.converged) << solved.error;

      velthost::FlowsheetFile file;
      ASSERT_EQ(file.Open(path), "");
      ASSERT_EQ(file.blocks().size(), 2u);
      ASSERT_EQ(file.streams().size(), 1u);
      EXPECT_EQ(file.streams()[0].toBlock, "FLASH");
      EXPECT_EQ(file.streams()[0].toPort, "FEED");

      // The same options serve the reopen, so mode and tolerance match the first solve; clearing
      // the path asks for no second save.
      options.saveFile.clear();
      const FlowsheetResult reopened = velthost::ReopenFlowsheet(VELTEXP_LIBRARY, path, options);
      ASSERT_TRUE(reopened.converged) << reopened.error;
      // The stored values already meet the 1e-11 tolerance, so Newton has no step to take. A value
      // lost or rounded too far on the way through the file would show up here as an iteration.
      EXPECT_EQ(reopened.iterations, 0);
      EXPECT_EQ(reopened.connectionEquations, 7);
      // The loop below walks only the solved values, so equal sizes are what shows that the
      // reopened flowsheet has no extra ones.
      ASSERT_EQ(reopened.values.size(), solved.values.size());
      for (const velthost::BlockValue& v : solved.values) {
        SCOPED_TRACE(v.name);
        const velthost::BlockValue* again = reopened.Find(v.name);
        ASSERT_NE(again, nullptr);
        // The tolerance is relative above 1 and absolute below it: a value of 350 may differ by
        // 3.5e-7, a fraction of 0.3 by 1e-9.
        EXPECT_NEAR(again->value, v.value, 1e-9 * std::max(1.0, std::abs(v.value)));
        EXPECT_EQ(again->fixed, v.fixed);
      }
      // The user's fix and free came back.
      EXPECT_NEAR(reopened.Find("HEATER.Q")->value, 350.0, 1e-12);
      EXPECT_FALSE(reopened.Find("FLASH.VFRAC")->fixed);
      std::remove(path.c_str());
    }
  }
}

TEST(FlowsheetReopen, AFileThatIsNoFlowsheetIsRefused) {
  const std::string path = TempFile("missing.vfs");
  const FlowsheetResult result = velthost::ReopenFlowsheet(VELTEXP_LIBRARY, path, {});
  EXPECT_FALSE(result.converged);
  // Searching back from position 0 can match only at the start, so this checks the beginning of
  // the message and leaves the reason after the path open.
  EXPECT_EQ(result.error.rfind("cannot open " + path, 0), 0u) << result.error;
}

TEST(FlowsheetReopen, TheProgramSavesAFlowsheetAndReopensIt) {
  const std::string description = TempFile("sample.flowsheet");
  const std::string saved = TempFile("program.vfs");
  std::FILE* file = std::fopen(description.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs(("block HEATER model=" + std::string(VELT_HOST_MODELS_DIR) + "/heater.dll\n" +
              "block FLASH model=" + std::string(VELT_HOST_MODELS_DIR) + "/flash.dll\n" +
              "stream S1 HEATER.PRODUCT FLASH.FEED\n")
                 .c_str(),
             file);
  // Closing flushes the buffered text to disk; the host runs as another process and would
  // otherwise find the description empty or cut short.
  std::fclose(file);
  const hostprogram::ProgramRun run = hostprogram::RunHost("--flowsheet " + description + " --save " + saved);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("saved to " + saved), std::string::npos) << run.out;
  const hostprogram::ProgramRun reopened = hostprogram::RunHost("--open " + saved);
  EXPECT_EQ(reopened.status, 0) << reopened.err;
  // The 26 block equations and 7 connection equations make 33, which leaves 10 of the 43 variables
  // to be held fixed for a square system.
  EXPECT_NE(reopened.out.find("flowsheet: 43 variables, 26 equations and 7 connection equations"), std::string::npos)
      << reopened.out;
  EXPECT_NE(reopened.out.find("block FLASH status: Converged"), std::string::npos) << reopened.out;
  std::remove(description.c_str());
  std::remove(saved.c_str());
}

}  // namespace
