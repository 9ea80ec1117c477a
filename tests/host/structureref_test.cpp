// Binding a user's global-structure reference by assigning the structure
// block's name to the block attribute named like the reference, as a host
// or a user does, and the description item that does it.
#include <gtest/gtest.h>

#include <string>

#include "block/orxveltexp.h"
#include "equations/krglobalstructureref.h"
#include "framework/utils/rtovalue.h"
#include "host/factoryhost.h"
#include "host/flowsheet.h"
#include "tests/host/structurereference.h"

namespace {

using velthost::SolutionMode;

const std::string kFixtures = VELT_HOST_FIXTURE_DIR;

using structuretest::ReferenceOf;

// Runs the same steps in both solution modes, each with its own library and flowsheet: a good
// bind, then a refused one, whose checks rely on the binding the first one left.
TEST(StructureReference, TheBlockAttributeBindsAndRefusesANameOfNoStructure) {
  for (const SolutionMode mode : {SolutionMode::kSequentialModular, SolutionMode::kEquationOriented}) {
    SCOPED_TRACE(static_cast<int>(mode));
    velthost::FactoryLibraryHost library;
    ASSERT_EQ(library.Open(VELTEXP_LIBRARY), "");
    {
      // The enclosing block destroys the flowsheet before library.Unload() runs, which is then
      // expected to return 0.
      velthost::Flowsheet flowsheet(library, mode);
      ASSERT_EQ(flowsheet.AddBlock("PROPS", "model=" + kFixtures + "/host_props.so"), "");
      ASSERT_EQ(flowsheet.AddBlock("H1", "model=" + kFixtures + "/host_propsheater.so"), "");
      ASSERT_EQ(flowsheet.Place(), "");
      auto* props = dynamic_cast<ORXVELTExp*>(flowsheet.Driven("PROPS"));
      ASSERT_NE(props, nullptr);
      KR_GlobalStructureRefBase* reference = ReferenceOf(flowsheet, "H1");
      ASSERT_NE(reference, nullptr);
      // Placing alone leaves GS unresolved, so the resolved state checked further down can only
      // come from Bind.
      ASSERT_FALSE(reference->IsResolved());

      // In another case than the block's name, as a user types it.
      EXPECT_EQ(flowsheet.Bind({"H1", "GS", "props"}), "");
      EXPECT_TRUE(reference->IsResolved());
      EXPECT_EQ(reference->Instance(), props->Model());
      value_t now;
      // Read back through the host's attribute lookup: "props" was bound, yet the value reads
      // "PROPS", the name the block was added under.
      ASSERT_TRUE(flowsheet.Driven("H1")->attr_lookup_value("GS", &now));
      EXPECT_EQ(now.text, "PROPS");

      // A name that names no structure is refused with the reference's
      // message, and the binding stays.
      testing::internal::CaptureStdout();
      // The refusal shows in two places: Bind returns a short error, while the reference's own
      // message goes to standard output, so the capture surrounds just this call.
      const std::string error = flowsheet.Bind({"H1", "GS", "NOSUCH"});
      const std::string printed = testing::internal::GetCapturedStdout();
      EXPECT_EQ(error, "block H1 did not take NOSUCH for GS");
      EXPECT_NE(printed.find("Assignment of \"NOSUCH\" to H1.GS is invalid, H1.GS.VALID does not contain the value"),
                std::string::npos)
          << printed;
      EXPECT_TRUE(reference->IsResolved());
      EXPECT_EQ(reference->Instance(), props->Model());
      // PROPS is a valid structure here, so the error is about the missing user block H9 alone.
      EXPECT_EQ(flowsheet.Bind({"H9", "GS", "PROPS"}), "no block H9");
    }
    EXPECT_EQ(library.Unload(), 0);
  }
}

TEST(StructureReference, DescribedUsersOfOneStructureSolve) {
  const std::string text = "block PROPS model=" + kFixtures + "/host_props.so\n" +
                           "block H1 model=" + kFixtures + "/host_propsheater.so\n" +
                           "block H2 model=" + kFixtures + "/host_propsheater.so\n" +
                           "ref H1.GS PROPS\n"
                           "ref h2.gs props   # names without regard to case\n";
  velthost::FlowsheetDescription description;
  ASSERT_EQ(velthost::ParseFlowsheet(text, "", description), "");
  ASSERT_EQ(description.references.size(), 2u);
  // The parser keeps names as written, "h2" and not "H2", and drops the trailing # text; the solve
  // below has to match them without regard to case.
  EXPECT_EQ(description.references[1].block, "h2");
  EXPECT_EQ(description.references[1].reference, "gs");
  EXPECT_EQ(description.references[1].structure, "props");
  const velthost::FlowsheetResult solved = velthost::SolveFlowsheet(VELTEXP_LIBRARY, description, {});
  EXPECT_EQ(solved.error, "");
  EXPECT_TRUE(solved.converged);

  // A reference to a block that is no structure stops the build.
  ASSERT_EQ(velthost::ParseFlowsheet(text + "ref H1.GS H2\n", "", description), "");
  // The added line is well formed and H2 exists, so parsing succeeds and the refusal comes only
  // from SolveFlowsheet.
  testing::internal::CaptureStdout();
  const velthost::FlowsheetResult refused = velthost::SolveFlowsheet(VELTEXP_LIBRARY, description, {});
  // Ends the capture and drops the text; only the returned error is checked.
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(refused.error, "block H1 did not take H2 for GS");

  // In turn: no structure block, no dot in the target, one word too many, and an empty block name
  // before the dot.
  for (const char* bad : {"ref H1.GS\n", "ref H1 PROPS\n", "ref H1.GS PROPS PROPS\n", "ref .GS PROPS\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(velthost::ParseFlowsheet(text + bad, "", description),
              "line 6: a reference is: ref BLOCK.REFERENCE STRUCTUREBLOCK");
  }
}

}  // namespace
