// Activity of a variable per context (update controller): 0 inactive, -1
// active but not yet numbered, n >= 1 its number in the context's list of
// active variables.  A vector holds one entry per context, or a single
// number when only one context ever sees the variable.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/veltexp_api.h"

class KR_IncrementalUpdate;
class KR_Type;
class KR_Variable;

class VELTEXP_CLASS KR_ActivityVector {
 public:
  struct Entry {
    const KR_IncrementalUpdate* context;
    int32_t number;
  };
  static constexpr uint16_t kSingleMode = 0xFFFF;

  KR_ActivityVector() = default;
  KR_ActivityVector(const KR_ActivityVector&) = delete;
  KR_ActivityVector& operator=(const KR_ActivityVector&) = delete;
  ~KR_ActivityVector();

  bool Find(const KR_IncrementalUpdate* context, uint16_t& pos) const;
  void AddAtOffset(uint16_t pos, const KR_IncrementalUpdate* context, int number);
  bool IsActive(const KR_IncrementalUpdate* context, bool mark);
  int ActiveVarNumber(const KR_IncrementalUpdate* context, const KR_Type* variable);
  void SetActiveVarNumber(const KR_IncrementalUpdate* context, int number);
  void AdjustActiveVarNumber(const KR_IncrementalUpdate* context, int delta);
  void VarPtr(const KR_IncrementalUpdate* context);
  void HasMultipleContexts(const KR_IncrementalUpdate* context);
  void HasSingleContext();
  bool AlreadyHasMultipleContexts() const { return m_capacity != 0 && m_capacity != kSingleMode; }
  bool IsSingleMode() const { return m_capacity == kSingleMode; }
  void Reset(const KR_IncrementalUpdate* context, bool flag);
  bool RemoveActivityForPropertiesControlledBy(const KR_IncrementalUpdate* context);
  void UpdateContextsSharingThisVar(const KR_IncrementalUpdate* context, KR_Variable* variable);

  uint16_t Count() const { return m_count; }
  uint16_t CapacityWord() const { return m_capacity; }
  const Entry& EntryAt(uint16_t i) const { return m_entries[i]; }

 private:
  bool Grow();

  uint16_t m_count = 0;
  uint16_t m_capacity = 0;
  union {
    Entry* m_entries = nullptr;
    int32_t m_number;
  };
};
static_assert(sizeof(KR_ActivityVector) == 16);

// The host's profile of a variable, moved across structural changes by the
// block adapter.
struct VELTEXP_CLASS ProfileItem {
  int64_t first = 0;
  int64_t second = 0;
};

class VELTEXP_CLASS VarProfile {
 public:
  bool Active() const { return m_active; }
  void SetActive(bool on) { m_active = on; }
  std::vector<ProfileItem>& Items() { return m_items; }
  const std::vector<ProfileItem>& Items() const { return m_items; }

 private:
  bool m_active = false;
  std::vector<ProfileItem> m_items;
};
