// A global-structure block tells the blocks using its model about a change
// that an edit of its own attributes causes, and only then: not while its
// updates are held, not when a change was already due (that change tells
// them when it runs).
#include <gtest/gtest.h>

#include <memory>

#include "block/orxveltexp.h"
#include "equations/krglobalstructureref.h"
#include "framework/utils/rtovalue.h"
#include "model/krmodelstate.h"
#include "tests/block/adaptersupport.h"
#include "tests/block/propsfixture.h"

namespace {

using adaptertest::CountingBlock;
using adaptertest::PropsRef;

TEST(StructureUsers, AnAttributeEditOfTheStructureBlockReachesItsUsers) {
  struct Row {
    const char* what;
    bool held;  // incremental update switched off on the structure block
    bool due;   // a connected block's change waits to be recounted
    int changes;
  };
  const Row rows[] = {
      {"updates on", false, false, 1}, {"updates held", true, false, 0}, {"change already due", false, true, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    velt::ResetModelStateForTests();
    auto structure = adaptertest::LoadedBlock("model=" + adaptertest::FixtureLibrary("adapt_structure"), "PROPS");
    ASSERT_NE(structure->Model(), nullptr);
    CountingBlock* user = new CountingBlock("U1");
    auto* ref = new PropsRef();
    ref->type = "Structure PROPS\tV1";
    ref->SetName("GS", true);
    ref->SetUpdateController(user, true);
    KR_Value name("PROPS", KR_AssignmentPrecedence::MakeWord(124, 0, 0) | KR_AssignmentPrecedence::kUserBit);
    ref->Assign(&name);
    ASSERT_EQ(ref->Instance(), structure->Model());
    user->changes = 0;
    if (row.held) structure->Disable();
    if (row.due) structure->MarkDOFConnected();

    value_t value;
    value_set_real(&value, 5.0);
    EXPECT_TRUE(structure->attr_assign_value("X", &value));
    EXPECT_EQ(user->changes, row.changes);

    if (row.held) structure->Enable();
    // The user goes first here, the structure block last.
    ref->Destroy();
    user->Destroy();
    structure.reset();
  }
  velt::ResetModelStateForTests();
}

}  // namespace
