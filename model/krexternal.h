// References to objects a model does not own: externals (a property of an
// enclosing model, resolved by name), globals (flowsheet-wide, shared in the
// top model's "GLOBAL" container) and virtual holders (a string parameter
// naming the model type of a sub-model and holding its current instance).
#pragma once

#include <cstdint>

#include "foundation/krptrvector.h"
#include "model/krcontainable.h"
#include "model/krparameter.h"

class VELTEXP_CLASS KR_ExternalBase : public KR_Containable {
 public:
  explicit KR_ExternalBase(KR_Containable* link = nullptr) : m_link(link) {}
  KR_ExternalBase(const KR_ExternalBase& other) = default;
  KR_ExternalBase& operator=(const KR_ExternalBase& other) = default;
  ~KR_ExternalBase() override;

  HRESULT UpdateInitialise() override;
  virtual const char* ExternalTypeName() = 0;

  KR_ExternalBase* AddProperty(KR_Containable* container, const char* name, const char* description,
                               KR_Direction direction, bool copyName);
  // The link, resolved on first use.
  KR_Containable* ExternalLink();
  KR_Containable* Link() const { return m_link; }
  void LinkChanging(KR_Containable* link);

 protected:
  KR_Containable* m_link;
};

template <class T>
class KR_External : public KR_ExternalBase {
 public:
  KR_External() = default;
  const char* ExternalTypeName() override { return T::KR_ContainerId(); }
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

  KR_GlobalBase* AddProperty(KR_Containable* container, const char* name, const char* description,
                             KR_Direction direction, bool copyName);
  KR_Containable* GlobalLink();
  KR_Containable* Link() const { return m_link; }
  void LinkChanging(KR_Containable* link);
  const char* GetDescription() const { return m_description; }

 private:
  KR_Containable* m_link = nullptr;
  const char* m_description = nullptr;
  bool m_ownsLink = false;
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
  KR_Type* VirtualLink() const { return m_instance; }
  void SetVirtual(KR_Type* instance);
  void AddExternalReference(KR_ExternalBase* external);
  void RemoveExternalReference(KR_ExternalBase* external);
  uint16_t ExternalReferences() const { return m_references.Elements(); }

 protected:
  KR_Type* m_instance = nullptr;
  KR_ShortPtrVector m_references;
  bool m_ownsInstance = true;
};

template <class T>
class KR_Virtual : public KR_VirtualBase {
 public:
  KR_Virtual() : KR_VirtualBase(nullptr) { InitializeSystemAttributes(); }
  KR_Type* NewDefaultVirtual() override { return new T(true); }
  const char* VirtualBaseType() override { return T::KR_ContainerId(); }
  T& operator*() { return *static_cast<T*>(VirtualLink()); }
};
