// A block that goes at unload after the registry of live blocks: a holder
// made at load, before any block made the registry, destroys its block only
// after the registry has gone.  Under AddressSanitizer a registry used after
// it went fails the process at exit.
#include <gtest/gtest.h>

#include "block/orxeoblockimpl.h"
#include "tests/block/blockfixture.h"

namespace {

// Constructed at load: destroyed after every static made later.
blocktest::BlockPtr g_heldUntilUnload;

TEST(RegistryTeardownTest, ABlockDestroyedAtUnloadAfterTheRegistryIsSafe) {
  g_heldUntilUnload = blocktest::MakeBlock("STATIC", 1);
  EXPECT_EQ(ORXEOBlockImpl::FromHandle(g_heldUntilUnload.get()), g_heldUntilUnload.get());
  blocktest::BlockPtr other = blocktest::MakeBlock("OTHER", 1);
  other.reset();
  EXPECT_EQ(ORXEOBlockImpl::FromHandle(g_heldUntilUnload.get()), g_heldUntilUnload.get());
}

}  // namespace
