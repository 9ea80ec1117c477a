// Global-structure references of the framework block: binding by name in
// the root configuration, unbinding, the structural edit, users and
// dependents, and every teardown order.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/casefold.h"
#include "framework/core/rtoconfig.h"
#include "tests/block/blockfixture.h"

namespace {

using blocktest::BlockPtr;
using blocktest::MakeBlock;

// The flowsheet's root configuration: it finds blocks by name and removes
// (destroys) the blocks it is asked to.
class RootConfiguration final : public RTOCfg, public ORXFrame, public RTOFramedContainer {
 public:
  // The one object stands for all three bases, so it answers to the type names of each. A lookup
  // that arrives through any base can still recognise the other two.
  bool is_type(const char* type) const override {
    return RTOCfg::is_type(type) || ORXFrame::is_type(type) || RTOFramedContainer::is_type(type);
  }
  ORXEOBlock* find_block(const char* name) override {
    // The map orders its keys with case, so a direct lookup of "s1" would miss "S1"; the scan
    // compares folded names instead. With no match the result is null, which is how a binding
    // learns that the structure does not exist.
    for (auto& [key, block] : blocks)
      if (velt::EqualFolded(key.c_str(), name)) return block;
    return nullptr;
  }
  // Each request is recorded whole, even for names the configuration does not own. Only blocks
  // listed in owned are destroyed, and unknown names are passed over; the answer is 0 in both
  // cases.
  int remove_blocks(const std::vector<std::string>& names) override {
    removals.push_back(names);
    for (const std::string& name : names) {
      if (auto it = owned.find(name); it != owned.end()) {
        velthost::TestBlock* block = it->second;
        // The pointer is copied out first because erasing ends the iterator. Both maps forget the
        // block before Destroy, so a search by name during its teardown cannot return a dying
        // block.
        owned.erase(it);
        blocks.erase(name);
        block->Destroy();
      }
    }
    return 0;
  }
  RTOCfg* configuration() override { return this; }
  ORXFrame* frame() override { return this; }

  // These pointers do not own their blocks: the fixture or the owned map decides when a block
  // ends, so an entry must be erased before that happens.
  std::map<std::string, ORXEOBlockImpl*> blocks;
  std::map<std::string, velthost::TestBlock*> owned;  // blocks the configuration destroys on removal
  std::vector<std::vector<std::string>> removals;
};

class FlowsheetHost final : public velthost::HostDriver {
 public:
  // Index 0 is the only way in: host, then this container, then its frame, then the configuration
  // that finds blocks by name.
  RTOContainer* inner_container(int index) override { return index == 0 ? static_cast<RTOFramedContainer*>(&cfg) : nullptr; }
  RootConfiguration cfg;
};

class GlobalsTest : public ::testing::Test {
 protected:
  // Blocks that a test has already reset are null and skipped. The others are forgotten while
  // still alive, because Forget reads their names, and the host goes last since the blocks were
  // registered with it.
  void TearDown() override {
    for (BlockPtr* b : {&u2, &u1, &s1}) {
      if (*b != nullptr) Forget(b->get());
    }
    u2.reset();
    u1.reset();
    s1.reset();
    host.reset();
  }
  // The start position also fixes the other two numbers: at 10 gives Place(10, 10, 40). A failed
  // placement ends only this helper, not the calling test, though the test is still marked as
  // failed.
  void Add(velthost::TestBlock* block, int at) {
    host->cfg.blocks[block->name()] = block;
    block->register_container(host.get());
    ASSERT_EQ(host->Place(block, at, at, at * 4), 0);
  }
  // Call this before the block is destroyed, as it needs the name and a live block to detach.
  void Forget(velthost::TestBlock* block) {
    host->cfg.blocks.erase(block->name());
    host->Detach(block);
  }
  bool Assign(velthost::TestBlock* block, const char* ref, const char* text) {
    value_t v;
    value_set_string(&v, text);
    const bool ok = block->attr_assign_value(ref, &v);
    EXPECT_EQ(v.text, text);  // the caller's value is left as it was
    return ok;
  }
  // An event counts when it starts with "pre". The count runs over the whole host since the last
  // ClearEvents, so tests clear the events just before the step they measure.
  int Edits(const ORXEOBlockImpl*) const {
    return static_cast<int>(std::count_if(host->events().begin(), host->events().end(),
                                          [](const std::string& e) { return e.rfind("pre", 0) == 0; }));
  }
  // The list of users may hold the same block more than once, one entry for each bound reference,
  // so this returns a number and not a yes or no.
  size_t Uses(const ORXEOBlockImpl* structure, const ORXEOBlockImpl* user) const {
    const auto& users = structure->global_struct_users();
    return static_cast<size_t>(std::count(users.begin(), users.end(), user));
  }

  std::unique_ptr<FlowsheetHost> host = std::make_unique<FlowsheetHost>();
  // Failure messages of a binding go to this device; the tests read them back through text().
  qarn::ScopedOutputCapture history{rtHisDev};
  BlockPtr s1 = MakeBlock("S1", 1);
  BlockPtr u1 = MakeBlock("U1", 2);
  BlockPtr u2 = MakeBlock("U2", 2);
};

TEST_F(GlobalsTest, BindsUpperCasedNameAndRunsOneEdit) {
  Add(s1.get(), 1);
  Add(u1.get(), 10);
  u1->add_global_struct_ref("PROPS", "PROPSET");
  // Adding the blocks may have logged events of its own; clearing here leaves only those of the
  // assignment.
  host->ClearEvents();
  EXPECT_TRUE(Assign(u1.get(), "props", "s1"));
  EXPECT_EQ(u1->m_globalRefs[0].bound, s1.get());
  EXPECT_EQ(u1->m_globalRefs[0].assigned, "S1");
  EXPECT_EQ(Uses(s1.get(), u1.get()), 1u);
  EXPECT_EQ(Edits(u1.get()), 1);
  value_t out;
  ASSERT_TRUE(u1->attr_lookup_value("PROPS", &out));
  EXPECT_EQ(out.text, "S1");

  // Unbinding by the empty text drops the user entry.
  EXPECT_TRUE(Assign(u1.get(), "PROPS", ""));
  EXPECT_EQ(u1->m_globalRefs[0].bound, nullptr);
  EXPECT_EQ(Uses(s1.get(), u1.get()), 0u);
}

TEST_F(GlobalsTest, EmptyTextOnUnboundRunsOneEditAndFailuresAnswerFalse) {
  Add(s1.get(), 1);
  Add(u1.get(), 10);
  u1->add_global_struct_ref("PROPS", "PROPSET");
  host->ClearEvents();
  // There is nothing to unbind, yet the assignment succeeds and still costs one edit.
  EXPECT_TRUE(Assign(u1.get(), "PROPS", ""));
  EXPECT_EQ(Edits(u1.get()), 1);

  EXPECT_FALSE(Assign(u1.get(), "PROPS", "NOSUCH"));
  EXPECT_NE(history.text().find("Could not locate global structure block named NOSUCH"), std::string::npos);
  EXPECT_NE(history.text().find("must be instantiated in the root container"), std::string::npos);
  EXPECT_EQ(u1->m_globalRefs[0].bound, nullptr);
  EXPECT_TRUE(u1->m_globalRefs[0].assigned.empty());

  // A failed re-bind leaves neither the binding nor its name.
  EXPECT_TRUE(Assign(u1.get(), "PROPS", "S1"));
  EXPECT_FALSE(Assign(u1.get(), "PROPS", "NOSUCH"));
  EXPECT_EQ(u1->m_globalRefs[0].bound, nullptr);
  EXPECT_TRUE(u1->m_globalRefs[0].assigned.empty());
  EXPECT_EQ(Uses(s1.get(), u1.get()), 0u);

  // Values that are not strings are refused and bind nothing.
  value_t number = blocktest::Int(3);
  EXPECT_FALSE(u1->attr_assign_value("PROPS", &number));
  // The identifier spells the name of an existing block, so its refusal can only come from the
  // kind of value.
  value_t identifier = blocktest::Identifier("S1");
  EXPECT_FALSE(u1->attr_assign_value("PROPS", &identifier));
  EXPECT_EQ(u1->m_globalRefs[0].bound, nullptr);
}

// The block is never added, so it has no container that leads to a configuration. That gives a
// shorter message than an unknown name does.
TEST_F(GlobalsTest, WithoutConfigurationNothingBinds) {
  u1->add_global_struct_ref("PROPS", "PROPSET");
  value_t v;
  value_set_string(&v, "S1");
  EXPECT_FALSE(u1->attr_assign_value("PROPS", &v));
  EXPECT_NE(history.text().find("Could not locate global structure.\n"), std::string::npos);
}

TEST_F(GlobalsTest, DuplicateNamesLocateTheLastAssignTheFirst) {
  Add(s1.get(), 1);
  Add(u1.get(), 10);
  u1->add_global_struct_ref("PROPS", "FIRST");
  u1->CreateGlobalStructRef("props", "SECOND");
  // With two entries that differ only in case, the lookup answers the later one ("SECOND"), while
  // the assignment below binds entry 0, the earlier one.
  EXPECT_EQ(u1->LocateGlobalStructRef("Props")->typeName, "SECOND");
  EXPECT_TRUE(Assign(u1.get(), "PROPS", "S1"));
  EXPECT_EQ(u1->m_globalRefs[0].bound, s1.get());
  EXPECT_EQ(u1->m_globalRefs[1].bound, nullptr);
}

// Two references of one user to one structure, torn down in both orders.
TEST_F(GlobalsTest, TwoReferencesToOneStructureInEitherTeardownOrder) {
  for (const bool structureFirst : {true, false}) {
    SCOPED_TRACE(structureFirst ? "structure first" : "user first");
    // Each round needs new blocks, since the round before destroyed its pair.
    s1 = MakeBlock("S1", 1);
    u1 = MakeBlock("U1", 2);
    Add(s1.get(), 1);
    Add(u1.get(), 10);
    u1->add_global_struct_ref("A", "T");
    u1->add_global_struct_ref("B", "T");
    ASSERT_TRUE(Assign(u1.get(), "A", "S1"));
    ASSERT_TRUE(Assign(u1.get(), "B", "S1"));
    EXPECT_EQ(Uses(s1.get(), u1.get()), 2u);
    if (structureFirst) {
      host->ClearEvents();
      Forget(s1.get());
      s1.reset();
      EXPECT_EQ(u1->m_globalRefs[0].bound, nullptr);
      EXPECT_EQ(u1->m_globalRefs[1].bound, nullptr);
      EXPECT_GE(Edits(u1.get()), 1);  // the user redid its edit
      Forget(u1.get());
      u1.reset();
    } else {
      Forget(u1.get());
      u1.reset();
      // Destroying the user must take out both of its entries; one left behind would point to a
      // dead block.
      EXPECT_TRUE(s1->global_struct_users().empty());
      Forget(s1.get());
      s1.reset();
    }
  }
}

TEST_F(GlobalsTest, MutualUsersTerminate) {
  Add(u1.get(), 1);
  Add(u2.get(), 10);
  u1->add_global_struct_ref("OTHER", "T");
  u2->add_global_struct_ref("OTHER", "T");
  ASSERT_TRUE(Assign(u1.get(), "OTHER", "U2"));
  ASSERT_TRUE(Assign(u2.get(), "OTHER", "U1"));
  host->ClearEvents();
  // Each block is a user of the other, so an edit handed on to users would come back to its start.
  // The flags must be down again afterwards, and at least two edits show that both blocks took
  // part.
  u1->PerformGlobalStructureEdit();
  EXPECT_FALSE(u1->in_structure_edit());
  EXPECT_FALSE(u2->in_structure_edit());
  EXPECT_GE(Edits(u1.get()), 2);
  Forget(u1.get());
  u1.reset();
  EXPECT_EQ(u2->m_globalRefs[0].bound, nullptr);
  EXPECT_TRUE(u2->global_struct_users().empty());
}

TEST_F(GlobalsTest, StructureCountsAndOffsets) {
  Add(s1.get(), 5);
  int first = 0, count = 0;
  s1->SetStructureOffsets(3, 0);
  EXPECT_EQ(s1->GetStructureCounts(first, count), 1);
  // Variables start at 5 and the offset adds 3, so the first is 8. A second offset of 0 is
  // answered as 1, while 7 comes back as 7.
  EXPECT_EQ(first, 5 + 3);
  EXPECT_EQ(count, s1->num_vars());
  s1->SetStructureOffsets(0, 7);
  EXPECT_EQ(s1->GetStructureCounts(first, count), 7);
}

// The owner removes its dependents through the configuration; a dependent
// that goes first leaves the owner's list.
TEST_F(GlobalsTest, DependentsInEitherOrder) {
  Add(u1.get(), 1);
  // Ownership leaves the smart pointer here: the configuration destroys this block in
  // remove_blocks, so the test must not touch it once its owner is gone.
  auto* dependent = MakeBlock("D1", 1).release();
  Add(dependent, 10);
  host->cfg.owned["D1"] = dependent;
  u1->LinkDependent(dependent, true);
  EXPECT_EQ(dependent->created_instance_owner(), u1.get());
  Forget(u1.get());
  u1.reset();
  ASSERT_EQ(host->cfg.removals.size(), 1u);
  EXPECT_EQ(host->cfg.removals[0], std::vector<std::string>{"D1"});
  EXPECT_TRUE(host->cfg.owned.empty());

  u1 = MakeBlock("U1", 2);
  Add(u1.get(), 1);
  u2 = MakeBlock("U2", 2);
  Add(u2.get(), 10);
  u1->LinkDependent(u2.get(), true);
  Forget(u2.get());
  u2.reset();
  EXPECT_TRUE(u1->global_struct_dependents().empty());
}

// A moved block whose structure now starts after it redoes its edit.
TEST_F(GlobalsTest, MoveBehindItsStructureRunsOneEdit) {
  Add(u1.get(), 1);
  Add(s1.get(), 20);
  u1->add_global_struct_ref("PROPS", "T");
  ASSERT_TRUE(Assign(u1.get(), "PROPS", "S1"));
  host->ClearEvents();
  // The block now starts at 2 and its structure at 20. The arguments keep the pattern of Add, with
  // 2 times 4 as the last.
  host->Move(u1.get(), 2, 2, 8);
  EXPECT_EQ(Edits(u1.get()), 1);
}

}  // namespace
