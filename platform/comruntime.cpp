/*
 * Keeps two kinds of COM state: how deeply the calling thread is initialised, and a process-wide
 * table pairing ProgIDs and class identifiers with a factory or a creation function. Creating an
 * object needs an initialised thread, then copies the matching table entry and calls its maker; on
 * a miss a server library gets one chance to load and register itself. The table is touched only
 * under its mutex, while loading, creating and releasing happen outside it, because they can run
 * code that registers or looks up classes.
 */
#include "platform/comruntime.h"

#include "platform/activscript.h"

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <mutex>
#include <string>
#include <vector>

namespace {

// ---- initialisation, per thread ----------------------------------------------

struct ThreadApartment {
  int depth = 0;
  // Counts only while depth is above zero; the first initialisation of the thread overwrites it.
  DWORD mode = COINIT_APARTMENTTHREADED;
};
thread_local ThreadApartment t_apartment;

// Atomic because threads add to them without a common lock.
std::atomic<int> g_initialised{0};
std::atomic<int> g_uninitialised{0};
std::atomic<DWORD> g_nextThreadToken{1};

// ---- the class table ---------------------------------------------------------

struct ClassEntry {
  std::wstring progId;
  CLSID clsid;
  IClassFactory* factory = nullptr;  // one reference held, or null when `create` serves
  velt::platform::ClassCreator create = nullptr;
};

std::mutex g_tableMutex;
std::vector<ClassEntry> g_classes;

// The four-iterator form of equal returns false for different lengths instead of reading past the
// shorter name.
bool SameProgId(std::wstring_view a, std::wstring_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

// Gives back the reference the entry owns and clears the pointer, so a second call does nothing.
void ReleaseEntry(ClassEntry& entry) {
  if (entry.factory) entry.factory->Release();
  entry.factory = nullptr;
}

HRESULT Register(std::wstring_view progId, REFCLSID clsid, IClassFactory* factory, velt::platform::ClassCreator create) {
  if (progId.empty() || (!factory && !create)) return E_INVALIDARG;
  // Taken before old entries are released, so registering the same factory again can't drop its
  // count to zero in between.
  if (factory) factory->AddRef();
  std::vector<ClassEntry> replaced;
  {
    std::lock_guard lock(g_tableMutex);
    // One registration can displace two entries: with (A, 1) and (B, 2) in the table, registering
    // (A, 2) removes both.
    auto clash = [&](const ClassEntry& e) { return e.clsid == clsid || SameProgId(e.progId, progId); };
    for (auto it = g_classes.begin(); it != g_classes.end();) {
      if (clash(*it)) {
        // The reference moves with the copied pointer, hence no AddRef here.
        replaced.push_back(*it);
        it = g_classes.erase(it);
      } else {
        ++it;
      }
    }
    g_classes.push_back({std::wstring(progId), clsid, factory, create});
  }
  // Released outside the lock: a factory's destructor may call back in.
  for (ClassEntry& entry : replaced) ReleaseEntry(entry);
  return S_OK;
}

// A copy of the entry with its own reference on the factory.
bool FindClass(REFCLSID clsid, ClassEntry* found) {
  std::lock_guard lock(g_tableMutex);
  for (const ClassEntry& entry : g_classes) {
    if (entry.clsid == clsid) {
      *found = entry;
      // Must happen under the lock: otherwise another thread could revoke the class and release
      // the last reference after the copy.
      if (found->factory) found->factory->AddRef();
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" {

HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit) {
  // Multithreaded is the value zero, so it is recognised by the apartment bit being absent.
  const DWORD mode = (dwCoInit & COINIT_APARTMENTTHREADED) ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED;
  ThreadApartment& apartment = t_apartment;
  if (apartment.depth > 0 && apartment.mode != mode) return RPC_E_CHANGED_MODE;
  const bool first = apartment.depth == 0;
  apartment.mode = mode;
  ++apartment.depth;
  ++g_initialised;
  return first ? S_OK : S_FALSE;
}

HRESULT CoInitialize(void* pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  ThreadApartment& apartment = t_apartment;
  if (apartment.depth == 0) return;
  --apartment.depth;
  ++g_uninitialised;
}

DWORD CoGetCurrentProcess() {
  // Initialised once per thread, at its first call: the first thread to ask gets 1, the next 2.
  thread_local const DWORD token = g_nextThreadToken.fetch_add(1);
  return token;
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid) {
  if (!lpszProgID || !lpclsid) return E_INVALIDARG;
  const std::wstring_view progId(lpszProgID);
  // A class served by a library of its own registers when that library is
  // first loaded, so a miss loads it and looks once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    {
      std::lock_guard lock(g_tableMutex);
      for (const ClassEntry& entry : g_classes) {
        if (SameProgId(entry.progId, progId)) {
          *lpclsid = entry.clsid;
          return S_OK;
        }
      }
    }
    // Runs after the lock's scope has closed, since registering takes the same non-recursive
    // mutex. A failed load ends the search; a successful one allows the second pass.
    if (attempt == 0 && velt::platform::LoadInProcessServer(progId, nullptr) != S_OK) break;
  }
  *lpclsid = GUID_NULL;
  return CO_E_CLASSSTRING;
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (t_apartment.depth == 0) return CO_E_NOTINITIALIZED;
  if (!(dwClsContext & CLSCTX_INPROC)) return REGDB_E_CLASSNOTREG;
  ClassEntry entry;
  // The load is asked for by class identifier with an empty ProgID, and its success alone isn't
  // enough: the class must then be found in the table.
  if (!FindClass(rclsid, &entry) &&
      (velt::platform::LoadInProcessServer({}, &rclsid) != S_OK || !FindClass(rclsid, &entry))) {
    return REGDB_E_CLASSNOTREG;
  }
  HRESULT hr = E_UNEXPECTED;
  try {
    hr = entry.factory ? entry.factory->CreateInstance(pUnkOuter, riid, ppv) : entry.create(pUnkOuter, riid, ppv);
  } catch (...) {
    hr = E_UNEXPECTED;  // nothing may escape a C entry point
  }
  // Held until now so that the factory outlives its own call even if the class is revoked
  // meanwhile.
  ReleaseEntry(entry);
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

}  // extern "C"

namespace velt::platform {

HRESULT RegisterClassFactory(std::wstring_view progId, REFCLSID clsid, IClassFactory* factory) {
  if (!factory) return E_INVALIDARG;
  return Register(progId, clsid, factory, nullptr);
}

HRESULT RegisterClassCreator(std::wstring_view progId, REFCLSID clsid, ClassCreator create) {
  if (!create) return E_INVALIDARG;
  return Register(progId, clsid, nullptr, create);
}

HRESULT RevokeClass(REFCLSID clsid) {
  ClassEntry removed;
  {
    std::lock_guard lock(g_tableMutex);
    auto it = std::find_if(g_classes.begin(), g_classes.end(), [&](const ClassEntry& e) { return e.clsid == clsid; });
    if (it == g_classes.end()) return S_FALSE;
    removed = *it;
    g_classes.erase(it);
  }
  ReleaseEntry(removed);
  return S_OK;
}

void ResetClassTableForTests() {
  std::vector<ClassEntry> removed;
  {
    std::lock_guard lock(g_tableMutex);
    // The swap empties the table and carries the references out of the lock.
    removed.swap(g_classes);
  }
  for (ClassEntry& entry : removed) ReleaseEntry(entry);
}

ComInitCounts ReadComInitCounts() { return {g_initialised.load(), g_uninitialised.load()}; }

// Other threads keep their depth and mode, and the table and thread tokens are left alone.
void ResetComRuntimeForTests() {
  g_initialised = 0;
  g_uninitialised = 0;
  t_apartment = ThreadApartment{};
}

}  // namespace velt::platform
