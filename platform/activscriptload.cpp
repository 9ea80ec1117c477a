// Loading of in-process servers that live in libraries of their own.  The
// platform library knows which library serves which class; the library,
// once loaded, registers its factories itself through `VeltRegisterServer`,
// which it may be asked to do again after a test reset the class table.
#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cwctype>
#include <mutex>
#include <string>

#include "platform/activscript.h"

namespace {

struct KnownServer {
  const wchar_t* progId;
  CLSID clsid;
  const char* library;
};

constexpr std::array<KnownServer, 1> kKnownServers = {{
    {L"VBScript", CLSID_VBScript, "libvbscript.so"},
}};

bool SameProgId(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  }
  return true;
}

// The directory of this platform library, with its trailing '/'.
std::string PlatformDirectory() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&velt::platform::LoadInProcessServer), &info) || !info.dli_fname) return {};
  const std::string path(info.dli_fname);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::mutex g_loadMutex;
std::atomic<bool> g_loadingEnabled{true};

}  // namespace

namespace velt::platform {

bool SetInProcessServerLoading(bool enabled) { return g_loadingEnabled.exchange(enabled); }

HRESULT LoadInProcessServer(std::wstring_view progId, const CLSID* clsid) {
  if (!g_loadingEnabled) return S_FALSE;
  for (const KnownServer& server : kKnownServers) {
    const bool matches = (!progId.empty() && SameProgId(progId, server.progId)) || (clsid && *clsid == server.clsid);
    if (!matches) continue;
    std::lock_guard lock(g_loadMutex);
    // Never closed: the class table keeps pointers into the library.
    void* handle = dlopen((PlatformDirectory() + server.library).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) handle = dlopen(server.library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return S_FALSE;
    using Register = HRESULT (*)();
    auto reg = reinterpret_cast<Register>(dlsym(handle, "VeltRegisterServer"));
    if (!reg) return S_FALSE;
    return SUCCEEDED(reg()) ? S_OK : S_FALSE;
  }
  return S_FALSE;
}

}  // namespace velt::platform
