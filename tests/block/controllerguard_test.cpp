// The guard of an adapter entry puts back the current context it found,
// unless that controller went during the entry: then it leaves none, and
// never the controller made meanwhile at the gone one's address.
#include <gtest/gtest.h>

#include "block/orxveltexp.h"
#include "model/krstandalonecontroller.h"
#include "tests/model/reusedaddress.h"

namespace {

TEST(ControllerGuard, PutsBackOnlyAControllerThatLives) {
  velt::test::ReusedAddress<velt::StandaloneController> slot;
  velt::StandaloneController entered;
  for (const bool goes : {false, true}) {
    SCOPED_TRACE(goes ? "the caller's controller goes" : "the caller's controller lives");
    KR_IncrementalUpdate::m_pCurrentContext = &slot.Make();
    {
      const velt::CurrentControllerGuard guard;
      KR_IncrementalUpdate::m_pCurrentContext = &entered;
      if (goes) slot.Make();
    }
    EXPECT_EQ(KR_IncrementalUpdate::m_pCurrentContext, goes ? nullptr : slot.Address());
  }
  KR_IncrementalUpdate::m_pCurrentContext = nullptr;
}

}  // namespace
