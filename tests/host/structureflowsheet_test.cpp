// A flowsheet with a structure block: two heaters whose models reference
// the shared property set PROPS of a structure block, solved together; the
// structure block renamed, edited and removed while its users live, then
// the users removed in either order (the sanitizers watch every teardown).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block/orxveltexp.h"
#include "equations/krglobalstructureref.h"
#include "foundation/krvalue.h"
#include "host/factoryhost.h"
#include "host/flowsheet.h"
#include "tests/host/structurereference.h"

namespace {

using velthost::SolutionMode;

const std::string kFixtures = VELT_HOST_FIXTURE_DIR;

using structuretest::ReferenceOf;

ORXVELTExp* AdapterOf(velthost::Flowsheet& flowsheet, const char* block) {
  return dynamic_cast<ORXVELTExp*>(flowsheet.Driven(block));
}

bool Converges(velthost::Flowsheet& flowsheet) {
  velthost::NewtonOptions options;
  options.tolerance = 1e-11;
  const velthost::NewtonResult result = flowsheet.Solve(options);
  EXPECT_EQ(result.error, "");
  return result.converged;
}

bool PlacedAgain(const std::vector<std::string>& events) {
  for (const std::string& e : events)
    if (e.rfind("post ", 0) == 0) return true;
  return false;
}

TEST(StructureFlowsheet, UsersOfOneStructureSolveAndOutliveItsRenameEditAndRemoval) {
  const struct {
    SolutionMode mode;
    bool firstUserFirst;
  } cases[] = {{SolutionMode::kSequentialModular, true},
               {SolutionMode::kSequentialModular, false},
               {SolutionMode::kEquationOriented, true}};
  for (const auto& c : cases) {
    const bool firstUserFirst = c.firstUserFirst;
    SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(c.mode) << ", "
                                      << (firstUserFirst ? "H1 removed first" : "H2 removed first"));
    velthost::FactoryLibraryHost library;
    ASSERT_EQ(library.Open(VELTEXP_LIBRARY), "");
    {
      velthost::Flowsheet flowsheet(library, c.mode);
      ASSERT_EQ(flowsheet.AddBlock("PROPS", "model=" + kFixtures + "/host_props.so"), "");
      for (const char* user : {"H1", "H2"})
        ASSERT_EQ(flowsheet.AddBlock(user, "model=" + kFixtures + "/host_propsheater.so"), "");
      ASSERT_EQ(flowsheet.Place(), "");
      ORXVELTExp* props = AdapterOf(flowsheet, "PROPS");
      ASSERT_NE(props, nullptr);
      ASSERT_NE(props->Model(), nullptr);
      ASSERT_TRUE(props->Model()->IsStructureType());

      // Both users name the structure block: both use its one model.
      for (const char* user : {"H1", "H2"}) {
        SCOPED_TRACE(user);
        KR_GlobalStructureRefBase* reference = ReferenceOf(flowsheet, user);
        ASSERT_NE(reference, nullptr);
        KR_Value name("PROPS", KR_AssignmentPrecedence::MakeWord(124, 0, 0) | KR_AssignmentPrecedence::kUserBit);
        reference->Assign(&name);
        EXPECT_TRUE(reference->IsResolved());
        EXPECT_EQ(reference->Instance(), props->Model());
      }
      EXPECT_TRUE(Converges(flowsheet));

      // Renamed: the configuration follows, the users keep the model.
      ASSERT_TRUE(props->Rename("PROPS", "PROPS2"));
      EXPECT_EQ(flowsheet.find_block("PROPS2"), flowsheet.find_block("props2"));
      EXPECT_NE(flowsheet.find_block("PROPS2"), nullptr);
      EXPECT_EQ(flowsheet.find_block("PROPS"), nullptr);
      for (const char* user : {"H1", "H2"}) EXPECT_EQ(ReferenceOf(flowsheet, user)->Instance(), props->Model());

      // Edited: its structural change reaches each user, which is placed
      // again.  (Through a twin the change goes to the block behind it,
      // which is outside the matrix: what the users hear then is not
      // asked here.)
      flowsheet.host().ClearEvents();
      props->Add(props->Model());
      EXPECT_TRUE(props->ChangeStructure());
      if (c.mode == SolutionMode::kSequentialModular) {
        EXPECT_TRUE(PlacedAgain(flowsheet.host().events()));
      }
      EXPECT_TRUE(Converges(flowsheet));

      // Removed while its users live: they fall back to a dummy of their own.
      KR_ModelType* const gone = props->Model();
      EXPECT_EQ(flowsheet.remove_blocks({"PROPS2"}), 0);
      for (const char* user : {"H1", "H2"}) {
        SCOPED_TRACE(user);
        KR_GlobalStructureRefBase* reference = ReferenceOf(flowsheet, user);
        EXPECT_FALSE(reference->IsResolved());
        EXPECT_NE(reference->Instance(), gone);
      }
      EXPECT_TRUE(Converges(flowsheet));

      // Then the users, in the order of the case.
      EXPECT_EQ(flowsheet.remove_blocks({firstUserFirst ? "H1" : "H2"}), 0);
      EXPECT_TRUE(Converges(flowsheet));
      EXPECT_EQ(flowsheet.remove_blocks({firstUserFirst ? "H2" : "H1"}), 0);
      EXPECT_TRUE(flowsheet.BlockNames().empty());
    }
    EXPECT_EQ(library.Unload(), 0);
  }
}

}  // namespace
