// Component lists at the block: the adapter hands the host's lists to its
// model, makes missing ones from the settings its model library exports,
// keeps the names of the lists valid for the block, and follows the host's
// edits of them.
//
// A list belongs to a model as "<model>.<name>", or to every model as
// "*<name>".  The block registers itself as user of a list each time it
// hands it to the model and takes itself back when the model gives it back,
// so the host tells exactly the blocks whose models hold the list.
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "block/modellibrary.h"
#include "block/orxveltexp.h"
#include "equations/krmodeltype.h"
#include "foundation/casefold.h"
#include "foundation/tqprint.h"
#include "framework/core/rtocontainer.h"
#include "model/krcontainable.h"

namespace {

constexpr int kErrorCode = static_cast<int>(0x8000FFFFu);
// Names of lists in the model library's table are read up to this length;
// a longer name matches no list.
constexpr size_t kExportedListNameLimit = 99;
constexpr int kChattyLevel = 6;

using velt::QualifiedModelName;

// Whether text begins with prefix followed by '.', ignoring case.
bool HasModelPrefix(std::string_view text, std::string_view prefix) {
  if (prefix.empty() || text.size() <= prefix.size() || text[prefix.size()] != '.') return false;
  const std::string head(text.substr(0, prefix.size()));
  return velt::EqualFolded(head.c_str(), std::string(prefix).c_str());
}

// A host list's name as the block and its model use it: a global list
// without its '*', a list of this model without the model's name; any
// other name is answered by `otherwise`.
template <class Otherwise>
std::string ListNameOf(std::string_view fullName, std::string_view model, Otherwise otherwise) {
  if (!fullName.empty() && fullName.front() == '*') return std::string(fullName.substr(1));
  if (HasModelPrefix(fullName, model)) return std::string(fullName.substr(model.size() + 1));
  return otherwise(fullName);
}

// One exported list: its name and its components, from `NAME"C1"C2"`.
struct ExportedList {
  std::string_view name;
  std::vector<std::string_view> components;
};

ExportedList ParseExportedList(std::string_view text) {
  ExportedList list;
  size_t quote = text.find('"');
  list.name = text.substr(0, quote);
  while (quote != std::string_view::npos) {
    const size_t start = quote + 1;
    quote = text.find('"', start);
    // A last component without its closing quote still counts.
    const std::string_view component = text.substr(start, quote == std::string_view::npos ? quote : quote - start);
    if (!component.empty()) list.components.push_back(component);
  }
  return list;
}

}  // namespace

// ---- Attaching -------------------------------------------------------------------

void ORXVELTExp::ShareComponentListManager(const ORXVELTExp& from) {
  m_componentListManager = from.m_componentListManager;
  if (m_componentListManager != nullptr) m_componentListManager->AddRef();
  m_componentListsAttached = from.m_componentListsAttached;
  m_validLists = from.m_validLists;
  // Lists this block makes for the shared model get the same settings.
  m_propertyInfo = from.m_propertyInfo;
}

void ORXVELTExp::AttachComponentListManager() {
  const velt::EqnContextScope context(FormFlag() ? 1 : 0);
  if (m_componentListsAttached || m_detached || m_componentListManager != nullptr || container() == nullptr) return;
  // Without a model there is nothing to register on; a later run tries again.
  if (m_model == nullptr) return;
  void* manager = nullptr;
  if (FAILED(container()->query_interface(IID_IHostComponentListManager, &manager)) || manager == nullptr) return;
  m_componentListManager = static_cast<IHostComponentListManager*>(manager);
  m_componentListsAttached = true;
  m_model->RegisterComponentListManager(this);

  const std::string model = QualifiedModelName(*m_model);
  const int count = m_componentListManager->ListCount(model.c_str());
  for (int i = 0; i < count; ++i) {
    IORXComponentList* const list = m_componentListManager->ListAt(model.c_str(), i);
    if (list == nullptr) continue;
    const std::string fullName = list->ListName() != nullptr ? list->ListName() : "";
    list->Release();
    // A name of another form is kept whole: cutting an unchecked prefix
    // would make up a name no list has.
    const std::string name = ListNameOf(fullName, model, [](std::string_view n) { return std::string(n); });
    if (!name.empty()) m_validLists += name.c_str();
  }
}

void ORXVELTExp::UnregisterComponentListManagerOnModel() {
  // A model shared with another block may have that block as its manager:
  // only this block's own registration is undone.
  if (m_model != nullptr && m_model->ComponentListManager() == static_cast<IVELTAdapterComponentListManager*>(this)) {
    m_model->RegisterComponentListManager(nullptr);
  }
}

void ORXVELTExp::ReleaseComponentListManager() {
  IHostComponentListManager* const manager = std::exchange(m_componentListManager, nullptr);
  if (manager == nullptr) return;
  for (const std::string& name : m_componentListNames) manager->RemoveList(name.c_str());
  m_componentListNames.clear();
  manager->ForgetUser(this);
  manager->Release();
}

// ---- IVELTAdapterComponentListManager ---------------------------------------------

IHostComponentList* ORXVELTExp::GetComponentList(const char* name) {
  const velt::EqnContextScope context(FormFlag() ? 1 : 0);
  if (m_componentListManager == nullptr || m_model == nullptr || name == nullptr) return nullptr;
  const std::string fullName = QualifiedModelName(*m_model) + "." + name;
  IORXComponentList* list = m_componentListManager->FindList(fullName.c_str());
  // A name the block lists for a global list names that list, not a new
  // empty one of the model's own.
  if (list == nullptr) list = m_componentListManager->FindList((std::string("*") + name).c_str());
  if (list == nullptr) {
    list = m_componentListManager->CreateList(fullName.c_str());
    if (list == nullptr) {
      TqPrint(kErrorCode, "Componentlist %s does not exist yet, failed to create it", fullName.c_str());
      return nullptr;
    }
    m_componentListNames.push_back(fullName);
    FillNewComponentList(*list, name, fullName);
  }
  list->RegisterUser(this);
  return list;
}

void ORXVELTExp::FillNewComponentList(IORXComponentList& list, const char* name, const std::string& fullName) {
  const auto* table = m_propertyInfo != nullptr
                          ? reinterpret_cast<velt::modellib::PropertyInfoFunction>(const_cast<void*>(m_propertyInfo))()
                          : nullptr;
  const velt::modellib::PropertyInfoEntry* match = nullptr;
  for (const auto* entry = table; entry != nullptr && entry->lists != nullptr && match == nullptr; ++entry) {
    const std::string_view listName = ParseExportedList(entry->lists).name;
    if (listName.size() <= kExportedListNameLimit && velt::EqualFolded(std::string(listName).c_str(), name)) {
      match = entry;
    }
  }
  if (match == nullptr) {
    if (m_diagLevel > kChattyLevel) {
      TqPrint(0, "Componentlist %s does not exist yet, creating it now with no components and no options",
              fullName.c_str());
    }
    return;
  }
  if (m_diagLevel > kChattyLevel) {
    TqPrint(0, "Componentlist %s does not exist yet, creating it now with settings exported from VELT",
            fullName.c_str());
  }
  for (const std::string_view component : ParseExportedList(match->lists).components) {
    list.AddComponent(std::string(component).c_str());
  }
  // Options: NAME"v1,v2" repeated; the host takes the values separated by
  // double quotes.
  const std::string_view options = match->options != nullptr ? match->options : "";
  size_t at = 0;
  while (at < options.size()) {
    const size_t open = options.find('"', at);
    const size_t close = open == std::string_view::npos ? open : options.find('"', open + 1);
    if (close == std::string_view::npos) {
      TqPrint(0, "Componentlist %s: the exported option settings end in an unquoted value, which is ignored",
              fullName.c_str());
      break;
    }
    const std::string option(options.substr(at, open - at));
    std::string values(options.substr(open + 1, close - open - 1));
    for (char& c : values) {
      if (c == ',') c = '"';
    }
    list.SetOption(option.c_str(), values.c_str());
    at = close + 1;
  }
}

void ORXVELTExp::ReleaseComponentList(IHostComponentList* list) {
  // Only lists the host made reach the model through this block.
  auto* const held = dynamic_cast<IORXComponentList*>(list);
  if (held == nullptr) return;
  held->TakeBackUser(this);
  held->Release();
}

void ORXVELTExp::BeginPropertiesCall() {
  if (m_componentListManager != nullptr) m_componentListManager->BeginPropertiesCall();
}

void ORXVELTExp::EndPropertiesCall() {
  if (m_componentListManager != nullptr) m_componentListManager->EndPropertiesCall();
}

const KR_SetValue& ORXVELTExp::ValidLists() { return m_validLists; }

// ---- IComponentListUser -------------------------------------------------------------

void ORXVELTExp::FollowListEdit(const char* fullName, bool components) {
  const velt::EqnContextScope context(FormFlag() ? 1 : 0);
  if (m_detached || fullName == nullptr) return;
  if (m_diagLevel > kChattyLevel) {
    TqPrint(0, components ? "Componentlist %s components edit notification" : "Componentlist %s options edit notification",
            fullName);
  }
  if (m_model == nullptr) return;
  // The model's own prefix is cut whole, so that a model under a parent
  // path ("F.B1.MIX") still finds its list; other names lose the text up
  // to their first '.'.
  const std::string name = ListNameOf(fullName, QualifiedModelName(*m_model), [](std::string_view n) {
    const size_t dot = n.find('.');
    return std::string(dot == std::string_view::npos ? n : n.substr(dot + 1));
  });
  if (components) m_model->RefreshComponents(name.c_str());
  else m_model->RefreshOptions(name.c_str());
  if (m_structuralNesting == 0) PerformStructuralChange();
}

void ORXVELTExp::ComponentsEdited(const char* fullName) { FollowListEdit(fullName, true); }
void ORXVELTExp::OptionsEdited(const char* fullName) { FollowListEdit(fullName, false); }

void ORXVELTExp::ValidListEdited(int operation, const char* name, const char* other) {
  const velt::EqnContextScope context(FormFlag() ? 1 : 0);
  switch (operation) {
    case 0:
      if (name != nullptr) m_validLists += name;
      break;
    case 1:
      if (name != nullptr) m_validLists -= name;
      break;
    case 2:
      if (other != nullptr) m_validLists -= other;
      if (name != nullptr) m_validLists += name;
      break;
    default:
      break;
  }
}
