/*
 * Mirrors a named component list of the host into read-only sets: its components, its option names
 * and one set for each option asked for. Data comes from a registered manager, which hands out a
 * list for the parameter's current text; PropertyChanged compares that list with the held one,
 * swaps them, refills the sets and notifies dependents. Reads of an unfilled option and
 * ActivateComponentList pull the same update on demand. A manager may be destroyed while a
 * parameter still points to it, so managers enter themselves in a registry with a serial, and
 * Manager() or List() must be called before either pointer is used.
 */
#include "model/krcomponentlist.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "foundation/casefold.h"
#include "foundation/staticregistry.h"
#include "foundation/tqprint.h"
#include "model/krnames.h"

namespace {

constexpr int kErrorCode = static_cast<int>(0x8000FFFFu);
// Put on each set mirrored from the host. KR_ComponentListOption::v() takes a word of 0 to mean
// "not filled yet", so this has to stay nonzero.
constexpr uint32_t kSystemWord = 0x3F800000u;
// Longer option names are cut to this length, not refused.
constexpr size_t kOptionNameLimit = 254;

// A list name without the text up to its first '.' (the whole name when it
// has none).
const char* AfterFirstDot(const char* name) {
  // "A.B.C" gives "B.C", "X" gives "X", and null gives an empty text, so the result can be
  // compared without a null check.
  if (name == nullptr) return "";
  const char* dot = std::strchr(name, '.');
  return dot != nullptr ? dot + 1 : name;
}

// Callers pass a set they have just created and do not use it again after the call.
KR_AssignStatus AssignSystemSet(KR_Set& target, KR_SetValue* set) {
  KR_Value value(set, false, 0u);
  value.SetWord(kSystemWord);
  return target.Assign(&value);
}

}  // namespace

// ---------------------------------------------------------------------------
// KR_ComponentListOption

KR_ComponentListOption::KR_ComponentListOption(bool assignDefault) : KR_ReadOnlySTRINGSET(assignDefault) {}
KR_ComponentListOption::~KR_ComponentListOption() = default;

// Only the option's own id is accepted here; the base class is not asked.
bool KR_ComponentListOption::ContainerDerivesFrom(const char* typeText) {
  return velt::EqualFolded(typeText, KR_ContainerId());
}
const char* KR_ComponentListOption::KR_DefaultDESCRIPTION() const { return KR_ContainerId(); }

// Always ends in an assignment: a missing list, a failing host call and a null text all leave an
// empty set, never the previous options. The result tells RefreshOptions whether dependents need
// to hear of it.
KR_AssignStatus KR_ComponentListOption::Refresh(IHostComponentList* list) {
  // The option-set name is the element name without its parentheses.
  std::string option = StoredName() != nullptr ? StoredName() : "";
  if (!option.empty() && option.front() == '(') option.erase(0, 1);
  // Emptiness is tested again because the erase above may have taken the only character: "("
  // becomes an empty text, on which back() must not be called.
  if (!option.empty() && option.back() == ')') option.pop_back();
  if (option.size() > kOptionNameLimit) option.resize(kOptionNameLimit);
  const char* text = "";
  if (list == nullptr) {
    // The option's parent is the array and the array's parent is the list name, which is the name
    // the message needs.
    KR_Containable* array = Parent();
    KR_Containable* owner = array != nullptr ? array->Parent() : nullptr;
    TqPrint(kErrorCode, "Componentlist %s is not available", owner != nullptr ? owner->Name() : "");
  } else if (list->OptionValues(option.c_str(), text) < 0 || text == nullptr) {
    text = "";
  }
  return AssignSystemSet(*this, new KR_StrSetValue(text));
}

// Fills the option on first read. HostComponentList may itself run PropertyChanged and so refresh
// this element already; the explicit Refresh then just assigns the same list's values again. An
// element without a list name two levels up is returned as it stands.
const KR_SetValue& KR_ComponentListOption::v() {
  RecordRead();
  if (GetCurrentValue()->Word() == 0) {
    KR_Containable* array = Parent();
    auto* owner = dynamic_cast<KR_COMPONENTLISTNAME*>(array != nullptr ? array->Parent() : nullptr);
    if (owner != nullptr) {
      int count = 0;
      Refresh(owner->HostComponentList(count));
    }
  }
  return fv();
}

// ---------------------------------------------------------------------------
// KR_ComponentListOptionArray

KR_ComponentListOptionArray::KR_ComponentListOptionArray() = default;
KR_ComponentListOptionArray::~KR_ComponentListOptionArray() = default;
KR_Type* KR_ComponentListOptionArray::NewElement() { return new KR_ComponentListOption(true); }

KR_ComponentListOption& KR_ComponentListOptionArray::operator()(const char* option) {
  if (KR_Type* element = Find(option)) return static_cast<KR_ComponentListOption&>(*element);
  // The slot of a known option may still be empty: fill it and look again.
  NewElements();
  if (KR_Type* element = Find(option)) return static_cast<KR_ComponentListOption&>(*element);
  // Only exhausted memory leaves no element: answer an empty, unattached
  // option set rather than a null reference.
  static KR_ComponentListOption none(true);
  // One object shared by all calls that end here. It has no parent, so its v() finds no owner and
  // does not ask the host.
  return none;
}

// ---------------------------------------------------------------------------
// Live managers

namespace {

// Each live manager with its serial; lists check it before they use theirs.
struct LiveManagers : std::unordered_map<const IVELTAdapterComponentListManager*, uint64_t> {};

// The first serial is 1, which leaves 0 free as LiveSerial's answer for "not alive".
uint64_t NextManagerSerial() {
  static uint64_t last = 0;
  return ++last;
}

}  // namespace

// Serials are not reused, so a manager built at the address of a destroyed one is told apart: a
// holder that kept serial 5 finds 6 there and drops its pointer.
IVELTAdapterComponentListManager::IVELTAdapterComponentListManager() : m_managerSerial(NextManagerSerial()) {
  if (LiveManagers* live = velt::StaticRegistry<LiveManagers>::Get()) (*live)[this] = m_managerSerial;
}

// Delegates to the default constructor so that the copy gets its own serial and registry entry; a
// copied serial would belong to the other object.
IVELTAdapterComponentListManager::IVELTAdapterComponentListManager(const IVELTAdapterComponentListManager&)
    : IVELTAdapterComponentListManager() {}

IVELTAdapterComponentListManager::~IVELTAdapterComponentListManager() {
  if (LiveManagers* live = velt::StaticRegistry<LiveManagers>::Get()) live->erase(this);
}

// The pointer serves only as a key and is not dereferenced, so it may be asked about after its
// manager has gone.
uint64_t IVELTAdapterComponentListManager::LiveSerial(const IVELTAdapterComponentListManager* manager) {
  const LiveManagers* live = velt::StaticRegistry<LiveManagers>::Get();
  if (manager == nullptr || live == nullptr) return 0;
  const auto it = live->find(manager);
  return it != live->end() ? it->second : 0;
}

// ---------------------------------------------------------------------------
// KR_COMPONENTLISTNAME

KR_COMPONENTLISTNAME::KR_COMPONENTLISTNAME(bool assignDefault) : KR_STRINGPARAMETER(NoDefault{}) {
  // Done here because a virtual call made while the base is being constructed would not reach this
  // class's KR_DefaultVALUE.
  if (assignDefault) Assign(KR_DefaultVALUE());
  m_components.SetName("COMPONENTS", false);
  m_components.SetParent(this, true);
  m_options.SetName("OPTION", false);
  // Option elements find this object through the array's parent, both to fetch the host list and
  // to name it in messages.
  m_options.SetParent(this, true);
}

KR_COMPONENTLISTNAME::~KR_COMPONENTLISTNAME() {
  // Manager() has to run first: it clears m_list when the manager has gone, and then nothing is
  // released.
  if (Manager() != nullptr && m_list != nullptr) m_manager->ReleaseComponentList(m_list);
  m_list = nullptr;
  if (m_optionNames != nullptr) m_optionNames->Destroy();
  m_optionNames = nullptr;
}

KR_Value* KR_COMPONENTLISTNAME::KR_DefaultVALUE() const { return VELT_SHARED_DEFAULT("DEFAULT"); }
const char* KR_COMPONENTLISTNAME::KR_DefaultDESCRIPTION() const { return KR_ContainerId(); }
bool KR_COMPONENTLISTNAME::IsComponentListName() const { return true; }

bool KR_COMPONENTLISTNAME::ContainerDerivesFrom(const char* typeText) {
  return velt::EqualFolded(typeText, KR_ContainerId()) || KR_STRINGPARAMETER::ContainerDerivesFrom(typeText);
}

// Drops a manager that has gone, so after a non-null answer m_manager can be used directly, as the
// methods below do.
IVELTAdapterComponentListManager* KR_COMPONENTLISTNAME::Manager() {
  if (m_manager != nullptr && IVELTAdapterComponentListManager::LiveSerial(m_manager) != m_managerSerial) {
    // The list it gave went with it: nothing is given back.
    m_manager = nullptr;
    m_list = nullptr;
  }
  return m_manager;
}

IHostComponentList* KR_COMPONENTLISTNAME::List() {
  // Called for its side effect: it clears m_list if the manager behind it has gone.
  Manager();
  return m_list;
}

void KR_COMPONENTLISTNAME::KeepManager(IVELTAdapterComponentListManager* manager) {
  m_manager = manager;
  m_managerSerial = IVELTAdapterComponentListManager::LiveSerial(manager);
}

// Registering null detaches the current manager and gives its list back but leaves the mirrored
// sets as they are, since PropertyChanged runs only for a new manager.
void KR_COMPONENTLISTNAME::RegisterComponentListManager(IVELTAdapterComponentListManager* manager) {
  // A manager handed down after it went is none.
  if (IVELTAdapterComponentListManager::LiveSerial(manager) == 0) manager = nullptr;
  if (Manager() == nullptr) {
    KeepManager(manager);
    if (manager != nullptr) PropertyChanged(false);
    return;
  }
  if (manager == m_manager) return;
  // A held list goes back to the manager that gave it, never to another.
  if (m_list != nullptr) m_manager->ReleaseComponentList(m_list);
  m_list = nullptr;
  KeepManager(manager);
  if (manager != nullptr) PropertyChanged(false);
}

IVELTAdapterComponentListManager* KR_COMPONENTLISTNAME::ComponentListManager() { return Manager(); }

void KR_COMPONENTLISTNAME::BeginPropertiesCall() {
  if (Manager() != nullptr) m_manager->BeginPropertiesCall();
}

void KR_COMPONENTLISTNAME::EndPropertiesCall() {
  if (Manager() != nullptr) m_manager->EndPropertiesCall();
}

const KR_SetValue& KR_COMPONENTLISTNAME::KR_VALIDValue() const {
  // Repeats the test of Manager(), which a const method cannot call. The null test is needed
  // because a null manager has serial 0 on both sides and would match.
  if (m_manager != nullptr && IVELTAdapterComponentListManager::LiveSerial(m_manager) == m_managerSerial) {
    return m_manager->ValidLists();
  }
  return KR_STRINGPARAMETER::KR_VALIDValue();
}

// Anything that cannot be compared counts as different, two null lists included, so the caller
// refreshes when in doubt. Components are compared by position, so a new order is a difference
// too.
bool KR_COMPONENTLISTNAME::ListsDiffer(IHostComponentList* a, IHostComponentList* b) {
  if (a == nullptr || b == nullptr) return true;
  int countA = 0;
  int countB = 0;
  if (a->ComponentCount(countA) < 0 || b->ComponentCount(countB) < 0 || countA != countB) return true;
  const char* nameA = a->ListName();
  const char* nameB = b->ListName();
  // "A.X" and "B.X" count as the same name, and so do "A.X" and "X"; only the text after the first
  // dot has to agree.
  if (!velt::NamesEqualExactly(nameA, nameB) && !velt::NamesEqualExactly(AfterFirstDot(nameA), AfterFirstDot(nameB))) {
    return true;
  }
  for (int i = 0; i < countA; ++i) {
    const char* ca = nullptr;
    const char* cb = nullptr;
    if (a->ComponentName(i, ca) < 0 || b->ComponentName(i, cb) < 0) return true;
    if (!velt::NamesEqualExactly(ca != nullptr ? ca : "", cb != nullptr ? cb : "")) return true;
  }
  return false;
}

void KR_COMPONENTLISTNAME::PropertyChanged(bool notify) {
  const char* name = fv();
  IHostComponentList* list = (Manager() != nullptr && *name != '\0') ? m_manager->GetComponentList(name) : nullptr;
  bool changed = false;
  // Without a manager the list is null and changed stays false: the components keep their content,
  // while RefreshOptions below still empties the options.
  if (m_manager == nullptr) {
    m_list = list;
  } else {
    // Must come before the release, because the comparison still reads the old list.
    changed = ListsDiffer(list, m_list);
    if (m_list != nullptr) m_manager->ReleaseComponentList(m_list);
    m_list = list;
  }
  // Both refreshes compare this copy with the value current at that moment and do nothing if the
  // parameter has been given another name meanwhile.
  const std::string current = name;
  if (changed) RefreshComponents(current.c_str());
  const KR_AssignStatus options = RefreshOptions(current.c_str());
  if ((changed || options == KR_AssignChanged) && (GetCurrentValue()->Word() != 0 || notify)) {
    NotifyDependents(nullptr);
  }
}

// Fetches the list once more only to see whether the host now answers with another one.
// PropertyChanged fetches its own reference, so this one is released in either case. Answers the
// component count, or -1 without a list or when counting fails.
int KR_COMPONENTLISTNAME::ActivateComponentList() {
  const char* name = fv();
  if (*name != '\0' && Manager() != nullptr) {
    IHostComponentList* list = m_manager->GetComponentList(name);
    if (list != m_list) PropertyChanged(true);
    if (list != nullptr) m_manager->ReleaseComponentList(list);
  }
  if (List() == nullptr) return -1;
  int count = 0;
  return m_list->ComponentCount(count) < 0 ? -1 : count;
}

// The count can be -1 although a list is returned, namely when the host fails to count.
IHostComponentList* KR_COMPONENTLISTNAME::HostComponentList(int& count) {
  count = ActivateComponentList();
  return List();
}

KR_AssignStatus KR_COMPONENTLISTNAME::RefreshComponents(const char* name) {
  if (name == nullptr || !velt::EqualFolded(name, fv())) return KR_AssignUnchanged;
  auto* set = new KR_StrUSetValue();
  if (List() != nullptr) {
    int count = 0;
    const char* const* names = nullptr;
    // A positive count without an array is treated as a failure; the set then stays empty and is
    // still assigned, which clears the old components.
    if (m_list->ComponentNames(count, names) < 0 || (count > 0 && names == nullptr)) {
      TqPrint(kErrorCode, "Componentlist %s failed to return components", name);
    } else {
      for (int i = 0; i < count; ++i) *set += names[i] != nullptr ? names[i] : "";
    }
  }
  return AssignSystemSet(m_components, set);
}

KR_AssignStatus KR_COMPONENTLISTNAME::RefreshOptions(const char* name) {
  if (name == nullptr || !velt::EqualFolded(name, fv())) return KR_AssignUnchanged;
  // Option names are renewed only after OPTIONNAMES() has been asked for once. A change in them
  // does not enter the returned status.
  if (List() != nullptr && (m_flags & kOptionNamesFetched) != 0 && m_optionNames != nullptr) {
    const char* text = nullptr;
    if (m_list->OptionNames(text) >= 0 && text != nullptr) AssignSystemSet(*m_optionNames, new KR_StrSetValue(text));
  }
  KR_AssignStatus status = KR_AssignUnchanged;
  // No early exit on the first change: every option has to be refreshed.
  for (int i = 0; i < m_options.ContainedObjects(); ++i) {
    auto* option = static_cast<KR_ComponentListOption*>(m_options.ContainedObject(i));
    if (option != nullptr && option->Refresh(m_list) == KR_AssignChanged) status = KR_AssignChanged;
  }
  return status;
}

KR_ReadOnlySTRINGSET& KR_COMPONENTLISTNAME::OPTIONNAMES() {
  const char* text = nullptr;
  // The host is asked here once, and the flag is set even if there was no list or the call failed.
  // Later updates come from RefreshOptions, which needs both the flag and the set.
  if ((m_flags & kOptionNamesFetched) == 0) {
    if (List() != nullptr && (m_list->OptionNames(text) < 0)) text = nullptr;
    m_flags |= kOptionNamesFetched;
  }
  if (m_optionNames == nullptr) {
    m_optionNames = new KR_ReadOnlySTRINGSET(true);
    m_optionNames->SetName("OPTIONNAMES", false);
    m_optionNames->SetParent(this, true);
  }
  if (text != nullptr) AssignSystemSet(*m_optionNames, new KR_StrSetValue(text));
  return *m_optionNames;
}

KR_Containable* KR_COMPONENTLISTNAME::FindProperty(const char* path) {
  if (path != nullptr) {
    if (velt::LookupNameMatches(path, "COMPONENTS")) return &m_components;
    if (velt::LookupNameMatches(path, "OPTIONNAMES")) return &OPTIONNAMES();
    // The options array is reached by name only with an index: OPTION(x).
    if (std::strlen(path) > 6 && velt::LookupNameMatches(std::string_view(path, 6), "OPTION") && path[6] == '(') {
      // The index is passed on with its parentheses: "OPTION(x)" looks up "(x)".
      return m_options.FindProperty(path + 6);
    }
  }
  return KR_STRINGPARAMETER::FindProperty(path);
}

KR_Containable* KR_COMPONENTLISTNAME::FindPropertyById(int id) {
  switch (id) {
    case 1:
      return &m_components;
    case 2:
      return &OPTIONNAMES();
    case 3:
      return &m_options;
    default:
      // The base class's ids follow the three own ones, so id 4 is its id 1.
      return KR_STRINGPARAMETER::FindPropertyById(id - 3);
  }
}

void KR_COMPONENTLISTNAME::PropertyNameToId(const char* name, int& id) {
  // The order must match the cases of FindPropertyById. Starting from 0, OPTION gets 3; an unknown
  // name reaches the base with id already advanced by 3.
  for (const char* own : {"COMPONENTS", "OPTIONNAMES", "OPTION"}) {
    ++id;
    if (name != nullptr && velt::LookupNameMatches(name, own)) return;
  }
  KR_STRINGPARAMETER::PropertyNameToId(name, id);
}
