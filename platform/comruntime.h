// The COM runtime as far as this system uses it: apartment initialisation
// per thread, and object creation through an in-process class table in which
// components (the script engine, test fakes) register a class factory under
// a ProgID and a CLSID.  There is no out-of-process activation.
#pragma once

#include <string_view>

#include "platform/comtypes.h"

struct __attribute__((visibility("default"))) IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  virtual HRESULT LockServer(BOOL fLock) = 0;

 protected:
  ~IClassFactory() = default;
};

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

extern "C" {
// S_OK for the first call on a thread, S_FALSE for each further call in the
// same mode (each needs its CoUninitialize), RPC_E_CHANGED_MODE when the
// thread was initialised in the other mode (nothing to undo then).
HRESULT CoInitialize(void* pvReserved);
HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit);
// Undoes one successful initialisation of this thread; ignored when none.
void CoUninitialize();
// A value unique to the calling thread, never 0, stable for its lifetime.
DWORD CoGetCurrentProcess();

// ProgIDs compare ignoring case.  CO_E_CLASSSTRING when none is registered.
// Needs no initialisation.
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid);
// Needs CoInitialize on this thread (CO_E_NOTINITIALIZED otherwise) and an
// in-process context; REGDB_E_CLASSNOTREG for a class not in the table.
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv);
}

namespace velt::platform {

// Makes objects of one class; the same contract as IClassFactory::CreateInstance.
using ClassCreator = HRESULT (*)(IUnknown* outer, REFIID riid, void** object);

// Registers a class under its ProgID and CLSID; a later registration of the
// same ProgID or CLSID replaces the earlier one.  The table holds one
// reference on a factory until the class is revoked or the table reset.
// E_INVALIDARG for an empty ProgID or a null factory or creator.  A
// component in a library that may be unloaded revokes its class first: the
// table would otherwise keep a pointer into the unloaded code.
HRESULT RegisterClassFactory(std::wstring_view progId, REFCLSID clsid, IClassFactory* factory);
HRESULT RegisterClassCreator(std::wstring_view progId, REFCLSID clsid, ClassCreator create);
// S_OK when the class was registered, S_FALSE when it was not.
HRESULT RevokeClass(REFCLSID clsid);
void ResetClassTableForTests();

// How often initialisation was entered and left, across all threads.
struct ComInitCounts {
  int initialised = 0;    // successful CoInitialize/CoInitializeEx calls (S_OK and S_FALSE)
  int uninitialised = 0;  // CoUninitialize calls that undid one of them
};
ComInitCounts ReadComInitCounts();
// Zeroes the counters and this thread's initialisation.
void ResetComRuntimeForTests();

}  // namespace velt::platform
