/*
 * Tracks under which number a variable is active in each block context, and runs the passes that
 * collect a tree's active variables. A number is 0 for inactive, -1 for active but not yet
 * numbered, and 1 or more once numbered. In single mode one number serves every context; otherwise
 * a sorted list holds an entry per context, and contexts with the same kernel id share numbers.
 * Collecting counts first and fills second, inside a walk scope whose state is shared by all
 * walks.
 */
#include "model/kractivity.h"

#include <climits>
#include <cstring>
#include <functional>

#include "foundation/allocation.h"
#include "foundation/tqprint.h"
#include "model/krincrementalupdate.h"
#include "model/krmatrix.h"
#include "model/krtype.h"
#include "model/krvariable.h"

namespace {

// Raised when numbers are set, shifted by a non-zero delta, reset or removed, so a reader can
// compare it with a saved value to see whether its numbers may be stale. Marking a variable active
// does not raise it.
uint64_t g_activeNumberGeneration = 0;

void NoteNumbersChanged() noexcept { ++g_activeNumberGeneration; }

// std::less gives a total order even for pointers to unrelated objects, which the built-in
// comparison does not promise.
bool AddressBelow(const void* a, const void* b) { return std::less<const void*>()(a, b); }

// An entry may name a context that has gone without removing its entries:
// it shares numbers with nothing and is never called.  context is live.
bool SameKernel(const velt::ControllerRef& entry, const KR_IncrementalUpdate* context) {
  if (entry.Names(context)) return true;
  const KR_IncrementalUpdate* other = entry.Get();
  return other != nullptr && context != nullptr && other->KernelId() == context->KernelId();
}

// Adds in 64 bits and clamps to the int range, so INT_MAX plus 5 stays INT_MAX instead of
// overflowing.
int SaturatingSum(int number, int64_t delta) {
  const int64_t sum = static_cast<int64_t>(number) + delta;
  if (sum > INT_MAX) return INT_MAX;
  if (sum < INT_MIN) return INT_MIN;
  return static_cast<int>(sum);
}

}  // namespace

uint64_t velt::ActiveNumberGeneration() noexcept { return g_activeNumberGeneration; }

KR_ActivityVector::~KR_ActivityVector() {
  // Single mode has no entry array to free.
  if (!IsSingleMode()) MyFree(m_entries);
}

bool KR_ActivityVector::Grow() {
  const uint32_t capacity = static_cast<uint32_t>(m_capacity) + 2;
  // The capacity field doubles as the mode flag: kSingleMode in it means single mode, so a list
  // must stay below that value.
  if (capacity >= kSingleMode) return false;
  auto* grown = static_cast<Entry*>(MyAllocate(capacity * sizeof(Entry)));
  if (grown == nullptr) return false;
  // Entries are moved as raw bytes here and in the memmove calls, so Entry must remain trivially
  // copyable. An empty list may have a null array, hence the test.
  if (m_count != 0) std::memcpy(grown, m_entries, m_count * sizeof(Entry));
  MyFree(m_entries);
  m_entries = grown;
  m_capacity = static_cast<uint16_t>(capacity);
  return true;
}

// On a miss pos is the place where the context would be inserted. With entries at addresses 0x30
// and 0x10, a search for 0x20 stops at the second and returns false with pos 1.
bool KR_ActivityVector::Find(const KR_IncrementalUpdate* context, uint16_t& pos) const {
  pos = 0;
  if (IsSingleMode()) return false;
  // Entries are kept in descending order of the context's address.  One
  // left by a context that went at this address is passed over.
  for (; pos < m_count; ++pos) {
    if (m_entries[pos].context.Names(context)) return true;
    if (AddressBelow(m_entries[pos].context.Address(), context)) return false;
  }
  return false;
}

// pos must come from Find for the same context, or the descending order breaks. If the list cannot
// grow nothing is added, and the context goes on reading as inactive.
void KR_ActivityVector::AddAtOffset(uint16_t pos, const KR_IncrementalUpdate* context, int number) {
  if (IsSingleMode()) {
    m_number = number;
    return;
  }
  if (pos > m_count) return;
  const Entry entry{velt::ControllerRef(context), number};
  // Just before pos lies the entry of a context that went at this address,
  // if any: the new context takes its place.
  if (pos > 0 && m_entries[pos - 1].context.Address() == context && !m_entries[pos - 1].context.Names(context)) {
    m_entries[pos - 1] = entry;
    return;
  }
  if (m_count == m_capacity && !Grow()) return;
  std::memmove(&m_entries[pos + 1], &m_entries[pos], (m_count - pos) * sizeof(Entry));
  m_entries[pos] = entry;
  ++m_count;
}

// With mark set in list mode, a missing or zero entry becomes -1; an existing number is never
// overwritten.
bool KR_ActivityVector::IsActive(const KR_IncrementalUpdate* context, bool mark) {
  if (IsSingleMode()) return m_number != 0;
  uint16_t pos = 0;
  const bool found = Find(context, pos);
  if (!mark) return found && m_entries[pos].number != 0;
  if (!found) {
    AddAtOffset(pos, context, -1);
  } else if (m_entries[pos].number == 0) {
    m_entries[pos].number = -1;
  }
  return true;
}

int KR_ActivityVector::ActiveVarNumber(const KR_IncrementalUpdate* context, const KR_Type* variable) {
  if (IsSingleMode()) return m_number;
  uint16_t pos = 0;
  if (!Find(context, pos)) return 0;
  int number = m_entries[pos].number;
  // A context marked active but not numbered takes over the number of a numbered entry with the
  // same kernel. It is stored, so later calls find it directly.
  if (number < 0) {
    for (uint16_t i = 0; i < m_count; ++i) {
      if (m_entries[i].number > 0 && SameKernel(m_entries[i].context, context)) {
        number = m_entries[pos].number = m_entries[i].number;
        break;
      }
    }
  }
  if (variable == nullptr || context == nullptr) return number;
  KR_IncrementalUpdate* owner = const_cast<KR_Type*>(variable)->UpdateController();
  if (owner == nullptr) return number;
  // A block may have a counterpart of the other kind; the owner is swapped for it so that both
  // sides of the comparison below are of the same kind.
  if (owner->IsEOInstance() != context->IsEOInstance() && owner->AlterEgo() != nullptr) owner = owner->AlterEgo();
  if (owner == context || number <= 0) return number;
  // The number belongs to another block.
  if (owner->IsBlockAdapter() && context->IsBlockAdapter() && owner->KernelId() == context->KernelId()) {
    const double* theirs = owner->HostValueVector();
    const double* mine = context->HostValueVector();
    if (theirs == nullptr || mine == nullptr) return number;
    // The two vectors are views into the host's one vector; their distance
    // is taken on addresses, not by subtracting pointers to distinct arrays.
    const int64_t bytes = static_cast<int64_t>(reinterpret_cast<uintptr_t>(theirs)) -
                          static_cast<int64_t>(reinterpret_cast<uintptr_t>(mine));
    // The number is shifted by the distance between the two blocks in the host's vector. If theirs
    // starts 320 bytes after mine, number 3 becomes 3 + 40 = 43; if it starts before mine, the
    // result can be zero or negative.
    return SaturatingSum(number, bytes / static_cast<int64_t>(sizeof(double)));
  }
  // Otherwise the context's own offset is taken off: number 12 with offset 10 gives 2.
  return SaturatingSum(number, -static_cast<int64_t>(context->GlobalVariableOffset()));
}

void KR_ActivityVector::SetActiveVarNumber(const KR_IncrementalUpdate* context, int number) {
  NoteNumbersChanged();
  if (IsSingleMode()) {
    m_number = number;
    return;
  }
  uint16_t pos = 0;
  // Makes sure the context has an entry; the -1 is only a placeholder that the loop overwrites,
  // along with every entry of the same kernel.
  if (!Find(context, pos)) AddAtOffset(pos, context, -1);
  for (uint16_t i = 0; i < m_count; ++i) {
    if (SameKernel(m_entries[i].context, context)) m_entries[i].number = number;
  }
}

void KR_ActivityVector::AdjustActiveVarNumber(const KR_IncrementalUpdate* context, int delta) {
  if (delta != 0) NoteNumbersChanged();
  // Only numbered entries move, in either mode: 0 (inactive) and -1 (not
  // yet numbered) stay.
  if (IsSingleMode()) {
    if (m_number >= 1) m_number += delta;
    return;
  }
  for (uint16_t i = 0; i < m_count; ++i) {
    if (m_entries[i].number >= 1 && SameKernel(m_entries[i].context, context)) m_entries[i].number += delta;
  }
}

// Records that the context uses the variable, without disturbing a number it already has.
void KR_ActivityVector::VarPtr(const KR_IncrementalUpdate* context) {
  if (IsSingleMode()) {
    if (m_number == 0) m_number = -1;
    return;
  }
  uint16_t pos = 0;
  if (!Find(context, pos)) {
    AddAtOffset(pos, context, -1);
  } else if (m_entries[pos].number == 0) {
    m_entries[pos].number = -1;
  }
}

void KR_ActivityVector::HasMultipleContexts(const KR_IncrementalUpdate* context) {
  if (!IsSingleMode()) return;
  // The number is saved before the fields are switched to list use. Setting the capacity to 0 ends
  // single mode, so it must come before AddAtOffset, which would otherwise store a plain number. A
  // zero needs no entry, because a missing one already reads as inactive.
  const int number = m_number;
  m_entries = nullptr;
  m_capacity = 0;
  m_count = 0;
  if (number != 0) AddAtOffset(0, context, number);
}

// The numbers of all contexts are dropped, and the variable starts again as inactive.
void KR_ActivityVector::HasSingleContext() {
  if (IsSingleMode()) return;
  MyFree(m_entries);
  m_count = 0;
  m_capacity = kSingleMode;
  m_number = 0;
}

void KR_ActivityVector::Reset(const KR_IncrementalUpdate* context, bool) {
  NoteNumbersChanged();
  if (IsSingleMode()) {
    m_number = 0;
    return;
  }
  for (uint16_t i = 0; i < m_count; ++i) {
    // Only the context's own entry is cleared, unlike setting or shifting, which reach every
    // context of the same kernel. The entry itself stays in the list.
    if (m_entries[i].context.Names(context)) m_entries[i].number = 0;
  }
}

bool KR_ActivityVector::RemoveActivityForPropertiesControlledBy(const KR_IncrementalUpdate* context) {
  if (IsSingleMode()) return false;
  uint16_t pos = 0;
  if (!Find(context, pos)) return false;
  NoteNumbersChanged();
  // Closes the gap and keeps the order: removing position 1 of 5 moves 3 entries down.
  std::memmove(&m_entries[pos], &m_entries[pos + 1], (m_count - pos - 1) * sizeof(Entry));
  --m_count;
  return true;
}

void KR_ActivityVector::UpdateContextsSharingThisVar(const KR_IncrementalUpdate* context, KR_Variable* variable) {
  if (IsSingleMode() || context == nullptr) return;
  auto* ctx = const_cast<KR_IncrementalUpdate*>(context);
  if (!ctx->HasGlobalData(variable)) return;
  // The flag is static and so affects every context; it is off during the updates below and then
  // put back to what the caller had.
  const bool saved = KR_IncrementalUpdate::m_bSetModified;
  KR_IncrementalUpdate::m_bSetModified = false;
  // Callbacks may edit the entries: walk a snapshot.
  std::vector<Entry> snapshot(m_entries, m_entries + m_count);
  for (const Entry& e : snapshot) {
    if (e.number <= 0 || e.context.Names(context)) continue;
    // Asked at each entry: an update may remove blocks.
    KR_IncrementalUpdate* other = e.context.Get();
    if (other == nullptr) continue;
    if (other->KernelId() == context->KernelId()) continue;
    if (other->IsEOInstance() != context->IsEOInstance()) continue;
    other->UpdateHostVariable(variable, false);
  }
  KR_IncrementalUpdate::m_bSetModified = saved;
}

// ---------------------------------------------------------------------------
// Numbering walks

namespace velt {
namespace {

// Token 0 means no walk is running, and a room of -1 means no limit.
struct WalkState {
  int depth = 0;
  uint64_t lastToken = 0;
  uint64_t token = 0;
  int paramRoom = -1;
  int varRoom = -1;
  bool overrun = false;
};

WalkState& Walk() {
  static WalkState state;
  return state;
}

// Fill-room for the duration of the fill pass.
class FillRoomScope {
 public:
  FillRoomScope(int params, int vars) { SetActivityFillRoom(params, vars); }
  ~FillRoomScope() { SetActivityFillRoom(-1, -1); }
  FillRoomScope(const FillRoomScope&) = delete;
  FillRoomScope& operator=(const FillRoomScope&) = delete;
};

void RemoveActivityBelow(KR_Containable* node, const KR_IncrementalUpdate* context, int depth) {
  // Trees are shallow; the bound only guards against a cycle.
  if (node == nullptr || depth > 4096) return;
  // A variable's derivative is reached through Derivative() and handled the same way; its
  // contained objects are not visited.
  if (auto* variable = dynamic_cast<KR_Variable*>(node)) {
    variable->RemoveActivityForPropertiesControlledBy(context);
    RemoveActivityBelow(variable->Derivative(), context, depth + 1);
    return;
  }
  for (int i = 0; i < node->ContainedObjects(); ++i) RemoveActivityBelow(node->ContainedObject(i), context, depth + 1);
}

}  // namespace

ActivityWalkScope::ActivityWalkScope() {
  WalkState& state = Walk();
  // Only the outermost scope draws a new token. Nested scopes join the walk in progress and keep
  // its token and overrun flag.
  if (state.depth++ == 0) {
    state.token = ++state.lastToken;
    state.overrun = false;
  }
}

ActivityWalkScope::~ActivityWalkScope() {
  WalkState& state = Walk();
  if (state.depth > 0 && --state.depth == 0) {
    state.token = 0;
    state.paramRoom = state.varRoom = -1;
    // Synchronisations held back during the walk run only when the last scope closes. Depth and
    // token are already zero by then, so they do not see themselves as inside a walk.
    KR_Matrix::RunHeldSynchronisations();
  }
}

uint64_t ActivityWalkToken() { return Walk().token; }
bool InsideActivityWalk() { return Walk().depth > 0; }

void SetActivityFillRoom(int params, int vars) {
  Walk().paramRoom = params;
  Walk().varRoom = vars;
}

bool HasRoomFor(bool variable, int count) {
  const int room = variable ? Walk().varRoom : Walk().paramRoom;
  // count is the number already stored, so with room 3 the counts 0 to 2 pass and 3 is refused.
  return room < 0 || count < room;
}

void ReportActivityOverrun() { Walk().overrun = true; }
bool ActivityOverrun() { return Walk().overrun; }

void ResetActivityWalkForTests() {
  const uint64_t last = Walk().lastToken;
  Walk() = WalkState{};
  // Tokens keep growing, so that no later walk reuses an earlier one.
  Walk().lastToken = last;
}

// Returns true only when both passes agree and no node reported an overrun. On false the vectors
// still hold what was filled, cut to the shorter of the two counts.
bool CollectParamsAndActiveVars(KR_Type& root, const KR_IncrementalUpdate* context, std::vector<KR_VarParam*>& params,
                                std::vector<KR_Variable*>& vars) {
  ActivityWalkScope walk;
  int countedParams = 0;
  int countedVars = 0;
  // Null arrays make this the counting pass; its totals size the vectors and limit the second
  // pass.
  root.GetParamsAndActiveVars(context, nullptr, countedParams, nullptr, countedVars);
  params.assign(static_cast<size_t>(countedParams > 0 ? countedParams : 0), nullptr);
  vars.assign(static_cast<size_t>(countedVars > 0 ? countedVars : 0), nullptr);
  int nParams = 0;
  int nVars = 0;
  {
    // The limit lasts for this block only, so a tree that yields more on the second pass can be
    // stopped at the end of the vectors.
    FillRoomScope room(countedParams, countedVars);
    // A vector of no elements still needs an address the nodes may index.
    KR_VarParam* noParam = nullptr;
    KR_Variable* noVar = nullptr;
    root.GetParamsAndActiveVars(context, params.empty() ? &noParam : params.data(), nParams,
                                vars.empty() ? &noVar : vars.data(), nVars);
  }
  const bool consistent = !ActivityOverrun() && nParams == countedParams && nVars == countedVars;
  if (!consistent) {
    TqPrint(0, "Warning: the active variables changed while they were numbered (%d of %d variables, %d of %d parameters)",
            nVars, countedVars, nParams, countedParams);
  }
  // If 5 were counted and 3 filled, 3 remain and no null tail is left; if 7 were reported, the
  // size stays 5.
  params.resize(static_cast<size_t>(nParams < countedParams ? nParams : countedParams));
  vars.resize(static_cast<size_t>(nVars < countedVars ? nVars : countedVars));
  return consistent;
}

void RemoveActivityOfContext(KR_Containable& root, const KR_IncrementalUpdate* context) {
  RemoveActivityBelow(&root, context, 0);
}

}  // namespace velt
