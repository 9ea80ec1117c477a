// The links between a framework block, its ports and its container: each
// side may go first, and a container's notice may change the ports while a
// port is being deleted.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/block/blockfixture.h"

namespace {

using blocktest::BlockPtr;
using blocktest::MakeBlock;

// A container whose notices run what the test gives them.
class NoticeContainer : public ORXEOBlockCallback {
 public:
  std::function<void(orx_port*)> onDeleting;
  int portsChanged = 0;
  void port_deleting(ORXEOBlock*, orx_port* port) override {
    if (onDeleting) onDeleting(port);
  }
  void ports_changed(ORXEOBlock*) override { ++portsChanged; }
};

// A port whose release only hands it back, as a port that others still hold
// would: it outlives the block that released it.
class HeldPort : public orx_port {
 public:
  explicit HeldPort(const char* name) : orx_port(name, ORX_PORT_USER, ORX_PORT_IN) {}
  void Destroy() override { released = true; }
  bool released = false;
};

std::vector<std::string> PortNames(ORXEOBlockImpl& block) {
  std::vector<std::string> names;
  for (int i = 1; i <= block.port_num(); ++i) names.emplace_back(block.port_get(i)->name());
  return names;
}

orx_port* Add(ORXEOBlockImpl& block, const char* name) {
  orx_port* port = orxport_create(name);
  EXPECT_FALSE(block.port_add(port)) << name;
  return port;
}

TEST(PortDeleteTest, NoticeThatChangesThePortsDeletesTheNamedPortOnly) {
  const struct {
    const char* what;
    std::function<void(ORXEOBlockImpl&)> notice;
    std::vector<std::string> left;
  } cases[] = {
      {"deletes an earlier port", [](ORXEOBlockImpl& b) { EXPECT_FALSE(b.port_delete("A")); }, {"C", "D"}},
      {"deletes a later port", [](ORXEOBlockImpl& b) { EXPECT_FALSE(b.port_delete("D")); }, {"A", "C"}},
      {"adds ports (the vector grows)",
       [](ORXEOBlockImpl& b) {
         for (const char* name : {"E", "F", "G", "H", "I", "J", "K", "L"}) Add(b, name);
       },
       {"A", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L"}},
      {"deletes the same port again", [](ORXEOBlockImpl& b) { EXPECT_TRUE(b.port_delete("B")); }, {"A", "C", "D"}},
      {"destroys the port itself", [](ORXEOBlockImpl& b) { b.port_lookup("B")->release(); }, {"A", "C", "D"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BlockPtr block = MakeBlock("B1", 2);
    NoticeContainer container;
    block->register_container(&container);
    for (const char* name : {"A", "B", "C", "D"}) Add(*block, name);
    int notices = 0;
    container.onDeleting = [&](orx_port* port) {
      if (notices++ > 0) return;  // only the first notice acts
      EXPECT_STREQ(port->name(), "B");
      c.notice(*block);
    };
    EXPECT_FALSE(block->port_delete("B"));
    EXPECT_EQ(PortNames(*block), c.left);
    EXPECT_EQ(block->port_lookup("B"), nullptr);
    EXPECT_GE(container.portsChanged, 1);
  }
}

// ---- Destruction in both orders -----------------------------------------------

TEST(PortLinkTest, PortDestroyedBeforeItsBlock) {
  BlockPtr block = MakeBlock("B1", 2);
  NoticeContainer container;
  block->register_container(&container);
  Add(*block, "A");
  orx_port* b = Add(*block, "B");
  Add(*block, "C");
  b->release();  // the port goes on its own
  EXPECT_EQ(PortNames(*block), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(container.portsChanged, 1);
  EXPECT_TRUE(block->port_delete("B"));
  block->move(1, 0, 0);  // walks the ports
  block.reset();         // releases the ports it still has, once each
}

TEST(PortLinkTest, BlockDestroyedBeforeItsPort) {
  auto held = std::make_unique<HeldPort>("HELD");
  BlockPtr block = MakeBlock("B1", 2);
  ASSERT_FALSE(block->port_add(held.get()));
  ASSERT_NE(held->owner(), nullptr);
  block.reset();
  EXPECT_TRUE(held->released);
  EXPECT_EQ(held->owner(), nullptr);  // no link to the block that is gone
  held.reset();
}

TEST(PortLinkTest, DeletedPortThatOutlivesItsReleaseKeepsNoLink) {
  auto held = std::make_unique<HeldPort>("HELD");
  BlockPtr block = MakeBlock("B1", 2);
  ASSERT_FALSE(block->port_add(held.get()));
  EXPECT_FALSE(block->port_delete("HELD"));
  EXPECT_TRUE(held->released);
  EXPECT_EQ(held->owner(), nullptr);
  block.reset();
  held.reset();
}

TEST(PortLinkTest, PortAddedToAnotherBlockLeavesTheFirst) {
  for (const bool firstGoesFirst : {true, false}) {
    SCOPED_TRACE(firstGoesFirst ? "first block destroyed first" : "second block destroyed first");
    BlockPtr first = MakeBlock("B1", 2), second = MakeBlock("B2", 2);
    orx_port* port = Add(*first, "P");
    ASSERT_FALSE(second->port_add(port));
    EXPECT_EQ(first->port_num(), 0);
    EXPECT_EQ(second->port_get(1), port);
    EXPECT_STREQ(port->owner()->block_name(), "B2");
    if (firstGoesFirst) first.reset();
    second.reset();
    first.reset();
  }
}

TEST(ContainerLinkTest, EitherGoesFirst) {
  for (const bool containerFirst : {true, false}) {
    SCOPED_TRACE(containerFirst ? "container destroyed first" : "block destroyed first");
    BlockPtr block = MakeBlock("B1", 2);
    auto container = std::make_unique<NoticeContainer>();
    block->register_container(container.get());
    ASSERT_EQ(block->container(), container.get());
    Add(*block, "P");
    Add(*block, "Q");
    if (containerFirst) {
      container.reset();
      EXPECT_EQ(block->container(), nullptr);
      EXPECT_FALSE(block->port_delete("P"));  // no notice to a container that is gone
      EXPECT_EQ(block->inner_container(0), nullptr);
      EXPECT_EQ(block->port_get(1)->owner()->block_frame(), nullptr);
      block.reset();
    } else {
      block.reset();
      container.reset();  // must not reach the block that is gone
    }
  }
}

TEST(ContainerLinkTest, RegisteringAnotherContainerLeavesTheFirst) {
  BlockPtr block = MakeBlock("B1", 2);
  auto first = std::make_unique<NoticeContainer>();
  NoticeContainer second;
  block->register_container(first.get());
  block->register_container(&second);
  first.reset();  // must not unregister the block from the second container
  EXPECT_EQ(block->container(), &second);
  block->register_container(nullptr);
  EXPECT_EQ(block->container(), nullptr);
}

}  // namespace

namespace {

// ---- Links between blocks, and descriptors asked for one after another ----

TEST(BlockLinkTest, BlockThatGoesIsDroppedFromTheLinksOfOthers) {
  for (const bool structureFirst : {true, false}) {
    SCOPED_TRACE(structureFirst ? "structure block destroyed first" : "user block destroyed first");
    auto user = MakeBlock("USER", 2);
    auto structure = MakeBlock("S1", 1);
    user->add_global_struct_ref("FEED", "STREAMTYPE");
    // Bound as binding does it: the structure lists the user once.
    user->m_globalRefs[0].bound = structure.get();
    structure->LinkUser(user.get(), true);
    user->LinkDependent(structure.get(), true);
    ASSERT_EQ(structure->created_instance_owner(), user.get());
    if (structureFirst) {
      structure.reset();
      EXPECT_EQ(user->m_globalRefs[0].bound, nullptr);
      EXPECT_TRUE(user->m_dependents.empty());
      user.reset();
    } else {
      user.reset();
      EXPECT_TRUE(structure->global_struct_users().empty());
      EXPECT_EQ(structure->created_instance_owner(), nullptr);
      structure.reset();
    }
  }
}

TEST(BlockLinkTest, EachReferenceKeepsItsOwnDescriptor) {
  auto block = MakeBlock("B1", 2);
  block->add_global_struct_ref("FEED", "STREAMTYPE");
  block->add_global_struct_ref("PROPS", "PROPERTYSET");
  const orx_attr_info_t* feed = block->attr_lookup_info("FEED");
  const orx_attr_info_t* props = block->attr_lookup_info("PROPS");
  ASSERT_NE(feed, nullptr);
  ASSERT_NE(props, nullptr);
  EXPECT_STREQ(feed->description, "STREAMTYPE");
  EXPECT_STREQ(props->description, "PROPERTYSET");
  auto other = MakeBlock("B2", 2);
  other->add_global_struct_ref("FEED", "OTHERTYPE");
  ASSERT_NE(other->attr_lookup_info("FEED"), nullptr);
  EXPECT_STREQ(feed->description, "STREAMTYPE");  // another block's answer does not change it
}

}  // namespace
