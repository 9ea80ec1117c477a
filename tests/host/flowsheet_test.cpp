// Blocks in a flowsheet of the test host: the heater and the flash drum
// joined by a stream solve to what one model holding both units solves; each
// block's degrees of freedom as it announced them, before and after its
// streams; the description's errors by line; the flowsheet's teardown with
// its blocks removed in either order.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "block/orxeoblockimpl.h"
#include "framework/core/orxport.h"
#include "framework/core/rtoevent.h"
#include "host/factoryhost.h"
#include "host/flowsheet.h"
#include "tests/host/hostprogram.h"

namespace {

using velthost::FlowsheetDescription;
using velthost::FlowsheetOptions;
using velthost::FlowsheetResult;
using velthost::SolutionMode;

const std::string kModels = VELT_HOST_MODELS_DIR;
const std::string kSample =
    "block HEATER model=${MODELS}/heater.dll\n"
    "block FLASH model=${MODELS}/flash.dll   # fixes its own feed\n"
    "stream S1 HEATER.PRODUCT FLASH.FEED\n";

FlowsheetDescription Describe(const std::string& text) {
  FlowsheetDescription description;
  const std::string error = velthost::ParseFlowsheet(text, kModels, description);
  EXPECT_EQ(error, "");
  return description;
}

FlowsheetResult Solve(const std::string& text, SolutionMode mode = SolutionMode::kEquationOriented) {
  FlowsheetOptions options;
  options.mode = mode;
  options.newton.tolerance = 1e-11;
  return velthost::SolveFlowsheet(VELTEXP_LIBRARY, Describe(text), options);
}

// The combined model's name of a flowsheet variable: the heater's names
// stand, the flash drum's feed is the heater's product.
std::string CombinedName(const std::string& flowsheetName) {
  const std::string heater = "HEATER.", flash = "FLASH.";
  if (flowsheetName.rfind(heater, 0) == 0) return flowsheetName.substr(heater.size());
  const std::string below = flowsheetName.substr(flash.size());
  return below.rfind("FEED.", 0) == 0 ? "PRODUCT." + below.substr(5) : below;
}

TEST(Flowsheet, TwoBlocksJoinedByAStreamSolveToTheModelHoldingBothUnits) {
  for (const SolutionMode mode : {SolutionMode::kEquationOriented, SolutionMode::kSequentialModular}) {
    SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(mode));
    velthost::BlockSolveOptions one;
    one.specification = "model=" + std::string(VELT_HOST_FIXTURE_DIR) + "/host_heaterflash.so";
    one.mode = mode;
    one.newton.tolerance = 1e-11;
    const velthost::BlockSolveResult combined = velthost::SolveAsBlock(VELTEXP_LIBRARY, one);
    ASSERT_TRUE(combined.converged) << combined.error;

    const FlowsheetResult flowsheet = Solve(kSample, mode);
    ASSERT_TRUE(flowsheet.converged) << flowsheet.error;
    EXPECT_LE(flowsheet.norm, 1e-11);
    EXPECT_EQ(flowsheet.status.at("HEATER"), "Converged");
    EXPECT_EQ(flowsheet.status.at("FLASH"), "Converged");
    // The flash drum's feed appears twice: its own and the heater's product.
    ASSERT_EQ(flowsheet.values.size(), combined.values.size() + 7);
    for (const velthost::BlockValue& v : flowsheet.values) {
      SCOPED_TRACE(v.name);
      const velthost::BlockValue* same = combined.Find(CombinedName(v.name));
      ASSERT_NE(same, nullptr);
      EXPECT_NEAR(v.value, same->value, 1e-9 * std::max(1.0, std::fabs(same->value)));
    }
    // The heater brings the feed to the flash drum's own 60 C and 4 bar.
    EXPECT_NEAR(flowsheet.Find("FLASH.FEED.T")->value, 60.0, 1e-9);
    EXPECT_NEAR(flowsheet.Find("FLASH.FEED.P")->value, 4.0, 1e-12);
    EXPECT_NEAR(flowsheet.Find("FLASH.VFRAC")->value, 0.2975836096, 1e-9);
    EXPECT_FALSE(flowsheet.Find("FLASH.FEED.F")->fixed);
    EXPECT_TRUE(flowsheet.Find("HEATER.FEED.F")->fixed);
  }
}

// What each block announced, in sequential-modular form: a block announces
// its degrees of freedom when a change made it count them (placing it
// announces nothing; a stream on one of its ports does).  The flash drum
// fixes its own feed; the stream frees the seven feed variables (7) that
// the seven connection equations take up; a user's fix or free moves a
// count by one.
TEST(Flowsheet, EachBlockReportsItsDegreesOfFreedom) {
  using Dof = std::optional<int>;
  const struct {
    const char* extra;
    Dof heaterPlaced, heaterConnected, flashPlaced, flashConnected, total;
  } cases[] = {
      {"", std::nullopt, 0, std::nullopt, 7, 0},
      {"free HEATER.Q\n", 1, 1, std::nullopt, 7, 1},
      {"free HEATER.Q\nfix HEATER.Q=300\n", 0, 0, std::nullopt, 7, 0},
      {"fix FLASH.VFRAC=0.3\n", std::nullopt, 0, -1, 6, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    const FlowsheetResult result = Solve(kSample + c.extra, SolutionMode::kSequentialModular);
    EXPECT_EQ(result.connectionEquations, 7);
    EXPECT_EQ(result.dofPlaced.at("HEATER"), c.heaterPlaced);
    EXPECT_EQ(result.dofConnected.at("HEATER"), c.heaterConnected);
    EXPECT_EQ(result.dofPlaced.at("FLASH"), c.flashPlaced);
    EXPECT_EQ(result.dofConnected.at("FLASH"), c.flashConnected);
    EXPECT_EQ(result.totalDof, c.total);
    // Only a square flowsheet is solved.
    EXPECT_EQ(result.converged, c.total == 0) << result.error;
  }
}

TEST(Flowsheet, ABadDescriptionIsRefusedWithItsLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "the flowsheet has no block"},
      {"# nothing\n\n", "the flowsheet has no block"},
      {"block B1\n", "line 1: a block has a name and a specification"},
      {"block B.1 model=x\n", "line 1: improper block name B.1"},
      {"block 1B model=x\n", "line 1: improper block name 1B"},
      {"block B1 model=x\nblock b1 model=y\n", "line 2: two blocks named b1"},
      {"block B1 model=x\nstream S1 B1.P\n", "line 2: a stream is: stream NAME FROMBLOCK.PORT TOBLOCK.PORT"},
      {"block B1 model=x\nstream S1 B1. B2.P\n", "line 2: a stream is: stream NAME FROMBLOCK.PORT TOBLOCK.PORT"},
      {"block B1 model=x\nstream S1 B1.P B2.P extra\n", "line 2: a stream is: stream NAME FROMBLOCK.PORT TOBLOCK.PORT"},
      {"block B1 model=x\nfix B1.T=warm\n", "line 2: bad value in B1.T=warm"},
      {"block B1 model=x\nfix T=1\n", "line 2: fix takes BLOCK.VARIABLE[=VALUE]"},
      {"block B1 model=x\nfree B1.T=1\n", "line 2: bad value in B1.T=1"},
      {"block B1 model=x\nconnect B1 B2\n", "line 2: unknown item: connect B1 B2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FlowsheetDescription description;
    EXPECT_EQ(velthost::ParseFlowsheet(c.text, kModels, description), c.error);
  }
  FlowsheetDescription description;
  ASSERT_EQ(velthost::ParseFlowsheet(kSample, "/models", description), "");
  EXPECT_EQ(description.blocks.at(0).specification, "model=/models/heater.dll");
}

TEST(Flowsheet, AStreamTheHostCannotJoinIsRefusedAndNothingIsSolved) {
  const struct {
    const char* stream;
    const char* error;
  } cases[] = {
      {"stream S2 HEATER.PRODUCT NONE.FEED\n", "stream S2: no block NONE"},
      {"stream S2 HEATER.NOPE FLASH.FEED\n", "stream S2: no port HEATER.NOPE"},
      {"stream S2 HEATER.PRODUCT HEATER.FEED\n", "stream S2: joins block HEATER to itself"},
      {"stream S2 HEATER.PRODUCT FLASH.FEED\n", "stream S2: position 1 has no variable or is joined already"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stream);
    const FlowsheetResult result = Solve(kSample + c.stream);
    EXPECT_FALSE(result.converged);
    EXPECT_EQ(result.error, c.error);
  }
  // A block that fixes its connected inlet ports holds the feed fixed above
  // the host's edits: its feed is no unknown of the connection equations.
  const FlowsheetResult fixing =
      Solve("block HEATER model=${MODELS}/heater.dll\n"
            "block FLASH fixconnectedinletports=yes,model=${MODELS}/flash.dll\n"
            "stream S1 HEATER.PRODUCT FLASH.FEED\n",
            SolutionMode::kSequentialModular);
  EXPECT_FALSE(fixing.converged);
  EXPECT_EQ(fixing.error, "stream S1: block FLASH keeps its inlet variable FEED.F fixed");
}

// The configuration removes blocks the way a block's teardown asks it to;
// the flowsheet then goes with the other block, in either order, and the
// connection equations go with the removed block.
TEST(Flowsheet, BlocksRemovedInEitherOrderLeaveNothingBehind) {
  for (const char* first : {"HEATER", "FLASH"}) {
    SCOPED_TRACE(first);
    velthost::FactoryLibraryHost library;
    ASSERT_EQ(library.Open(VELTEXP_LIBRARY), "");
    // A listener from before the flowsheet hears on, and is back after it.
    int heard = 0;
    const rtoevent_callback_t before = rtoevent_set_callback([&heard](int, const char*, int, RTOContainer*) { ++heard; });
    {
      velthost::Flowsheet flowsheet(library, SolutionMode::kEquationOriented);
      const FlowsheetDescription description = Describe(kSample);
      for (const auto& b : description.blocks) ASSERT_EQ(flowsheet.AddBlock(b.name, b.specification), "");
      ASSERT_EQ(flowsheet.Place(), "");
      ASSERT_EQ(flowsheet.Connect(description.streams.at(0)), "");
      EXPECT_EQ(flowsheet.ConnectionEquations(), 7);
      rtoevent_do_callback(18, "X", 1, nullptr);
      EXPECT_EQ(heard, 1);
      // Both host ports hold the stream, and list the port's variables in
      // the model's order.
      for (const auto& [block, port] : {std::pair{"HEATER", "PRODUCT"}, std::pair{"FLASH", "FEED"}}) {
        SCOPED_TRACE(port);
        orx_port* hostPort = flowsheet.Driven(block)->port_lookup(port);
        ASSERT_NE(hostPort, nullptr);
        EXPECT_STREQ(hostPort->stream(), "S1");
        ASSERT_EQ(hostPort->num_vars(), 7);
        EXPECT_EQ(hostPort->var(1), flowsheet.Driven(block)->vstart() + (std::string(port) == "FEED" ? 0 : 7));
      }
      EXPECT_NE(flowsheet.find_block("heater"), nullptr);
      velthost::NewtonOptions newton;
      newton.tolerance = 1e-11;
      EXPECT_TRUE(flowsheet.Solve(newton).converged);
      // No block wrote outside its own slice of the shared lists.
      EXPECT_EQ(flowsheet.host().CheckSentinels(), "");
      EXPECT_EQ(flowsheet.remove_blocks({first}), 0);
      EXPECT_EQ(flowsheet.find_block(first), nullptr);
      EXPECT_EQ(flowsheet.ConnectionEquations(), 0);
      EXPECT_EQ(flowsheet.remove_blocks({first}), 1);
      EXPECT_EQ(flowsheet.BlockNames().size(), 1u);
      // The other block's port has lost the stream, the feed the host freed
      // for it is fixed again, and the block solves on its own.
      const char* other = std::string(first) == "HEATER" ? "FLASH" : "HEATER";
      orx_port* port = flowsheet.Driven(other)->port_lookup(std::string(first) == "HEATER" ? "FEED" : "PRODUCT");
      ASSERT_NE(port, nullptr);
      EXPECT_STREQ(port->stream(), "");
      for (const velthost::BlockValue& v : flowsheet.Values(other))
        if (v.name.rfind("FEED.", 0) == 0) {
          EXPECT_TRUE(v.fixed) << v.name;
        }
      EXPECT_TRUE(flowsheet.Solve(newton).converged);
    }
    const int afterwards = heard;
    rtoevent_do_callback(18, "X", 1, nullptr);
    EXPECT_EQ(heard, afterwards + 1);
    rtoevent_set_callback(before);
    // Every block is gone: the library agrees to unload.
    EXPECT_EQ(library.Unload(), 0);
  }
}

TEST(Flowsheet, TheProgramSolvesTheSampleFlowsheetAndRefusesABadFile) {
  const hostprogram::ProgramRun run = hostprogram::RunHost("--demo flowsheet");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("flowsheet: 43 variables, 26 equations and 7 connection equations, degrees of freedom 0"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("block FLASH status: Converged"), std::string::npos) << run.out;

  const std::string bad = ::testing::TempDir() + "bad.flowsheet";
  std::FILE* file = std::fopen(bad.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("block B1 model=x\nstream S1\n", file);
  std::fclose(file);
  const hostprogram::ProgramRun refused = hostprogram::RunHost("--flowsheet " + bad);
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("line 2: a stream is"), std::string::npos) << refused.err;
  std::remove(bad.c_str());
  EXPECT_EQ(hostprogram::RunHost("--flowsheet " + bad + ".none").status, 1);
  EXPECT_EQ(hostprogram::RunHost("--flowsheet " + bad + " --fix B1.T").status, 2);
}

}  // namespace
