// The host's per-variable history: an active flag and a list of items whose
// meaning is the host's.  The variable list owns the profile of each
// variable (rtovarlst_inq/set_var_profile); blocks only hand whole profiles
// around, by pointer, and never look inside them.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

// Two 64-bit fields, copied bit for bit.
struct ProfileItem {
  uint64_t first = 0;
  uint64_t second = 0;
};
static_assert(sizeof(ProfileItem) == 16 && std::is_trivially_copyable_v<ProfileItem>);

class VarProfile {
 public:
  VarProfile();
  VarProfile(const VarProfile& other);
  VarProfile& operator=(const VarProfile& other);
  ~VarProfile();

  bool Active() const;
  void SetActive(bool active);
  std::vector<ProfileItem>& Items() { return items_; }
  const std::vector<ProfileItem>& Items() const { return items_; }

 private:
  bool active_ = false;
  std::vector<ProfileItem> items_;
};
