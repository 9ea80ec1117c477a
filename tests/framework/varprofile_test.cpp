// Profiles in the host's variable list: the list owns them, they move with
// their variables, go with removed ones, and a null set detaches one for
// the caller that inquired it.
#include <gtest/gtest.h>

#include <memory>

#include "framework/utils/rtovarlst.h"
#include "framework/utils/varprofile.h"

namespace {

struct ListDeleter {
  void operator()(rto_varlst_t* lst) const { rtovarlst_destroy(lst); }
};
using ListPtr = std::unique_ptr<rto_varlst_t, ListDeleter>;

VarProfile* Tagged(uint64_t tag) {
  auto* profile = new VarProfile();
  profile->Items().push_back({tag, ~tag});
  return profile;
}
uint64_t Tag(rto_varlst_t* lst, int v) {
  const VarProfile* p = rtovarlst_inq_var_profile(lst, v);
  return p != nullptr && !p->Items().empty() ? p->Items()[0].first : 0;
}

TEST(VarProfiles, OwnedMovedRemovedAndDetached) {
  ListPtr lst(rtovarlst_create(6));
  for (int v = 1; v <= 3; ++v) ASSERT_TRUE(rtovarlst_set_var_profile(lst.get(), v, Tagged(static_cast<uint64_t>(v))));
  // Overlapping move up by two: the profiles travel with their variables.
  ASSERT_TRUE(rtovarlst_move(lst.get(), 1, 3, 3));
  EXPECT_EQ(Tag(lst.get(), 1), 0u);
  EXPECT_EQ(Tag(lst.get(), 2), 0u);
  EXPECT_EQ(Tag(lst.get(), 3), 1u);
  EXPECT_EQ(Tag(lst.get(), 5), 3u);
  // Removed variables take their profiles with them.
  ASSERT_TRUE(rtovarlst_remove(lst.get(), 5, 1));
  EXPECT_EQ(rtovarlst_inq_var_profile(lst.get(), 5), nullptr);
  // Null detaches: the caller now owns what it inquired.
  std::unique_ptr<VarProfile> taken(rtovarlst_inq_var_profile(lst.get(), 3));
  ASSERT_TRUE(rtovarlst_set_var_profile(lst.get(), 3, nullptr));
  EXPECT_EQ(rtovarlst_inq_var_profile(lst.get(), 3), nullptr);
  EXPECT_EQ(taken->Items()[0].first, 1u);
  // Setting the profile a variable holds changes nothing; another replaces it.
  VarProfile* held = rtovarlst_inq_var_profile(lst.get(), 4);
  ASSERT_TRUE(rtovarlst_set_var_profile(lst.get(), 4, held));
  EXPECT_EQ(rtovarlst_inq_var_profile(lst.get(), 4), held);
  ASSERT_TRUE(rtovarlst_set_var_profile(lst.get(), 4, Tagged(9)));
  EXPECT_EQ(Tag(lst.get(), 4), 9u);
  // Outside the list (one past the end exactly) the profile is refused and
  // destroyed.
  EXPECT_FALSE(rtovarlst_set_var_profile(lst.get(), 7, Tagged(7)));
  EXPECT_TRUE(rtovarlst_set_var_profile(lst.get(), 6, Tagged(6)));
  EXPECT_EQ(rtovarlst_inq_var_profile(lst.get(), 0), nullptr);
}

TEST(VarProfiles, CopiesCopyTheFlagAndTheItems) {
  VarProfile a;
  EXPECT_FALSE(a.Active());
  a.SetActive(true);
  a.Items().push_back({1, 2});
  VarProfile b(a);
  VarProfile c;
  c = a;
  for (const VarProfile* p : {&b, &c}) {
    EXPECT_TRUE(p->Active());
    ASSERT_EQ(p->Items().size(), 1u);
    EXPECT_EQ(p->Items()[0].second, 2u);
  }
}

}  // namespace
