/*
 * Holds the elements of an indexed array in one flat, row-major vector of slots and keeps it in
 * step with the sets that index it. A declared set says which index values an array should have,
 * while a proxy set records which ones its slots stand for. A change of a declared set arrives in
 * OnDependencyChange, which runs Synchronise at once or holds it until the activity walk is over.
 * Synchronise merges declared into proxy values dimension by dimension, moves the slots to match
 * and then has NewElements fill the null ones. Creating an element relies on shared state: the
 * current position and the composed index text must both be set before AddElement. The update
 * passes build on each other, so equations first run assignments, and these first run
 * initialisation.
 */
#include "model/krmatrix.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "foundation/casefold.h"
#include "foundation/tqprint.h"
#include "model/kractivity.h"
#include "model/krcomponentlist.h"
#include "model/krcontainer.h"
#include "model/krdeferreddestroy.h"
#include "model/krincrementalupdate.h"
#include "model/krmodelstate.h"
#include "model/krnames.h"
#include "model/krset.h"
#include "model/krvariable.h"

// Process-wide switch read by FindProperty: while it is true, looking up an element that does not
// exist tries to create it.
bool KR_Matrix::st_resolveMissingProperties = false;

namespace {

constexpr int kFullNameSize = 256;
// Room for one string index with its terminator, so an index of more than 127 characters is
// refused by ReadIndex.
constexpr int kIndexCapacity = 128;

// The element name being composed; it grows as needed.
std::string& IndexString() {
  // One text serves all arrays of the process. Composing a name for another array overwrites it,
  // so AddElement takes a copy before it calls into the new element.
  static std::string text;
  return text;
}

// remaining counts the room left with the terminator included, so at 1 nothing more fits and the
// character is dropped. The output stays terminated after each character; a text that is too long
// is cut without notice.
void PutChar(char*& out, char c, int& remaining) {
  if (remaining <= 1) return;
  *out++ = c;
  --remaining;
  *out = '\0';
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void SkipBlanks(const char*& text) {
  while (IsBlank(*text)) ++text;
}

bool IsStringCode(uint16_t code) { return code == TQValue::kStringSet || code == TQValue::kUnorderedStringSet; }

// An index text with an empty component: "()", "(,A)", "(A,,B)", "(A,)".
bool HasEmptyComponent(const char* name) {
  // Looks at neighbouring characters: in "(A,)" the pair ',' and ')' at positions 2 and 3 gives
  // true. A text shorter than two characters counts as empty too. Blanks are not skipped, so "( )"
  // does not count as empty.
  const std::string_view text(name);
  if (text.size() < 2) return true;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    const char c = text[i];
    const char next = text[i + 1];
    if ((c == '(' || c == ',') && (next == ',' || next == ')')) return true;
  }
  return false;
}

// Restores the table being recorded after a nested pass.
class RecordingScope {
 public:
  // Only saves the pointer and leaves the current table in force. What the nested pass sets
  // meanwhile is undone at the end of the scope, also on an early return.
  RecordingScope() : m_saved(KR_VarParamProp::m_pCurrentDependent) {}
  ~RecordingScope() { KR_VarParamProp::m_pCurrentDependent = m_saved; }
  RecordingScope(const RecordingScope&) = delete;
  RecordingScope& operator=(const RecordingScope&) = delete;

 private:
  KR_DependencyTable* m_saved;
};

}  // namespace

// A negative dimension count becomes 0. The proxy sets are not owned, and a derived class may pass
// the address of a member that is not constructed yet, so the constructor must store the pointer
// without reading through it.
KR_Matrix::KR_Matrix(int dimensions, KR_SetValue* proxySets)
    : m_dimensions(dimensions > 0 ? dimensions : 0), m_proxySets(proxySets) {
  if (m_dimensions > 0) {
    m_declaredSets = static_cast<KR_Set**>(MyAllocate(static_cast<uint64_t>(m_dimensions) * sizeof(KR_Set*)));
    // The slots must be null from the start because SetIndexSet reads the old entry before it
    // writes the new one. When the allocation fails the pointer stays null, which the users of the
    // table test for.
    if (m_declaredSets != nullptr) std::memset(static_cast<void*>(m_declaredSets), 0, m_dimensions * sizeof(KR_Set*));
  }
}

// Arrays waiting for the end of an activity walk, in the order they were notified. The list does
// not own them, so the destructor has to take a dying array out.
std::vector<KR_Matrix*>& KR_Matrix::HeldSynchronisations() {
  static std::vector<KR_Matrix*> held;
  return held;
}

void KR_Matrix::RunHeldSynchronisations() {
  std::vector<KR_Matrix*>& held = HeldSynchronisations();
  // Each run may hold or release others: take them one at a time.
  while (!held.empty()) {
    // The entry leaves the list before the array runs, because Synchronise may add entries or
    // destroy arrays, and either could invalidate a position kept in the list.
    KR_Matrix* array = held.front();
    held.erase(held.begin());
    // A busy array is dropped rather than put back. OnDependencyChange has already recorded the
    // change through event 10 before it held the array.
    if (array->m_action != KR_Container::kIdle) continue;
    velt::DeferredDestroyScope deferred;
    // A mode below -1 keeps elements whose index value left the declared set and asks the
    // controller to validate on its next update, so a mere notification removes no element.
    int mode = -2;
    array->Synchronise(false, mode);
  }
}

// In KR_BASE_I and KR_BASE_S the proxy is a member of the derived class and is already destroyed
// when this runs, so nothing called from here may read m_proxySets.
KR_Matrix::~KR_Matrix() {
  std::vector<KR_Matrix*>& held = HeldSynchronisations();
  held.erase(std::remove(held.begin(), held.end(), this), held.end());
  // Set before the sets are let go: a notification that arrives during the teardown then finds the
  // array not idle and is turned away by OnDependencyChange.
  m_action = KR_Container::kReleasing;
  // Needs the table of declared sets, which it clears, and so has to come before MyFree.
  CancelDependenceOnDeclaredSets();
  KR_IncrementalUpdate::Withdraw(this);
  MyFree(m_declaredSets);
  m_declaredSets = nullptr;
  m_elements.Clear();
}

KR_Set* KR_Matrix::IndexSet(int dimension) const {
  if (m_declaredSets == nullptr || dimension < 0 || dimension >= m_dimensions) return nullptr;
  return m_declaredSets[dimension];
}

// Replaces the set of one dimension. The slots are not touched here; they follow at the next
// Synchronise.
void KR_Matrix::SetIndexSet(int dimension, KR_Set* set) {
  if (m_declaredSets == nullptr || dimension < 0 || dimension >= m_dimensions) return;
  KR_Set* old = m_declaredSets[dimension];
  m_declaredSets[dimension] = set;
  if (old != nullptr && old != set) {
    // One set may index several dimensions but is registered only once. With sets S and S,
    // replacing the first by T must leave S registered, since dimension 1 still depends on it.
    bool stillUsed = false;
    for (int d = 0; d < m_dimensions; ++d) stillUsed = stillUsed || m_declaredSets[d] == old;
    if (!stillUsed) UnregisterFromSet(old);
  }
  // The array itself depends on its declared set, so that a change of the
  // set reaches its OnDependencyChange.
  if (set != nullptr) RegisterWithSet(set);
}

// Keeps one registration per set together with the handle that AddDependentEntry answered, because
// that handle is what removes the entry later. A set that is already registered is left alone.
void KR_Matrix::RegisterWithSet(KR_Set* set) {
  for (const SetRegistration& r : m_setRegistrations) {
    if (r.set == set) return;
  }
  m_setRegistrations.push_back({set, set->AddDependentEntry(this)});
}

void KR_Matrix::UnregisterFromSet(KR_Set* set) {
  for (auto it = m_setRegistrations.begin(); it != m_setRegistrations.end(); ++it) {
    if (it->set != set) continue;
    // The handle is copied first because erasing invalidates the iterator, and our own record is
    // gone before the set is called, so a call back from the set finds a consistent list.
    const uintptr_t entry = it->entry;
    m_setRegistrations.erase(it);
    set->RemoveDependentEntry(entry);
    return;
  }
}

// Null stands both for a position past the end and for a slot that has no element yet, so callers
// must test the answer in either case.
KR_Type* KR_Matrix::Element(uint32_t i) const {
  return i < m_elements.Elements() ? static_cast<KR_Type*>(m_elements[i]) : nullptr;
}

// --- containment --------------------------------------------------------------

void KR_Matrix::SetDescription(const char* text) {
  // The text is meant for the elements, which get it in AddElement; the array's own description is
  // given as null. Elements that already exist are not changed.
  m_elementDescription = text;
  KR_Type::SetDescription(nullptr);
}

KR_Containable* KR_Matrix::Containment() { return Parent(); }
int KR_Matrix::ContainedObjects() const { return static_cast<int>(m_elements.Elements()); }
KR_Containable* KR_Matrix::ContainedObject(int i) const { return i >= 0 ? Element(static_cast<uint32_t>(i)) : nullptr; }

// The slot is chosen by m_position and not by the node, so whoever creates an element has to set
// the position first. With a position past the end the node is not stored.
void KR_Matrix::AddPropertyToContainer(KR_Type* node) {
  if (m_position < m_elements.Elements()) m_elements.SetAtOffset(m_position, node);
}

// The new node takes over the slot and gets the same export and externals settings that AddElement
// gives, so that it behaves like its neighbours. The old node is not destroyed here. If either
// node is null or the old one is not in the array, nothing happens.
void KR_Matrix::ReplacePropertyInContainer(KR_Type* oldNode, KR_Type* newNode) {
  uint32_t index = 0;
  if (oldNode == nullptr || newNode == nullptr || !m_elements.Find(oldNode, index)) return;
  m_elements.SetAtOffset(index, newNode);
  if (m_toBeExported) {
    newNode->HostPortType(m_hostPortType);
  } else {
    newNode->UnsetIsToBeExported();
  }
  newNode->ExternalsMap(m_elementExternalsMap);
}

void KR_Matrix::ExternalsMap(const char* map) { m_elementExternalsMap = map != nullptr ? map : ""; }

// Finds an element by name, and through it a property further down. If the element name of "(3).T"
// ends at 3, "(3)" is looked up here and "T" is passed on to that element. A missing element is
// created only when the path stops at the element and the process-wide switch is on; with a longer
// path the answer is null.
KR_Containable* KR_Matrix::FindProperty(const char* path) {
  if (path == nullptr) return nullptr;
  const std::string_view text(path);
  const size_t dot = velt::EndOfElementName(text);
  uint32_t index = 0;
  if (dot != std::string_view::npos) {
    if (!velt::FindNamed(m_elements, text.substr(0, dot), index)) return nullptr;
    return Element(index)->FindProperty(path + dot + 1);
  }
  if (velt::FindNamed(m_elements, text, index)) return Element(index);
  if (!st_resolveMissingProperties) return nullptr;
  CreateMissingArrayElement(path);
  // Looked up again because the creation may have been refused, for instance for an index outside
  // the declared set.
  return velt::FindNamed(m_elements, text, index) ? Element(index) : nullptr;
}

// Unlike FindProperty this tries the creation whatever the switch says, and it creates the rest of
// the path inside the element as well.
KR_Containable* KR_Matrix::CreateMissingProperty(const char* path) {
  if (path == nullptr) return nullptr;
  const std::string_view text(path);
  const size_t dot = velt::EndOfElementName(text);
  // A copy is needed because CreateMissingArrayElement takes a terminated text, and the element
  // name may end in the middle of the path. Without an end position the copy is the whole path.
  const std::string element(text.substr(0, dot));
  uint32_t index = 0;
  if (!velt::FindNamed(m_elements, element, index)) {
    CreateMissingArrayElement(element.c_str());
    // Event 11 asks for a new synchronisation and queues the array. It comes before the look-up
    // and so is raised even when no element could be made.
    UpdateStatus(11, true);
    if (!velt::FindNamed(m_elements, element, index)) return nullptr;
  }
  KR_Type* found = Element(index);
  if (dot == std::string_view::npos) return found;
  return found->CreateMissingProperty(path + dot + 1);
}

// The base does not know how an index text is read and creates nothing. KR_BASE_I and KR_BASE_S
// parse the text and override this.
void KR_Matrix::CreateMissingArrayElement(const char*) {}

// The manager is also kept, so that AddElement can hand it to elements created later.
void KR_Matrix::RegisterComponentListManager(IVELTAdapterComponentListManager* manager) {
  m_manager = manager;
  for (int i = 0; i < ContainedObjects(); ++i) {
    if (KR_Containable* e = ContainedObject(i)) e->RegisterComponentListManager(manager);
  }
}

IVELTAdapterComponentListManager* KR_Matrix::ComponentListManager() { return m_manager; }

// Without store the array keeps its own controller and only passes the call on. Elements created
// later are given the stored one.
void KR_Matrix::SetUpdateController(KR_IncrementalUpdate* controller, bool store) {
  if (store) m_controller = controller;
  for (int i = 0; i < ContainedObjects(); ++i) {
    if (KR_Containable* e = ContainedObject(i)) e->SetUpdateController(controller, store);
  }
}

KR_IncrementalUpdate* KR_Matrix::UpdateController() { return m_controller; }

void KR_Matrix::RemoveDependenceOn(KR_VarParamProp* property) {
  // The set drops the entry itself (it is notifying or going away).
  m_setRegistrations.erase(std::remove_if(m_setRegistrations.begin(), m_setRegistrations.end(),
                                          [&](const SetRegistration& r) {
                                            // Both sides are compared as the base class, since the
                                            // address of a set and that of its base part need not
                                            // be equal.
                                            return static_cast<KR_VarParamProp*>(r.set) == property;
                                          }),
                           m_setRegistrations.end());
  if (m_declaredSets == nullptr) return;
  for (int d = 0; d < m_dimensions; ++d) {
    if (m_declaredSets[d] != nullptr && static_cast<KR_VarParamProp*>(m_declaredSets[d]) == property) {
      // With a dimension lacking its set, Synchronise turns back early until SetIndexSet supplies
      // a new one. Event 14 records the loss here and in the parent.
      m_declaredSets[d] = nullptr;
      UpdateStatus(14, true);
    }
  }
}

void KR_Matrix::CheckForInactiveAssignmentsNeedingResetting(int level, KR_DependencyTable* table) {
  for (int i = 0; i < ContainedObjects(); ++i) {
    if (KR_Containable* e = ContainedObject(i)) e->CheckForInactiveAssignmentsNeedingResetting(level, table);
  }
}

bool KR_Matrix::RetractNonModelAssignment(KR_IncrementalUpdate* controller, unsigned precedence, int kinds,
                                          unsigned properties) {
  bool changed = false;
  for (int i = 0; i < ContainedObjects(); ++i) {
    KR_Containable* e = ContainedObject(i);
    // The call stands in front of the assignment to changed, so the remaining elements are still
    // asked after one has reported a change.
    if (e != nullptr && e->RetractNonModelAssignment(controller, precedence, kinds, properties)) changed = true;
  }
  return changed;
}

bool KR_Matrix::ReconcileEOToSM(KR_IncrementalUpdate* controller, int properties) {
  bool changed = false;
  for (int i = 0; i < ContainedObjects(); ++i) {
    KR_Containable* e = ContainedObject(i);
    if (e != nullptr && e->ReconcileEOToSM(controller, properties)) changed = true;
  }
  return changed;
}

void KR_Matrix::DestroyingEO() {
  for (int i = 0; i < ContainedObjects(); ++i) {
    if (KR_Containable* e = ContainedObject(i)) e->DestroyingEO();
  }
}

KR_COMPONENTLISTNAME* KR_Matrix::ComponentList() { return Parent() != nullptr ? Parent()->ComponentList() : nullptr; }

// Only KR_AssignChanged is passed upwards; whatever else an element answers leaves the array's
// status unchanged. RefreshOptions works the same way.
KR_AssignStatus KR_Matrix::RefreshComponents(const char* name) {
  KR_AssignStatus status = KR_AssignUnchanged;
  for (int i = 0; i < ContainedObjects(); ++i) {
    KR_Containable* e = ContainedObject(i);
    if (e != nullptr && e->RefreshComponents(name) == KR_AssignChanged) status = KR_AssignChanged;
  }
  return status;
}

KR_AssignStatus KR_Matrix::RefreshOptions(const char* name) {
  KR_AssignStatus status = KR_AssignUnchanged;
  for (int i = 0; i < ContainedObjects(); ++i) {
    KR_Containable* e = ContainedObject(i);
    if (e != nullptr && e->RefreshOptions(name) == KR_AssignChanged) status = KR_AssignChanged;
  }
  return status;
}

bool KR_Matrix::IsAnArray() const { return true; }

// Stops at the first element that finds the variable, so later elements are not asked.
bool KR_Matrix::FindPortVariable(KR_Connection* connection, KR_Variable* variable) {
  for (int i = 0; i < ContainedObjects(); ++i) {
    KR_Containable* e = ContainedObject(i);
    if (e != nullptr && e->FindPortVariable(connection, variable)) return true;
  }
  return false;
}

void KR_Matrix::MatchPortVariables(KR_Connection* connection, KR_Containable& other) {
  for (int i = 0; i < ContainedObjects(); ++i) {
    if (KR_Containable* e = ContainedObject(i)) e->MatchPortVariables(connection, other);
  }
  KR_Containable* twin = other.FindProperty(Name());
  // The cast below relies on IsAnArray being true for KR_Matrix objects alone; a class outside
  // this hierarchy must not answer true. The dependences of both arrays go into the table being
  // recorded, so a change of either index set reaches it.
  if (twin != nullptr && twin->IsAnArray()) {
    AddDependenceOnDeclaredSets();
    static_cast<KR_Matrix*>(twin)->AddDependenceOnDeclaredSets();
  }
}

void KR_Matrix::DumpStructure() {
  char name[kFullNameSize];
  TqPrint(0, "%s, %i elements:", FullName(name, kFullNameSize), ContainedObjects());
  for (int i = 0; i < ContainedObjects(); ++i) {
    if (KR_Containable* e = ContainedObject(i)) {
      e->DumpStructure();
    } else {
      TqPrint(0, "NULL");
    }
  }
}

void KR_Matrix::PropertyIterator(PropertyIteratorFunction& visitor) {
  for (int i = 0; i < ContainedObjects(); ++i) {
    if (KR_Containable* e = ContainedObject(i)) e->PropertyIterator(visitor);
  }
}

void KR_Matrix::RemoveActivityAndCancelDependencyForPropertiesControlledBy(const KR_IncrementalUpdate* context) {
  for (int i = 0; i < ContainedObjects(); ++i) {
    if (KR_Type* e = Element(static_cast<uint32_t>(i))) e->RemoveActivityAndCancelDependencyForPropertiesControlledBy(context);
  }
}

// Lets each element count or write its parameters and active variables. The two counters run on
// from element to element, and the answer is the first nonzero one, with the later elements still
// visited. Null slots are reported and passed over.
int KR_Matrix::GetParamsAndActiveVars(const KR_IncrementalUpdate* context, KR_VarParam** params, int& nParams,
                                      KR_Variable** vars, int& nVars) {
  char name[kFullNameSize];
  int answer = 0;
  for (int i = 0; i < ContainedObjects(); ++i) {
    KR_Type* e = Element(static_cast<uint32_t>(i));
    if (e == nullptr) {
      TqPrint(0, "Warning: An unresolved array equation is present:");
      TqPrint(0, "         %s", FullName(name, kFullNameSize));
      continue;
    }
    // A fill pass never writes past the room its caller gave.
    const bool variable = e->IsSolverVariable();
    const bool parameter = !variable && e->IsValue();
    // An element is passed over only if it would really write: its array was given, has no room
    // left, and for a variable it is active or inside an exported port. Without an array there is
    // nothing to overrun, and the element is visited as usual.
    if ((variable && vars != nullptr && !velt::HasRoomFor(true, nVars) &&
         (e->IsActive(context) || velt::InsideExportedPort())) ||
        (parameter && params != nullptr && !velt::HasRoomFor(false, nParams))) {
      velt::ReportActivityOverrun();
      continue;
    }
    const int a = e->GetParamsAndActiveVars(context, params, nParams, vars, nVars);
    // The name "()" comes from an empty string index, for example a slot that lies beyond the
    // proxy's values.
    if (a != 0 && velt::EqualFolded(e->Name(), "()")) {
      TqPrint(0, "Warning: An array element with an empty index value has been created:");
      TqPrint(0, "         %s", FullName(name, kFullNameSize));
    }
    if (answer == 0) answer = a;
  }
  return answer;
}

void KR_Matrix::SetDims() {
  for (int i = 0; i < ContainedObjects(); ++i) {
    if (KR_Type* e = Element(static_cast<uint32_t>(i))) e->SetDims();
  }
}

// Remembered for elements still to come, which get it in AddElement; existing ones are not told.
// The export flag and the host port type below work likewise.
void KR_Matrix::SetDirection(KR_Direction direction) { m_direction = direction; }
KR_Direction KR_Matrix::Direction() { return m_direction; }
bool KR_Matrix::IsToBeExported() const { return m_toBeExported; }
KR_Type* KR_Matrix::UnsetIsToBeExported() {
  m_toBeExported = false;
  return this;
}
KR_Type* KR_Matrix::HostPortType(KR_HostPortType kind) {
  m_hostPortType = kind;
  return this;
}
const char* KR_Matrix::KR_DefaultDESCRIPTION() const { return "Array type"; }
bool KR_Matrix::ContainerDerivesFrom(const char* typeText) { return velt::EqualFolded(typeText, "Array type"); }

// The first element speaks for the whole array. If slot 0 is null the answer is 0, even when later
// slots hold ports.
int KR_Matrix::PortCount(bool) const {
  const KR_Type* first = Element(0);
  if (first == nullptr || !first->IsAPort()) return 0;
  int count = 0;
  for (int i = 0; i < ContainedObjects(); ++i) {
    if (const KR_Type* e = Element(static_cast<uint32_t>(i))) count += e->PortCount(false);
  }
  return count;
}

// index goes by reference from one element to the next until one of them answers a port, so the
// caller's value may be changed on return.
KR_Type* KR_Matrix::GetPort(int& index, bool) {
  const KR_Type* first = Element(0);
  if (first == nullptr || !first->IsAPort()) return nullptr;
  for (int i = 0; i < ContainedObjects(); ++i) {
    KR_Type* e = Element(static_cast<uint32_t>(i));
    if (e == nullptr) continue;
    if (KR_Type* port = e->GetPort(index, false)) return port;
  }
  return nullptr;
}

void KR_Matrix::Reset(const KR_IncrementalUpdate* context) {
  for (int i = 0; i < ContainedObjects(); ++i) {
    if (KR_Type* e = Element(static_cast<uint32_t>(i))) e->Reset(context);
  }
}

int KR_Matrix::Dimensions() const { return m_dimensions; }

// --- state events and passes ---------------------------------------------------------

int KR_Matrix::UpdateStatus(int event, bool queue) {
  // Until event 0 arrives the other events have no effect on the word, and 14 and 15 are not
  // passed to the parent either. Event 0 then sets the word to 48, which leaves work for the
  // passes that follow.
  if ((m_status & KR_Container::kNeverInitialised) != 0) {
    if (event == 0) m_status = 48;
  } else {
    // Null when the container is no KR_Type; events 14 and 15 then end here instead of climbing
    // the tree.
    KR_Type* parent = dynamic_cast<KR_Type*>(Parent());
    switch (event) {
      case 0:
        m_status &= ~KR_Container::kInitialisation;
        break;
      case 4:
        m_status &= ~KR_Container::kChildAssignments;
        break;
      case 5:
        m_status &= ~KR_Container::kChildEquations;
        break;
      case 6:
        m_status &= ~KR_Container::kResynchronise;
        break;
      case 10:
      // Events 10 and 11 concern this array alone, whereas 15 raises the same flag and also tells
      // the parent.
      case 11:
        m_status |= KR_Container::kResynchronise;
        break;
      case 14:
        // 112 is 48 and 64 together, so besides the bits set after a first initialisation one more
        // is raised.
        m_status |= 112;
        if (parent != nullptr) parent->UpdateStatus(14, true);
        break;
      case 15:
        m_status |= KR_Container::kResynchronise;
        if (parent != nullptr) parent->UpdateStatus(15, true);
        break;
      default:
        break;
    }
  }
  // A busy array is not queued, because the pass in progress changes the word itself. This runs
  // after each event, also one that changed nothing, as long as some work is left in the word.
  if (queue && m_action == KR_Container::kIdle && m_status != 0 && m_controller != nullptr) m_controller->Add(this);
  return m_status;
}

HRESULT KR_Matrix::OnDependencyChange(KR_VarParamProp*) {
  velt::DeferredDestroyScope deferred;
  // A notification that arrives while the array is working is ignored before the status changes.
  // The answer 1 is not negative and so does not count as a failure.
  if (m_action != KR_Container::kIdle) return 1;
  UpdateStatus(10, true);
  // While active variables are numbered the tree must keep its shape: the
  // array synchronises when the walk is over.
  if (velt::InsideActivityWalk()) {
    // The array is entered once however many of its sets change during the walk, since a single
    // synchronisation covers them all.
    std::vector<KR_Matrix*>& held = HeldSynchronisations();
    if (std::find(held.begin(), held.end(), this) == held.end()) held.push_back(this);
    return 0;
  }
  int mode = -2;
  return Synchronise(false, mode);
}

// Works the status word down to 0, one kind of work per round: first resynchronisation, then
// assignments, then equations. A word with none of these bits ends the run, and a failure puts the
// array back into the controller's queue.
HRESULT KR_Matrix::UpdateProblem() {
  velt::DeferredDestroyScope deferred;
  HRESULT result = 0;
  int rounds = 0;
  while (m_status != 0) {
    // The round goes by this copy, so bits raised by the initialisation are not looked at before
    // the next round.
    const int word = m_status;
    if ((word & (KR_Container::kNeverInitialised | KR_Container::kInitialisation)) != 0) result = UpdateInitialise();
    if (result >= 0) {
      if ((word & KR_Container::kResynchronise) != 0) {
        // Mode 0 removes elements whose index value is no longer declared, unlike the -2 used for
        // notifications.
        int mode = 0;
        result = Synchronise(true, mode);
      } else if ((word & KR_Container::kChildAssignments) != 0) {
        result = UpdateAssignments(true);
      } else if ((word & KR_Container::kChildEquations) != 0) {
        result = UpdateEquations(true);
      } else {
        break;
      }
    }
    if (result < 0) break;
    // A word that never clears (a declared set that is missing) must not
    // hang the host.
    if (++rounds >= KR_Container::kMaxUpdateRounds && m_status != 0) {
      char name[kFullNameSize];
      TqPrint(0, "Possible assignment cycle detected in %s", FullName(name, kFullNameSize));
      result = E_FAIL;
      break;
    }
  }
  if (result < 0 && m_controller != nullptr) m_controller->Add(this);
  return result;
}

HRESULT KR_Matrix::UpdateInitialise() {
  velt::DeferredDestroyScope deferred;
  // With no initialisation pending only a waiting resynchronisation is carried out, which makes it
  // cheap for UpdateAssignments to call this each time.
  if ((m_status & (KR_Container::kNeverInitialised | KR_Container::kInitialisation)) == 0) {
    if ((m_status & KR_Container::kResynchronise) == 0) return 0;
    int mode = 0;
    return Synchronise(true, mode);
  }
  m_action = KR_Container::kArrayInitialising;
  int mode = 0;
  // Not forced, so the sets must have a value already. If one has none and the array was never
  // initialised, Synchronise answers a failure and the status keeps asking for initialisation.
  HRESULT result = Synchronise(false, mode);
  if (result >= 0) {
    for (int i = 0; i < ContainedObjects(); ++i) {
      if (KR_Containable* e = ContainedObject(i)) velt::CombineResults(result, e->UpdateInitialise());
    }
  }
  m_action = KR_Container::kIdle;
  if (result < 0) return E_FAIL;
  // Reached only on success. Event 0 is raised without queueing; the calling passes go on from
  // here themselves.
  UpdateStatus(0, false);
  return result;
}

HRESULT KR_Matrix::UpdateAssignments(bool force) {
  velt::DeferredDestroyScope deferred;
  // Initialisation comes first, because before it there may be no elements to run the assignments
  // of.
  HRESULT result = UpdateInitialise();
  if (result < 0) return result;
  // force concerns this pass only. Without it an array with no child assignments pending returns
  // the result of the initialisation.
  if (!force && (m_status & KR_Container::kChildAssignments) == 0) return result;
  if (ContainedObjects() == 0) {
    UpdateStatus(4, true);
    return result;
  }
  m_action = KR_Container::kRunningChildAssignments;
  for (int i = 0; i < ContainedObjects(); ++i) {
    if (KR_Containable* e = ContainedObject(i)) velt::CombineResults(result, e->UpdateAssignments(force));
  }
  m_action = KR_Container::kIdle;
  // After a failure the flag stays up, so the next pass runs the child assignments again.
  if (result >= 0) UpdateStatus(4, true);
  return result;
}

HRESULT KR_Matrix::UpdateEquations(bool force) {
  velt::DeferredDestroyScope deferred;
  // Assignments are brought up to date without force, so they run only where they are pending.
  // They may give index sets new values, which is why the array synchronises again before its
  // equations.
  const HRESULT assignments = UpdateAssignments(false);
  if (assignments < 0) return assignments;
  int mode = 0;
  HRESULT result = Synchronise(true, mode);
  if (!force && (m_status & KR_Container::kChildEquations) == 0) return result;
  m_action = KR_Container::kRunningChildEquations;
  for (int i = 0; i < ContainedObjects(); ++i) {
    KR_Containable* e = ContainedObject(i);
    // A null slot contributes 1, which is not negative and therefore no failure code by itself.
    velt::CombineResults(result, e == nullptr ? 1 : e->UpdateEquations(force));
  }
  m_action = KR_Container::kIdle;
  if (result >= 0) UpdateStatus(5, true);
  return result;
}

HRESULT KR_Matrix::ValidateProblem(int& counter) {
  velt::DeferredDestroyScope deferred;
  // The caller's counter serves as the mode. From 2 upwards stray index values are kept, reported
  // and counted: starting at 2, three of them leave 5 in the counter. The same counter then goes
  // on to the elements.
  HRESULT result = Synchronise(false, counter);
  for (int i = 0; i < ContainedObjects(); ++i) {
    KR_Containable* e = ContainedObject(i);
    velt::CombineResults(result, e == nullptr ? 1 : e->ValidateProblem(counter));
  }
  return result;
}

// --- elements ----------------------------------------------------------------

int KR_Matrix::CreateElementsInNullSlots() {
  // Fills null slots of an array of any number of dimensions by working out the index values from
  // the slot's position. Answers how many elements were made.
  if (m_proxySets == nullptr || m_dimensions == 0) return 0;
  int created = 0;
  for (uint32_t p = m_elements.Elements(); p-- > 0;) {
    if (Element(p) != nullptr) continue;
    // Row-major: the last dimension varies fastest.
    uint64_t rest = p;
    // For sizes 2 and 3, slot 4 gives 4 % 3 = 1 for the last dimension and then 1 % 2 = 1 for the
    // first, that is index positions 1 and 1.
    std::vector<uint32_t> index(static_cast<size_t>(m_dimensions), 0);
    for (int d = m_dimensions - 1; d >= 0; --d) {
      const uint32_t size = m_proxySets[d].IsASet() ? m_proxySets[d].SetSize() : 1;
      // An empty set would mean a division by zero; the remaining positions stay 0.
      if (size == 0) break;
      index[static_cast<size_t>(d)] = static_cast<uint32_t>(rest % size);
      rest /= size;
    }
    // The text has to be composed in ascending order, because dimension 0 starts it afresh and the
    // last dimension closes it.
    for (int d = 0; d < m_dimensions; ++d) {
      const KR_SetValue& proxy = m_proxySets[d];
      const int i = static_cast<int>(index[static_cast<size_t>(d)]);
      if (IsStringCode(proxy.ValueType())) {
        const char* text = proxy.String(i);
        AddIndexToString(text != nullptr ? text : "", d);
      } else {
        AddIndexToString(proxy.Integer(i), d);
      }
    }
    m_position = p;
    if (AddElement() != nullptr) ++created;
  }
  return created;
}

const char* KR_Matrix::BuiltIndexString() { return IndexString().c_str(); }

// Call once per dimension from 0 upwards. In a two-dimensional array 3 followed by "a" gives
// "(3,A)"; in a one-dimensional array the single call both opens and closes the text, as in "(7)".
void KR_Matrix::AddIndexToString(int index, int dimension) {
  std::string& text = IndexString();
  if (dimension == 0) {
    text = "(";
  } else {
    text += ',';
  }
  // The longest int text, "-2147483648", takes 11 characters, so the conversion has room to spare.
  // No terminator is written; the length comes from end.
  char digits[16];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, index);
  if (ec == std::errc()) text.append(digits, end);
  if (dimension == m_dimensions - 1) text += ')';
}

void KR_Matrix::AddIndexToString(const char* index, int dimension) {
  std::string& text = IndexString();
  if (dimension == 0) {
    text = "(";
  } else {
    text += ',';
  }
  // Text indices go into the name in upper case, and null is treated as the empty text.
  for (const char* p = index != nullptr ? index : ""; *p != '\0'; ++p) text += velt::UpperAscii(*p);
  if (dimension == m_dimensions - 1) text += ')';
}

// Makes the element for the slot at m_position and names it with the composed index text, so both
// must be set first. The element gets the array's description, direction, export settings,
// externals map, controller and component manager. Answers null when there is no such slot or
// NewElement makes nothing.
KR_Type* KR_Matrix::AddElement() {
  // An element without a slot to hold it would be lost.
  if (m_position >= m_elements.Elements()) return nullptr;
  KR_Type* element = NewElement();
  if (element == nullptr) return nullptr;
  // Copied, because setting up an element may compose the names of arrays inside it in the same
  // shared text.
  const std::string name = IndexString();
  element->AddProperty(this, name.c_str(), m_elementDescription, m_direction, true);
  if (m_toBeExported) {
    element->HostPortType(m_hostPortType);
  } else {
    element->UnsetIsToBeExported();
  }
  element->ExternalsMap(m_elementExternalsMap);
  KR_IncrementalUpdate* controller = UpdateController();
  element->SetUpdateController(controller, true);
  element->RegisterComponentListManager(m_manager);
  // An element with an empty index, such as "()", is kept in its slot, but its assignments are not
  // run and it is not queued.
  if (!HasEmptyComponent(name.c_str())) {
    {
      // Elements are often created while some other table records its dependences. The element's
      // own assignments must not leave a different table current when that recording goes on.
      RecordingScope keep;
      element->UpdateAssignments(true);
    }
    element->UpdateStatus(12, true);
  }
  // Lets the next forced Synchronise through; without it a forced call on a status below 128
  // returns at once.
  m_newElements = true;

  // A connected inlet port fixes the variables of its arrays.
  KR_Containable* holder = Parent();
  auto* port = dynamic_cast<KR_Type*>(holder);
  // Applies to single inlet ports that are exported, and only if the controller asks for it. The
  // solver-variable test also makes the cast to KR_Variable below valid.
  if (port != nullptr && port->IsAPort() && !port->IsAMultiport() && port->IsInlet() && port->IsToBeExported() &&
      controller != nullptr && controller->FixConnectedInletPorts() && element->IsSolverVariable()) {
    KR_VarParamProp* connected = port->IsConnected();
    if (connected != nullptr && connected->Integer() != 0) {
      KR_Value fixed(KR_SpecFixed, 0u);
      fixed.SetWord(controller->IsEOInstance() ? 0x3E000000u : 0x3F000000u);
      static_cast<KR_Variable*>(element)->SPEC().Assign(&fixed);
    }
  }
  return element;
}

// text must stand on the '(' or ',' before the index, which is skipped without a check. On success
// it stands on the terminator, ready for the next dimension: "(12,5)" read with ',' gives 12, and
// a second call with ')' gives 5.
bool KR_Matrix::ReadIndex(const char*& text, int& index, char terminator) {
  if (text == nullptr || *text == '\0') return false;
  ++text;
  SkipBlanks(text);
  const char* start = text;
  if (*text == '-' || *text == '+') ++text;
  const char* digits = text;
  while (*text >= '0' && *text <= '9') ++text;
  // Without a digit, as in "(A)" or "(-)", text goes back to where the number would have begun.
  if (text == digits) {
    text = start;
    return false;
  }
  long long value = 0;
  // std::from_chars accepts a minus but no plus, so a leading plus is stepped over.
  const char* from = *start == '+' ? start + 1 : start;
  const auto [end, ec] = std::from_chars(from, text, value);
  // A digit run that overflows is refused.
  if (ec != std::errc() || end != text || value < INT_MIN || value > INT_MAX) return false;
  index = static_cast<int>(value);
  SkipBlanks(text);
  return *text == terminator;
}

// Reads a string index under the same rules for text as the integer form. An index that is empty
// or does not fit the capacity is refused, and one that is too long leaves the buffer empty.
bool KR_Matrix::ReadIndex(const char*& text, char* index, int capacity, char terminator) {
  if (text == nullptr || index == nullptr || capacity <= 0 || *text == '\0') return false;
  ++text;
  SkipBlanks(text);
  int n = 0;
  auto put = [&](char c) {
    if (n + 1 >= capacity) return false;
    index[n++] = c;
    return true;
  };
  // Only the last dimension lets the index contain parentheses and strips quotes. Earlier
  // dimensions end at the terminator, a blank or a comma, and a quote there becomes part of the
  // index.
  if (terminator == ')') {
    const bool quoted = *text == '"';
    if (quoted) ++text;
    for (; *text != '\0'; ++text) {
      const char c = *text;
      if (IsBlank(c) || c == ',') break;
      if (c == ')') {
        // A parenthesis closes the index only at the end of the text or before a blank or a dot.
        // In "(A(1))" the first ')' is followed by another and is kept, so the index is "A(1)".
        const char next = text[1];
        if (next == '\0' || IsBlank(next) || next == '.') break;
      }
      // The closing quote is dropped and text moves to the ')', so that the terminator test at the
      // end succeeds.
      if (quoted && c == '"' && text[1] == ')') {
        ++text;
        break;
      }
      if (!put(c)) {
        index[0] = '\0';
        return false;
      }
    }
  } else {
    for (; *text != '\0' && *text != terminator && !IsBlank(*text) && *text != ','; ++text) {
      if (!put(*text)) {
        index[0] = '\0';
        return false;
      }
    }
  }
  index[n] = '\0';
  if (n == 0) return false;
  SkipBlanks(text);
  return *text == terminator;
}

// Writes an element name with quotes around its string indices. With a string and an integer
// dimension, "(a,3)" becomes "("A",3)". out moves along and remaining shrinks; what does not fit
// is cut by PutChar.
void KR_Matrix::QuotedIndexing(char*& out, const char* elementName, int& remaining) const {
  if (remaining <= 0 || elementName == nullptr) return;
  *out = '\0';
  const int dims = m_dimensions;
  auto isString = [&](int d) {
    if (m_proxySets == nullptr || d < 0 || d >= dims) return false;
    return IsStringCode(m_proxySets[d].ValueType());
  };
  int d = 0;
  for (const char* p = elementName; *p != '\0'; ++p) {
    const char c = *p;
    if (c == '(' && p == elementName) {
      PutChar(out, '(', remaining);
      if (isString(d)) PutChar(out, '"', remaining);
    } else if (c == ',') {
      if (isString(d)) PutChar(out, '"', remaining);
      PutChar(out, ',', remaining);
      // A comma inside a string index never walks past the last dimension.
      if (d + 1 < dims) ++d;
      if (isString(d)) PutChar(out, '"', remaining);
    } else if (c == ')' && p[1] == '\0') {
      // Only a ')' at the very end closes the name. One inside a string index is copied like any
      // other character.
      if (isString(d)) PutChar(out, '"', remaining);
      PutChar(out, ')', remaining);
    } else {
      PutChar(out, velt::UpperAscii(c), remaining);
    }
  }
}

// --- synchronisation ---------------------------------------------------------------

HRESULT KR_Matrix::Synchronise(bool force, int& mode) {
  // An array without sets has nothing to do. While the status is still 128 this counts as a
  // failure, so that initialisation is not taken as done.
  if (m_declaredSets == nullptr || m_proxySets == nullptr || m_dimensions == 0) return m_status == 128 ? E_FAIL : 0;
  for (int d = 0; d < m_dimensions; ++d) {
    const KR_Set* set = m_declaredSets[d];
    // One missing set stops the pass for all dimensions before any slot moves. Without force each
    // set must also have a nonzero word.
    if (set == nullptr || (!force && set->GetCurrentValue()->Word() == 0)) return m_status == 128 ? E_FAIL : 0;
  }
  if (force && m_status < 128 && !m_newElements) return 0;
  // Elements removed here may still be held by callers up the stack.
  velt::DeferredDestroyScope deferred;
  m_action = KR_Container::kSynchronising;
  const int startMode = mode;
  bool anyChanged = false;
  uint64_t stride = 1;
  // Goes from the last dimension to the first, because the stride of a dimension is the product of
  // the sizes after it and these must be final. With sizes 2 and 3 the strides are 1 for dimension
  // 1 and 3 for dimension 0.
  for (int d = m_dimensions - 1; d >= 0; --d) {
    const KR_SetValue* declared = m_declaredSets[d]->GetCurrentValue()->Set();
    // A declared set without a value is treated as empty and of the proxy's kind, so under a
    // removing mode all values of that dimension go.
    const KR_SetValue empty(m_proxySets[d].ValueType());
    const int strideInt = stride > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(stride);
    if (ValidateProxySet(m_proxySets[d], declared != nullptr ? *declared : empty, strideInt, d == 0, mode)) {
      anyChanged = true;
    }
    // An empty dimension leaves no slots at all: the stride becomes 0.
    stride *= m_proxySets[d].IsASet() ? m_proxySets[d].SetSize() : 1;
  }
  // Only now do slot positions match the proxies in all dimensions. Elements made earlier would
  // take their names from positions that still move.
  NewElements();
  m_action = KR_Container::kIdle;
  // The flag stays up when strays were only counted and nothing changed, since the mismatch is
  // still there.
  if (!(mode > startMode && !anyChanged)) m_newElements = false;
  UpdateStatus(6, true);
  // Event 6 has just cleared the resynchronise flag; event 15 raises it again and carries it up
  // through the parents. It takes a starting mode of 1 or -1 for a change to be reported here.
  if (anyChanged) UpdateStatus(15, true);
  return 0;
}

namespace {

// Membership tests of one set's values in another, in constant or
// logarithmic time: ordered sets are searched in place, the others through
// a hash of their (case-folded) members built on first use.
class MemberIndex {
 public:
  // Keeps a reference, and the hash is a snapshot taken at first use, so the set must live on and
  // stay unchanged while tests are made.
  explicit MemberIndex(const KR_SetValue& set) : m_set(set) {}

  // The kind of the set the value comes from decides between the text and the integer test; null
  // text is looked up as empty.
  bool Contains(const KR_SetValue& from, uint32_t i) {
    if (IsStringCode(from.ValueType())) {
      const char* text = from.String(static_cast<int>(i));
      return ContainsText(text != nullptr ? text : "");
    }
    return ContainsInteger(from.Integer(static_cast<int>(i)));
  }

 private:
  bool Ordered() const {
    const uint16_t code = m_set.ValueType();
    return code == TQValue::kIntegerSet || code == TQValue::kStringSet;
  }
  bool ContainsInteger(int n) {
    if (Ordered() || !m_set.IsASet()) return m_set.Contains(n);
    if (!m_built) Build();
    return m_integers.count(n) != 0;
  }
  bool ContainsText(const char* text) {
    if (Ordered() || !m_set.IsASet()) return m_set.Contains(text);
    if (!m_built) Build();
    return m_texts.count(Folded(text)) != 0;
  }
  // Folding both the members and the text looked for makes the hash treat "a" and "A" as the same
  // index.
  static std::string Folded(const char* text) {
    std::string folded(text);
    for (char& c : folded) c = static_cast<char>(velt::FoldCase(c));
    return folded;
  }
  void Build() {
    m_built = true;
    const bool strings = IsStringCode(m_set.ValueType());
    for (uint32_t i = 0; i < m_set.SetSize(); ++i) {
      if (strings) {
        const char* text = m_set.String(static_cast<int>(i));
        m_texts.insert(Folded(text != nullptr ? text : ""));
      } else {
        m_integers.insert(m_set.Integer(static_cast<int>(i)));
      }
    }
  }

  const KR_SetValue& m_set;
  bool m_built = false;
  std::unordered_set<int> m_integers;
  std::unordered_set<std::string> m_texts;
};

// One index value of the merged proxy set: where it stood in the old proxy
// (-1 for a value taken from the declared set), and where in the declared
// set it came from.
struct MergedValue {
  // Exactly one of the two positions applies: with oldPosition at 0 or above the value is read
  // from the old proxy, with -1 from the declared set at declaredPosition.
  int oldPosition;
  uint32_t declaredPosition;
};

const char* TextOf(const KR_SetValue& set, uint32_t i) {
  const char* text = set.String(static_cast<int>(i));
  return text != nullptr ? text : "";
}

}  // namespace

void KR_Matrix::RetireElement(KR_Type* element) {
  if (element == nullptr) return;
  // Unlinked at once: out of the queue and the dependency system, deaf to
  // notifications and detached from the array; destroyed when it is safe.
  if (auto* container = dynamic_cast<KR_Container*>(element)) {
    // The releasing action comes first, so that the element is no longer idle when leaving the
    // dependency system sets off notifications.
    container->Action(KR_Container::kReleasing);
    container->RemoveFromDependencySystem();
  } else if (auto* array = dynamic_cast<KR_Matrix*>(element)) {
    // Its registration may be filed under this array, which can go first.
    array->Action(KR_Container::kReleasing);
    array->CancelDependenceOnDeclaredSets();
    KR_IncrementalUpdate::Withdraw(array);
  }
  element->SetParent(nullptr, false);
  velt::DestroyWhenSafe(element);
}

// Brings one dimension's proxy in line with its declared set and moves the slots to match. The
// mode decides about values no longer declared: from 2 up they are kept and counted, from -1 to 1
// removed, below that kept for a later validation. True is answered, and mode set to -1, only for
// a starting mode of 1 or -1 when slots were added or removed.
bool KR_Matrix::ValidateProxySet(KR_SetValue& proxy, const KR_SetValue& declared, int stride, bool firstDimension,
                                 int& mode) {
  const int startMode = mode;
  if (!proxy.IsASet()) return false;
  // A string proxy follows the kind of a non-empty declared set (its values
  // are kept, re-sorted or not as the new kind requires).
  uint16_t code = proxy.ValueType();
  if (IsStringCode(code) && IsStringCode(declared.ValueType()) && declared.SetSize() != 0 &&
      code != declared.ValueType()) {
    code = declared.ValueType();
  }
  const bool retyped = code != proxy.ValueType();
  const bool stringIndex = IsStringCode(code);
  const bool ordered = code == TQValue::kIntegerSet || code == TQValue::kStringSet;
  const bool proxyWasOrdered =
      proxy.ValueType() == TQValue::kIntegerSet || proxy.ValueType() == TQValue::kStringSet;
  const uint32_t oldSize = proxy.IsASet() ? proxy.SetSize() : 0;
  const uint32_t declaredSize = declared.IsASet() ? declared.SetSize() : 0;

  // Proxy values that left the declared set: kept, reported or removed by
  // the mode.
  MemberIndex inDeclared(declared);
  std::vector<MergedValue> merged;
  // Upper bound for both loops, so the vector does not grow while it is filled.
  merged.reserve(oldSize + declaredSize);
  uint32_t removed = 0;
  for (uint32_t i = 0; i < oldSize; ++i) {
    if (inDeclared.Contains(proxy, i)) {
      merged.push_back({static_cast<int>(i), 0});
      continue;
    }
    if (mode >= 2) {
      ++mode;
      if (velt::ModelDiagLevel() > 5) {
        char name[kFullNameSize];
        FullName(name, kFullNameSize);
        if (stringIndex) {
          TqPrint(0, "An element of array %s is indexed by a value of \"%s\" which is not in the declared index set",
                  name, TextOf(proxy, i));
        } else {
          TqPrint(0, "An element of array %s is indexed by a value of %d which is not in the declared index set", name,
                  proxy.Integer(static_cast<int>(i)));
        }
      }
      merged.push_back({static_cast<int>(i), 0});
    } else if (mode >= -1) {
      // The value is left out of merged, which makes RebuildSlots retire its elements.
      ++removed;
    } else {
      if (m_controller != nullptr) m_controller->MustValidateOnUpdate();
      merged.push_back({static_cast<int>(i), 0});
    }
  }

  // Declared values missing from the proxy join it: at their sorted place
  // for ordered sets, at the end (in declared order) for unordered ones.
  MemberIndex inProxy(proxy);
  // Splits merged into two runs: proxy values that stay, followed by values new to the proxy.
  const size_t kept = merged.size();
  for (uint32_t i = 0; i < declaredSize; ++i) {
    if (!inProxy.Contains(declared, i)) merged.push_back({-1, i});
  }
  const size_t inserted = merged.size() - kept;
  // Removing values keeps the order intact. Sorting is needed only for new values or when an
  // unordered proxy becomes an ordered one.
  if (ordered && (inserted != 0 || (retyped && !proxyWasOrdered))) {
    auto less = [&](const MergedValue& a, const MergedValue& b) {
      const KR_SetValue& sa = a.oldPosition >= 0 ? proxy : declared;
      const KR_SetValue& sb = b.oldPosition >= 0 ? proxy : declared;
      const uint32_t ia = a.oldPosition >= 0 ? static_cast<uint32_t>(a.oldPosition) : a.declaredPosition;
      const uint32_t ib = b.oldPosition >= 0 ? static_cast<uint32_t>(b.oldPosition) : b.declaredPosition;
      if (stringIndex) return TQValue::CompareCI(TextOf(sa, ia), TextOf(sb, ib)) < 0;
      return sa.Integer(static_cast<int>(ia)) < sb.Integer(static_cast<int>(ib));
    };
    // Proxy {2, 5} and declared {2, 3, 5, 7} give the runs 2, 5 and 3, 7, merged to 2, 3, 5, 7
    // with old positions 0, -1, 1, -1. The second run is sorted first because an integer proxy
    // keeps its own kind even if the declared set has another.
    if (proxyWasOrdered) {
      // Both runs are sorted already: one merge keeps the step linear.
      std::sort(merged.begin() + static_cast<std::ptrdiff_t>(kept), merged.end(), less);
      std::inplace_merge(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(kept), merged.end(), less);
    } else {
      std::stable_sort(merged.begin(), merged.end(), less);
    }
  }
  if (removed == 0 && inserted == 0 && !retyped) {
    // Nothing moves; only a first dimension without slots gets them.
    bool created = false;
    // An array can have proxy values but no slots yet. The first dimension comes last in
    // Synchronise, so the stride by then covers all the others.
    if (m_elements.Elements() == 0 && firstDimension && oldSize != 0 && stride != 0) {
      const uint64_t slots = static_cast<uint64_t>(stride) * oldSize;
      created = slots <= static_cast<uint64_t>(INT_MAX) && m_elements.AddNullEntries(0, 0, static_cast<int>(slots));
    }
    if ((startMode == 1 || startMode == -1) && created) {
      mode = -1;
      return true;
    }
    return false;
  }

  std::vector<int> order(merged.size());
  // For each new position, order names the old position its slots come from, or -1 for slots that
  // start out null.
  for (size_t i = 0; i < merged.size(); ++i) order[i] = merged[i].oldPosition;
  // Re-sorting alone moves slots but changes no dimension.
  const bool slotsChanged = RebuildSlots(order, oldSize, stride, firstDimension) && (removed != 0 || inserted != 0);

  // The new proxy, in merged order.
  KR_SetValue fresh(code);
  // Filled completely before proxy is touched, because the values that stay are still read from
  // it.
  fresh.CreateSet(static_cast<int>(merged.size()));
  for (const MergedValue& v : merged) {
    const KR_SetValue& source = v.oldPosition >= 0 ? proxy : declared;
    const uint32_t i = v.oldPosition >= 0 ? static_cast<uint32_t>(v.oldPosition) : v.declaredPosition;
    if (stringIndex) {
      fresh.AddToSetEnd(TextOf(source, i));
    } else {
      fresh.AddToSetEnd(source.Integer(static_cast<int>(i)));
    }
  }
  // The new object is made at the same address, as m_proxySets goes on pointing there.
  if (retyped) {
    // Assignment keeps a set's kind: the proxy is made anew of the new kind.
    proxy.~KR_SetValue();
    ::new (static_cast<void*>(&proxy)) KR_SetValue(code);
  }
  proxy = fresh;

  if ((startMode == 1 || startMode == -1) && slotsChanged) {
    mode = -1;
    return true;
  }
  return false;
}

// Moves the slots of one dimension to a new order of its values. The vector is seen as groups of
// oldSize blocks, each block being stride slots long. For a 2 by 2 array whose last dimension gets
// a value in the middle, order is 0, -1, 1, and slots a b c d become a null b c null d. False
// means nothing was changed.
bool KR_Matrix::RebuildSlots(const std::vector<int>& order, uint32_t oldSize, int stride, bool firstDimension) {
  const uint64_t count = m_elements.Elements();
  const uint64_t block = stride > 0 ? static_cast<uint64_t>(stride) : 0;
  const uint64_t newSize = order.size();
  if (count == 0) {
    // Only a first dimension creates the flat vector.
    if (!firstDimension || block == 0 || newSize == 0) return false;
    const uint64_t slots = block * newSize;
    return slots <= static_cast<uint64_t>(INT_MAX) && m_elements.AddNullEntries(0, 0, static_cast<int>(slots));
  }
  const uint64_t groupLength = block * oldSize;
  // The slot count must be a whole number of groups; otherwise positions could not be matched to
  // index values and the slots are left alone.
  if (block == 0 || groupLength == 0 || count % groupLength != 0) return false;
  const uint64_t groups = count / groupLength;
  const uint64_t newCount = groups * newSize * block;
  if (newCount > static_cast<uint64_t>(INT_MAX)) return false;
  // Room first, so that a failure leaves the array as it was.
  if (newCount > count && !m_elements.AddNullEntries(0, 0, static_cast<int>(newCount - count))) return false;

  // The old layout is kept aside and the vector emptied, so that no element stands in two slots
  // while the new order is written.
  std::vector<KR_PtrVectorObject*> old(count);
  for (uint64_t i = 0; i < count; ++i) {
    old[i] = m_elements[static_cast<uint32_t>(i)];
    m_elements[static_cast<uint32_t>(i)] = nullptr;
  }
  // Marks old positions that order still uses. Those left unmarked belong to removed values, and
  // their elements are retired at the end.
  std::vector<bool> taken(oldSize, false);
  uint64_t out = 0;
  for (uint64_t g = 0; g < groups; ++g) {
    for (const int from : order) {
      for (uint64_t k = 0; k < block; ++k, ++out) {
        KR_PtrVectorObject* slot = nullptr;
        if (from >= 0) {
          slot = old[g * groupLength + static_cast<uint64_t>(from) * block + k];
          taken[static_cast<uint32_t>(from)] = true;
        }
        m_elements[static_cast<uint32_t>(out)] = slot;
      }
    }
  }
  // Trailing slots left over by a shrink are null now.
  for (uint64_t i = m_elements.Elements(); i-- > newCount;) m_elements.RemoveAtOffset(static_cast<uint32_t>(i));
  // The elements of removed values go last, with the array consistent.
  for (uint64_t g = 0; g < groups; ++g) {
    for (uint32_t p = 0; p < oldSize; ++p) {
      if (taken[p]) continue;
      for (uint64_t k = 0; k < block; ++k) RetireElement(static_cast<KR_Type*>(old[g * groupLength + p * block + k]));
    }
  }
  return true;
}

void KR_Matrix::AddDependenceOnDeclaredSets() {
  KR_DependencyTable* table = KR_VarParamProp::m_pCurrentDependent;
  // Outside a recording there is no table to enter the sets in, and the call has no effect. Within
  // one, a later change of an index set reaches what is being recorded.
  if (table == nullptr || m_declaredSets == nullptr) return;
  for (int d = m_dimensions - 1; d >= 0; --d) {
    if (m_declaredSets[d] != nullptr) table->AddDependency(m_declaredSets[d]);
  }
}

void KR_Matrix::CancelDependenceOnDeclaredSets() {
  std::vector<SetRegistration> registrations;
  // Swapped out first, so that a call back into RemoveDependenceOn while entries are removed finds
  // an empty list instead of changing the one being walked.
  registrations.swap(m_setRegistrations);
  for (const SetRegistration& r : registrations) r.set->RemoveDependentEntry(r.entry);
  if (m_declaredSets == nullptr) return;
  // The sets are forgotten as well as unregistered, so Synchronise has nothing to work on until
  // SetIndexSet is called again.
  for (int d = 0; d < m_dimensions; ++d) m_declaredSets[d] = nullptr;
}

// ---------------------------------------------------------------------------
// One-dimensional arrays

namespace {

template <class Array>
void SetFirstDimension(Array& array, KR_Set& set) {
  // Lets go of the previous set before the new one is registered; the existing elements stay until
  // the next synchronisation.
  array.CancelDependenceOnDeclaredSets();
  array.SetIndexSet(0, &set);
}

}  // namespace

// The base gets the address of m_proxy before that member is constructed, which works because the
// base constructor only stores it.
KR_BASE_I::KR_BASE_I() : KR_Matrix(1, &m_proxy), m_proxy(TQValue::kIntegerSet) {}
KR_BASE_I::~KR_BASE_I() = default;

void KR_BASE_I::SetDim(KR_Set& set) { SetFirstDimension(*this, set); }

// Answers the element for an index and creates it if the proxy lacks the value. The declared set
// is not consulted here; CreateMissingArrayElement does that for names from outside. A value whose
// slot is still empty gives null.
KR_Type* KR_BASE_I::Find(int index) {
  const int found = m_proxy.Find(index, 0);
  // The set counts positions from 1 and answers 0 for a missing value, hence the subtraction.
  if (found > 0) {
    CurrentPosition(static_cast<uint32_t>(found - 1));
    return Element(static_cast<uint32_t>(found - 1));
  }
  // Taken before the value is added. The padding loop then gives each old value a slot, so that
  // the new slot is opened at the right place.
  const int size = static_cast<int>(m_proxy.SetSize());
  while (Elements().Elements() < static_cast<uint32_t>(size)) Elements().Append(nullptr);
  m_proxy += index;
  // The sorted set decides where the value lands: adding 3 to {2, 5} puts it at position 1, and a
  // null slot is opened there, between the slots of 2 and 5.
  const int position = m_proxy.Find(index, 0) - 1;
  if (position < 0 || !Elements().AddNullEntries(position, size, 1)) return nullptr;
  CurrentPosition(static_cast<uint32_t>(position));
  BuildIndexString(index);
  return AddElement();
}

int KR_BASE_I::NewElements() {
  int created = 0;
  for (uint32_t p = Elements().Elements(); p-- > 0;) {
    if (Element(p) != nullptr) continue;
    CurrentPosition(p);
    // A slot beyond the proxy's values has no index of its own and is named with 0.
    BuildIndexString(p < m_proxy.SetSize() ? m_proxy.Integer(static_cast<int>(p)) : 0);
    if (AddElement() != nullptr) ++created;
  }
  return created;
}

void KR_BASE_I::CreateMissingArrayElement(const char* text) {
  const char* p = text;
  int index = 0;
  if (!ReadIndex(p, index, ')')) return;
  // Names from outside may only create elements the declared set allows,
  // so that the next synchronisation does not destroy what a caller holds.
  const KR_Set* declared = IndexSet(0);
  // The check applies only once the declared set has a nonzero word. Without a set or without a
  // value there is nothing to compare with, and the element is created.
  if (declared != nullptr && declared->GetCurrentValue()->Word() != 0) {
    const KR_SetValue* set = declared->GetCurrentValue()->Set();
    if (set == nullptr || !set->Contains(index)) return;
  }
  Find(index);
}

KR_BASE_S::KR_BASE_S() : KR_Matrix(1, &m_proxy), m_proxy(TQValue::kStringSet) {}
KR_BASE_S::~KR_BASE_S() = default;

void KR_BASE_S::SetDim(KR_Set& set) { SetFirstDimension(*this, set); }

// Works like the integer form. A null index counts as the empty text and yields an element named
// "()", which AddElement keeps but does not evaluate.
KR_Type* KR_BASE_S::Find(const char* index) {
  const char* text = index != nullptr ? index : "";
  const int found = m_proxy.Find(text, 0);
  if (found > 0) {
    CurrentPosition(static_cast<uint32_t>(found - 1));
    return Element(static_cast<uint32_t>(found - 1));
  }
  const int size = static_cast<int>(m_proxy.SetSize());
  while (Elements().Elements() < static_cast<uint32_t>(size)) Elements().Append(nullptr);
  m_proxy += text;
  const int position = m_proxy.Find(text, 0) - 1;
  if (position < 0 || !Elements().AddNullEntries(position, size, 1)) return nullptr;
  CurrentPosition(static_cast<uint32_t>(position));
  BuildIndexString(text);
  return AddElement();
}

int KR_BASE_S::NewElements() {
  int created = 0;
  for (uint32_t p = Elements().Elements(); p-- > 0;) {
    if (Element(p) != nullptr) continue;
    CurrentPosition(p);
    // A slot beyond the proxy's values gets the empty index.
    const char* text = p < m_proxy.SetSize() ? m_proxy.String(static_cast<int>(p)) : "";
    BuildIndexString(text != nullptr ? text : "");
    if (AddElement() != nullptr) ++created;
  }
  return created;
}

void KR_BASE_S::CreateMissingArrayElement(const char* text) {
  const char* p = text;
  char index[kIndexCapacity];
  // An index that is empty, too long for the buffer or not closed by ')' creates nothing, and the
  // caller sees this only by looking the element up again.
  if (!ReadIndex(p, index, kIndexCapacity, ')')) return;
  const KR_Set* declared = IndexSet(0);
  if (declared != nullptr && declared->GetCurrentValue()->Word() != 0) {
    const KR_SetValue* set = declared->GetCurrentValue()->Set();
    if (set == nullptr || !set->Contains(index)) return;
  }
  Find(index);
}
