// An IDispatch base for objects that live on their caller's stack (a tool's
// named items, a benchmark's object) and so count no references: it answers
// the interface queries and the type-information slots, and leaves the
// names and calls to the object.
#pragma once

#include "platform/comtypes.h"

namespace velt::platform {

class StackDispatch : public IDispatch {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *out = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }

 protected:
  ~StackDispatch() = default;
};

}  // namespace velt::platform
