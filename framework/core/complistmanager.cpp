/*
 * Keeps named, reference-counted component lists in a manager's table and passes each edit on to
 * the users registered on a list. The table holds one reference per list, and FindList, CreateList
 * and ListAt add another that the caller must release. A list reports its creation and destruction
 * to the manager, which can therefore still reach lists that have left the table but are held
 * elsewhere. Edits change the stored data first and then call the users, who may call back into
 * the lists.
 */
#include "framework/core/complistmanager.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "framework/utils/textcase.h"

namespace {

// Whether fullName is "<model>.<something>", the model compared without case.
bool NamesListOfModel(std::string_view fullName, std::string_view model) {
  // The length test comes first so that the index is in range, and it also refuses a name that
  // ends at the dot. For model "m1", "M1.FEED" passes (7 > 3, dot at index 2) and "M1." does not.
  if (model.empty() || fullName.size() <= model.size() + 1 || fullName[model.size()] != '.') return false;
  for (size_t i = 0; i < model.size(); ++i) {
    if (qarn::FoldAscii(fullName[i]) != qarn::FoldAscii(model[i])) return false;
  }
  return true;
}

bool IsGlobalList(std::string_view fullName) { return fullName.size() > 1 && fullName.front() == '*'; }

// The name a user lists: without the '*' of a global list or the model part.
std::string ListedName(std::string_view fullName) {
  // "*VLE" gives "VLE" and "M1.FEED" gives "FEED". Only the first dot splits, so "M1.A.B" gives
  // "A.B", and a name without a dot is returned whole.
  if (IsGlobalList(fullName)) return std::string(fullName.substr(1));
  const size_t dot = fullName.find('.');
  return std::string(dot == std::string_view::npos ? fullName : fullName.substr(dot + 1));
}

// Each user once, in order of first registration, over the given lists.
std::vector<IComponentListUser*> DistinctUsers(const std::vector<ORXComponentList*>& lists) {
  std::vector<IComponentListUser*> users;
  for (const ORXComponentList* list : lists) {
    for (IComponentListUser* user : list->Users()) {
      // Registrations A, A, B give A, B, so a user registered several times gets one call.
      if (std::find(users.begin(), users.end(), user) == users.end()) users.push_back(user);
    }
  }
  return users;
}

}  // namespace

// ---- ORXComponentList -----------------------------------------------------

ORXComponentList::ORXComponentList(std::string fullName, ORXComponentListManager* manager)
    : name_(std::move(fullName)), manager_(manager) {
  if (manager_ != nullptr) manager_->ListBorn(this);
}

ORXComponentList::~ORXComponentList() {
  if (manager_ != nullptr) manager_->ListGone(this);
}

ULONG ORXComponentList::AddRef() { return ++refs_; }

ULONG ORXComponentList::Release() {
  // The count is copied because refs_ no longer exists after the delete.
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

int ORXComponentList::ComponentCount(int& count) {
  count = static_cast<int>(components_.size());
  return 0;
}

int ORXComponentList::ComponentName(int i, const char*& name) {
  // The sign is tested before the cast, which would turn a negative index into a huge one. On
  // failure name is left untouched.
  if (i < 0 || static_cast<size_t>(i) >= components_.size()) return -1;
  name = components_[static_cast<size_t>(i)].c_str();
  return 0;
}

int ORXComponentList::ComponentNames(int& count, const char* const*& names) {
  // The array is rebuilt on each call because edits to components_ can move or free the texts. The
  // pointers handed out are therefore good only until the next edit of the components or the next
  // call.
  componentPointers_.clear();
  for (const std::string& component : components_) componentPointers_.push_back(component.c_str());
  count = static_cast<int>(componentPointers_.size());
  names = componentPointers_.data();
  return 0;
}

int ORXComponentList::OptionNames(const char*& text) {
  optionNames_.clear();
  for (const Option& option : options_) optionNames_ += option.name + '"';
  text = optionNames_.c_str();
  return 0;
}

int ORXComponentList::OptionValues(const char* option, const char*& text) {
  // An unknown option leaves text untouched, so the caller must look at the result before reading
  // it.
  for (const Option& own : options_) {
    if (qarn::EqualIgnoringCase(own.name.c_str(), option)) {
      text = own.values.c_str();
      return 0;
    }
  }
  return -1;
}

const char* ORXComponentList::ListName() { return name_.c_str(); }

void ORXComponentList::RegisterUser(IComponentListUser* user) {
  // Duplicates are kept on purpose: each registration is matched by one TakeBackUser.
  if (user != nullptr) users_.push_back(user);
}

void ORXComponentList::TakeBackUser(IComponentListUser* user) {
  const auto it = std::find(users_.begin(), users_.end(), user);
  // Only the first matching entry goes: A, B, A becomes B, A, and A is still told of edits.
  if (it != users_.end()) users_.erase(it);
}

void ORXComponentList::ForgetUser(IComponentListUser* user) { std::erase(users_, user); }

void ORXComponentList::TellUsers(bool components) {
  // A user may take itself back (or register again) while it is told: each
  // distinct user of the moment is told once, if it is still registered.
  const std::vector<IComponentListUser*> users = DistinctUsers({this});
  // The name is copied because a user may rename the list while it is told, which would invalidate
  // a pointer into name_.
  const std::string name = name_;
  AddRef();  // a user's refresh may give back the last reference but this one
  for (IComponentListUser* user : users) {
    // An earlier user's call may have taken this one off the list, and it may be destroyed by now,
    // so the pointer is compared with users_ before it is used.
    if (std::find(users_.begin(), users_.end(), user) == users_.end()) continue;
    if (components) user->ComponentsEdited(name.c_str());
    else user->OptionsEdited(name.c_str());
  }
  // This may delete the list. Nothing here or in the calling edit methods may touch a member
  // afterwards; they just return 0.
  Release();
}

int ORXComponentList::AddComponent(const char* component) {
  if (component == nullptr || component[0] == '\0') return -1;
  for (const std::string& own : components_) {
    if (qarn::EqualIgnoringCase(own.c_str(), component)) return -1;
  }
  // The component is stored before the users are told, so a user that reads the list in its
  // callback sees the new one.
  components_.emplace_back(component);
  TellUsers(true);
  return 0;
}

int ORXComponentList::RemoveComponent(const char* component) {
  const auto it = std::find_if(components_.begin(), components_.end(), [&](const std::string& own) {
    return qarn::EqualIgnoringCase(own.c_str(), component);
  });
  if (it == components_.end()) return -1;
  components_.erase(it);
  TellUsers(true);
  return 0;
}

int ORXComponentList::SetOption(const char* option, const char* values) {
  if (option == nullptr || option[0] == '\0') return -1;
  // Null values are stored as an empty text, so the option set exists but names nothing.
  const std::string text = values != nullptr ? values : "";
  const auto it = std::find_if(options_.begin(), options_.end(), [&](const Option& own) {
    return qarn::EqualIgnoringCase(own.name.c_str(), option);
  });
  // Replacing keeps the set's position and the spelling of its name from the first call. Users are
  // told even if the values are the same.
  if (it != options_.end()) it->values = text;
  else options_.push_back({option, text});
  TellUsers(false);
  return 0;
}

// ---- ORXComponentListManager ----------------------------------------------

ORXComponentListManager::ORXComponentListManager() = default;

// The lists must forget the manager before they are released below, or a list deleted there would
// call ListGone on a manager being destroyed.
ORXComponentListManager::~ORXComponentListManager() {
  // Lists still held elsewhere outlive the manager and stop reporting to it.
  for (ORXComponentList* list : live_) list->ForgetManager();
  const std::vector<ORXComponentList*> lists = std::move(lists_);
  live_.clear();
  for (ORXComponentList* list : lists) list->Release();
}

HRESULT ORXComponentListManager::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IHostComponentListManager)) return E_NOINTERFACE;
  *object = static_cast<IHostComponentListManager*>(this);
  AddRef();
  return S_OK;
}

ULONG ORXComponentListManager::AddRef() { return ++refs_; }

ULONG ORXComponentListManager::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

void ORXComponentListManager::ListBorn(ORXComponentList* list) { live_.push_back(list); }
void ORXComponentListManager::ListGone(ORXComponentList* list) { std::erase(live_, list); }

// The pointer returned is borrowed: no reference is added, so callers that hand it out must call
// AddRef themselves.
ORXComponentList* ORXComponentListManager::Find(const char* fullName) const {
  for (ORXComponentList* list : lists_) {
    if (qarn::EqualIgnoringCase(list->ListName(), fullName)) return list;
  }
  return nullptr;
}

IORXComponentList* ORXComponentListManager::FindList(const char* fullName) {
  ORXComponentList* const list = Find(fullName);
  if (list != nullptr) list->AddRef();
  return list;
}

IORXComponentList* ORXComponentListManager::CreateList(const char* fullName) {
  if (fullName == nullptr || fullName[0] == '\0' || Find(fullName) != nullptr) return nullptr;
  // A new list starts with a count of 1, which the table takes over; the AddRef below makes it 2.
  // The constructor has already entered it in live_ through ListBorn.
  auto* list = new ORXComponentList(fullName, this);  // the table's reference
  lists_.push_back(list);
  list->AddRef();  // the caller's
  return list;
}

std::vector<ORXComponentList*> ORXComponentListManager::ModelLists(const char* model) const {
  const std::string_view name = model != nullptr ? model : "";
  std::vector<ORXComponentList*> found;
  for (ORXComponentList* list : lists_) {
    const std::string_view full = list->ListName();
    if (IsGlobalList(full) || NamesListOfModel(full, name)) found.push_back(list);
  }
  return found;
}

int ORXComponentListManager::ListCount(const char* model) { return static_cast<int>(ModelLists(model).size()); }

// The index counts within the lists this model may use, in table order. With M1.A, M2.B and *C,
// model M1 gets M1.A at 0 and *C at 1. The selection is made afresh on each call, so adding or
// removing lists between calls can shift the indexes.
IORXComponentList* ORXComponentListManager::ListAt(const char* model, int index) {
  const std::vector<ORXComponentList*> lists = ModelLists(model);
  if (index < 0 || static_cast<size_t>(index) >= lists.size()) return nullptr;
  ORXComponentList* const list = lists[static_cast<size_t>(index)];
  list->AddRef();
  return list;
}

HRESULT ORXComponentListManager::RemoveList(const char* fullName) {
  ORXComponentList* const list = Find(fullName);
  if (list == nullptr) return S_FALSE;
  // The entry leaves the table before the release, which may delete the list. Users are not told
  // here; that takes a call to TellValidListEdited.
  std::erase(lists_, list);
  list->Release();
  return S_OK;
}

HRESULT ORXComponentListManager::BeginPropertiesCall() {
  ++propertyCalls_;
  return S_OK;
}

HRESULT ORXComponentListManager::EndPropertiesCall() {
  // Refusing an end at depth 0 keeps the count from going negative.
  if (propertyCalls_ == 0) return E_FAIL;
  --propertyCalls_;
  return S_OK;
}

void ORXComponentListManager::TellValidListEdited(int operation, const char* name, const char* other) {
  // The copy keeps the loops steady when a callback changes lists_, and the added references keep
  // each list alive until the last loop.
  const std::vector<ORXComponentList*> lists = lists_;
  for (ORXComponentList* list : lists) list->AddRef();  // users may remove lists while told
  for (IComponentListUser* user : DistinctUsers(lists)) user->ValidListEdited(operation, name, other);
  for (ORXComponentList* list : lists) list->Release();
}

HRESULT ORXComponentListManager::RenameList(const char* fullName, const char* newFullName) {
  ORXComponentList* const list = Find(fullName);
  if (list == nullptr || newFullName == nullptr || newFullName[0] == '\0') return E_INVALIDARG;
  const ORXComponentList* const holder = Find(newFullName);
  // A match with the list itself is allowed, so a rename may change only the case, as from
  // "m1.feed" to "M1.FEED".
  if (holder != nullptr && holder != list) return E_INVALIDARG;
  // The old name is copied before the rename, since fullName may point into the list's own name.
  const std::string oldName = ListedName(fullName);
  list->Rename(newFullName);
  TellValidListEdited(2, ListedName(newFullName).c_str(), oldName.c_str());
  return S_OK;
}

// Going through live_ rather than lists_ matters because a list removed from the table can still
// be held and edited, and would call the departed user.
void ORXComponentListManager::ForgetUser(IComponentListUser* user) {
  for (ORXComponentList* list : live_) list->ForgetUser(user);
}
