// The dynamic-library loader: model and user procedure libraries are found on
// the search paths, loaded, initialised, shared (one object per base name,
// reference counted) and released here.  Function handles keep their
// library loaded; a library may be force-unloaded and is reloaded on the
// next use of one of its handles.  The entry points are plain C functions so
// that libraries carrying a loader of their own can cooperate with this one.
//
// The loader also keeps the initialisation block the host gives to
// BVInitialize and hands it to every library it initialises.
//
// Failures answer a null handle or library and set the last-error word,
// which no success resets: read it only after a failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/allocation.h"
#include "foundation/dllinitdata.h"
#include "foundation/veltexp_api.h"

class XosDynamicLibrary;
class XosDynamicFunction;
using DLLFunction = XosDynamicFunction;

namespace velt {

class DynamicLibraryLoader;

// Last-error words.  Callers test bit 31, then the low 16 bits.
inline constexpr uint32_t kDllEntryPointMissing = 0xA0000033;  // loaded, no such entry point
inline constexpr uint32_t kDllNotFound = 0xA0000034;           // no such file, or not loaded
inline constexpr uint32_t kDllLoadFailed = 0xA000FFFF;         // found but could not be loaded
inline constexpr uint32_t kDllFreeFailed = 0x8000FFFF;         // freeing the module failed
inline constexpr uint32_t kDllFreeModuleNotFound = 0x80000015;  // release answer for error 126

// The signature every procedure of a model library below procedure-interface
// version 3 is looked up with.
inline constexpr const char* kVeltProcedureSignature = "DIDIIIIIDIDIII";

// Entry points the loader calls in the libraries it loads.
using BVInitializeEntry = int (*)(const DLLInitializationData*);
using DllInitializeEntry = int (*)();  // "DLLINITIALIZE"
using DllFinalizeEntry = int (*)();    // "DLLFINALIZE"
using VrelUtilitiesInitEntry = void (*)(PrintSink*, VELTOptionsHandler*);
using AddDllSearchPathEntry = bool (*)(const char*);
using RemoveDllSearchPathEntry = void (*)(const char*);
using ForceUnloadEntry = int (*)(const char**, int);
using DllsLoadedEntry = int (*)(XosDynamicLibrary***, uint32_t**);

}  // namespace velt

// The object behind a DLLFunction handle.  It holds one reference on its
// library; deleting it (ReleaseFunction) releases that reference.
class VELTEXP_CLASS XosDynamicFunction : public velt::MyAllocated {
 public:
  virtual ~XosDynamicFunction();
  XosDynamicFunction(const XosDynamicFunction&) = delete;
  XosDynamicFunction& operator=(const XosDynamicFunction&) = delete;

  // The name the entry point was looked up by (upper-cased when the lookup
  // gave a signature).
  const char* Name() const { return m_name.c_str(); }
  // Null once the library was destroyed or when a re-binding found nothing.
  XosDynamicLibrary* Library() const { return m_library; }

 protected:
  XosDynamicFunction(XosDynamicLibrary* library, std::string name, void* address);

 private:
  friend class XosDynamicLibrary;
  friend class velt::DynamicLibraryLoader;

  XosDynamicFunction* m_prev = nullptr;  // in the library's function list
  XosDynamicFunction* m_next = nullptr;
  XosDynamicLibrary* m_library = nullptr;
  std::string m_name;
  void* m_address = nullptr;
};

// A handle made from a user procedure library.
class VELTEXP_CLASS VELTDynamicFunction : public XosDynamicFunction {
 public:
  ~VELTDynamicFunction() override;

 private:
  friend class XosDynamicLibrary;
  using XosDynamicFunction::XosDynamicFunction;
};

// One loaded library file.  Objects are made and destroyed by the loader;
// one built elsewhere (a library's own loader answering DLLsLoaded) is never
// linked into this loader's list.
class VELTEXP_CLASS XosDynamicLibrary : public velt::MyAllocated {
 public:
  enum State : uint32_t { kNeverLoaded = 0, kLoaded = 1, kBeingForceUnloaded = 2, kForceUnloaded = 3 };

  // name is normalised to the ".dll" ending; nothing is loaded.
  explicit XosDynamicLibrary(const char* name);
  virtual ~XosDynamicLibrary();
  XosDynamicLibrary(const XosDynamicLibrary&) = delete;
  XosDynamicLibrary& operator=(const XosDynamicLibrary&) = delete;

  // Keeps the block; with a block calls the library's "BVInitialize", then
  // its "DLLINITIALIZE"; answers the initialisation status.
  virtual int Initialize(const DLLInitializationData* init);
  // Looks an entry point up (upper-cased when a signature is given) and
  // puts a new handle, or null, in *out, deleting the handle that was there.
  // Answers 0, kDllEntryPointMissing, or kDllNotFound when not loaded.
  virtual uint32_t FindFunction(const char* name, XosDynamicFunction** out, const char* signature);

  const char* FileName() const { return m_fileName.c_str(); }
  const char* BaseName() const { return m_baseName; }
  bool IsLoaded() const { return m_module != nullptr; }
  uint32_t RefCount() const { return m_refCount; }
  int32_t InitStatus() const { return m_initStatus; }
  State LoadState() const { return static_cast<State>(m_state); }
  bool ForcibleUnloadAllowed() const { return m_forcibleUnloadAllowed != 0; }
  bool PathsHandedOn() const { return m_pathsHandedOn != 0; }
  bool BeingReleased() const { return m_releasing != 0; }

 protected:
  // Lookups the loader makes for itself: no handle, no last-error word; at
  // the outermost level a force-unloaded library is reloaded first.
  void* FindEntryForLoader(const char* name);
  uint32_t MakeFunction(const char* name, XosDynamicFunction** out, const char* signature, bool procedure);
  const DLLInitializationData* InitData() const { return m_initData; }
  void SetInitStatus(int32_t status) { m_initStatus = status; }

 private:
  friend class XosDynamicFunction;
  friend class velt::DynamicLibraryLoader;

  void KeepInitData(const DLLInitializationData* init);

  uint32_t m_pathsHandedOn = 0;
  XosDynamicLibrary* m_prev = nullptr;  // in the process-wide list
  XosDynamicLibrary* m_next = nullptr;
  XosDynamicFunction* m_functions = nullptr;
  std::string m_fileName;
  const char* m_baseName = nullptr;  // inside m_fileName
  void* m_module = nullptr;
  uint32_t m_refCount = 1;
  int32_t m_initStatus = 0;
  uint32_t m_forcibleUnloadAllowed = 1;
  // The block given at load, used again for a reload.  A block that is not
  // the process-wide one is copied, since the caller's may not outlive us.
  const DLLInitializationData* m_initData = nullptr;
  uint32_t m_state = kNeverLoaded;
  DLLInitializationData m_initCopy{};
  // Set while the last (or a forced) release finalises and frees the
  // module: a nested release then only counts down, and an open by name
  // does not share a library that is about to be destroyed.
  uint32_t m_releasing = 0;
};

// A user procedure library: initialised through "VrelUtilitiesInit", or else
// through the support library "bvdll_support".
class VELTEXP_CLASS VELTDynamicLibrary : public XosDynamicLibrary {
 public:
  using XosDynamicLibrary::XosDynamicLibrary;
  ~VELTDynamicLibrary() override;

  int Initialize(const DLLInitializationData* init) override;
  uint32_t FindFunction(const char* name, XosDynamicFunction** out, const char* signature) override;
};

// The options handler the library puts in place of the host's: the host's
// (previous) handler first, the fallback when that does not handle a query.
class VELTEXP_CLASS ProxyOptionsHandler final : public VELTOptionsHandler {
 public:
  int Query(int what, int arg, void* in, void* out) override;

  VELTOptionsHandler* fallback = nullptr;
  VELTOptionsHandler* previous = nullptr;
};

extern "C" {

VELTEXP_API int BVInitialize(const DLLInitializationData* init);
VELTEXP_API const DLLInitializationData* GetDLLInitializationData();
VELTEXP_API int RegisterDummyOptionsHandler(VELTOptionsHandler* fallback);

VELTEXP_API XosDynamicLibrary* LoadDynamicLibrary(const char* name, const DLLInitializationData* init);
VELTEXP_API XosDynamicLibrary* LoadVELTUserDLL(const char* name, const DLLInitializationData* init);
VELTEXP_API void UnloadDynamicLibrary(XosDynamicLibrary* library);

VELTEXP_API DLLFunction* FindFunctionInDLL(const char* function, XosDynamicLibrary* library, const char* signature);
VELTEXP_API DLLFunction* FindVELTFunctionInDLL(const char* function, XosDynamicLibrary* library);
VELTEXP_API DLLFunction* FindFunctionInNamedDLL(const char* function, const char* library,
                                                const DLLInitializationData* init, const char* signature);
VELTEXP_API DLLFunction* FindFunctionInNamedDLLEx(const char* function, const char* library,
                                                  const DLLInitializationData* init, const char* signature,
                                                  uint32_t* status);
VELTEXP_API DLLFunction* FindVELTFunctionInNamedDLL(const char* function, const char* library,
                                                    const DLLInitializationData* init, const char* signature);

VELTEXP_API void* GetFunctionAddress(DLLFunction* function);
VELTEXP_API void* GetVELTFunctionAddress(DLLFunction* function);
VELTEXP_API void* GetVELT13FunctionAddress(DLLFunction* function);
// Stand-ins for a procedure whose entry point is missing: they report the
// user error status 4.
VELTEXP_API void VELTDUMMY(void*, void*, void*, void*, void*, void*, int64_t* status);
VELTEXP_API void VELT13DUMMY(void*, void*, void*, void*, void*, void*, void*, void*, void*, void*, void*, void*,
                             void*, void*, void*, int64_t* status);
VELTEXP_API void ReleaseFunction(DLLFunction* function);

VELTEXP_API int GetDLLFileName(XosDynamicLibrary* library, char* buffer, int size);
VELTEXP_API int GetFunctionsDLLFileName(DLLFunction* function, char* buffer, int size);
VELTEXP_API uint32_t GetLastDLLError();

VELTEXP_API void DisallowForcibleDLLUnloads(XosDynamicLibrary* library);
VELTEXP_API void DisallowForcibleDLLUnloadsViaFunctionObject(DLLFunction* function);
VELTEXP_API bool AddDLLSearchPath(const char* path);
VELTEXP_API void RemoveDLLSearchPath(const char* path);
VELTEXP_API int ForceUnload(const char** baseNames, int n);
VELTEXP_API int DLLsLoaded(XosDynamicLibrary*** libraries, uint32_t** disallowed);

}  // extern "C"

namespace velt {

// The listed library of that name's base name (normalised, ignoring case),
// or null.
VELTEXP_API XosDynamicLibrary* FindLoadedDynamicLibrary(std::string_view name);
// The registered search paths, oldest first.
VELTEXP_API std::vector<std::string> RegisteredDllSearchPaths();
// The further pointer kept from a version 2 or 3 block.
VELTEXP_API void* InitializationFurtherPointer();

// Frees every library (without finalising it), forgets the search paths,
// the last error and the initialisation block, and takes the print sink
// away.  Handles still held keep a null library.
VELTEXP_API void ResetDllLoaderForTests();

}  // namespace velt
