// A block whose counts change after the host placed it: a stream reaching
// the checked flash drum's feed drops its feed check (one variable, one
// equation, two non-zeros), the blocks after it close up, and the flowsheet
// still solves; when the stream goes the check comes back and the blocks
// after it make room again.  In equation-oriented mode the twin is the block
// in the matrix: it re-dimensions itself although the block behind it, outside
// the matrix, is the one its changes are handed to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block/orxeoblockimpl.h"
#include "host/factoryhost.h"
#include "host/flowsheet.h"

namespace {

using velthost::SolutionMode;

const std::string kModels = VELT_HOST_MODELS_DIR;
const std::string kFixtures = VELT_HOST_FIXTURE_DIR;

struct Counts {
  int nv, ne, nnz;
};
Counts CountsOf(ORXEOBlockImpl& b) { return {b.num_vars(), b.num_eqns(), b.num_nz()}; }

// Each block starts where the one before it ends, in all three ranges.
void ExpectLaidOutInOrder(velthost::Flowsheet& flowsheet) {
  ORXEOBlockImpl* previous = nullptr;
  for (const std::string& name : flowsheet.BlockNames()) {
    SCOPED_TRACE(name);
    ORXEOBlockImpl* block = flowsheet.Driven(name);
    if (previous != nullptr) {
      EXPECT_EQ(block->vstart(), previous->vstart() + previous->num_vars());
      EXPECT_EQ(block->estart(), previous->estart() + previous->num_eqns());
      EXPECT_EQ(block->nzstart(), previous->nzstart() + previous->num_nz());
    }
    previous = block;
  }
  EXPECT_EQ(flowsheet.host().CheckSentinels(), "");
}

velthost::NewtonResult SolveAll(velthost::Flowsheet& flowsheet) {
  velthost::NewtonOptions options;
  options.tolerance = 1e-11;
  return flowsheet.Solve(options);
}

double ValueOf(velthost::Flowsheet& flowsheet, const std::string& block, const std::string& name) {
  for (const velthost::BlockValue& v : flowsheet.Values(block))
    if (v.name == name) return v.value;
  ADD_FAILURE() << "no " << block << "." << name;
  return 0.0;
}

TEST(FlowsheetEdit, AStreamThatChangesABlocksCountsMovesTheBlocksAfterIt) {
  for (const SolutionMode mode : {SolutionMode::kSequentialModular, SolutionMode::kEquationOriented}) {
    SCOPED_TRACE(mode == SolutionMode::kSequentialModular ? "sequential modular" : "equation oriented");
    velthost::FactoryLibraryHost library;
    ASSERT_EQ(library.Open(VELTEXP_LIBRARY), "");
    {
      velthost::Flowsheet flowsheet(library, mode);
      ASSERT_EQ(flowsheet.AddBlock("FLASH", "model=" + kFixtures + "/host_checkedflash.so"), "");
      ASSERT_EQ(flowsheet.AddBlock("HEATER", "model=" + kModels + "/heater.dll"), "");
      ASSERT_EQ(flowsheet.AddBlock("LAST", "model=" + kModels + "/heater.dll"), "");
      ASSERT_EQ(flowsheet.Place(), "");
      ORXEOBlockImpl& flash = *flowsheet.Driven("FLASH");
      const Counts placed = CountsOf(flash);
      ExpectLaidOutInOrder(flowsheet);
      // Alone, the checked drum solves with its check.
      ASSERT_TRUE(SolveAll(flowsheet).converged);
      EXPECT_NEAR(ValueOf(flowsheet, "FLASH", "FEEDCHECK"), 100.0, 1e-9);

      ASSERT_EQ(flowsheet.Connect({"S1", "HEATER", "PRODUCT", "FLASH", "FEED"}), "");
      const Counts connected = CountsOf(flash);
      EXPECT_EQ(connected.nv, placed.nv - 1);
      EXPECT_EQ(connected.ne, placed.ne - 1);
      EXPECT_EQ(connected.nnz, placed.nnz - 2);
      ExpectLaidOutInOrder(flowsheet);
      EXPECT_EQ(flowsheet.ConnectionEquations(), 7);
      const velthost::NewtonResult joined = SolveAll(flowsheet);
      EXPECT_TRUE(joined.converged) << joined.error;
      EXPECT_NEAR(ValueOf(flowsheet, "FLASH", "FEED.T"), 60.0, 1e-9);
      EXPECT_NEAR(ValueOf(flowsheet, "FLASH", "VFRAC"), 0.2975836096, 1e-9);
      EXPECT_EQ(flowsheet.host().CheckSentinels(), "");

      // The stream goes with the heater: the check comes back, and the
      // block after the drum makes room for it.
      ASSERT_EQ(flowsheet.remove_blocks({"HEATER"}), 0);
      const Counts restored = CountsOf(flash);
      EXPECT_EQ(restored.nv, placed.nv);
      EXPECT_EQ(restored.ne, placed.ne);
      EXPECT_EQ(restored.nnz, placed.nnz);
      ExpectLaidOutInOrder(flowsheet);
      EXPECT_EQ(flowsheet.ConnectionEquations(), 0);
      EXPECT_TRUE(SolveAll(flowsheet).converged);
      EXPECT_NEAR(ValueOf(flowsheet, "FLASH", "FEEDCHECK"), 100.0, 1e-9);
    }
    EXPECT_EQ(library.Unload(), 0);
  }
}

}  // namespace
