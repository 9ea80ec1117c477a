/*
 * Loads dynamic libraries by name, shares them through one process-wide list with reference
 * counts, and gives out function handles that each hold a reference to their library. Open finds
 * or creates the entry, loads the module, hands on the search paths and runs the library's
 * initialisation; Release undoes this when the last reference goes. A force-unloaded library keeps
 * its entry, its handles and its initialisation block, so that a later address query can reload it
 * and bind the handles again. The exported functions at the end guard these operations against
 * exceptions and report failures through one last-error word.
 */
#include "foundation/dllloader.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <utility>

#include "foundation/tqprint.h"
#include "platform/dynlib.h"
#include "platform/paths.h"

namespace velt {
namespace {

// Shared by the whole process. Link puts new libraries in front, so the list runs from the newest
// to the oldest.
struct LoaderState {
  XosDynamicLibrary* head = nullptr;
  // Holds the latest recorded failure. A successful call does not clear it, so it means something
  // only after a call that failed.
  uint32_t lastError = 0;
  // Lookups the loader makes for itself; nothing writes the last-error word
  // while one runs.
  int nesting = 0;
  std::vector<std::string> searchPaths;  // oldest first
};

// Kept is the block that GetDLLInitializationData gives out. The further pointer is held apart
// from it because BVInitialize clears that pointer even when it then refuses the block's version
// and leaves kept as it was.
struct InitializationState {
  DLLInitializationData kept{};
  PrintSink* sink = nullptr;
  VELTOptionsHandler* handler = nullptr;
  void* further = nullptr;
};

// A function-local static is built on first use, so a call made during another file's static
// construction still finds a ready state.
LoaderState& Loader() {
  static LoaderState state;
  return state;
}

InitializationState& Initialization() {
  static InitializationState state;
  return state;
}

ProxyOptionsHandler& Proxy() {
  static ProxyOptionsHandler proxy;
  return proxy;
}

// Every write of the word goes through here, which is how a reload that fails inside
// FindEntryForLoader or Rebind leaves the caller's earlier error in place.
void SetLastError(uint32_t word) {
  if (Loader().nesting == 0) Loader().lastError = word;
}

// Counts how deep the loader's own lookups are nested. Only the outermost one may reload a
// force-unloaded library; the lookups that the reload itself makes are nested and therefore cannot
// start a second reload.
class LoaderLookupScope {
 public:
  LoaderLookupScope() : outermost_(++Loader().nesting == 1) {}
  ~LoaderLookupScope() { --Loader().nesting; }
  LoaderLookupScope(const LoaderLookupScope&) = delete;
  LoaderLookupScope& operator=(const LoaderLookupScope&) = delete;
  bool Outermost() const { return outermost_; }

 private:
  bool outermost_;
};

// Asks whether the module contains the address of one of our own functions, so the answer does not
// depend on the name or path it was loaded under.
bool IsThisLibrary(platform::ModuleHandle module) {
  return platform::ModuleDefines(module, reinterpret_cast<const void*>(&GetLastDLLError));
}

// Changes ASCII letters only and ignores the locale: "Calc_Fee2" becomes "CALC_FEE2".
std::string UpperCaseLetters(const char* name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// A version 1 block ends before the further pointer: only what it holds is
// read, and the further pointer of the copy is null.
void CopyInitializationBlock(DLLInitializationData& to, const DLLInitializationData& from) {
  // By the layout asserted in the header, version 1 copies 24 bytes and the later versions all 32.
  // The target is zeroed first, so source and target must never be the same block.
  const std::size_t size = from.version == 1 ? offsetof(DLLInitializationData, further) : sizeof to;
  to = DLLInitializationData{};
  std::memcpy(&to, &from, size);
}

// The cast is unchecked: the type named at the call must match the real signature of the entry
// that was looked up.
template <class Entry>
Entry EntryCast(void* address) {
  return reinterpret_cast<Entry>(address);
}

// No exception leaves an exported function.
template <class R, class F>
R Guarded(R fallback, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

template <class F>
void Guarded(F&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace

// The loader's algorithms over the process-wide list.  A friend of the
// library and function classes, so that their fields stay private.
class DynamicLibraryLoader {
 public:
  static XosDynamicLibrary* Open(const char* name, const DLLInitializationData* init, bool procedure);
  static uint32_t Release(XosDynamicLibrary* library);
  static void Reload(XosDynamicLibrary* library);
  static void Rebind(XosDynamicLibrary* library);
  static int ForceUnloadNamed(const char** names, int n);
  static int CollectLoaded(XosDynamicLibrary*** libraries, uint32_t** disallowed);
  // Hands path to the entry of that name in every listed library.
  template <class Entry>
  static void ForwardSearchPath(const char* entry, const char* path);
  static XosDynamicLibrary* FindListed(std::string_view baseName);
  static void* Address(const XosDynamicFunction* function) { return function->m_address; }
  static void* Module(const XosDynamicLibrary* library) { return library->m_module; }
  static void Disallow(XosDynamicLibrary* library) { library->m_forcibleUnloadAllowed = 0; }
  static void Reset();

 private:
  // Marks a library as being released for as long as the scope lives.
  class ReleasingScope {
   public:
    explicit ReleasingScope(XosDynamicLibrary* library) : library_(library) { library_->m_releasing = 1; }
    ~ReleasingScope() { library_->m_releasing = 0; }
    ReleasingScope(const ReleasingScope&) = delete;
    ReleasingScope& operator=(const ReleasingScope&) = delete;

   private:
    XosDynamicLibrary* library_;
  };
  // A listed library that an open may share: not one whose last release is
  // under way (it is destroyed when that ends).  One being force-unloaded
  // survives its release and is shared as it is.
  static XosDynamicLibrary* FindShareable(std::string_view baseName);

  static uint32_t Load(XosDynamicLibrary* library);
  static void HandPathsOn(XosDynamicLibrary* library);
  static uint32_t FreeLoadedModule(XosDynamicLibrary* library);
  static void RefreshAddresses(XosDynamicLibrary* library);
  static void Link(XosDynamicLibrary* library);
  static bool IsListed(const XosDynamicLibrary* library);
  // The listed libraries, head first: callbacks into a library may change
  // the list, so walks go over a snapshot checked again before each use.
  static std::vector<XosDynamicLibrary*> Snapshot();
};

// ---------------------------------------------------------------------------
// Handles

}  // namespace velt

// Links the handle into the library's list and takes a reference, so the library stays loaded for
// the handle even after whoever opened it has let go.
XosDynamicFunction::XosDynamicFunction(XosDynamicLibrary* library, std::string name, void* address)
    : m_library(library), m_name(std::move(name)), m_address(address) {
  m_next = library->m_functions;
  if (m_next != nullptr) m_next->m_prev = this;
  library->m_functions = this;
  ++library->m_refCount;
}

XosDynamicFunction::~XosDynamicFunction() {
  XosDynamicLibrary* library = m_library;
  // The library was destroyed first and has already detached this handle, so there is neither a
  // list to leave nor a reference to give back.
  if (library == nullptr) return;
  if (m_prev != nullptr) m_prev->m_next = m_next;
  else library->m_functions = m_next;
  if (m_next != nullptr) m_next->m_prev = m_prev;
  // The handle is out of the list before the release, because the release may delete the library,
  // whose destructor walks that list.
  m_library = nullptr;
  velt::Guarded([&] { velt::DynamicLibraryLoader::Release(library); });
}

VELTDynamicFunction::~VELTDynamicFunction() = default;

// ---------------------------------------------------------------------------
// Libraries

XosDynamicLibrary::XosDynamicLibrary(const char* name)
    : m_fileName(velt::platform::NormaliseLibraryName(name != nullptr ? name : "")) {
  // The list is searched by this name alone, so two different paths that end in the same file name
  // share one library.
  m_baseName = m_fileName.c_str() + velt::platform::BaseNameOffset(m_fileName);
}

XosDynamicLibrary::~XosDynamicLibrary() {
  velt::LoaderState& loader = velt::Loader();
  // A library that was never linked has no neighbours and is not the head, so the list stays as it
  // is.
  if (m_prev != nullptr) m_prev->m_next = m_next;
  else if (loader.head == this) loader.head = m_next;
  if (m_next != nullptr) m_next->m_prev = m_prev;
  // Handles belong to their callers and can outlive the library. They are left with no library and
  // a null address, so a later address query or deletion does not touch freed memory.
  for (XosDynamicFunction* f = m_functions; f != nullptr;) {
    XosDynamicFunction* next = f->m_next;
    f->m_library = nullptr;
    f->m_address = nullptr;
    f->m_prev = f->m_next = nullptr;
    f = next;
  }
}

// The process-wide block is kept by pointer, so a reload sees what BVInitialize or
// RegisterDummyOptionsHandler has changed in it since. Any other block is copied, as the caller's
// may be gone by the time of a reload.
void XosDynamicLibrary::KeepInitData(const DLLInitializationData* init) {
  if (init == nullptr || init == &velt::Initialization().kept) {
    m_initData = init;
    return;
  }
  // A reload passes m_initCopy back in; copying it onto itself would zero it before it is read.
  if (init != &m_initCopy) velt::CopyInitializationBlock(m_initCopy, *init);
  m_initData = &m_initCopy;
}

// Leaves 1 when BVInitialize accepts the block, -1 when it answers zero, and -2 when DLLINITIALIZE
// answers a negative number. With neither entry present the status keeps its earlier value. Open
// and Reload give up only on -2, so a library that refused the block still stays loaded.
int XosDynamicLibrary::Initialize(const DLLInitializationData* init) {
  KeepInitData(init);
  if (m_initData != nullptr) {
    if (auto bvInitialize = velt::EntryCast<velt::BVInitializeEntry>(FindEntryForLoader("BVInitialize")))
      m_initStatus = bvInitialize(m_initData) != 0 ? 1 : -1;
  }
  // Runs even without an initialisation block. A zero or positive answer leaves the status from
  // BVInitialize standing.
  if (auto dllInitialize = velt::EntryCast<velt::DllInitializeEntry>(FindEntryForLoader("DLLINITIALIZE"))) {
    const int answer = dllInitialize();
    if (answer < 0) {
      m_initStatus = -2;
      velt::SetLastError(static_cast<uint32_t>(answer));
    }
  }
  return m_initStatus;
}

// Finds the entries the loader calls for its own purposes. The lookup may reload the library and
// so run its initialisation code; a missing entry is no error and writes no last-error word.
void* XosDynamicLibrary::FindEntryForLoader(const char* name) {
  velt::LoaderLookupScope scope;
  if (scope.Outermost() && m_state == kForceUnloaded) velt::DynamicLibraryLoader::Reload(this);
  // This library loaded by name like any other: its entry points are the
  // loader's own, and forwarding to them would never end (or, for the
  // search-path removal at its release, empty our own list).
  if (velt::IsThisLibrary(m_module)) return nullptr;
  return velt::platform::FindModuleSymbol(m_module, name);
}

uint32_t XosDynamicLibrary::FindFunction(const char* name, XosDynamicFunction** out, const char* signature) {
  return MakeFunction(name, out, signature, /*procedure=*/false);
}

// On every path *out ends as either a new handle or null, never the old handle. The procedure flag
// only chooses the class of the handle.
uint32_t XosDynamicLibrary::MakeFunction(const char* name, XosDynamicFunction** out, const char* signature,
                                         bool procedure) {
  if (out == nullptr) return velt::kDllEntryPointMissing;
  // The handle already there goes only after the new one exists: it may
  // hold the reference that keeps this library alive.
  XosDynamicFunction* const old = std::exchange(*out, nullptr);
  uint32_t status = 0;
  // A force-unloaded library has no module and is not reloaded here: a new lookup in it fails,
  // while its existing handles can still bring it back.
  if (m_module == nullptr) {
    status = velt::kDllNotFound;
    velt::SetLastError(status);
  } else if (name == nullptr) {
    status = velt::kDllEntryPointMissing;
  } else {
    // A signature makes the lookup use the upper-case name, so "calc" searches for "CALC". The
    // handle keeps that spelling, and RefreshAddresses finds the same symbol after a reload.
    std::string kept = signature != nullptr ? velt::UpperCaseLetters(name) : std::string(name);
    void* address = velt::platform::FindModuleSymbol(m_module, kept.c_str());
    if (address == nullptr) {
      status = velt::kDllEntryPointMissing;
    } else {
      *out = procedure ? new VELTDynamicFunction(this, std::move(kept), address)
                       : new XosDynamicFunction(this, std::move(kept), address);
      if (*out == nullptr) status = velt::kDllEntryPointMissing;  // out of memory
    }
  }
  delete old;
  return status;
}

VELTDynamicLibrary::~VELTDynamicLibrary() = default;

int VELTDynamicLibrary::Initialize(const DLLInitializationData* init) {
  // Without a block nothing runs at all, not even DLLINITIALIZE, unlike in the base class.
  if (init == nullptr) return InitStatus();
  // Any status other than 0 is final, a refusal included. Only a library that has no BVInitialize
  // and did not fail in DLLINITIALIZE goes on to the utilities entry.
  if (XosDynamicLibrary::Initialize(init) != 0) return InitStatus();
  if (auto utilitiesInit = velt::EntryCast<velt::VrelUtilitiesInitEntry>(FindEntryForLoader("VrelUtilitiesInit"))) {
    utilitiesInit(InitData()->printSink, InitData()->optionsHandler);
    SetInitStatus(1);
    return InitStatus();
  }
  // Without its own utilities entry the library is initialised through the
  // support library; when that cannot be opened the status stays as it is.
  if (XosDynamicLibrary* support = velt::DynamicLibraryLoader::Open("bvdll_support", InitData(), true)) {
    // Takes over the support library's outcome, then gives back the reference from Open.
    SetInitStatus(support->InitStatus());
    velt::DynamicLibraryLoader::Release(support);
  }
  return InitStatus();
}

uint32_t VELTDynamicLibrary::FindFunction(const char* name, XosDynamicFunction** out, const char* signature) {
  return MakeFunction(name, out, signature, /*procedure=*/true);
}

// The handler that was there before is asked first. Only its -1, meaning not handled, passes the
// query to the fallback, and with no fallback the answer is -1 as well.
int ProxyOptionsHandler::Query(int what, int arg, void* in, void* out) {
  if (previous != nullptr) {
    const int answer = previous->Query(what, arg, in, out);
    if (answer != -1) return answer;
  }
  return fallback != nullptr ? fallback->Query(what, arg, in, out) : -1;
}

namespace velt {

// ---------------------------------------------------------------------------
// Loader algorithms

std::vector<XosDynamicLibrary*> DynamicLibraryLoader::Snapshot() {
  std::vector<XosDynamicLibrary*> out;
  for (XosDynamicLibrary* l = Loader().head; l != nullptr; l = l->m_next) out.push_back(l);
  return out;
}

// Compares pointers and never looks into the library asked about, so it can be called for one that
// has been destroyed since the snapshot was taken.
bool DynamicLibraryLoader::IsListed(const XosDynamicLibrary* library) {
  for (const XosDynamicLibrary* l = Loader().head; l != nullptr; l = l->m_next)
    if (l == library) return true;
  return false;
}

// Unlike FindShareable, this also finds a library whose last release is under way.
XosDynamicLibrary* DynamicLibraryLoader::FindListed(std::string_view baseName) {
  for (XosDynamicLibrary* l = Loader().head; l != nullptr; l = l->m_next)
    if (platform::EqualIgnoringCase(l->m_baseName, baseName)) return l;
  return nullptr;
}

XosDynamicLibrary* DynamicLibraryLoader::FindShareable(std::string_view baseName) {
  for (XosDynamicLibrary* l = Loader().head; l != nullptr; l = l->m_next) {
    const bool dying = l->m_releasing != 0 && l->m_state != XosDynamicLibrary::kBeingForceUnloaded;
    if (!dying && platform::EqualIgnoringCase(l->m_baseName, baseName)) return l;
  }
  return nullptr;
}

void DynamicLibraryLoader::Link(XosDynamicLibrary* library) {
  LoaderState& loader = Loader();
  library->m_next = loader.head;
  if (loader.head != nullptr) loader.head->m_prev = library;
  loader.head = library;
}

// A bare name is tried in the current directory, then in the search paths from newest to oldest,
// then as given, which leaves the search to the platform. With A and B registered in that order,
// the tries are the current directory, B, A and the plain name. A name with a directory part is
// tried only as given.
uint32_t DynamicLibraryLoader::Load(XosDynamicLibrary* library) {
  // The platform call puts back floating-point masks a library's
  // constructors changed, whether or not the load succeeds.
  const std::string& name = library->m_fileName;
  bool fileFoundButBad = false;
  auto attempt = [&](const std::string& candidate) {
    platform::ModuleLoad load = platform::LoadModule(candidate);
    if (load.module != nullptr) {
      library->m_module = load.module;
      return true;
    }
    // A file that exists but will not load does not end the search, since a later candidate may
    // still succeed. It only changes the final error from kDllNotFound to kDllLoadFailed.
    if (load.error != platform::kErrorModuleNotFound) fileFoundButBad = true;
    return false;
  };

  bool loaded = false;
  if (!platform::HasDirectoryPart(name)) {
    const std::string cwd = platform::CurrentDirectory();
    if (!cwd.empty()) loaded = attempt(platform::JoinPath(cwd, name));
    // Copied: a library constructor may register or remove paths.
    const std::vector<std::string> paths = Loader().searchPaths;
    for (auto p = paths.rbegin(); !loaded && p != paths.rend(); ++p) loaded = attempt(platform::JoinPath(*p, name));
  }
  if (!loaded) loaded = attempt(name);

  if (!loaded) {
    const uint32_t status = fileFoundButBad ? kDllLoadFailed : kDllNotFound;
    SetLastError(status);
    return status;
  }
  if (library->m_state == XosDynamicLibrary::kNeverLoaded || library->m_state == XosDynamicLibrary::kForceUnloaded)
    library->m_state = XosDynamicLibrary::kLoaded;
  return 0;
}

void DynamicLibraryLoader::HandPathsOn(XosDynamicLibrary* library) {
  if (Loader().searchPaths.empty()) return;
  auto add = EntryCast<AddDllSearchPathEntry>(library->FindEntryForLoader("AddDLLSearchPath"));
  if (add == nullptr) return;
  // Copied because the library's code runs in the loop and may change our list. The paths go
  // oldest first, so the receiver also meets the newest one last.
  const std::vector<std::string> paths = Loader().searchPaths;
  for (const std::string& p : paths) add(p.c_str());
  // Tells FreeLoadedModule to withdraw the paths again before the module goes.
  library->m_pathsHandedOn = 1;
}

XosDynamicLibrary* DynamicLibraryLoader::Open(const char* name, const DLLInitializationData* init, bool procedure) {
  const std::string normalised = platform::NormaliseLibraryName(name != nullptr ? name : "");
  // A listed library is shared as it is: no second initialisation, and a
  // force-unloaded one stays unloaded until one of its handles is used.
  if (XosDynamicLibrary* shared = FindShareable(platform::BaseName(normalised))) {
    // The init and procedure arguments have no effect on a shared library: it keeps its block and
    // its class from the first open.
    ++shared->m_refCount;
    return shared;
  }

  XosDynamicLibrary* library = procedure ? new VELTDynamicLibrary(normalised.c_str())
                                         : new XosDynamicLibrary(normalised.c_str());
  if (library == nullptr) {
    SetLastError(kDllLoadFailed);
    return nullptr;
  }
  // Listed before it is loaded and initialised, so that an open of the same name from the
  // library's own start-up code shares this entry and does not load it a second time.
  Link(library);
  // Release, with no module to finalise, drops the opening reference and removes the entry from
  // the list.
  if (Load(library) != 0) {
    Release(library);
    return nullptr;
  }
  HandPathsOn(library);
  // Only -2 fails the open. The release that follows skips DLLFINALIZE for that status, because
  // the initialisation did not complete.
  if (library->Initialize(init) < -1) {
    Release(library);
    return nullptr;
  }
  return library;
}

// Loads a force-unloaded library again with its kept block.  A failed load
// or a refused initialisation leaves it force-unloaded.  However the reload
// came about (a handle or a forwarded search path), the handles are bound to
// the new module at once: an address into the old one is never answered.
void DynamicLibraryLoader::Reload(XosDynamicLibrary* library) {
  if (Load(library) == 0) {
    HandPathsOn(library);
    // Initialize writes a status only for the entries it finds, so an older value would otherwise
    // pass for the result of this load.
    library->m_initStatus = 0;
    if (library->Initialize(library->m_initData) < -1) {
      // Called directly and not through Release: the refused initialisation needs no DLLFINALIZE,
      // and the entry must stay listed for its handles.
      FreeLoadedModule(library);
      library->m_state = XosDynamicLibrary::kForceUnloaded;
      library->m_initStatus = 0;
    }
  }
  RefreshAddresses(library);
}

void DynamicLibraryLoader::Rebind(XosDynamicLibrary* library) {
  // The first lookup of the re-binding reloads the library, unless it runs
  // inside another lookup of the loader's.
  LoaderLookupScope scope;
  if (scope.Outermost() && library->m_state == XosDynamicLibrary::kForceUnloaded) Reload(library);
  else RefreshAddresses(library);
}

void DynamicLibraryLoader::RefreshAddresses(XosDynamicLibrary* library) {
  for (XosDynamicFunction* f = library->m_functions; f != nullptr; f = f->m_next)
    f->m_address = platform::FindModuleSymbol(library->m_module, f->m_name.c_str());
}

// Withdraws the search paths while the module can still be called, then frees it and looks every
// handle up again against the null module.
uint32_t DynamicLibraryLoader::FreeLoadedModule(XosDynamicLibrary* library) {
  if (library->m_pathsHandedOn != 0) {
    if (auto remove = EntryCast<RemoveDllSearchPathEntry>(library->FindEntryForLoader("RemoveDLLSearchPath")))
      remove(nullptr);
  }
  const uint32_t error = platform::FreeModule(library->m_module);
  library->m_module = nullptr;
  library->m_pathsHandedOn = 0;
  RefreshAddresses(library);  // nothing may point into the freed module
  if (error == 0) return 0;
  SetLastError(kDllFreeFailed);
  // The return value tells a missing module from other failures, but the last-error word has
  // already been set to kDllFreeFailed for both.
  return error == platform::kErrorModuleNotFound ? kDllFreeModuleNotFound : kDllFreeFailed;
}

// Drops one reference and unloads at zero. A forced release ignores the count, keeps the object
// and leaves the references to their holders.
uint32_t DynamicLibraryLoader::Release(XosDynamicLibrary* library) {
  // Nested in this library's own release (its finalisation or search-path
  // removal releasing what it opened or looked up): only the count goes
  // down; the outer release finishes, and nothing is freed under the
  // library's running code.
  if (library->m_releasing != 0) {
    if (library->m_refCount > 0) --library->m_refCount;
    return 0;
  }
  const bool forced = library->m_state == XosDynamicLibrary::kBeingForceUnloaded;
  if (!forced) {
    if (library->m_refCount > 0) --library->m_refCount;
    if (library->m_refCount > 0) return 0;
  }
  uint32_t result = 0;
  if (library->m_module != nullptr) {
    ReleasingScope releasing(library);
    int answer = 0;
    // Status -2 means DLLINITIALIZE failed, so there is nothing for DLLFINALIZE to undo.
    if (library->m_initStatus != -2) {
      if (auto finalize = EntryCast<DllFinalizeEntry>(library->FindEntryForLoader("DLLFINALIZE"))) answer = finalize();
    }
    // A positive answer refuses the unload. The library stays loaded and listed, so a later open
    // finds it again, and a forced release goes back to kLoaded.
    if (answer > 0) {
      if (forced) library->m_state = XosDynamicLibrary::kLoaded;
      return 0;
    }
    // A negative answer is only recorded; the module is freed all the same.
    if (answer < 0) SetLastError(static_cast<uint32_t>(answer));
    result = FreeLoadedModule(library);
    // The object survives with its count and handles, ready for Reload. The status returns to 0
    // because the next load is judged afresh.
    if (forced) {
      library->m_state = XosDynamicLibrary::kForceUnloaded;
      library->m_initStatus = 0;
      return result;
    }
  } else if (forced) {
    library->m_state = XosDynamicLibrary::kForceUnloaded;
    return 0;
  }
  // The releasing scope has closed by now. It must, since its destructor still writes to the
  // library.
  delete library;
  return result;
}

// Answers how many libraries were unloaded, here and in the loaders inside the listed libraries.
// The request is forwarded first, while those libraries are still loaded. Null names ask only the
// nested loaders.
int DynamicLibraryLoader::ForceUnloadNamed(const char** names, int n) {
  // Other loaders' counts are added without overflowing.
  int64_t total = 0;
  for (XosDynamicLibrary* l : Snapshot()) {
    if (!IsListed(l) || l->m_state == XosDynamicLibrary::kForceUnloaded) continue;
    if (auto forward = EntryCast<ForceUnloadEntry>(l->FindEntryForLoader("ForceUnload")))
      total = std::clamp<int64_t>(total + forward(names, n), INT_MIN, INT_MAX);
  }
  if (names == nullptr) return static_cast<int>(total);
  // Goes from the last name to the first. Names are compared as given, without the normalisation
  // that Open applies, so they must already be base names in the listed form.
  for (int i = n - 1; i >= 0; --i) {
    if (names[i] == nullptr) continue;
    XosDynamicLibrary* l = FindListed(names[i]);
    // One whose release is under way (asked again from its finalisation) is
    // left to that release.
    if (l == nullptr || l->m_state == XosDynamicLibrary::kForceUnloaded || l->m_releasing != 0) continue;
    if (l->m_module == nullptr) {
      // There is no module to free; the library counts as unloaded if forced unloading is allowed.
      total += l->m_forcibleUnloadAllowed != 0 ? 1 : 0;
    } else if (l->m_forcibleUnloadAllowed != 0) {
      l->m_state = XosDynamicLibrary::kBeingForceUnloaded;
      Release(l);
      // A forced release never deletes the object, so it can still be read here. If DLLFINALIZE
      // refused, the state is back at kLoaded and the library is not counted.
      if (l->m_state == XosDynamicLibrary::kForceUnloaded) ++total;
    }
  }
  return static_cast<int>(std::clamp<int64_t>(total, INT_MIN, INT_MAX));
}

int DynamicLibraryLoader::CollectLoaded(XosDynamicLibrary*** libraries, uint32_t** disallowed) {
  std::vector<XosDynamicLibrary*> entries;
  std::vector<uint32_t> flags;
  // Keeps one entry for each base name and combines the flags: if any loader disallows forced
  // unloading, so does the merged entry. Flags 0 and 1 for the same library give 1.
  auto merge = [&](XosDynamicLibrary* entry, uint32_t flag) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (platform::EqualIgnoringCase(entries[i]->m_baseName, entry->m_baseName)) {
        flags[i] |= flag;
        return;
      }
    }
    entries.push_back(entry);
    flags.push_back(flag);
  };
  const std::vector<XosDynamicLibrary*> listed = Snapshot();
  // Our own libraries go in first, so for a name known to several loaders the caller receives our
  // object. Nothing here calls into a library, so the snapshot needs no second check yet.
  for (XosDynamicLibrary* l : listed)
    if (l->m_state != XosDynamicLibrary::kForceUnloaded) merge(l, l->m_forcibleUnloadAllowed != 0 ? 0 : 1);
  for (XosDynamicLibrary* l : listed) {
    if (!IsListed(l) || l->m_state == XosDynamicLibrary::kForceUnloaded) continue;
    auto nested = EntryCast<DllsLoadedEntry>(l->FindEntryForLoader("DLLsLoaded"));
    if (nested == nullptr) continue;
    XosDynamicLibrary** theirs = nullptr;
    uint32_t* theirFlags = nullptr;
    const int count = nested(&theirs, &theirFlags);
    for (int i = 0; theirs != nullptr && i < count; ++i)
      if (theirs[i] != nullptr) merge(theirs[i], theirFlags != nullptr ? theirFlags[i] : 0);
    // With a non-null array the same entry frees what it returned, so each nested loader releases
    // its own memory.
    if (theirs != nullptr) nested(&theirs, &theirFlags);
  }
  // With nothing to report the caller's pointers stay null, and no freeing call is needed.
  if (entries.empty()) return 0;
  auto* outLibraries = static_cast<XosDynamicLibrary**>(MyAllocate(entries.size() * sizeof(XosDynamicLibrary*)));
  auto* outFlags = static_cast<uint32_t*>(MyAllocate(entries.size() * sizeof(uint32_t)));
  // If either allocation failed the other is given back, and the caller sees an empty answer and
  // not half a result.
  if (outLibraries == nullptr || outFlags == nullptr) {
    MyFree(outLibraries);
    MyFree(outFlags);
    return 0;
  }
  std::memcpy(outLibraries, entries.data(), entries.size() * sizeof(XosDynamicLibrary*));
  std::memcpy(outFlags, flags.data(), flags.size() * sizeof(uint32_t));
  *libraries = outLibraries;
  *disallowed = outFlags;
  return static_cast<int>(entries.size());
}

template <class Entry>
void DynamicLibraryLoader::ForwardSearchPath(const char* entry, const char* path) {
  // Force-unloaded libraries are not skipped: looking up the entry reloads them, so they receive
  // the path as well.
  for (XosDynamicLibrary* l : Snapshot()) {
    if (!IsListed(l)) continue;
    if (auto forward = EntryCast<Entry>(l->FindEntryForLoader(entry))) forward(path);
  }
}

void DynamicLibraryLoader::Reset() {
  LoaderState& loader = Loader();
  // Frees the modules without calling DLLFINALIZE and whatever the counts say. Each delete moves
  // the head on, which ends the loop.
  while (XosDynamicLibrary* l = loader.head) {
    if (l->m_module != nullptr) platform::FreeModule(l->m_module);
    l->m_module = nullptr;
    delete l;  // unlinks itself
  }
  loader = LoaderState{};
}

// Takes no reference, so the result is good only while someone else keeps the library open.
XosDynamicLibrary* FindLoadedDynamicLibrary(std::string_view name) {
  return DynamicLibraryLoader::FindListed(platform::BaseName(platform::NormaliseLibraryName(name)));
}

std::vector<std::string> RegisteredDllSearchPaths() { return Loader().searchPaths; }

void* InitializationFurtherPointer() { return Initialization().further; }

void ResetDllLoaderForTests() {
  DynamicLibraryLoader::Reset();
  Initialization() = InitializationState{};
  Proxy().fallback = nullptr;
  Proxy().previous = nullptr;
  SetPrintSink(nullptr);
}

}  // namespace velt

// ---------------------------------------------------------------------------
// Exported functions

// Their C linkage comes from the declarations in the header.

using velt::DynamicLibraryLoader;
using velt::Guarded;

// Answers 1 when the block is taken and 0 when it is null or its version is not 1, 2 or 3. A
// refused version leaves the sink, the handler and the kept block from an earlier call in force.
int BVInitialize(const DLLInitializationData* init) {
  if (init == nullptr) return 0;
  velt::InitializationState& state = velt::Initialization();
  state.further = nullptr;
  if (init->version < 1 || init->version > 3) return 0;
  state.sink = init->printSink;
  state.handler = init->optionsHandler;
  if (init->version >= 2) state.further = init->further;
  // The host may hand back the kept block itself, which is then already in place.
  if (init != &state.kept) velt::CopyInitializationBlock(state.kept, *init);
  velt::SetPrintSink(state.sink);
  return 1;
}

const DLLInitializationData* GetDLLInitializationData() { return &velt::Initialization().kept; }

// Puts the proxy in front of whatever handler is registered, and answers 1 only when there was
// none before.
int RegisterDummyOptionsHandler(VELTOptionsHandler* fallback) {
  velt::InitializationState& state = velt::Initialization();
  ProxyOptionsHandler& proxy = velt::Proxy();
  VELTOptionsHandler* const previous = state.handler;
  proxy.fallback = fallback;
  // A second registration only changes the fallback: the proxy must never
  // become its own previous handler, or every query would recurse forever.
  if (previous != &proxy) proxy.previous = previous;
  state.handler = &proxy;
  // The kept block must name the proxy too, as libraries opened with that block receive their
  // handler from it.
  state.kept.optionsHandler = &proxy;
  // Without an earlier BVInitialize the version is still 0, which BVInitialize refuses; version 1
  // makes the block usable.
  if (previous == nullptr && state.kept.version == 0) state.kept.version = 1;
  return previous == nullptr ? 1 : 0;
}

XosDynamicLibrary* LoadDynamicLibrary(const char* name, const DLLInitializationData* init) {
  return Guarded<XosDynamicLibrary*>(nullptr, [&] { return DynamicLibraryLoader::Open(name, init, false); });
}

XosDynamicLibrary* LoadVELTUserDLL(const char* name, const DLLInitializationData* init) {
  return Guarded<XosDynamicLibrary*>(nullptr, [&] { return DynamicLibraryLoader::Open(name, init, true); });
}

void UnloadDynamicLibrary(XosDynamicLibrary* library) {
  if (library == nullptr) return;
  Guarded([&] { DynamicLibraryLoader::Release(library); });
}

DLLFunction* FindFunctionInDLL(const char* function, XosDynamicLibrary* library, const char* signature) {
  if (library == nullptr) return nullptr;
  return Guarded<DLLFunction*>(nullptr, [&] {
    DLLFunction* handle = nullptr;
    const uint32_t status = library->FindFunction(function, &handle, signature);
    // A miss is reported through the last-error word like every other
    // failure, so that a caller reading it does not see an older failure.
    if ((status & 0x80000000u) != 0) velt::SetLastError(status);
    return handle;
  });
}

DLLFunction* FindVELTFunctionInDLL(const char* function, XosDynamicLibrary* library) {
  return FindFunctionInDLL(function, library, velt::kVeltProcedureSignature);
}

namespace {

DLLFunction* FindInNamed(const char* function, const char* library, const DLLInitializationData* init,
                         const char* signature, bool procedure, uint32_t* status) {
  return Guarded<DLLFunction*>(nullptr, [&]() -> DLLFunction* {
    XosDynamicLibrary* lib = DynamicLibraryLoader::Open(library, init, procedure);
    if (lib == nullptr) {
      if (status != nullptr) *status = velt::Loader().lastError;
      return nullptr;
    }
    DLLFunction* handle = nullptr;
    const uint32_t found = lib->FindFunction(function, &handle, signature);
    // The handle holds its own reference, so giving back the one from Open keeps the library
    // loaded after a hit. After a miss the library is unloaded again unless someone else holds it.
    DynamicLibraryLoader::Release(lib);
    // Written after the release, whose finalisation may write the word too:
    // a caller reading it after a miss learns why the lookup failed.
    if ((found & 0x80000000u) != 0) velt::SetLastError(found);
    if (status != nullptr) *status = found;
    return handle;
  });
}

}  // namespace

DLLFunction* FindFunctionInNamedDLL(const char* function, const char* library, const DLLInitializationData* init,
                                    const char* signature) {
  return FindInNamed(function, library, init, signature, false, nullptr);
}

DLLFunction* FindFunctionInNamedDLLEx(const char* function, const char* library, const DLLInitializationData* init,
                                      const char* signature, uint32_t* status) {
  return FindInNamed(function, library, init, signature, false, status);
}

DLLFunction* FindVELTFunctionInNamedDLL(const char* function, const char* library, const DLLInitializationData* init,
                                        const char* signature) {
  return FindInNamed(function, library, init, signature, true, nullptr);
}

// Only a force-unloaded library causes work here: it is reloaded and all its handles are bound
// anew. The address can change then, so callers should ask again and not store it across a forced
// unload. A detached handle answers null.
void* GetFunctionAddress(DLLFunction* function) {
  if (function == nullptr) return nullptr;
  XosDynamicLibrary* library = function->Library();
  if (library != nullptr && library->LoadState() == XosDynamicLibrary::kForceUnloaded)
    Guarded([&] { DynamicLibraryLoader::Rebind(library); });
  return DynamicLibraryLoader::Address(function);
}

// Never answers null: a missing procedure is replaced by a dummy that reports status 4 when
// called. The two dummies differ in their parameter lists, so each address function must keep its
// own.
void* GetVELTFunctionAddress(DLLFunction* function) {
  void* address = GetFunctionAddress(function);
  return address != nullptr ? address : reinterpret_cast<void*>(&VELTDUMMY);
}

void* GetVELT13FunctionAddress(DLLFunction* function) {
  void* address = GetFunctionAddress(function);
  return address != nullptr ? address : reinterpret_cast<void*>(&VELT13DUMMY);
}

void VELTDUMMY(void*, void*, void*, void*, void*, void*, int64_t* status) {
  if (status != nullptr) *status = 4;
}

void VELT13DUMMY(void*, void*, void*, void*, void*, void*, void*, void*, void*, void*, void*, void*, void*, void*,
                 void*, int64_t* status) {
  if (status != nullptr) *status = 4;
}

// Deleting the handle gives back its library reference, which may finalise and unload the library.
void ReleaseFunction(DLLFunction* function) { delete function; }

int GetDLLFileName(XosDynamicLibrary* library, char* buffer, int size) {
  if (library == nullptr || !library->IsLoaded() || buffer == nullptr || size <= 0) return 0;
  return Guarded(0, [&] {
    // No fixed limit: a long path is answered whole or not at all.
    const std::string name = velt::platform::ModuleFileName(DynamicLibraryLoader::Module(library));
    // The terminating NUL needs room as well: a name of 10 characters fits a size of 11, while a
    // size of 10 answers 0 and leaves the buffer untouched.
    if (name.empty() || name.size() >= static_cast<std::size_t>(size)) return 0;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return static_cast<int>(name.size());
  });
}

int GetFunctionsDLLFileName(DLLFunction* function, char* buffer, int size) {
  return function != nullptr ? GetDLLFileName(function->Library(), buffer, size) : 0;
}

uint32_t GetLastDLLError() { return velt::Loader().lastError; }

void DisallowForcibleDLLUnloads(XosDynamicLibrary* library) {
  if (library != nullptr) DynamicLibraryLoader::Disallow(library);
}

void DisallowForcibleDLLUnloadsViaFunctionObject(DLLFunction* function) {
  if (function != nullptr) DisallowForcibleDLLUnloads(function->Library());
}

bool AddDLLSearchPath(const char* path) {
  if (path == nullptr) return false;
  return Guarded(false, [&] {
    // The loaded libraries are told even when the path turns out to be known here, so their lists
    // can follow the same order.
    DynamicLibraryLoader::ForwardSearchPath<velt::AddDllSearchPathEntry>("AddDLLSearchPath", path);
    std::vector<std::string>& paths = velt::Loader().searchPaths;
    for (auto p = paths.begin(); p != paths.end(); ++p) {
      // Case does not matter, and the old spelling stays: adding "a" to A, B, C gives B, C, A and
      // answers false.
      if (velt::platform::EqualIgnoringCase(*p, path)) {
        // Already known: it becomes the most recent, tried first.
        std::rotate(p, p + 1, paths.end());
        return false;
      }
    }
    if (paths.size() == paths.capacity()) paths.reserve(paths.size() + 4);
    paths.emplace_back(path);
    return true;
  });
}

// Null removes every path. It is forwarded as null too, so the nested loaders are asked to empty
// their lists as well.
void RemoveDLLSearchPath(const char* path) {
  Guarded([&] {
    DynamicLibraryLoader::ForwardSearchPath<velt::RemoveDllSearchPathEntry>("RemoveDLLSearchPath", path);
    std::vector<std::string>& paths = velt::Loader().searchPaths;
    if (path == nullptr) {
      // The swap also gives back the vector's memory, which clear would keep.
      std::vector<std::string>().swap(paths);
      return;
    }
    // One match is enough, since AddDLLSearchPath never stores a path twice.
    const auto p = std::find_if(paths.begin(), paths.end(),
                                [&](const std::string& s) { return velt::platform::EqualIgnoringCase(s, path); });
    if (p != paths.end()) paths.erase(p);
  });
}

int ForceUnload(const char** baseNames, int n) {
  return Guarded(0, [&] { return DynamicLibraryLoader::ForceUnloadNamed(baseNames, n); });
}

int DLLsLoaded(XosDynamicLibrary*** libraries, uint32_t** disallowed) {
  if (libraries == nullptr || disallowed == nullptr) return 0;
  // A non-null *libraries means the caller is returning an earlier answer, so it must be set to
  // null before the first call. Both arrays are freed together and the pointers cleared, which
  // makes the next call a fresh query.
  if (*libraries != nullptr) {
    MyFree(*libraries);
    MyFree(*disallowed);
    *libraries = nullptr;
    *disallowed = nullptr;
    return 0;
  }
  return Guarded(0, [&] { return DynamicLibraryLoader::CollectLoaded(libraries, disallowed); });
}
