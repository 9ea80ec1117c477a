// Activity of a variable per context (update controller): 0 inactive, -1
// active but not yet numbered, n >= 1 its number in the context's list of
// active variables.  A vector holds one entry per context, or a single
// number when only one context ever sees the variable.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "foundation/veltexp_api.h"
#include "model/krincrementalupdate.h"

class KR_Containable;
class KR_Type;
class KR_VarParam;
class KR_Variable;

namespace velt {

// Counts the changes of any active-variable number in the process (moves,
// renumbering, resets): whatever copied numbers from the variables (the
// unknown indices of compiled equations) knows from it that it must take
// them again before it is read.
VELTEXP_API uint64_t ActiveNumberGeneration() noexcept;

}  // namespace velt

class VELTEXP_CLASS KR_ActivityVector {
 public:
  // The context is kept with its serial: an entry of a context that went
  // without removing it is never taken for a context made later at the
  // same address.
  struct Entry {
    velt::ControllerRef context;
    int32_t number;
  };
  // Entries are moved with memmove and memcpy.
  static_assert(std::is_trivially_copyable_v<Entry>);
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

namespace velt {

// One walk that numbers the active variables of a model for a context (a
// count pass and a fill pass).  While a walk is open:
//   - its token tells the passes of this walk from those of earlier walks,
//     so that a node collected once per walk (a structure reached through
//     several references) starts afresh in every walk;
//   - arrays do not re-synchronise on a change of their index sets (the
//     fixing of exported port variables notifies dependents between the two
//     passes); they only queue themselves, and the next update pass
//     synchronises them;
//   - the fill pass knows the room of the arrays it fills.
class VELTEXP_CLASS ActivityWalkScope {
 public:
  ActivityWalkScope();
  ~ActivityWalkScope();
  ActivityWalkScope(const ActivityWalkScope&) = delete;
  ActivityWalkScope& operator=(const ActivityWalkScope&) = delete;
};

// The token of the walk in progress (0 outside a walk); every outermost
// walk gets a new one.
VELTEXP_API uint64_t ActivityWalkToken();
// True while a walk is open.
VELTEXP_API bool InsideActivityWalk();
// The room of the arrays being filled (-1: not known).  Nodes that append
// to them check HasRoomFor before they write and report an overrun
// instead of writing past the end.
VELTEXP_API void SetActivityFillRoom(int params, int vars);
VELTEXP_API bool HasRoomFor(bool variable, int count);
VELTEXP_API void ReportActivityOverrun();
VELTEXP_API bool ActivityOverrun();
// Closes every walk and forgets the room and the overrun (test isolation).
VELTEXP_API void ResetActivityWalkForTests();

// Numbers the active variables of the tree below root for the context: a
// count pass, then a fill pass into vectors sized by it.  Answers false,
// with a message, when the fill pass found more than the count pass (what
// did not fit is left out) or fewer.
VELTEXP_API bool CollectParamsAndActiveVars(KR_Type& root, const KR_IncrementalUpdate* context,
                                            std::vector<KR_VarParam*>& params, std::vector<KR_Variable*>& vars);

// Removes the entries of a context that goes away from every variable
// below root (derivatives included), and nothing else: the dependencies of
// a model that another block keeps using stay.
VELTEXP_API void RemoveActivityOfContext(KR_Containable& root, const KR_IncrementalUpdate* context);

}  // namespace velt
