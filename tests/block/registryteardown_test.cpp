// A block that goes at unload after the registry of live blocks: a holder
// made at load, before any block made the registry, destroys its block only
// after the registry has gone.  Under AddressSanitizer a registry used after
// it went fails the process at exit.
#include <gtest/gtest.h>

#include "block/orxeoblockimpl.h"
#include "tests/block/blockfixture.h"

namespace {

// Constructed at load: destroyed after every static made later.  Its
// destructor also makes a block and lets it go, as a host's unload might:
// nothing of it may be kept in a registry that has gone.
struct HeldUntilUnload {
  blocktest::BlockPtr block;
  ~HeldUntilUnload() {
    blocktest::BlockPtr late = blocktest::MakeBlock("LATE", 1);
    late.reset();
    block.reset();
  }
};
HeldUntilUnload g_held;

TEST(RegistryTeardownTest, ABlockDestroyedAtUnloadAfterTheRegistryIsSafe) {
  g_held.block = blocktest::MakeBlock("STATIC", 1);
  EXPECT_EQ(ORXEOBlockImpl::FromHandle(g_held.block.get()), g_held.block.get());
  blocktest::BlockPtr other = blocktest::MakeBlock("OTHER", 1);
  other.reset();
  EXPECT_EQ(ORXEOBlockImpl::FromHandle(g_held.block.get()), g_held.block.get());
}

}  // namespace
