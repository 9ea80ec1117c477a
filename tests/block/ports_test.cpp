// Ports of the framework block and their attributes.
#include "tests/block/blockfixture.h"

namespace {

using blocktest::BlockTest;
using blocktest::Identifier;

// Checks how a block keeps its ports: which names it takes, lookup by name and position, deletion,
// attributes, and the callback through which a port asks about its block. AddPort is the shared
// start: it builds a port, fills its variable list and expects the block to accept it. port_add
// and port_delete answer true when they refuse, while port_lookup_value answers true when it finds
// something. Tests that touch host variables or container events call Place first.
class PortTest : public BlockTest {
 protected:
  orx_port* AddPort(const char* name, std::vector<int> vars) {
    orx_port* port = orxport_create(name);
    port->set_num_vars(static_cast<int>(vars.size()));
    // Positions on the port count from 1, so {1, 0, 2} puts variable 1 at position 1, 0 at
    // position 2 and variable 2 at position 3.
    for (std::size_t i = 0; i < vars.size(); ++i) port->set_var(static_cast<int>(i + 1), vars[i]);
    EXPECT_FALSE(block->port_add(port)) << name;
    return port;
  }
};

TEST_F(PortTest, NamesPositionsAndCase) {
  AddPort("FEED", {});
  AddPort("PRODUCT", {});
  orx_port* other = orxport_create("feed");
  EXPECT_TRUE(block->port_add(other));  // same name in other case
  // A refused port stays with the caller, who must release it; the accepted ones are not released
  // here.
  other->release();
  orx_port* bad = orxport_create("1BAD");
  EXPECT_TRUE(block->port_add(bad));
  bad->release();
  EXPECT_EQ(History(), "Unable to create port '1BAD': improper name\n");
  EXPECT_EQ(block->port_num(), 2);
  // The index lookup compares case and answers 0 when nothing matches, while port_lookup ignores
  // case.
  EXPECT_EQ(block->port_lookup_index("feed"), 0);
  EXPECT_EQ(block->port_lookup_index("PRODUCT"), 2);
  EXPECT_NE(block->port_lookup("product"), nullptr);
  EXPECT_EQ(block->port_get(0), nullptr);
  EXPECT_EQ(block->port_get(3), nullptr);
  EXPECT_STREQ(block->port_get(1)->name(), "FEED");
  EXPECT_TRUE(block->port_add(nullptr));
}

TEST_F(PortTest, DeleteTellsTheContainerBeforeAndAfter) {
  Place();
  AddPort("FEED", {});
  AddPort("PRODUCT", {});
  host->ClearEvents();
  EXPECT_TRUE(block->port_delete("NONE"));
  EXPECT_TRUE(block->port_delete("feed"));  // found ignoring case, removed only by exact name
  EXPECT_FALSE(block->port_delete("FEED"));
  // Only the successful delete is told to the container; the two refused ones leave no event.
  const std::vector<std::string> expected = {"port_deleting FEED", "ports_changed"};
  EXPECT_EQ(host->events(), expected);
  EXPECT_EQ(block->port_num(), 1);
  EXPECT_STREQ(block->port_get(1)->name(), "PRODUCT");
}

TEST_F(PortTest, SpecIsTheCommonSpecificationOfThePortsVariables) {
  Place();
  // The 0 entry names no variable and does not spoil the common answer: with variables 1 and 2
  // both fixed, SPEC is still FIXED.
  orx_port* port = AddPort("FEED", {1, 0, 2});
  const struct {
    int status1, status2;
    const char* spec;  // "" for an empty value
  } cases[] = {{0, 0, "FREE"}, {VAR_STATUS_FIXED, VAR_STATUS_FIXED, "FIXED"}, {VAR_STATUS_FIXED, 0, ""}};
  for (const auto& c : cases) {
    rtovarlst_set_var_status(host->var_list(), 1, c.status1);
    rtovarlst_set_var_status(host->var_list(), 2, c.status2);
    value_t v;
    ASSERT_TRUE(block->port_lookup_value("FEED", "SPEC", &v));
    EXPECT_EQ(value_is_empty(&v) ? "" : v.text, c.spec);
  }
  value_t fixed = Identifier("FIXED");
  // The last case left variable 2 free, so finding it fixed afterwards shows that the assignment
  // reaches the port's variables.
  block->port_assign("FEED", "SPEC", &fixed);
  EXPECT_TRUE(varIsFixed(rtovarlst_inq_var_status(host->var_list(), 2)));
  EXPECT_FALSE(varIsFixed(rtovarlst_inq_var_status(host->var_list(), 3)));  // not on the port
  (void)port;
}

TEST_F(PortTest, PhaseTypeAndStream) {
  orx_port* port = AddPort("FEED", {});
  value_t liquid = Identifier("LIQUID"), type = Identifier("MASS-FRAC"), stream = blocktest::Identifier("S1");
  block->port_assign("FEED", "PHASE", &liquid);
  block->port_assign("FEED", "Type", &type);
  block->port_assign("FEED", "STREAM", &stream);
  value_t v;
  ASSERT_TRUE(block->port_lookup_value("FEED", "PHASE", &v));
  EXPECT_EQ(v.text, "LIQUID");
  ASSERT_TRUE(block->port_lookup_value("feed", "TYPE", &v));
  EXPECT_EQ(v.text, "MASS-FRAC");
  ASSERT_TRUE(block->port_lookup_value("FEED", "STREAM", &v));
  EXPECT_EQ(v.text, "S1");
  EXPECT_FALSE(block->port_lookup_value("FEED", "PHASES", &v));
  EXPECT_FALSE(block->port_lookup_value("NONE", "PHASE", &v));
  history.clear();
  value_t number = blocktest::Int(3), unknown = Identifier("PLASMA");
  block->port_assign("FEED", "TYPE", &number);
  block->port_assign("FEED", "TYPE", &unknown);
  // Set only now, because the STREAM assignment above had to succeed.
  port->set_stream_read_only(true);
  block->port_assign("FEED", "STREAM", &stream);
  block->port_assign("NONE", "TYPE", &unknown);
  block->port_assign("FEED", "COLOUR", &unknown);
  EXPECT_EQ(History(),
            "Wrong type value assigned to port attribute 'B1.FEED.STR.TYPE' 3\n"
            "Unknown port type PLASMA assigned to port FEED.\n"
            "The STREAM attribute of port FEED in block B1 is read-only\n"
            "Assignment to unknown port 'NONE'\n"
            "Assignment to unknown port attribute 'COLOUR'\n");
}

TEST_F(PortTest, CallbackAnswersAboutTheBlock) {
  orx_port* port = AddPort("FEED", {});
  orx_port_mesgs* owner = port->owner();
  ASSERT_NE(owner, nullptr);
  EXPECT_STREQ(owner->block_name(), "B1");
  EXPECT_TRUE(owner->var_in_block(99));  // outside the matrix every variable is the block's
  // The block now starts at variable 3 and holds four, so 3 and 6 are its ends and 7 is the first
  // outside.
  Place(3, 1, 1);
  EXPECT_TRUE(owner->var_in_block(3));
  EXPECT_TRUE(owner->var_in_block(6));
  EXPECT_FALSE(owner->var_in_block(7));
  EXPECT_TRUE(owner->block_included());
  EXPECT_EQ(owner->global_var_offset(), 0);
}

}  // namespace
