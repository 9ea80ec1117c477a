/*
 * Resolves references to nodes held elsewhere and keeps them pointing at live ones. An external is
 * looked up by name from its parent, a global through the top parent with a default instance of
 * its own to fall back on, and a virtual holder keeps the current instance of a sub-model. Reading
 * a null external or global link runs UpdateInitialise. An external linked to a holder's instance
 * is recorded on both sides, in m_holder and in the holder's m_references: a replaced instance
 * reaches it through LinkChanging, and a holder that goes cuts it through HolderGone.
 */
#include "model/krexternal.h"

#include <string_view>
#include <typeinfo>
#include <utility>

#include "foundation/tqprint.h"
#include "model/krcontainer.h"

namespace {

constexpr int kErrorCode = static_cast<int>(0x8000FFFFu);

}  // namespace

// ---------------------------------------------------------------------------
// KR_ExternalBase

KR_ExternalBase::KR_ExternalBase(const KR_ExternalBase& other) : KR_Containable(other), m_link(other.m_link) {
  // m_holder is still null here, so the copy gets listed under its own address. m_declaredIn is
  // not taken over, because AddProperty added the original to the container, not this copy.
  ListWith(other.m_holder);
}

KR_ExternalBase& KR_ExternalBase::operator=(const KR_ExternalBase& other) {
  if (this == &other) return *this;
  KR_Containable::operator=(other);
  m_link = other.m_link;
  ListWith(other.m_holder);
  return *this;
}

KR_ExternalBase::~KR_ExternalBase() {
  // The holder stores a plain pointer to this external and would otherwise call HolderGone on a
  // destroyed object.
  ListWith(nullptr);
  if (auto* container = dynamic_cast<KR_Container*>(m_declaredIn.Get())) container->ForgetExternal(this);
}

// Leaves the old holder before asking the new one. A refusal leaves m_holder null although a
// holder was passed, which is how UpdateInitialise notices it.
void KR_ExternalBase::ListWith(KR_VirtualBase* holder) {
  if (holder == m_holder) return;
  if (m_holder != nullptr) m_holder->RemoveExternalReference(this);
  m_holder = holder != nullptr && holder->AddExternalReference(this) ? holder : nullptr;
}

void KR_ExternalBase::HolderGone() {
  // The holder has already taken this external off its list, so nothing is removed there. With the
  // link null, the next ExternalLink searches by name again.
  m_holder = nullptr;
  m_link.Set(nullptr);
}

KR_ExternalBase* KR_ExternalBase::AddProperty(KR_Containable* container, const char* name, const char*, KR_Direction,
                                              bool) {
  SetName(name, false);
  SetParent(container, true);
  if (container != nullptr) {
    container->AddExternalToContainer(this);
    m_declaredIn.Set(container);
  }
  return this;
}

bool KR_ExternalBase::AcceptsLink(KR_Containable*) { return true; }

HRESULT KR_ExternalBase::UpdateInitialise() {
  if (m_link.Get() != nullptr) return 0;
  KR_Containable* container = Parent();
  KR_Containable* link = container != nullptr ? container->FindExternal(Name()) : nullptr;
  const char* type = ExternalTypeName();
  if (type == nullptr) type = "";
  const auto refuse = [&](KR_Containable* found) {
    auto* typed = dynamic_cast<KR_Type*>(found);
    TqPrint(kErrorCode, "A match for external %s was found, but %s does not derive from %s", Name(),
            typed != nullptr ? typed->KR_DefaultDESCRIPTION() : "", type);
  };
  KR_VirtualBase* holder = nullptr;
  // Only a link without a value that sits under a virtual holder is tested by type name. For one
  // with a value, holder stays null, so the external is linked but listed nowhere.
  if (link != nullptr && !link->HasValue()) {
    holder = link->VirtualHolder();
    if (holder != nullptr) {
      auto* typed = dynamic_cast<KR_Type*>(link);
      const bool any = std::string_view(type) == "Any Type";
      if (!any && (typed == nullptr || !typed->ContainerDerivesFrom(type))) {
        refuse(link);
        link = nullptr;
      }
    }
  }
  // The holder casts the link to its own class: a node of another class
  // found under the name is refused rather than cast.
  if (link != nullptr && !AcceptsLink(link)) {
    refuse(link);
    link = nullptr;
  }
  m_link.Set(link);
  ListWith(link != nullptr ? holder : nullptr);
  if (link != nullptr && holder != nullptr && m_holder == nullptr) {
    // Not listed (the holder's list is full): it could not follow the
    // instance when the sub-model is instanced again.
    TqPrint(kErrorCode, "External %s cannot be listed with its virtual sub-model", Name());
    return E_FAIL;
  }
  if (link == nullptr) {
    TqPrint(kErrorCode, "Missing external %s, (a model containing an external property can only be used as a sub-model)",
            Name());
    return E_FAIL;
  }
  return 0;
}

KR_Containable* KR_ExternalBase::ExternalLink() {
  if (m_link.Get() == nullptr) UpdateInitialise();
  return m_link.Get();
}

void KR_ExternalBase::LinkChanging(KR_Containable* link) {
  if (m_link.Get() != nullptr) m_link.Set(link);
}

// ---------------------------------------------------------------------------
// KR_GlobalBase

KR_GlobalBase::~KR_GlobalBase() {
  m_link.Set(nullptr);
  KR_PtrVectorObject::DestroyObject(m_ownDefault);
  m_ownDefault = nullptr;
}

void KR_GlobalBase::SetDescription(const char* text) { m_description = text; }

KR_GlobalBase* KR_GlobalBase::AddProperty(KR_Containable* container, const char* name, const char* description,
                                          KR_Direction, bool) {
  SetName(name, false);
  SetParent(container, true);
  SetDescription(description);
  return this;
}

// Makes a throwaway default instance to learn which class the global expects, then accepts the
// same C++ class or a declared derivation from it. Without such an instance there is nothing to
// compare, and the node is accepted.
bool KR_GlobalBase::AcceptsLink(KR_Containable* link) {
  if (link == nullptr) return false;
  KR_Type* probe = NewDefaultGlobal();
  if (probe == nullptr) return true;
  auto* typed = dynamic_cast<KR_Type*>(link);
  const bool same = typeid(*link) == typeid(*probe);
  const bool derived = typed != nullptr && typed->ContainerDerivesFrom(probe->KR_DefaultDESCRIPTION());
  probe->Destroy();
  return same || derived;
}

// Answers E_FAIL even when the default is linked, so the global is reported as missing; a later
// UpdateInitialise sees the link and answers 0. The default is made once and used again if the
// link becomes null.
HRESULT KR_GlobalBase::UseOwnDefault() {
  TqPrint(kErrorCode, "Missing global %s", Name());
  if (m_ownDefault == nullptr) m_ownDefault = NewDefaultGlobal();
  m_link.Set(m_ownDefault);
  return E_FAIL;
}

HRESULT KR_GlobalBase::UpdateInitialise() {
  if (m_link.Get() != nullptr) return 0;
  KR_Containable* top = TopParent();
  auto* topModel = dynamic_cast<KR_Container*>(top);
  KR_Containable* shared = topModel != nullptr ? topModel->FindGlobal(this) : nullptr;
  // A shared member of another class cannot stand for this global.
  if (shared == nullptr || !AcceptsLink(shared)) return UseOwnDefault();
  m_link.Set(shared);
  return 0;
}

KR_Containable* KR_GlobalBase::GlobalLink() {
  if (m_link.Get() == nullptr) UpdateInitialise();
  return m_link.Get();
}

void KR_GlobalBase::LinkChanging(KR_Containable* link) {
  if (m_link.Get() != nullptr) m_link.Set(link);
}

// ---------------------------------------------------------------------------
// KR_VirtualBase

KR_VirtualBase::KR_VirtualBase(KR_Type* instance) : KR_STRINGPARAMETER(NoDefault{}), m_instance(instance) {}

KR_VirtualBase::~KR_VirtualBase() {
  // The externals are cut first: the instance they point into goes now.
  while (m_references.Elements() != 0) {
    // The entry is taken off before HolderGone runs, and from the end, so each turn shortens the
    // list even when a slot is null.
    auto* external = static_cast<KR_ExternalBase*>(m_references[m_references.Elements() - 1]);
    m_references.RemoveAtOffset(m_references.Elements() - 1);
    if (external != nullptr) external->HolderGone();
  }
  if (m_firstInstance != nullptr) {
    KR_Type* first = std::exchange(m_firstInstance, nullptr);
    // Skipped when the first instance is also the current one, which the code below deals with; it
    // could be destroyed twice otherwise.
    if (first != VirtualLink()) first->Destroy();
  }
  KR_Type* instance = VirtualLink();
  m_instance.Set(nullptr);
  if (instance == nullptr) return;
  if (instance->VirtualHolder() == this) instance->SetVirtualHolder(nullptr);
  if (!m_ownsInstance) return;
  // The container lists the instance as a child: it must not keep it.
  if (auto* container = dynamic_cast<KR_Container*>(m_instanceContainer.Get())) container->ForgetChild(instance);
  instance->Destroy();
}

// With A made by AddProperty, replacing it by B keeps A as m_firstInstance, and replacing B by C
// destroys B. A null or unchanged instance is ignored, so the current one is not destroyed by
// being replaced with itself.
void KR_VirtualBase::ReplaceVirtual(KR_Type* instance) {
  KR_Type* old = VirtualLink();
  if (instance == nullptr || instance == old) return;
  if (old != nullptr) {
    instance->ReplaceProperty(old);
    if (old->VirtualHolder() == this) old->SetVirtualHolder(nullptr);
  }
  if (auto* container = dynamic_cast<KR_Container*>(instance->Parent())) m_instanceContainer.Set(container);
  instance->SetVirtualHolder(this);
  // Read before the flag is overwritten for the new instance: it decides below whether the old one
  // is this holder's to keep or destroy.
  const bool ownedOld = m_ownsInstance;
  m_instance.Set(instance);
  m_ownsInstance = true;
  // Linked externals move to the new instance before the old one can be destroyed, so none of
  // those listed is left pointing at it.
  RelinkExternals(instance);
  if (old == nullptr || !ownedOld) return;
  if (m_firstInstance == nullptr) {
    old->RemoveFromDependencySystem();
    m_firstInstance = old;
  } else {
    old->Destroy();
  }
}

KR_Type* KR_VirtualBase::VirtualLink() const { return static_cast<KR_Type*>(m_instance.Get()); }

KR_Type* KR_VirtualBase::AddProperty(KR_Containable* container, const char* name, const char* description,
                                     KR_Direction direction, bool copyName) {
  SetName(name, false);
  SetParent(container, true);
  if (VirtualLink() == nullptr) {
    m_instance.Set(NewDefaultVirtual());
    m_ownsInstance = true;
  }
  KR_Type* instance = VirtualLink();
  if (instance == nullptr) return nullptr;
  instance->AddProperty(container, name, description, direction, copyName);
  m_instanceContainer.Set(container);
  instance->SetVirtualHolder(this);
  return instance;
}

void KR_VirtualBase::SetVirtual(KR_Type* instance) {
  m_instance.Set(instance);
  m_ownsInstance = false;
}

// An external already listed counts as success and gets no second entry, so one
// RemoveExternalReference takes it off. False means that it was null or could not be appended.
bool KR_VirtualBase::AddExternalReference(KR_ExternalBase* external) {
  if (external == nullptr) return false;
  uint16_t index = 0;
  return m_references.Find(external, index) || m_references.Append(external);
}

void KR_VirtualBase::RelinkExternals(KR_Type* instance) {
  for (uint16_t i = 0; i < m_references.Elements(); ++i) {
    if (KR_ExternalBase* external = ExternalReference(i)) external->LinkChanging(instance);
  }
}

void KR_VirtualBase::RemoveExternalReference(KR_ExternalBase* external) {
  uint16_t index = 0;
  if (m_references.Find(external, index)) m_references.RemoveAtOffset(index);
}

#define VELT_DEFINE_TYPED_REFERENCES(T) \
  template class KR_External<T>;        \
  template class KR_Virtual<T>;
VELT_TYPED_REFERENCES(VELT_DEFINE_TYPED_REFERENCES)
#undef VELT_DEFINE_TYPED_REFERENCES
