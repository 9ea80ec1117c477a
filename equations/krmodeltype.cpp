/*
 * Keeps what a model library registers about its equations, and manages the lifetime of models,
 * ports and structures. A counting pass adds up non-zeros, conditionals and group limits; the
 * pattern pass then fills equation slots, raw rows and columns and per-group counts sized from
 * those numbers; evaluation steps through the resulting lists with cursors that are reset for each
 * walk. Equation slots and procedure calls are kept per equation context, chosen by the shared
 * m_iEqnContext. An entry outside the counted sizes is reported and dropped instead of written.
 * Ports and their notifiers hold links to each other, which are cut from either side.
 */
#include "equations/krmodeltype.h"

#include <algorithm>
#include <new>
#include <string>

#include "equations/krconnectionequations.h"
#include "equations/krmodelsystem.h"
#include "equations/krmultiport.h"
#include "equations/krprocedure.h"
#include "foundation/tqprint.h"
#include "foundation/tqvalue.h"
#include "model/krconnection.h"
#include "model/krincrementalupdate.h"
#include "model/krmodelstate.h"
#include "model/krvariable.h"
#include "model/krvarparam.h"

namespace {

// The precedence of what the system itself assigns to ports.
constexpr uint32_t kSystemLevelWord = velt::PrecedenceWord(127, 0, 0);

// The raw pattern arrays of the pattern pass under way.
struct PatternArrays {
  int64_t* rows = nullptr;
  int64_t* cols = nullptr;
  size_t count = 0;
  bool refusalReported = false;
};

// One set for the whole process, so pattern passes cannot be nested or run side by side.
PatternArrays& Pattern() {
  static PatternArrays arrays;
  return arrays;
}

bool InArray(const int64_t* p, const int64_t* begin, size_t count) {
  // The end is exclusive: with a count of 10 the tenth element passes and a cursor just behind it
  // does not. Without a pass under way begin is null and everything is refused.
  return begin != nullptr && p != nullptr && p >= begin && p < begin + count;
}

}  // namespace

// --- statics ------------------------------------------------------------------

int KR_ModelType::m_iEqnContext = 0;
// Raised by SetGroupLimits across all models; FreeGroupTable, which empties one model's range,
// leaves it alone.
int KR_ModelType::m_stLastGroup = 0;
int KR_ModelType::m_iDebugNZs = 0;
FILE* KR_ModelType::m_fDebugNZs = nullptr;
KR_GlobalStructureRefBase* KR_StructureType::m_pLastRefUsed = nullptr;
// A reference, so setting the level through this name changes the value that ModelDiagLevel gives
// access to.
int& KR_ModelTypeEx::m_stDiagLevel = velt::ModelDiagLevel();

void KR_ModelType::SetPatternArrays(int64_t* rows, int64_t* cols, size_t count) {
  // The new value also clears the reported flag, so each pass can print one message about too many
  // non-zeros.
  Pattern() = PatternArrays{rows, cols, count, false};
}

void KR_ModelType::ClearPatternArrays() { Pattern() = PatternArrays{}; }

void KR_ModelType::ResetProcessStateForTests() {
  m_iEqnContext = 0;
  m_stLastGroup = 0;
  m_iDebugNZs = 0;
  if (m_fDebugNZs != nullptr) std::fclose(m_fDebugNZs);
  m_fDebugNZs = nullptr;
  KR_StructureType::m_pLastRefUsed = nullptr;
  KR_Script::m_iNamedScript = 0;
  ClearPatternArrays();
}

// --- construction and release ---------------------------------------------------

KR_ModelType::KR_ModelType() {
  // This is the shared context, not one of the model's own: creating a model in the middle of work
  // in another context switches that work to 0 unless the caller saves and restores it, as
  // CreateByText does.
  m_iEqnContext = 0;
  KR_Value empty("", 0u);
  Assign(&empty);
}

KR_ModelType::~KR_ModelType() {
  velt::eqsys::ForgetModel(this);
  // Closes a call that is still open; the answer for one that was not open does not matter here.
  // The qualified name says which version runs, since overrides of derived classes are already out
  // of reach in a destructor.
  KR_ModelType::Postcall(true);
  // Both contexts are released, whichever is current, because the model holds a reference for each
  // listed call.
  ReleaseProcedureCalls(0);
  ReleaseProcedureCalls(1);
  for (KR_Connection* c : m_connections) KR_PtrVectorObject::DestroyObject(c);
  m_connections.clear();
  // The data-supplier handle is released by Destroy, after the model's own
  // code (which may live in the library it keeps loaded) has finished.
}

ULONG KR_ModelType::AddRef() { return ++m_refCount; }

ULONG KR_ModelType::Release() {
  if (m_refCount == 0) return 0;  // no reference held: never wraps
  const uint32_t left = --m_refCount;
  if (left != 0) return left;
  // Sent while the object is still whole, before it is deregistered and deleted.
  Action(kReleasing);
  // A structure has to leave its controller before its memory goes, or the controller could still
  // hand it out.
  if (IsStructureType()) {
    // Not the node's pointer: the controller may have gone first.
    if (KR_IncrementalUpdate* controller = m_storedController.Get()) controller->DeregisterGlobalStructure(this);
  }
  Destroy();
  return 0;
}

void KR_ModelType::SetUpdateController(KR_IncrementalUpdate* controller, bool store) {
  // Release uses this reference, which answers null once the controller is gone. With store false
  // the earlier reference stays.
  if (store) m_storedController = velt::ControllerRef(controller);
  KR_Container::SetUpdateController(controller, store);
}

void KR_ModelType::Destroy() {
  Action(kReleasing);
  KR_IncrementalUpdate::Withdraw(this);
  // Copied to a local because no member can be read after the delete; clearing the member keeps
  // the destructor from finding a handle to use.
  DLLFunction* handle = m_dataSupplier;
  m_dataSupplier = nullptr;
  delete this;
  // Last: releasing the handle may unload the library the model came from.
  if (handle != nullptr) ReleaseFunction(handle);
}

void KR_ModelType::SetJacDataSupplier(DLLFunction* handle) {
  // The model owns the handle it is given. Setting the same one again must not release it, as it
  // stays in use.
  if (m_dataSupplier != nullptr && m_dataSupplier != handle) ReleaseFunction(m_dataSupplier);
  m_dataSupplier = handle;
}

KR_AssignStatus KR_ModelType::RefreshComponents(const char* name) {
  // Told before the base class refreshes, so the listed procedures already know they must call
  // again when the components change.
  ForceUserProceduresToReCall();
  return KR_Container::RefreshComponents(name);
}

KR_AssignStatus KR_ModelType::RefreshOptions(const char* name) {
  ForceUserProceduresToReCall();
  return KR_Container::RefreshOptions(name);
}

void KR_ModelType::Reset(const KR_IncrementalUpdate* context) {
  // A call left open would make the next Precall answer kCallOutOfOrder.
  Postcall(true);
  KR_Container::Reset(context);
}

int KR_ModelType::JacPattern(int64_t*& rows, int64_t*& columns, KR_EquationType** equations) {
  return velt::eqsys::JacPattern(*this, rows, columns, equations);
}

int KR_ModelType::Jacobian(double* values, int n, int row) { return velt::eqsys::Jacobian(*this, values, n, row); }

int KR_ModelType::Residuals(double* values, int n, int row) { return velt::eqsys::Residuals(*this, values, n, row); }

void KR_ModelType::CountEqnsAndNZs(int& equations, int& nonZeros) {
  velt::eqsys::CountEqnsAndNZs(*this, equations, nonZeros);
}

void KR_ModelType::MaxGroupNo(int& group) { velt::eqsys::MaxGroupNo(*this, group); }

int KR_ModelType::SetUpEquations() {
  KR_Container::SetUpEquations();
  return velt::eqsys::SetUpEquations(*this);
}

const wchar_t* KR_ModelType::Script(const wchar_t* name, int index) {
  const char* description = KR_DefaultDESCRIPTION();
  // Models with this one description, compared without regard to case, pass the request on to the
  // model in their IRxnModel property; others have no script here.
  if (description == nullptr || TQValue::CompareCI(description, "Model QELRXNCONTAINER") != 0) return nullptr;
  auto* model = dynamic_cast<KR_ModelType*>(FindProperty("IRxnModel"));
  // A property that leads back to this model would make the call below recurse without end.
  if (model == nullptr || model == this) return nullptr;
  return model->Script(name, index);
}

int KR_ModelType::Precall(bool) {
  // Calls do not nest: a second Precall before the Postcall is refused and changes nothing.
  if ((m_callState & kCallStateOpen) != 0) return kCallOutOfOrder;
  m_callState |= kCallStateOpen | kCallStateStarted;
  return 0;
}

int KR_ModelType::Postcall(bool) {
  if ((m_callState & kCallStateOpen) == 0) return kCallOutOfOrder;
  // Just the open bit is cleared. The started bit stays, and so still tells that a call was once
  // made.
  m_callState &= static_cast<uint16_t>(~kCallStateOpen);
  return 0;
}

// --- equation registration ---------------------------------------------------------

void KR_ModelType::RefuseBookkeeping(const char* what, int value) const {
  char name[256];
  TqPrint(static_cast<int>(0x8000FFFFu), "Model %s: %s (%d); the entry is not recorded", FullName(name, sizeof name),
          what, value);
}

KR_ModelType::GroupCounts* KR_ModelType::GroupEntry(int group) {
  if (m_groups.empty() || group < m_lowestGroup || group > m_highestGroup) return nullptr;
  // Worked out in 64 bits, since the distance between two groups can exceed an int. With a lowest
  // group of 3, group 5 is entry 2. The size is tested as well, because the range can widen after
  // the table was made.
  const int64_t i = static_cast<int64_t>(group) - m_lowestGroup;
  return static_cast<size_t>(i) < m_groups.size() ? &m_groups[static_cast<size_t>(i)] : nullptr;
}

// Takes over eq: it ends up in a slot or a conditional equation, or is released when refused. The
// index counts from 0, unlike Equation, and advances on every path, so a refused equation does not
// shift the rows of those after it.
void KR_ModelType::AddEquation(KR_EquationType* eq, int& index, int group) {
  const int context = Context();
  KR_EquationType** base = m_localEquationBase[context];
  if (eq == nullptr || base == nullptr || index < 0 || index >= m_localEquationCapacity[context]) {
    RefuseBookkeeping("equation outside the model's equations", index);
    if (eq != nullptr) eq->Release();
    ++index;
    return;
  }
  KR_EquationType*& entry = base[index];
  if (entry == nullptr) {
    entry = eq;
    // Counted when the slot is first filled. Further equations for the same index become branches
    // of one row and add nothing.
    if (GroupCounts* counts = GroupEntry(group)) ++counts->equations;
  } else if (auto* conditional = entry->IsConditional() ? dynamic_cast<KR_ConditionalEquationType*>(entry) : nullptr) {
    conditional->AddBranch(eq);
  } else {
    // A second equation for a filled slot turns it into a conditional holding both; a third and
    // later ones join through AddBranch above.
    auto* merged = new KR_ConditionalEquationType(entry, eq, this, index);
    if (merged == nullptr) {
      RefuseBookkeeping("no memory for a conditional equation", index);
      eq->Release();
      ++index;
      return;
    }
    entry = merged;
  }
  // The slot takes the group of the equation added last, while the count above was made for the
  // first.
  entry->SetGroup(group);
  ++index;
}

void KR_ModelType::AddEquation(const char* name, int& index, int group) {
  auto* eq = new KR_EquationType(this, name, index);
  if (eq == nullptr) {
    RefuseBookkeeping("no memory for an equation", index);
    ++index;
    return;
  }
  // The index still names the slot the equation was made for; the call takes over the equation and
  // moves the index on.
  AddEquation(eq, index, group);
}

void KR_ModelType::AddConditional() {
  ++m_conditionalCounter;
  // During the counting pass there is no array yet and the counter alone matters; CountEqnsAndNZs
  // sizes the array from it.
  if (m_conditionalNZ.empty()) return;
  const auto i = static_cast<size_t>(m_conditionalCounter);
  if (m_conditionalCounter <= 0 || i >= m_conditionalNZ.size()) {
    RefuseBookkeeping("more conditional equations than were counted", m_conditionalCounter);
    return;
  }
  // The entries are running totals. If entry 0 stands at 23 when the first conditional comes,
  // entry 1 starts at 23, and two non-zeros in that conditional bring it to 25.
  m_conditionalNZ[i] = m_conditionalNZ[i - 1];
}

void KR_ModelType::CountConditionalNonZero() {
  if (m_conditionalNZ.empty()) return;
  const auto i = static_cast<size_t>(m_conditionalCounter);
  if (m_conditionalCounter < 0 || i >= m_conditionalNZ.size()) {
    RefuseBookkeeping("a conditional non-zero past the counted conditional equations", m_conditionalCounter);
    return;
  }
  ++m_conditionalNZ[i];
}

void KR_ModelType::ResetConditionalCounts(int entries, int first) {
  m_conditionalCounter = 0;
  m_conditionalNZ.clear();
  if (entries <= 0) return;
  try {
    m_conditionalNZ.assign(static_cast<size_t>(entries), 0);
    // Starting from the model's non-zero base makes the totals positions in the raw array of the
    // whole system, not of this model.
    m_conditionalNZ[0] = first;
  } catch (const std::bad_alloc&) {
    // Without memory the array is left empty, which the counting methods take as nothing to
    // record.
    m_conditionalNZ.clear();
  }
}

void KR_ModelType::SetConditionalNZCount(double* values, int& k) {
  const auto i = static_cast<size_t>(m_conditionalCounter);
  if (m_conditionalCounter < 0 || i >= m_conditionalNZ.size()) {
    if (!m_conditionalNZ.empty()) RefuseBookkeeping("a conditional count past those counted", m_conditionalCounter);
    ++m_conditionalCounter;
    return;
  }
  // A branch that wrote fewer values than the pattern lists leaves k short, and the rest is zeroed
  // so that old values do not remain. With a total of 25 and k at 23, values 23 and 24 become 0
  // and k ends at 25; with k already at 25 nothing is written.
  if (values != nullptr) {
    while (k < m_conditionalNZ[i]) values[k++] = 0.0;
  }
  ++m_conditionalCounter;
}

void KR_ModelType::AddProcCall(KR_ProcedureType* proc) {
  if (proc == nullptr) return;
  if (KR_IncrementalUpdate* context = KR_IncrementalUpdate::m_pCurrentContext) proc->SetUpdateController(context, true);
  // The list holds a reference of its own for each entry, given back by ReleaseProcedureCalls. A
  // procedure added twice is held twice.
  proc->AddRef();
  m_procCalls[Context()].push_back(proc);
}

void KR_ModelType::ReleaseProcedureCalls(int context) {
  std::vector<KR_ProcedureType*> list;
  // The member list is emptied before any procedure is released, so a release that leads back here
  // finds nothing to release again.
  list.swap(m_procCalls[context]);
  for (KR_ProcedureType* p : list) p->Release();
}

// These forms serve the counting pass and record no position; the forms that take row and column
// cursors write the pattern.
void KR_ModelType::AddNonZero(KR_VarParam&) { ++m_nonZeroCount; }
void KR_ModelType::AddNonZero(KR_SetIter&) { ++m_nonZeroCount; }
void KR_ModelType::AddNonZero(KR_StructureType&) { ++m_nonZeroCount; }

bool KR_ModelType::WriteRawNonZero(int64_t*& rows, int64_t*& cols, int64_t row, int64_t column) {
  PatternArrays& pattern = Pattern();
  // Both cursors are tested before either array is written, so rows and columns stay in step when
  // an entry is refused.
  if (!InArray(rows, pattern.rows, pattern.count) || !InArray(cols, pattern.cols, pattern.count)) {
    if (!pattern.refusalReported) RefuseBookkeeping("more non-zeros than the Jacobian pattern holds", static_cast<int>(row));
    pattern.refusalReported = true;
    return false;
  }
  *rows++ = row;
  *cols++ = column;
  return true;
}

void KR_ModelType::CountGroupNonZeroOfEquation(int k) {
  if (m_groups.empty()) return;
  // The group is read from the equation in slot k, so the equation must be added before its
  // non-zeros; with an empty slot the group count is left alone.
  const KR_EquationType* eq = Equation(k);
  if (eq == nullptr) return;
  if (GroupCounts* counts = GroupEntry(eq->Group())) ++counts->nonZeros;
}

bool KR_ModelType::AddNonZero(KR_VarParam& object, int64_t*& rows, int64_t*& cols, int k) {
  // The column is the variable's number in the current context; the row is the model's base plus
  // k, so base 14 and k 1 give row 15.
  const int64_t column = object.VarPtr(KR_IncrementalUpdate::m_pCurrentContext);
  // Counted only once written, so that a refused entry leaves no trace.
  if (!WriteRawNonZero(rows, cols, static_cast<int64_t>(m_equationBase) + k, column)) return false;
  CountConditionalNonZero();
  CountGroupNonZeroOfEquation(k);
  return true;
}

bool KR_ModelType::AddNonZero(KR_SetIter&, int64_t*& rows, int64_t*& cols, int k) {
  // A set iterator is no variable, so column 0 is written. The entry still takes a place in the
  // raw arrays and in the conditional totals, but is not added to its group.
  if (!WriteRawNonZero(rows, cols, static_cast<int64_t>(m_equationBase) + k, 0)) return false;
  CountConditionalNonZero();
  return true;
}

bool KR_ModelType::AddPlaceholderNonZero(int64_t*& rows, int64_t*& cols, int64_t row) {
  // Holds a place in the raw arrays without touching the conditional or group counts. The row is
  // used as given, with no equation base added.
  return WriteRawNonZero(rows, cols, row, 0);
}

void KR_ModelType::AdvanceProcCallsCounter(int n) {
  const int64_t next = static_cast<int64_t>(m_procCallsCounter) + (n > 0 ? n : 0);
  // Stops at 65535 instead of wrapping to the first call: 65530 advanced by 10 gives 65535, which
  // ProcedureEquation takes as the end. A negative n moves nothing.
  m_procCallsCounter = static_cast<uint16_t>(std::min<int64_t>(next, UINT16_MAX));
}

void KR_ModelType::SetGroupLimits(int group) {
  m_lowestGroup = std::min(m_lowestGroup, group);
  m_highestGroup = std::max(m_highestGroup, group);
  m_stLastGroup = std::max(m_stLastGroup, group);
}

void KR_ModelType::ResetGroupTable() {
  m_groups.clear();
  if (m_lowestGroup > m_highestGroup) return;
  // Both ends are included, so groups 3 to 7 need 5 entries; 64 bits keep a very wide range from
  // overflowing.
  const int64_t size = static_cast<int64_t>(m_highestGroup) - m_lowestGroup + 1;
  try {
    m_groups.assign(static_cast<size_t>(size), GroupCounts{});
  } catch (const std::exception&) {
    m_groups.clear();
    RefuseBookkeeping("no memory for the group table", m_highestGroup);
  }
}

void KR_ModelType::FreeGroupTable() {
  m_groups.clear();
  // A lowest group above the highest marks the range as empty, and the next SetGroupLimits narrows
  // it to real groups.
  m_lowestGroup = kEmptyGroupLow;
  m_highestGroup = 0;
}

int KR_ModelType::SetLocalEqnCount(int count) { return m_localEqnCount = count; }

int KR_ModelType::ContainsGroup(int group) const {
  // Group 0 stands for the whole system, so even a model without groups answers yes.
  if (group == 0) return 1;
  return group >= m_lowestGroup && group <= m_highestGroup ? 1 : 0;
}

void KR_ModelType::AddEqnsInGroup(int group, int& n) const {
  // The cast is there because GroupEntry is not const; nothing is changed. A group outside the
  // table adds nothing to n.
  if (const GroupCounts* counts = const_cast<KR_ModelType*>(this)->GroupEntry(group)) n += counts->equations;
}

void KR_ModelType::AddNZsInGroup(int group, int& n) const {
  if (const GroupCounts* counts = const_cast<KR_ModelType*>(this)->GroupEntry(group)) n += counts->nonZeros;
}

KR_EquationType* KR_ModelType::Equation(int i) const {
  const int context = Context();
  KR_EquationType** base = m_localEquationBase[context];
  // Counts from 1, so equation 1 is base[0] and the last valid number equals the capacity. The
  // answer can also be null for a slot not filled yet.
  if (base == nullptr || i < 1 || i > m_localEquationCapacity[context]) return nullptr;
  return base[i - 1];
}

// The capacity is the local equation count, so that count must be final before the pattern pass
// sets the base; equations beyond it are refused.
void KR_ModelType::SetLocalEquationBase(KR_EquationType** base) { SetLocalEquationBase(base, m_localEqnCount); }

void KR_ModelType::SetLocalEquationBase(KR_EquationType** base, int capacity) {
  const int context = Context();
  m_localEquationBase[context] = base;
  // A null base gets capacity 0, so the range tests refuse every index.
  m_localEquationCapacity[context] = base != nullptr && capacity > 0 ? capacity : 0;
}

void KR_ModelType::ForgetLocalEquationBases() {
  // Without recursion: the nesting comes from the model library.
  std::vector<KR_Containable*> pending{this};
  while (!pending.empty()) {
    KR_Containable* node = pending.back();
    pending.pop_back();
    // Clears the base of the current context; the other context's base remains and needs a call of
    // its own.
    if (KR_ModelType* model = velt::ModelTypeOf(node)) model->SetLocalEquationBase(nullptr, 0);
    // Pushed from last to first, so that they come off the stack in their original order.
    for (int i = node->ContainedObjects(); i-- > 0;) {
      if (KR_Containable* child = node->ContainedObject(i)) pending.push_back(child);
    }
  }
}

void KR_ModelType::GetCurrentConnections(KR_ShortPtrVectorOwnsData& out) {
  for (KR_Connection* c : m_connections) {
    // The connections pass to out. One that it could not take has no owner left and is destroyed
    // here.
    if (!out.Append(c)) KR_PtrVectorObject::DestroyObject(c);
  }
  m_connections.clear();
  m_connectionsCounter = 0;
}

void KR_ModelType::TakeConnectionsMade(std::vector<KR_Connection*>& connections) {
  // Copied before the model's list is cleared, so if there is no memory for the copy the model
  // still owns them.
  connections.insert(connections.end(), m_connections.begin(), m_connections.end());
  m_connections.clear();
  m_connectionsCounter = 0;
}

const char* KR_ModelType::KR_DefaultElementBaseType(const char* name) {
  // The first name given is kept and later ones are ignored, so a caller that passes a name may
  // get an older one back. Null asks without setting anything.
  if (!m_hasDefaultElementBaseType && name != nullptr) {
    m_defaultElementBaseType = name;
    m_hasDefaultElementBaseType = true;
  }
  return m_hasDefaultElementBaseType ? m_defaultElementBaseType.c_str() : nullptr;
}

// --- model-level connections -----------------------------------------------------

KR_Connection* KR_ModelType::KeepConnections(const std::vector<KR_Connection*>& made) {
  if (made.empty()) return nullptr;
  const size_t first = m_connections.size();
  try {
    m_connections.insert(m_connections.end(), made.begin(), made.end());
  } catch (const std::bad_alloc&) {
    // The connections belong to this method from the call on, so on failure they are destroyed
    // here and the caller must not use them.
    for (KR_Connection* c : made) KR_PtrVectorObject::DestroyObject(c);
    RefuseBookkeeping("no memory for a connection", static_cast<int>(first));
    return nullptr;
  }
  // The first new connection is the answer, so the cursor is put behind it and Connection(tag)
  // yields the rest. With 4 held and 3 added, entry 4 is returned and the cursor stands at 5.
  m_connectionsCounter = static_cast<int32_t>(first + 1);
  return m_connections[first];
}

KR_Connection* KR_ModelType::Connection(KR_Container& stream, KR_Container& a, KR_Container& b, int group) {
  return KeepConnections(velt::connections::MakeStreamConnections(*this, stream, a, b, group));
}

void KR_ModelType::Connection(KR_Container& stream, KR_Container& a, KR_Container& b, int group, int& count) {
  for (KR_Connection* c : velt::connections::MakeStreamConnections(*this, stream, a, b, group)) {
    // In the counting form the connections exist just long enough to be counted; each is destroyed
    // at once and the model's list does not change.
    count += c->Connect(this, true, nullptr);
    KR_PtrVectorObject::DestroyObject(c);
  }
}

KR_Connection* KR_ModelType::Connection(int l1, int l2, int l3, KR_Container& stream, KR_Container& a,
                                        KR_Container& b) {
  const std::string name = velt::connections::StreamLocalName(stream);
  for (KR_Container* end : {&a, &b}) {
    if (!end->IsAMultiport()) continue;
    // The port named after the stream is made on each multiport end before the connections between
    // the two ends are built below.
    end->CreateConnectionPort(name.c_str(), kSystemLevelWord);
    if (auto* multiport = dynamic_cast<KR_MULTIPORT_BaseType*>(end))
      multiport->AddInternalConnectionStream(name.c_str(), l1, l2, l3);
  }
  const std::vector<KR_Connection*> made = velt::connections::MakeStreamConnections(*this, stream, a, b, 0, false);
  KR_Value connected(true, velt::PrecedenceWord(l1, l2, l3));
  for (KR_Connection* c : made) c->Connect(this, true, &connected);
  // Made outside a walk: the walk cursor stays where it was.
  const int32_t cursor = m_connectionsCounter;
  KR_Connection* first = KeepConnections(made);
  m_connectionsCounter = cursor;
  return first;
}

KR_Connection* KR_ModelType::Connection(KR_Container&, KR_Variable& x, KR_Variable& y, int group) {
  return KeepConnections({new KR_Connection(x, y, group)});
}

void KR_ModelType::Connection(KR_Container&, KR_Variable& x, KR_Variable& y, int group, int& count) {
  // Widens the group range during counting, which later decides the size of the group table.
  SetGroupLimits(group);
  KR_Connection temporary(x, y, group);
  count += temporary.Connect(this, true, nullptr);
}

KR_Connection* KR_ModelType::Connection(int l1, int l2, int l3, KR_Container&, KR_Variable& x, KR_Variable& y) {
  auto* c = new KR_Connection(x, y, 0);
  KR_Value connected(true, velt::PrecedenceWord(l1, l2, l3));
  c->Connect(this, true, &connected);
  const int32_t cursor = m_connectionsCounter;
  KeepConnections({c});
  m_connectionsCounter = cursor;
  return nullptr;
}

KR_Connection* KR_ModelType::Connection(int tag) {
  // Connections of other groups are stepped over and not offered again until the cursor is reset,
  // so the tags must be asked for in the order the connections were made. Tag 0 takes the next one
  // whatever its group.
  while (m_connectionsCounter >= 0 && static_cast<size_t>(m_connectionsCounter) < m_connections.size()) {
    KR_Connection* next = m_connections[static_cast<size_t>(m_connectionsCounter++)];
    if (tag == 0 || (next != nullptr && next->GroupNo() == tag)) return next;
  }
  return nullptr;
}

int64_t KR_ModelType::JacMapCompare(const void* a, const void* b) {
  const auto& x = *static_cast<const JacMapEntry*>(a);
  const auto& y = *static_cast<const JacMapEntry*>(b);
  // Keys are compared, not subtracted, so large values cannot overflow. Equal keys are ordered by
  // the variable's active number in the current context, with 0 for an entry without a variable,
  // so the context must not change during a sort.
  if (x.key != y.key) return x.key < y.key ? -1 : 1;
  KR_IncrementalUpdate* context = KR_IncrementalUpdate::m_pCurrentContext;
  const int64_t nx = x.variable != nullptr ? x.variable->ActiveVarNumber(context) : 0;
  const int64_t ny = y.variable != nullptr ? y.variable->ActiveVarNumber(context) : 0;
  return nx - ny;
}

// --- user procedures ------------------------------------------------------------------

KR_ProcedureType* KR_ModelType::ProcedureEquation(int row, int call) {
  KR_ProcedureType* found = nullptr;
  if (row != 0) {
    // A row of the whole system is turned into the model's own number: row 15 with base 14 is
    // equation 1. Rows of other models give null.
    const int64_t k = static_cast<int64_t>(row) - m_equationBase;
    if (k < 1 || k > m_localEqnCount) return nullptr;
    const KR_EquationType* eq = Equation(static_cast<int>(k));
    found = eq != nullptr ? eq->ProcedureEquation(call) : nullptr;
  } else {
    const std::vector<KR_ProcedureType*>& list = m_procCalls[Context()];
    // Row 0 asks for the next procedure in call order. The cursor stops at 65535, so the increment
    // below cannot wrap it to 0.
    if (m_procCallsCounter >= list.size() || m_procCallsCounter == UINT16_MAX) return nullptr;
    KR_ProcedureType* next = list[m_procCallsCounter++];
    // The cursor has already moved past a procedure without equations, so null here means there is
    // nothing for this call, not that the list has ended.
    found = next->EquationCount() > 0 ? next : nullptr;
  }
  if (found != nullptr) found->SetUpdateController(UpdateController(), true);
  return found;
}

namespace {

void ForceInContents(KR_Containable& node, bool typeTests) {
  for (int i = 0; i < node.ContainedObjects(); ++i) {
    KR_Containable* child = node.ContainedObject(i);
    if (child == nullptr) continue;
    if (typeTests) {
      if (KR_ModelType* model = velt::ModelTypeOf(child)) {
        model->ForceUserProceduresToReCall();
        // The model deals with its own contents, so they are not walked a second time from here.
        continue;
      }
    }
    // Children that are neither models nor arrays are not entered. Without type tests models are
    // not recognised, and just arrays are followed.
    if (child->IsAnArray()) ForceInContents(*child, typeTests);
  }
}

}  // namespace

void KR_ModelType::ForceUserProceduresToReCall() {
  // A snapshot: a procedure told to call again may not change the list,
  // but a callback could.
  const std::vector<KR_ProcedureType*> list = m_procCalls[Context()];
  for (KR_ProcedureType* p : list) p->ForceCall();
  KR_IncrementalUpdate* controller = UpdateController();
  // Without a controller to ask, type tests are taken as allowed.
  ForceInContents(*this, controller == nullptr || controller->Rtti());
}

// --- task, port and structure types ------------------------------------------------

KR_TaskType::KR_TaskType() = default;
KR_TaskType::~KR_TaskType() = default;

KR_PortType::KR_PortType() = default;

// The block side must not keep notifiers for a port that is gone.  Each
// link is cut before its notifier is told, as a released notifier may go.
KR_PortType::~KR_PortType() {
  for (const bool which : {false, true}) {
    if (KR_AdapterNotify* notifier = UnlinkNotifier(which)) notifier->Release(which);
  }
}

// Cuts both directions of the link and returns the notifier without telling it; the caller decides
// when to call Release, which may destroy it.
KR_AdapterNotify* KR_PortType::UnlinkNotifier(bool which) noexcept {
  KR_AdapterNotify*& slot = m_notifiers[which ? 1 : 0];
  KR_AdapterNotify* notifier = slot;
  slot = nullptr;
  if (notifier == nullptr) return nullptr;
  auto& registrations = notifier->m_registrations;
  const auto it = std::find_if(registrations.begin(), registrations.end(),
                               [&](const KR_AdapterNotify::Registration& r) { return r.port == this && r.which == which; });
  if (it != registrations.end()) registrations.erase(it);
  return notifier;
}

bool KR_PortType::IsAPort() const { return true; }
void KR_PortType::SetDirection(KR_Direction direction) { m_direction = direction; }
KR_Direction KR_PortType::Direction() { return m_direction; }
bool KR_PortType::IsToBeExported() const { return m_toBeExported != 0; }

KR_Type* KR_PortType::UnsetIsToBeExported() {
  m_toBeExported = 0;
  return this;
}

KR_Type* KR_PortType::HostPortType(KR_HostPortType kind) {
  m_hostPortType = kind;
  return this;
}

int KR_PortType::PortCount(bool) const { return 1; }

KR_Type* KR_PortType::GetPort(int& index, bool) {
  if (index == 0) return this;
  // The index counts down across a series of ports: asked with 2, the first port leaves 1, the
  // second leaves 0 and the third returns itself.
  --index;
  return nullptr;
}

void KR_PortType::RegisterNotifier(KR_AdapterNotify* notifier, bool which, bool flag) {
  // Registering the notifier already held must do nothing; going on would release the one being
  // kept.
  if (m_notifiers[which ? 1 : 0] == notifier) return;
  KR_AdapterNotify* old = UnlinkNotifier(which);
  if (notifier != nullptr) {
    notifier->m_registrations.push_back({this, which});
    m_notifiers[which ? 1 : 0] = notifier;
  }
  // Told last, when the port already holds the new notifier, because the call may run code that
  // looks at the port or destroys the old one.
  if (old != nullptr) old->Release(flag);
}

namespace {

// Assigns flag to the port's ISCONNECTED property, where it has one;
// true when that changed something.
bool AssignConnected(KR_PortType& port, bool flag) {
  KR_VarParamProp* connected = port.IsConnected();
  if (connected == nullptr) return false;
  KR_Value value(flag, kSystemLevelWord);
  // A port already in the wanted state reports no change, so its notifier is not told again.
  return connected->Assign(&value) != KR_AssignUnchanged;
}

// The multiport holding the array of which port is an element, or null.
KR_PortType* EnclosingMultiport(KR_PortType& port) {
  // Parent, not Container: an element's container is the array's holder.
  KR_Containable* array = port.Parent();
  if (array == nullptr || !array->IsAnArray()) return nullptr;
  KR_Containable* holder = array->Container();
  if (holder == nullptr || !holder->IsAMultiport()) return nullptr;
  return dynamic_cast<KR_PortType*>(holder);
}

}  // namespace

// The notifier is read again after every call that may run the model's or
// the block's code: a notifier released meanwhile is no longer held (and
// may be gone), one registered meanwhile is the one to tell.
bool KR_PortType::Connect(const char*, bool which) {
  // Without the notifier nothing is changed, as for Disconnect.
  if (Notifier(which) == nullptr) return false;
  const bool changed = AssignConnected(*this, true);
  KR_AdapterNotify* notifier = Notifier(which);
  if (changed && notifier != nullptr) notifier->Connect(this, true);
  return true;
}

bool KR_PortType::Disconnect(const char* stream, bool which) {
  if (Notifier(which) == nullptr) return false;
  const bool changed = AssignConnected(*this, false);
  if (KR_PortType* multiport = EnclosingMultiport(*this)) {
    // A mixed-solid element stops here: its own property has changed, but neither the multiport
    // nor a notifier is told.
    if (HostPortType() == KR_HostPortMixedSolid) return true;
    // For an element of a multiport the multiport is disconnected in its place, and the answer is
    // the multiport's: false when that has no notifier.
    return multiport->Disconnect(stream, which);
  }
  KR_AdapterNotify* notifier = Notifier(which);
  if (changed && notifier != nullptr) notifier->Connect(this, false);
  return true;
}

KR_StructureType::KR_StructureType() = default;

KR_StructureType::~KR_StructureType() = default;

bool KR_StructureType::IsStructureType() const { return true; }

void KR_StructureType::Reset(const KR_IncrementalUpdate* context) {
  m_collectionCounter = 0;
  KR_ModelType::Reset(context);
}

void KR_StructureType::SetLastReference(KR_GlobalStructureRefBase* reference) { m_pLastRefUsed = reference; }

void KR_StructureType::ForgetReference(const KR_GlobalStructureRefBase* reference) {
  // Another reference may have become the last one used since, and it must stay.
  if (m_pLastRefUsed == reference) m_pLastRefUsed = nullptr;
}

// --- interfaces -------------------------------------------------------------------------

int KR_ModelExtensions::Compatibility() { return 5; }
KR_ModelExtensions::~KR_ModelExtensions() = default;
KR_ModelDiscontinuity::~KR_ModelDiscontinuity() = default;
KR_ModelExtensions2::~KR_ModelExtensions2() = default;
KR_DynamicExtensions::~KR_DynamicExtensions() = default;
KR_DynamicProcExtensions::~KR_DynamicProcExtensions() = default;
KR_AdapterNotify::~KR_AdapterNotify() {
  for (const Registration& r : m_registrations) {
    KR_AdapterNotify*& slot = r.port->m_notifiers[r.which ? 1 : 0];
    // A slot is cleared just when it still holds this notifier. Release is not called, as the
    // object is already being destroyed.
    if (slot == this) slot = nullptr;
  }
}
