// References to objects a model does not own: externals (a property of an
// enclosing model, resolved by name), globals (flowsheet-wide, shared in the
// top model's "GLOBAL" container) and virtual holders (a string parameter
// naming the model type of a sub-model and holding its current instance).
#pragma once

#include <cstdint>

#include "foundation/krptrvector.h"
#include "model/krcomponentlist.h"
#include "model/krcontainable.h"
#include "model/krparameter.h"
#include "model/krset.h"
#include "model/krvariable.h"

class VELTEXP_CLASS KR_ExternalBase : public KR_Containable {
 public:
  explicit KR_ExternalBase(KR_Containable* link = nullptr) : m_link(link) {}
  // A copy links to the same node and is listed with the same virtual
  // holder, so that the holder cuts its link too when it goes.
  KR_ExternalBase(const KR_ExternalBase& other);
  KR_ExternalBase& operator=(const KR_ExternalBase& other);
  ~KR_ExternalBase() override;

  HRESULT UpdateInitialise() override;
  virtual const char* ExternalTypeName() = 0;
  // Whether the node found for the external is of the class the external's
  // holder casts it to.  The typed externals test their class; the base
  // accepts any node.
  virtual bool AcceptsLink(KR_Containable* link);

  KR_ExternalBase* AddProperty(KR_Containable* container, const char* name, const char* description,
                               KR_Direction direction, bool copyName);
  // The link, resolved on first use; null once the linked node has gone.
  KR_Containable* ExternalLink();
  KR_Containable* Link() const { return m_link.Get(); }
  void LinkChanging(KR_Containable* link);
  // The virtual holder this external is listed with, null when none.
  KR_VirtualBase* Holder() const { return m_holder; }
  // Called by the holder that lists this external when it goes.
  void HolderGone();

 private:
  void ListWith(KR_VirtualBase* holder);

  velt::NodeWatch m_link;
  // Remembered when listed, so that leaving never asks the link (which may
  // have gone) for its holder.
  KR_VirtualBase* m_holder = nullptr;
  // The container whose externals list holds this external; the external
  // leaves it when it goes first.
  velt::NodeWatch m_declaredIn;
};

template <class T>
class VELTEXP_CLASS KR_External : public KR_ExternalBase {
 public:
  KR_External() = default;
  KR_External(const KR_External&) = default;
  KR_External(KR_External&&) = default;
  KR_External& operator=(const KR_External&) = default;
  KR_External& operator=(KR_External&&) = default;
  const char* ExternalTypeName() override { return T::KR_ContainerId(); }
  // Subclasses of T are accepted too.
  bool AcceptsLink(KR_Containable* link) override { return dynamic_cast<T*>(link) != nullptr; }
  // The link, resolved on first use.  An external that did not resolve
  // fails its pass (UpdateInitialise answers E_FAIL) before model code
  // reaches this.
  T& operator*() { return *static_cast<T*>(ExternalLink()); }
};

class VELTEXP_CLASS KR_GlobalBase : public KR_Containable {
 public:
  KR_GlobalBase() = default;
  KR_GlobalBase(const KR_GlobalBase&) = delete;
  KR_GlobalBase& operator=(const KR_GlobalBase&) = delete;
  ~KR_GlobalBase() override;

  HRESULT UpdateInitialise() override;
  void SetDescription(const char* text) override;
  virtual KR_Type* NewDefaultGlobal() = 0;
  // Whether the shared member found for the global's name is of the class
  // of the global's own default instance (or derives from it): two
  // sub-models may declare one name with different kinds.
  virtual bool AcceptsLink(KR_Containable* link);

  KR_GlobalBase* AddProperty(KR_Containable* container, const char* name, const char* description,
                             KR_Direction direction, bool copyName);
  // The link, resolved on first use; null once a shared member has gone.
  KR_Containable* GlobalLink();
  KR_Containable* Link() const { return m_link.Get(); }
  void LinkChanging(KR_Containable* link);
  const char* GetDescription() const { return m_description; }
  bool OwnsLink() const { return m_ownDefault != nullptr && m_link.Get() == m_ownDefault; }

 private:
  // Falls back on a default instance of the global's own.
  HRESULT UseOwnDefault();

  velt::NodeWatch m_link;
  const char* m_description = nullptr;
  // The default instance made when no shared member could stand for the
  // global; owned, and kept until the global goes even when the link is
  // changed to another node (whatever read it may still hold it).
  KR_Type* m_ownDefault = nullptr;
};

class VELTEXP_CLASS KR_VirtualBase : public KR_STRINGPARAMETER {
 public:
  // Keeps the instance (owned); assigns no value.
  explicit KR_VirtualBase(KR_Type* instance);
  ~KR_VirtualBase() override;

  virtual KR_Type* NewDefaultVirtual() = 0;
  virtual const char* VirtualBaseType() = 0;

  KR_Type* AddProperty(KR_Containable* container, const char* name, const char* description,
                       KR_Direction direction, bool copyName);
  // The instance; null once an instance the holder does not own has gone.
  KR_Type* VirtualLink() const;
  void SetVirtual(KR_Type* instance);
  // True when the external is listed (now or already).
  bool AddExternalReference(KR_ExternalBase* external);
  void RemoveExternalReference(KR_ExternalBase* external);
  uint16_t ExternalReferences() const { return m_references.Elements(); }
  KR_ExternalBase* ExternalReference(uint16_t i) const { return static_cast<KR_ExternalBase*>(m_references[i]); }
  // Points every listed external that is linked at the new instance (after
  // the sub-model was instanced again).
  void RelinkExternals(KR_Type* instance);
  // Instancing of the sub-model by the type text assigned to the holder
  // (equations/krinstancing.cpp).
  void PropertyChanged(bool force) override;
  // Puts instance (owned) in the place of the current one; the first
  // instance is kept out of the dependency system until the holder goes,
  // later ones are destroyed when replaced.
  void ReplaceVirtual(KR_Type* instance);

 protected:
  velt::NodeWatch m_instance;
  // The container the instance was added to, remembered so that an owned
  // instance leaves its children before it is destroyed.
  velt::NodeWatch m_instanceContainer;
  KR_ShortPtrVector m_references;
  bool m_ownsInstance = true;
  // The first instance after it was replaced (owned), kept as its removal
  // from the dependency system leaves it.
  KR_Type* m_firstInstance = nullptr;
};

template <class T>
class VELTEXP_CLASS KR_Virtual : public KR_VirtualBase {
 public:
  KR_Virtual() : KR_VirtualBase(nullptr) { InitializeSystemAttributes(); }
  // Class-level new: the library's allocator.
  KR_Type* NewDefaultVirtual() override { return new T(true); }
  const char* VirtualBaseType() override { return T::KR_ContainerId(); }
  T& operator*() { return *static_cast<T*>(VirtualLink()); }
};

// The typed references are built once, in the library, for the value
// classes that model libraries declare them with.
#define VELT_TYPED_REFERENCES(X) \
  X(KR_COMPONENTLISTNAME)        \
  X(KR_INTEGERPARAMETER)         \
  X(KR_INTEGERSET)               \
  X(KR_INTEGERVARIABLE)          \
  X(KR_LOGICALPARAMETER)         \
  X(KR_PARTIALDERIVATIVE)        \
  X(KR_REALPARAMETER)            \
  X(KR_REALVARIABLE)             \
  X(KR_SLACKEQUALITYVARIABLE)    \
  X(KR_SLACKVARIABLE)            \
  X(KR_STRINGPARAMETER)          \
  X(KR_STRINGSET)

#define VELT_DECLARE_TYPED_REFERENCES(T) \
  extern template class KR_External<T>;  \
  extern template class KR_Virtual<T>;
VELT_TYPED_REFERENCES(VELT_DECLARE_TYPED_REFERENCES)
#undef VELT_DECLARE_TYPED_REFERENCES
