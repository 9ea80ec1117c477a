// The process-wide registry of global-structure instances and references,
// and the adapter's operations over it: registration, resolution of a
// reference to a shared instance (in this or another configuration), the
// use count of a global-structure block and the blocks made for structures.
//
// The tables hold plain pointers.  Every entry is removed by the side that
// goes: a structure model deregisters when it is released, a reference when
// it is destroyed (from the table whatever controller it came through), and
// a block cuts its references, its linked instance blocks and the blocks
// that link it before it goes.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "block/orxveltexp.h"
#include "equations/krglobalstructureref.h"
#include "equations/krmodeltype.h"
#include "foundation/casefold.h"
#include "foundation/tqprint.h"
#include "framework/core/rtoconfig.h"
#include "framework/core/rtoglobal.h"

namespace {

// The 16-bit count of the tables' vectors.
constexpr size_t kMaxEntries = 65535;
constexpr int kFullNameSize = 256;

// Structures of the local base configuration are local to every
// configuration, tested in this order.
constexpr const char* kLocalBaseConfigurations[] = {
    "Structure QELRXNBASECFG\tV12",    "Structure QELRXNBASECFG\tV11",   "Structure QELRXNBASECFG\tV10",
    "Structure QELRXNBASECFG\tV9",     "Structure QELRXNBASECFG\tV8.9",  "Structure QELRXNBASECFG\tV8.8",
    "Structure QELRXNBASECFG\tV8.6",   "Structure QELRXNBASECFG\tV8.4",  "Structure QELRXNBASECFG\tV8.2",
    "Structure QELRXNBASECFG\tV8.0",   "Structure QELRXNBASECFG\tV7.3.2", "Structure QELRXNBASECFG\tV7.3",
    "Structure QELRXNBASECFG\tV7.2",   "Structure QELRXNBASECFG\tV7.1",  "Structure QELRXNBASECFG\tV7.0",
    "Structure QELRXNBASECFG\tV2006.5", "Structure QELRXNBASECFG",
};

struct Registry {
  std::vector<KR_ModelType*> instances;
  std::vector<KR_GlobalStructureRefBase*> references;
  // Set while a model's destruction unlinks references, so that two
  // structure blocks sharing one model do not recurse.
  bool unlinking = false;
};

Registry& Tables() {
  static Registry registry;
  return registry;
}

template <class T>
bool Holds(const std::vector<T*>& list, const void* p) {
  return std::find(list.begin(), list.end(), p) != list.end();
}

template <class T>
void EraseFirst(std::vector<T*>& list, const void* p) {
  const auto it = std::find(list.begin(), list.end(), p);
  if (it != list.end()) list.erase(it);
}

std::string FullNameOf(const KR_Containable& node) {
  char name[kFullNameSize];
  return node.FullName(name, kFullNameSize);
}

bool IsLocalBaseConfiguration(KR_ModelType& instance) {
  for (const char* description : kLocalBaseConfigurations)
    if (instance.ContainerDerivesFrom(description)) return true;
  return false;
}

KR_GlobalStructureRefBase* AsReference(KR_Containable* node) { return dynamic_cast<KR_GlobalStructureRefBase*>(node); }

}  // namespace

namespace velt {

// The sizes of the process-wide tables (for tests).
VELTEXP_API size_t RegisteredGlobalStructures() { return Tables().instances.size(); }
VELTEXP_API size_t RegisteredGlobalStructureReferences() { return Tables().references.size(); }

}  // namespace velt

// ---- registration ------------------------------------------------------------------

void ORXVELTExp::RegisterGlobalStructure(KR_ModelType* model) {
  Registry& tables = Tables();
  if (model == nullptr || Holds(tables.instances, model)) return;
  const velt::EqnContextScope context(IsEOAlterEgo() ? 1 : 0);
  if (tables.instances.size() >= kMaxEntries) {
    TqPrint(-1, "Too many global structure instances");
    return;
  }
  if (m_diagLevel > 7) TqPrint(0, "Registering global structure instance %s", FullNameOf(*model).c_str());
  tables.instances.push_back(model);
  const std::vector<KR_GlobalStructureRefBase*> references = tables.references;
  for (KR_GlobalStructureRefBase* reference : references) {
    if (Holds(tables.references, reference)) reference->CheckTypeAndAddToValidList(model);
  }
}

void ORXVELTExp::RegisterGlobalStructureReference(KR_Containable* node, bool) {
  KR_GlobalStructureRefBase* reference = AsReference(node);
  if (reference == nullptr || Holds(m_gsReferences, reference)) return;
  Registry& tables = Tables();
  if (tables.references.size() >= kMaxEntries && !Holds(tables.references, reference)) {
    TqPrint(-1, "Too many global structure references");
    return;
  }
  const velt::EqnContextScope context(IsEOAlterEgo() ? 1 : 0);
  if (m_diagLevel > 7) TqPrint(0, "Registering global structure reference %s", FullNameOf(*reference).c_str());
  m_gsReferences.push_back(reference);
  if (!Holds(tables.references, reference)) tables.references.push_back(reference);
  const std::vector<KR_ModelType*> instances = tables.instances;
  for (KR_ModelType* instance : instances) {
    if (Holds(tables.instances, instance)) reference->CheckTypeAndAddToValidList(instance);
  }
}

void ORXVELTExp::DeregisterGlobalStructure(KR_ModelType* model) {
  Registry& tables = Tables();
  if (model == nullptr || !Holds(tables.instances, model)) return;
  const velt::EqnContextScope context(IsEOAlterEgo() ? 1 : 0);
  if (m_diagLevel > 7) TqPrint(0, "Deregistering global structure instance %s", FullNameOf(*model).c_str());
  EraseFirst(tables.instances, model);
  // Kept with their serials: the edits below may remove blocks.
  std::vector<velt::ControllerRef> controllers;
  for (KR_GlobalStructureRefBase* reference : tables.references) {
    KR_IncrementalUpdate* controller = reference->UpdateController();
    const auto named = [controller](const velt::ControllerRef& c) { return c.Names(controller); };
    if (controller != nullptr && std::none_of(controllers.begin(), controllers.end(), named))
      controllers.emplace_back(controller);
  }
  for (const velt::ControllerRef& kept : controllers) {
    KR_IncrementalUpdate* controller = kept.Get();
    if (controller == nullptr) continue;
    bool cleared = false;
    const std::vector<KR_GlobalStructureRefBase*> references = tables.references;
    for (KR_GlobalStructureRefBase* reference : references) {
      if (!Holds(tables.references, reference) || reference->UpdateController() != controller) continue;
      cleared = reference->CheckTypeAndRemoveFromValidList(model) || cleared;
    }
    if (cleared && kept.Get() != nullptr) controller->PerformStructuralChange();
  }
}

void ORXVELTExp::DeregisterGlobalStructureReference(KR_Containable* node) {
  KR_GlobalStructureRefBase* reference = AsReference(node);
  if (reference == nullptr) return;
  const velt::EqnContextScope context(IsEOAlterEgo() ? 1 : 0);
  if (Holds(m_gsReferences, reference)) {
    if (m_diagLevel > 7)
      TqPrint(0, "Deregistering global structure reference %s from this update controller",
              FullNameOf(*reference).c_str());
    if (reference->IsResolved()) {
      KR_StructureType::SetLastReference(reference);
      if (KR_ModelType* instance = reference->Instance())
        instance->RemoveActivityAndCancelDependencyForPropertiesControlledBy(this);
    }
    EraseFirst(m_gsReferences, reference);
  }
  // Whatever controller it came through: the table never keeps a reference
  // that is going.
  Registry& tables = Tables();
  if (Holds(tables.references, reference)) {
    if (m_diagLevel > 7)
      TqPrint(0, "Deregistering global structure reference %s from the table of all references",
              FullNameOf(*reference).c_str());
    EraseFirst(tables.references, reference);
  }
}

// ---- resolution ----------------------------------------------------------------------

KR_ModelType* ORXVELTExp::ResolveGlobalStructureReference(KR_Containable* node) {
  KR_GlobalStructureRefBase* reference = AsReference(node);
  if (reference == nullptr) return nullptr;
  const velt::EqnContextScope context(IsEOAlterEgo() ? 1 : 0);
  const std::string value = reference->fv();
  if (m_diagLevel > 7)
    TqPrint(0, "Resolving structure reference %s as \"%s\"", FullNameOf(*reference).c_str(), value.c_str());
  const velt::ForceQualifiedNameScope qualified(true);
  Registry& tables = Tables();
  KR_ModelType* found = nullptr;
  for (KR_ModelType* instance : tables.instances) {
    if (velt::EqualFolded(instance->Name(), value.c_str())) {
      found = instance;
      break;
    }
  }
  if (found == nullptr) {
    // A structure inside this block, named after the block: answered, so
    // that a name the reference accepted does not silently become a dummy.
    const char* own = m_model != nullptr ? m_model->Name() : nullptr;
    const std::string_view text(value);
    if (own == nullptr || *own == '\0') return nullptr;
    const std::string_view prefix(own);
    if (text.size() <= prefix.size() + 1 || text[prefix.size()] != '.') return nullptr;
    if (!velt::EqualFolded(std::string(text.substr(0, prefix.size())).c_str(), own)) return nullptr;
    auto* inner = dynamic_cast<KR_ModelType*>(m_model->FindProperty(value.c_str() + prefix.size() + 1));
    if (inner == nullptr || !inner->IsStructureType() || !reference->IsReferencedType(inner)) return nullptr;
    return inner;
  }
  if (IsLocalBaseConfiguration(*found)) return found;
  ORXVELTExp* owner = AdapterOf(found->UpdateController());
  if (owner == nullptr || owner == this) return found;
  RTOCfg* mine = RootConfig();
  if (owner->RootConfig() == mine) return found;
  ORXEOBlock* located = nullptr;
  bool created = false;
  if (!locate_global_structure_by_name(value.c_str(), found->KR_DefaultDESCRIPTION(), mine, located, this, created))
    return found;
  auto* linked = dynamic_cast<ORXVELTExp*>(located);
  if (linked == nullptr || linked->m_model == nullptr) return found;
  linked->AddGlobalStructureUse();
  m_linkedInstances.push_back(linked);
  linked->m_linkedBy.push_back(this);
  // The reference uses the instance of this configuration.
  return linked->m_model;
}

void ORXVELTExp::OnModelDestroyed(KR_ModelType* model) {
  if (m_detached || m_model == nullptr || model == nullptr) return;
  m_model->UpdateStatus(13, true);
  Registry& tables = Tables();
  if (!m_isStructureBlock || tables.unlinking) return;
  tables.unlinking = true;
  const std::vector<KR_GlobalStructureRefBase*> references = tables.references;
  for (KR_GlobalStructureRefBase* reference : references) {
    if (!Holds(tables.references, reference)) continue;
    if (reference->UpdateController() == this || reference->Instance() != model) continue;
    KR_StructureType::SetLastReference(reference);
    reference->UnlinkGSIData(model);
  }
  tables.unlinking = false;
}

void ORXVELTExp::UnlinkGlobalStructureReference(KR_ModelType* model) {
  const auto it = std::find_if(m_linkedInstances.begin(), m_linkedInstances.end(),
                               [&](const ORXVELTExp* block) { return block->m_model == model; });
  if (it == m_linkedInstances.end()) return;
  ORXVELTExp* linked = *it;
  m_linkedInstances.erase(it);
  EraseFirst(linked->m_linkedBy, this);
  linked->LinkUser(this, false);
  // Last: the release may remove (destroy) the linked block.
  linked->ReleaseReference();
}

// ---- structure blocks ------------------------------------------------------------------

int ORXVELTExp::AddGlobalStructureUse() { return m_isStructureBlock ? ++m_globalStructureUses : 0; }

int ORXVELTExp::ReleaseReference() {
  if (!m_isStructureBlock) return 0;
  if (m_globalStructureUses > 0) --m_globalStructureUses;
  if (m_globalStructureUses > 0) return m_globalStructureUses;
  if (RTOCfg* cfg = RootConfig()) {
    const std::string name = this->name();
    // The configuration may destroy this block: nothing of it is read after.
    cfg->remove_blocks({name});
  }
  return 0;
}

bool ORXVELTExp::CreateGlobalStructure(const char* name, ORXEOBlock*& out, ORXEOBlock* owner) {
  out = nullptr;
  if (m_model == nullptr || !m_model->IsStructureType()) return false;
  auto* block = new ORXVELTExp(name, this);
  if (auto* creator = dynamic_cast<ORXEOBlockImpl*>(owner)) creator->LinkDependent(block, true);
  out = block;
  return true;
}

bool ORXVELTExp::IsGlobalStructureOfType(const char* typeName) {
  if (m_model == nullptr || !m_model->IsStructureType()) return false;
  if (typeName == nullptr || *typeName == '\0') return true;
  return m_model->ContainerDerivesFrom(typeName) || velt::EqualFolded(typeName, m_modelTypeName.c_str());
}

// The connected blocks are the users: a structure that no block uses is a
// structure only.
bool ORXVELTExp::IsStructureOnlyBlock() const {
  return m_model != nullptr && m_model->IsStructureType() && !m_isStructureBlock && m_users.empty();
}

bool ORXVELTExp::HasGlobalData(const KR_Variable*) {
  if (m_detached) return false;
  if (m_model != nullptr && Holds(Tables().instances, m_model)) return true;
  return std::any_of(m_gsReferences.begin(), m_gsReferences.end(),
                     [](KR_Containable* node) { return AsReference(node)->IsResolved(); });
}

void ORXVELTExp::UpdateValidListsAfterRename(const char* oldFullName) {
  if (m_model == nullptr) return;
  Registry& tables = Tables();
  const std::vector<KR_GlobalStructureRefBase*> references = tables.references;
  for (KR_GlobalStructureRefBase* reference : references) {
    if (Holds(tables.references, reference))
      reference->CheckTypeAndUpdateValidListAfterGSIRename(m_model, oldFullName);
  }
}

std::vector<KR_IncrementalUpdate*> ORXVELTExp::ControllersUsingInstance(KR_ModelType* model) const {
  std::vector<KR_IncrementalUpdate*> controllers;
  if (model == nullptr) return controllers;
  // Copied: making a reference the last one used may reach model code.
  const std::vector<KR_GlobalStructureRefBase*> references = Tables().references;
  for (KR_GlobalStructureRefBase* reference : references) {
    if (!Holds(Tables().references, reference) || reference->Instance() != model) continue;
    KR_StructureType::SetLastReference(reference);
    KR_IncrementalUpdate* controller = reference->UpdateController();
    if (controller != nullptr && controller != this && !Holds(controllers, controller))
      controllers.push_back(controller);
  }
  return controllers;
}

std::vector<KR_IncrementalUpdate*> ORXVELTExp::ControllersOfReferencedInstances() const {
  std::vector<KR_IncrementalUpdate*> controllers;
  for (KR_Containable* node : m_gsReferences) {
    KR_ModelType* instance = AsReference(node)->Instance();
    KR_IncrementalUpdate* controller = instance != nullptr ? instance->UpdateController() : nullptr;
    if (controller != nullptr && controller != this && !Holds(controllers, controller))
      controllers.push_back(controller);
  }
  return controllers;
}

RTOCfg* ORXVELTExp::RootConfig() { return ::RootConfig(inner_container(0)); }

void ORXVELTExp::ReleaseGlobalStructureLinks() {
  Registry& tables = Tables();
  // References whose model lives on (with a twin) forget this controller;
  // one that no controller holds any more leaves the table too.
  const std::vector<KR_Containable*> references = std::move(m_gsReferences);
  m_gsReferences.clear();
  for (KR_Containable* node : references) {
    KR_GlobalStructureRefBase* reference = AsReference(node);
    reference->ForgetController(this);
    if (!reference->RegisteredWithAny()) EraseFirst(tables.references, reference);
  }
  for (ORXVELTExp* user : std::exchange(m_linkedBy, {})) EraseFirst(user->m_linkedInstances, this);
  // One at a time from the list itself: a release may remove blocks, and a
  // linked block that goes meanwhile leaves the list on its way out.
  while (!m_linkedInstances.empty()) {
    ORXVELTExp* block = m_linkedInstances.back();
    m_linkedInstances.pop_back();
    EraseFirst(block->m_linkedBy, this);
    block->LinkUser(this, false);
    block->ReleaseReference();
  }
}
