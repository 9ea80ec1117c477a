// The test host loads libveltexp.so as a block-factory library, creates a
// mixer block from its specification string, fixes the inputs as a user
// does in the host's records, and solves the block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framework/utils/rtohostrecords.h"
#include "host/blocksolve.h"
#include "host/demo/modelsolve.h"
#include "host/factoryhost.h"
#include "host/hostdriver.h"

namespace {

// Names as the host's list holds them, with the block's name in front. SolveAsBlock further down
// takes the same inputs without that prefix.
const char* const kInputs[] = {"B1.FEED.F1", "B1.FEED.Z1A", "B1.FEED.Z1B", "B1.FEED.Z1C",
                               "B1.F2",      "B1.Z2A",      "B1.Z2B",      "B1.Z2C"};

// Runs the whole life of a block by hand for each of three model builds: open the library, create,
// place, fix inputs, solve, detach, destroy, unload. The order matters at the end, since the
// library will not unload before the block is destroyed.
TEST(FactoryHost, AMixerBlockFromTheFactorySolvesInTheHost) {
  for (const int compatibility : {4, 5, 6}) {
    SCOPED_TRACE(compatibility);
    velthost::FactoryLibraryHost library;
    ASSERT_EQ(library.Open(VELTEXP_LIBRARY), "");
    EXPECT_STREQ(library.Identity(), "VELTExport version 11.0");
    const std::string specification =
        "model=" + std::string(VELT_HOST_MODELS_DIR) + "/mixer" + std::to_string(compatibility) + ".dll";
    ORXEOBlockImpl* block = library.CreateBlock("B1", specification.c_str());
    ASSERT_NE(block, nullptr) << library.LastError();
    // A failed creation gives null and leaves its reason in LastError; the first block is still
    // usable afterwards.
    EXPECT_EQ(library.CreateBlock("B2", "model=nosuchlibrary"), nullptr);
    EXPECT_STRNE(library.LastError(), "");
    {
      // The inner scope ends the host before the block is destroyed below, so the host never
      // outlives a block it was given.
      velthost::HostDriver host;
      ASSERT_EQ(host.Place(block, 1, 1, 1), 0);
      // The user fixes the inputs in the host's records.
      for (const char* input : kInputs) {
        // List positions start at 1, so anything below that means the name was not found.
        const int v = rtovarlst__varname2index(host.var_list(), input);
        ASSERT_GT(v, 0) << input;
        rto_var_t record;
        // The record is read before it is edited so that only the specification part of its status
        // changes and the rest is written back as it was.
        ASSERT_TRUE(rtovarlst_inq_var(host.var_list(), v, 0x8414F, &record));
        record.status = varSetSpec(record.status, VAR_SPEC_FIXED);
        record.changed = VAR_ATTR_SPEC;
        rtovarlst_set_var(host.var_list(), v, 0, record);
        // The kind of edit is announced before the block is notified of the change, and cleared
        // once after the loop so that the solve does not run under a pending edit.
        rtovarlst_set_current_edit(VAR_EDIT_SPEC, false, true);
        block->BlockVarAttributeChanged(v);
      }
      rtovarlst_set_current_edit(0, false, false);
      ASSERT_EQ(host.PreSolve(block), 0);
      const double norm = host.Solve(block, 20, 1e-12);
      // Checked separately because a negative result would otherwise pass the upper limit below.
      EXPECT_GE(norm, 0.0);
      EXPECT_LE(norm, 1e-12);
      EXPECT_EQ(host.PostSolve(block), 0);
      // Only the inputs' status was edited, so their values are the model's own: flows 2 and 3
      // give 5, and fractions 0.2 and 0.5 give (2 * 0.2 + 3 * 0.5) / 5 = 0.38.
      EXPECT_NEAR(rtovarlst_inq_var_value(host.var_list(), rtovarlst__varname2index(host.var_list(), "B1.F")), 5.0,
                  1e-12);
      EXPECT_NEAR(rtovarlst_inq_var_value(host.var_list(), rtovarlst__varname2index(host.var_list(), "B1.ZA")), 0.38,
                  1e-12);
      EXPECT_EQ(host.CheckSentinels(), "");
      // The block is taken out of the host while both still exist; it stays alive until Destroy.
      host.Detach(block);
    }
    // The library refuses to go while its block lives.
    EXPECT_EQ(library.Unload(), -1);
    block->Destroy();
    EXPECT_EQ(library.Unload(), 0);
  }
}

// SolveAsBlock does the steps of the previous test in one call and returns failures as text in the
// result, so a missing library or a wrong input name is seen in error rather than as a crash.
TEST(FactoryHost, SolveAsBlockTellsWhatStopsIt) {
  const std::string mixer = "model=" + std::string(VELT_HOST_MODELS_DIR) + "/mixer5.dll";
  const std::vector<std::string> inputs = {"FEED.F1", "FEED.Z1A", "FEED.Z1B", "FEED.Z1C", "F2", "Z2A", "Z2B", "Z2C"};
  const velthost::BlockSolveResult solved = velthost::SolveAsBlock(VELTEXP_LIBRARY, mixer, inputs, nullptr);
  ASSERT_TRUE(solved.converged) << solved.error;
  EXPECT_EQ(solved.variables, 12);
  const velthost::BlockValue* product = solved.Find("F");
  ASSERT_NE(product, nullptr);
  EXPECT_NEAR(product->value, 5.0, 1e-10);
  EXPECT_EQ(velthost::VeltexpLibraryPath().empty(), false);
  EXPECT_FALSE(velthost::SolveAsBlock("/no/such/libveltexp.so", mixer, inputs, nullptr).error.empty());
  EXPECT_EQ(velthost::SolveAsBlock(VELTEXP_LIBRARY, mixer, {"NOSUCH"}, nullptr).error, "no variable NOSUCH in the block");
  // Four equations and twelve free unknowns: no Newton step is taken.
  EXPECT_FALSE(velthost::SolveAsBlock(VELTEXP_LIBRARY, mixer, {}, nullptr).converged);
}

// The flash drum (which fixes its own feed) as a host block reaches the
// values of the model solved on its own.
TEST(FactoryHost, TheFlashDrumSolvesAsAHostBlockAsItDoesAlone) {
  const velthost::BlockSolveResult block = velthost::SolveAsBlock(
      VELTEXP_LIBRARY, "model=" + std::string(VELT_HOST_MODELS_DIR) + "/flash.dll", {}, nullptr);
  ASSERT_TRUE(block.converged) << block.error;
  // The comparison run uses default options and so fixes nothing from outside, matching the empty
  // input list given to the block.
  const velthost::demo::SolveResult alone =
      velthost::demo::SolveModelLibrary(std::string(VELT_HOST_MODELS_DIR) + "/flash.so", {});
  ASSERT_TRUE(alone.converged) << alone.error;
  int compared = 0;
  for (const velthost::BlockValue& value : block.values) {
    const velthost::demo::SolvedValue* v = alone.Find(value.name);
    // Names the standalone model does not have are passed over here; the count after the loop
    // makes sure that none actually were.
    if (v == nullptr) continue;
    // The added 1 keeps the tolerance usable near zero: a value of 134.42 may differ by about
    // 1.35e-7, a value of 0 by 1e-9.
    EXPECT_NEAR(value.value, v->value, 1e-9 * (1.0 + std::fabs(v->value))) << value.name;
    EXPECT_EQ(value.units, v->units) << value.name;
    ++compared;
  }
  EXPECT_EQ(compared, block.variables);
}

}  // namespace
