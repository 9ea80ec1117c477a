/*
 * Gives the model tree its basic node: a name that is borrowed or owned, a link to the container,
 * and neutral answers for whatever a derived node does not override. Controllers and managers are
 * found by climbing the container links, while full names recurse to the root first and write on
 * the way back. Being listed among a container's children is a separate link, which the destructor
 * undoes. NodeWatch keeps a table from each watched node to its watches, and a dying node uses it
 * to null them. That table may be used only while its alive flag is set.
 */
#include "model/krcontainable.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "foundation/allocation.h"
#include "foundation/casefold.h"
#include "model/krcontainer.h"
#include "model/krincrementalupdate.h"
#include "model/krmatrix.h"
#include "model/krnames.h"

bool KR_Containable::g_bForceNameToReturnQualifiedName = false;

// ---------------------------------------------------------------------------
// PropertyIteratorFunction

PropertyIteratorFunction::~PropertyIteratorFunction() = default;

bool PropertyIteratorFunction::Visit(KR_VarParam*) { return false; }

// ---------------------------------------------------------------------------
// KR_Update

KR_Update::~KR_Update() { LeaveQueue(); }

// A second call finds m_queuedIn null and just clears the word again, so the destructor may follow
// an explicit call.
void KR_Update::LeaveQueue() {
  if (m_queuedIn != nullptr) m_queuedIn->Remove(this);
  m_queuedIn = nullptr;
  m_inUpdateList = 0;
}

// These base passes answer 0, which counts as success: containers test for a negative result, so a
// node with no work of its own does not stop the pass of its container.
HRESULT KR_Update::UpdateInitialise() { return 0; }
HRESULT KR_Update::UpdateAssignments(bool) { return 0; }
HRESULT KR_Update::UpdateEquations(bool) { return 0; }
HRESULT KR_Update::ValidateProblem(int&) { return 0; }
HRESULT KR_Update::UpdateProblem() { return 0; }
HRESULT KR_Update::OnDependencyChange(KR_VarParamProp*) { return 0; }
bool KR_Update::IsTopObject() { return false; }

// ---------------------------------------------------------------------------
// KR_Containable

// A name the source owns is freed with the source: the copy takes a copy
// of its own; a borrowed name stays borrowed.
KR_Containable::KR_Containable(const KR_Containable& other) : KR_Update(other), m_container(other.m_container) {
  SetName(other.m_name, other.m_ownsName);
}

KR_Containable& KR_Containable::operator=(const KR_Containable& other) {
  if (this == &other) return *this;
  // Must come before SetName: with m_name null, the test for names equal ignoring case cannot keep
  // the old text when only the spelling differs.
  ReleaseOwnedName();
  SetName(other.m_name, other.m_ownsName);
  m_container = other.m_container;
  return *this;
}

KR_Containable::~KR_Containable() {
  // Empties the node's slot in the children list, so that the container is not left with a pointer
  // to a dead node. The base destructor then takes the node out of its update queue.
  if (m_heldBy != nullptr) m_heldBy->LetGo(*this);
  velt::NodeWatch::NodeGone(this);
  ReleaseOwnedName();
}

void KR_Containable::ReleaseOwnedName() {
  if (m_ownsName) MyFree(const_cast<char*>(m_name));
  m_ownsName = false;
  m_name = nullptr;
}

// A root named "lib.unit.B1" answers "B1"; once it has a container, or while the global flag is
// set, it answers the whole text. The result points into the stored name and lasts only until that
// name is replaced or freed.
const char* KR_Containable::Name() const {
  if (m_name == nullptr) return "Unnamed";
  if (m_container == nullptr && !g_bForceNameToReturnQualifiedName) {
    const char* dot = std::strrchr(m_name, '.');
    return dot != nullptr ? dot + 1 : m_name;
  }
  return m_name;
}

bool KR_Containable::IsTopObject() { return m_container == nullptr; }

void KR_Containable::SetDescription(const char*) {}
KR_Containable* KR_Containable::Containment() { return this; }
int KR_Containable::ContainedObjects() const { return 0; }
KR_Containable* KR_Containable::ContainedObject(int) const { return nullptr; }
void KR_Containable::AddPropertyToContainer(KR_Type*) {}
void KR_Containable::ReplacePropertyInContainer(KR_Type*, KR_Type*) {}
void KR_Containable::AddExternalToContainer(KR_ExternalBase*) {}
void KR_Containable::ExternalsMap(const char*) {}
KR_Containable* KR_Containable::FindProperty(const char*) { return nullptr; }
KR_Containable* KR_Containable::FindPropertyById(int) { return nullptr; }
void KR_Containable::PropertyNameToId(const char*, int& id) { id = -1; }
KR_Containable* KR_Containable::CreateMissingProperty(const char*) { return nullptr; }
KR_Containable* KR_Containable::FindExternal(const char*) { return nullptr; }
void KR_Containable::RegisterComponentListManager(IVELTAdapterComponentListManager*) {}

// The call is virtual, so the climb ends at the first ancestor that overrides it. A KR_Container
// answers its own manager, even a null one, and the search goes no higher.
IVELTAdapterComponentListManager* KR_Containable::ComponentListManager() {
  return m_container != nullptr ? m_container->ComponentListManager() : nullptr;
}

void KR_Containable::SetUpdateController(KR_IncrementalUpdate*, bool) {}

KR_IncrementalUpdate* KR_Containable::UpdateController() {
  return m_container != nullptr ? m_container->UpdateController() : nullptr;
}

void KR_Containable::RemoveDependenceOn(KR_VarParamProp*) {}
void KR_Containable::CheckForInactiveAssignmentsNeedingResetting(int, KR_DependencyTable*) {}
bool KR_Containable::RetractNonModelAssignment(KR_IncrementalUpdate*, unsigned, int, unsigned) { return false; }
KR_AssignStatus KR_Containable::ClipValue(KR_VarParamProp*, KR_Value*) { return KR_AssignUnchanged; }
bool KR_Containable::ReconcileEOToSM(KR_IncrementalUpdate*, int) { return false; }
void KR_Containable::DestroyingEO() {}
KR_COMPONENTLISTNAME* KR_Containable::ComponentList() { return nullptr; }
KR_VarParamProp* KR_Containable::IsMatched() { return nullptr; }
KR_VarParamProp* KR_Containable::IsConnected() { return nullptr; }
KR_AssignStatus KR_Containable::RefreshComponents(const char*) { return KR_AssignUnchanged; }
KR_AssignStatus KR_Containable::RefreshOptions(const char*) { return KR_AssignUnchanged; }
void KR_Containable::SetVirtualHolder(KR_VirtualBase*) {}
KR_VirtualBase* KR_Containable::VirtualHolder() { return nullptr; }
bool KR_Containable::IsAnArray() const { return false; }
bool KR_Containable::IsAMultiport() const { return false; }
bool KR_Containable::IsAPort() const { return false; }
bool KR_Containable::IsComponentListName() const { return false; }
bool KR_Containable::IsStructureType() const { return false; }
bool KR_Containable::HasValue() const { return false; }
bool KR_Containable::IsValue() const { return false; }
bool KR_Containable::IsSolverVariable() const { return false; }
bool KR_Containable::IsActive(const KR_IncrementalUpdate*) { return false; }
bool KR_Containable::FindPortVariable(KR_Connection*, KR_Variable*) { return false; }
void KR_Containable::MatchPortVariables(KR_Connection*, KR_Containable&) {}
void KR_Containable::DumpStructure() {}
void KR_Containable::PropertyIterator(PropertyIteratorFunction&) {}

// A borrowed name must outlive the node. Passing the pointer already stored returns early, because
// releasing first would free the very text about to be kept.
void KR_Containable::SetName(const char* name, bool copy) {
  if (!copy) {
    if (name == m_name) return;
    ReleaseOwnedName();
    m_name = name;
    return;
  }
  if (m_name != nullptr && name != nullptr && velt::EqualFolded(m_name, name)) return;
  // Duplicated before the old name is released, since name may point into that old text. When the
  // copy is null, for a null name or a failed allocation, the node ends up unnamed and owns
  // nothing.
  char* duplicate = DuplicateString(name);
  ReleaseOwnedName();
  m_name = duplicate;
  m_ownsName = duplicate != nullptr;
}

// Changes only the upward link; the children list of the old or new container is untouched. The
// recursion repairs the links below, where each child gets this node as its container.
void KR_Containable::SetParent(KR_Containable* parent, bool recursive) {
  m_container = parent;
  if (!recursive) return;
  const int n = ContainedObjects();
  for (int i = 0; i < n; ++i) {
    KR_Containable* child = ContainedObject(i);
    if (child != nullptr) child->SetParent(this, true);
  }
}

KR_Containable* KR_Containable::TopParent() const {
  if (m_container == nullptr) return nullptr;
  KR_Containable* top = m_container;
  while (top->m_container != nullptr) top = top->m_container;
  return top;
}

// The search starts at the container, so a node is not contained by itself.
bool KR_Containable::IsContainedBy(const KR_Containable* other) const {
  if (other == nullptr) return false;
  for (const KR_Containable* p = m_container; p != nullptr; p = p->m_container) {
    if (p == other) return true;
  }
  return false;
}

// A root counts 0 and its direct children 1; KR_Container turns this depth into an assignment
// level.
int KR_Containable::GetParentCount() const {
  int n = 0;
  for (const KR_Containable* p = m_container; p != nullptr; p = p->m_container) ++n;
  return n;
}

KR_Containable* KR_Containable::Container() const {
  return m_container != nullptr ? m_container->Containment() : nullptr;
}

// One byte is always held back for the terminator. With remaining 4, "flow" writes "FLO" and
// leaves remaining at 1, so a later piece adds no characters and just terminates again at the same
// place.
void KR_Containable::StringCopy(char*& out, const char* text, int& remaining) {
  if (remaining <= 0) return;
  if (text != nullptr) {
    while (remaining > 1 && *text != '\0') {
      *out++ = velt::UpperAscii(*text++);
      --remaining;
    }
  }
  *out = '\0';
}

// Ancestors write first because of the recursion. A name starting with '(' is an index and takes
// no dot: root "m", child "x" and element "(3)" give "M.X(3)".
void KR_Containable::MakeFullName(char*& out, int& remaining) const {
  const char* name = Name();
  if (m_container != nullptr) {
    m_container->MakeFullName(out, remaining);
    if (name[0] != '(') StringCopy(out, ".", remaining);
  }
  StringCopy(out, name, remaining);
}

// Differs from MakeFullName only for an index below an array, which the matrix writes itself. The
// static_cast relies on IsAnArray() being true only for a KR_Matrix.
void KR_Containable::MakeFullVELTName(char*& out, int& remaining) const {
  const char* name = Name();
  if (m_container == nullptr) {
    StringCopy(out, name, remaining);
    return;
  }
  m_container->MakeFullVELTName(out, remaining);
  if (name[0] != '(') {
    StringCopy(out, ".", remaining);
    StringCopy(out, name, remaining);
  } else if (m_container->IsAnArray()) {
    static_cast<const KR_Matrix*>(m_container)->QuotedIndexing(out, name, remaining);
  } else {
    StringCopy(out, name, remaining);
  }
}

// The builders move the local out, while buffer keeps the start to return. A name that does not
// fit is cut without notice: size 4 turns "M.X(3)" into "M.X".
const char* KR_Containable::FullName(char* buffer, int size) const {
  if (buffer == nullptr || size <= 0) return buffer;
  char* out = buffer;
  int remaining = size;
  *out = '\0';
  MakeFullName(out, remaining);
  return buffer;
}

const char* KR_Containable::FullVELTName(char* buffer, int size) const {
  if (buffer == nullptr || size <= 0) return buffer;
  char* out = buffer;
  int remaining = size;
  *out = '\0';
  MakeFullVELTName(out, remaining);
  return buffer;
}

char* KR_Containable::DuplicateString(const char* text) {
  if (text == nullptr) return nullptr;
  // The length includes the terminator, so memcpy brings it along.
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(MyAllocate(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

// ---------------------------------------------------------------------------
// NodeWatch

namespace velt {
namespace {

// The watches of each watched node, made on first use.  Static nodes may
// be destroyed at unload after the table: the flag (constant-initialised,
// never destroyed) tells them it has gone or was never made.
bool g_watchTableAlive = false;

// The flag is raised after the map is built and lowered before the map is destroyed, so it is true
// only while the map can be used.
struct WatchTable {
  std::unordered_map<const KR_Containable*, std::vector<NodeWatch*>> watches;
  WatchTable() { g_watchTableAlive = true; }
  ~WatchTable() { g_watchTableAlive = false; }
};

WatchTable& Watches() {
  static WatchTable table;
  return table;
}

}  // namespace

void NodeWatch::Set(KR_Containable* node) {
  if (node == m_node) return;
  // Only a first real watch makes the table; clearing a watch that was never set returned above
  // and does not create it.
  if (m_node == nullptr && node != nullptr) Watches();
  // At unload the table may already be gone. The watch then drops its pointer without calling
  // Watches(), which would return a destroyed object.
  if (!g_watchTableAlive) {
    m_node = nullptr;
    return;
  }
  WatchTable& table = Watches();
  if (m_node != nullptr) {
    const auto it = table.watches.find(m_node);
    if (it != table.watches.end()) {
      std::vector<NodeWatch*>& list = it->second;
      // Removal by swapping with the last: from A, B, C at slots 0, 1, 2, taking out A moves C to
      // slot 0 and gives C, B. The moved watch must learn its new slot, or its own removal would
      // miss it.
      if (m_slot < list.size() && list[m_slot] == this) {
        list[m_slot] = list.back();
        list[m_slot]->m_slot = m_slot;
        list.pop_back();
      }
      // Nodes without watches keep no entry, so the table's size is the number of watched nodes.
      if (list.empty()) table.watches.erase(it);
    }
  }
  m_node = node;
  if (m_node != nullptr) {
    std::vector<NodeWatch*>& list = table.watches[m_node];
    m_slot = list.size();
    list.push_back(this);
  }
}

void NodeWatch::NodeGone(const KR_Containable* node) {
  if (!g_watchTableAlive) return;
  WatchTable& table = Watches();
  if (table.watches.empty()) return;
  const auto it = table.watches.find(node);
  if (it == table.watches.end()) return;
  // The list is taken out and its entry erased before the watches are nulled. Their old m_slot
  // values do no harm, since Set reads a slot only when m_node is not null.
  std::vector<NodeWatch*> list;
  list.swap(it->second);
  table.watches.erase(it);
  for (NodeWatch* watch : list) watch->m_node = nullptr;
}

size_t NodeWatch::WatchedNodes() { return g_watchTableAlive ? Watches().watches.size() : 0; }

}  // namespace velt
