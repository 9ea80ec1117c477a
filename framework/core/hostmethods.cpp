/*
 * Offers a table of named command texts through counted helper objects. QueryService makes a
 * helper that acts as the service, its GetAccessor makes another that acts as the accessor, and
 * GetMethod looks up the name and wraps the text in a new pipe. Helpers reach the table through a
 * plain reference to its owner, so each must be released before the owner is destroyed.
 */
#include "framework/core/hostmethods.h"

#include <algorithm>

#include "framework/utils/devices.h"
#include "framework/utils/textcase.h"

namespace {

// Method names ignore the case of ASCII letters, whatever the locale.
std::string Folded(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), qarn::FoldAscii);
  return text;
}

}  // namespace

// The service and the accessor: one counted object serves as both, since
// each does no more than reach the table of its owner.
class HostMethodHelper final : public IRTOHostMethodService, public IRTOHostMethodAccessor {
 public:
  // The owner's count goes up here and down in the destructor, so it follows objects, not
  // references.
  explicit HostMethodHelper(RTOHostMethods& owner) : owner_(owner) { ++owner_.liveHelpers_; }
  ~HostMethodHelper() { --owner_.liveHelpers_; }
  HostMethodHelper(const HostMethodHelper&) = delete;
  HostMethodHelper& operator=(const HostMethodHelper&) = delete;

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // Both base interfaces derive from IUnknown, so the cast has to name one of them; using the
    // same one for both identifiers gives a single IUnknown address.
    if (riid == IID_IUnknown || riid == IID_IRTOHostMethodService)
      *object = static_cast<IRTOHostMethodService*>(this);
    else
      return E_NOINTERFACE;
    ++refs_;
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetAccessor(IRTOHostObject*, REFIID service, REFIID, IRTOHostMethodAccessor** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (service != IID_IRTOHostMethodService) return E_NOINTERFACE;
    *out = new HostMethodHelper(owner_);
    return S_OK;
  }
  HRESULT GetMethod(rtopipe** method, const char* name) override {
    if (method == nullptr) return E_POINTER;
    *method = nullptr;
    const std::string* text = name != nullptr ? owner_.Find(name) : nullptr;
    // A null name and an unknown one both end here with a null method. S_FALSE is a success code,
    // so callers must test the pointer too.
    if (text == nullptr) return S_FALSE;
    *method = qarn::CreateTextPipe(*text, name);
    if (*method == nullptr) return E_OUTOFMEMORY;
    // Counted only once the pipe exists, so failed creations do not show in MethodsHandedOut.
    ++owner_.handedOut_;
    return S_OK;
  }

 private:
  RTOHostMethods& owner_;
  ULONG refs_ = 1;
};

RTOHostMethods::RTOHostMethods() = default;
RTOHostMethods::~RTOHostMethods() = default;

HRESULT RTOHostMethods::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (riid != IID_IUnknown) return E_NOINTERFACE;
  *object = static_cast<IRTOHostObject*>(this);
  // No reference is added, because this object's lifetime is its owner's and its counts do
  // nothing.
  return S_OK;
}

HRESULT RTOHostMethods::QueryService(REFIID iid, void** service) {
  if (service == nullptr) return E_POINTER;
  *service = nullptr;
  // The helper made below starts with a count of 1, which is the caller's reference, so no AddRef
  // follows.
  if (iid != IID_IRTOHostMethodService) return E_NOINTERFACE;
  *service = static_cast<IRTOHostMethodService*>(new HostMethodHelper(*this));
  return S_OK;
}

void RTOHostMethods::Define(const std::string& name, const std::string& text) { methods_[Folded(name)] = text; }
void RTOHostMethods::Undefine(const std::string& name) { methods_.erase(Folded(name)); }

// The pointer leads into the map and holds until the name is undefined or the table goes; a later
// Define changes the text behind it.
const std::string* RTOHostMethods::Find(const std::string& name) const {
  const auto it = methods_.find(Folded(name));
  return it != methods_.end() ? &it->second : nullptr;
}
