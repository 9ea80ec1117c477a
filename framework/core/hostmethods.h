// The host-method service: how a block finds the host's own method of a
// name.  The block asks a host object (the frame behind its container 0,
// or the host information it was given) for the service by its interface
// identifier, the service for an accessor, and the accessor for the method
// object: an input pipe over the method's command text, which the block
// runs through the host's command context or its container and destroys
// with rtodestroy.  Every step answers a negative code for a failure.
#pragma once

#include <map>
#include <string>

#include "platform/comtypes.h"

struct rtopipe;

// {5B2E7C11-3A4F-4C6D-9E81-27D4F0A6B311}
inline constexpr GUID IID_IRTOHostMethodService = {
    0x5B2E7C11, 0x3A4F, 0x4C6D, {0x9E, 0x81, 0x27, 0xD4, 0xF0, 0xA6, 0xB3, 0x11}};

#define ORX_HOSTMETHOD_CLASS __attribute__((visibility("default")))

class ORX_HOSTMETHOD_CLASS IRTOHostMethodAccessor : public IUnknown {
 public:
  // *method = the host's method object of that name with one reference for
  // the caller, or null (S_FALSE) when the host has none.
  virtual HRESULT GetMethod(rtopipe** method, const char* name) = 0;

 protected:
  ~IRTOHostMethodAccessor() = default;
};

class ORX_HOSTMETHOD_CLASS IRTOHostObject;

class ORX_HOSTMETHOD_CLASS IRTOHostMethodService : public IUnknown {
 public:
  // An accessor of the host's methods, one reference for the caller.
  virtual HRESULT GetAccessor(IRTOHostObject* host, REFIID service, REFIID accessor, IRTOHostMethodAccessor** out) = 0;

 protected:
  ~IRTOHostMethodService() = default;
};

class ORX_HOSTMETHOD_CLASS IRTOHostObject : public IUnknown {
 public:
  // Which host this is and its version number.
  virtual const char* HostName() = 0;
  virtual int HostVersion() = 0;
  // Whether the host runs an interactive session (a user may answer boxes).
  virtual bool Interactive() = 0;
  // The service of that interface identifier, one reference for the
  // caller; E_NOINTERFACE for one the host does not offer.
  virtual HRESULT QueryService(REFIID iid, void** service) = 0;

 protected:
  ~IRTOHostObject() = default;
};

// A host's methods by name, each a command text, offered through the
// service.  The object lives as long as its owner (counts answer 1); the
// service and accessors it hands out count their own references and keep
// the table alive only through their owner.
class ORX_HOSTMETHOD_CLASS RTOHostMethods : public IRTOHostObject {
 public:
  RTOHostMethods();
  ~RTOHostMethods();
  RTOHostMethods(const RTOHostMethods&) = delete;
  RTOHostMethods& operator=(const RTOHostMethods&) = delete;

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  const char* HostName() override { return "qarn"; }
  int HostVersion() override { return 0; }
  bool Interactive() override { return false; }
  HRESULT QueryService(REFIID iid, void** service) override;

  // Names compare ignoring case; a later definition replaces an earlier.
  void Define(const std::string& name, const std::string& text);
  void Undefine(const std::string& name);
  // The command text of a method, null when there is none.
  const std::string* Find(const std::string& name) const;
  // Method objects handed out so far (for tests of their destruction).
  int MethodsHandedOut() const { return handedOut_; }
  // Service and accessors handed out and not yet released.
  int LiveHelpers() const { return liveHelpers_; }

 private:
  friend class HostMethodHelper;
  std::map<std::string, std::string> methods_;  // keys case-folded
  int handedOut_ = 0;
  int liveHelpers_ = 0;
};
