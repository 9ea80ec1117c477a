#include "model/krexternal.h"

#include <string_view>
#include <typeinfo>

#include "foundation/tqprint.h"
#include "model/krcontainer.h"

namespace {

constexpr int kErrorCode = static_cast<int>(0x8000FFFFu);

}  // namespace

// ---------------------------------------------------------------------------
// KR_ExternalBase

KR_ExternalBase::~KR_ExternalBase() {
  if (m_link != nullptr && !m_link->HasValue()) {
    if (KR_VirtualBase* holder = m_link->VirtualHolder()) holder->RemoveExternalReference(this);
  }
}

KR_ExternalBase* KR_ExternalBase::AddProperty(KR_Containable* container, const char* name, const char*, KR_Direction,
                                              bool) {
  SetName(name, false);
  SetParent(container, true);
  if (container != nullptr) container->AddExternalToContainer(this);
  return this;
}

bool KR_ExternalBase::AcceptsLink(KR_Containable*) { return true; }

HRESULT KR_ExternalBase::UpdateInitialise() {
  if (m_link != nullptr) return 0;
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
  if (link != nullptr && holder != nullptr) holder->AddExternalReference(this);
  m_link = link;
  if (m_link == nullptr) {
    TqPrint(kErrorCode, "Missing external %s, (a model containing an external property can only be used as a sub-model)",
            Name());
    return E_FAIL;
  }
  return 0;
}

KR_Containable* KR_ExternalBase::ExternalLink() {
  if (m_link == nullptr) UpdateInitialise();
  return m_link;
}

void KR_ExternalBase::LinkChanging(KR_Containable* link) {
  if (m_link != nullptr) m_link = link;
}

// ---------------------------------------------------------------------------
// KR_GlobalBase

KR_GlobalBase::~KR_GlobalBase() {
  if (m_ownsLink && m_link != nullptr) m_link->Destroy();
  m_link = nullptr;
}

void KR_GlobalBase::SetDescription(const char* text) { m_description = text; }

KR_GlobalBase* KR_GlobalBase::AddProperty(KR_Containable* container, const char* name, const char* description,
                                          KR_Direction, bool) {
  SetName(name, false);
  SetParent(container, true);
  SetDescription(description);
  return this;
}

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

HRESULT KR_GlobalBase::UseOwnDefault() {
  TqPrint(kErrorCode, "Missing global %s", Name());
  m_link = NewDefaultGlobal();
  m_ownsLink = m_link != nullptr;
  return E_FAIL;
}

HRESULT KR_GlobalBase::UpdateInitialise() {
  if (m_link != nullptr) return 0;
  KR_Containable* top = TopParent();
  auto* topModel = dynamic_cast<KR_Container*>(top);
  KR_Containable* shared = topModel != nullptr ? topModel->FindGlobal(this) : nullptr;
  // A shared member of another class cannot stand for this global.
  if (shared == nullptr || !AcceptsLink(shared)) return UseOwnDefault();
  m_link = shared;
  return 0;
}

KR_Containable* KR_GlobalBase::GlobalLink() {
  if (m_link == nullptr) UpdateInitialise();
  return m_link;
}

void KR_GlobalBase::LinkChanging(KR_Containable* link) {
  if (m_link != nullptr) m_link = link;
}

// ---------------------------------------------------------------------------
// KR_VirtualBase

KR_VirtualBase::KR_VirtualBase(KR_Type* instance) : KR_STRINGPARAMETER(NoDefault{}), m_instance(instance) {}

KR_VirtualBase::~KR_VirtualBase() {
  for (uint16_t i = 0; i < m_references.Elements(); ++i) {
    auto* external = static_cast<KR_ExternalBase*>(m_references[i]);
    if (external != nullptr) external->LinkChanging(nullptr);
  }
  m_references.Clear();
  if (m_ownsInstance && m_instance != nullptr) m_instance->Destroy();
  m_instance = nullptr;
}

KR_Type* KR_VirtualBase::AddProperty(KR_Containable* container, const char* name, const char* description,
                                     KR_Direction direction, bool copyName) {
  SetName(name, false);
  SetParent(container, true);
  if (m_instance == nullptr) {
    m_instance = NewDefaultVirtual();
    m_ownsInstance = true;
  }
  if (m_instance == nullptr) return nullptr;
  m_instance->AddProperty(container, name, description, direction, copyName);
  m_instance->SetVirtualHolder(this);
  return m_instance;
}

void KR_VirtualBase::SetVirtual(KR_Type* instance) {
  m_instance = instance;
  m_ownsInstance = false;
}

void KR_VirtualBase::AddExternalReference(KR_ExternalBase* external) {
  uint16_t index = 0;
  if (external != nullptr && !m_references.Find(external, index)) m_references.Append(external);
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
