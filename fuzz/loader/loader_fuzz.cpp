// Loader call sequences over the loader tests' fixture libraries: loads by
// path and by bare name over search paths, lookups, handles, file names into
// buffers of any size, forced unloads and the list of loaded libraries, and
// calls made again from inside a library's finalisation.  The input is
// decoded as one call a step with its arguments.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/dllloader.h"
#include "fuzz/common/fuzzcheck.h"
#include "fuzz/common/inputreader.h"
#include "fuzz/common/quietprint.h"

namespace {

std::string Fixture(const char* file) { return std::string(VELT_LOADER_FIXTURE_DIR) + "/" + file; }

// Names a caller may give: paths, bare names found over the search paths,
// other spellings and endings, names that find nothing, and the project's
// own library (the loader loading itself).
const std::vector<std::string>& LibraryNames() {
  static const std::vector<std::string> names = {
      Fixture("fixalpha.so"), Fixture("fixproc.so"),  Fixture("fixprocbare.so"), Fixture("fixrefuse.dll"),
      Fixture("fixvanish_a.so"), Fixture("fixownloader.so"), Fixture("bvdll_support.so"), "fixalpha",
      "FIXPROC.DLL",          "fixrefuse",            "nosuchlibrary",          Fixture("nosuchlibrary.dll"),
      std::string(VELT_LOADER_FIXTURE_DIR) + "\\fixalpha.dll", "", VELT_OWN_LIBRARY,
  };
  return names;
}
const char* const kFunctions[] = {"CALC", "calc", "GONE", "_Compatibility", "DLLINITIALIZE", "VrelUtilitiesInit",
                                  "AddDLLSearchPath", "missing", ""};
const std::vector<std::string>& SearchPaths() {
  static const std::vector<std::string> paths = {VELT_LOADER_FIXTURE_DIR, std::string(VELT_LOADER_FIXTURE_DIR) + "/",
                                                 "/nonexistent/dir", "", "relative\\dir"};
  return paths;
}

struct Held {
  std::vector<XosDynamicLibrary*> libraries;
  std::vector<DLLFunction*> functions;
  std::vector<bool> isCalc;
};

using veltfuzz::InputReader;

Held* g_held = nullptr;
InputReader* g_reader = nullptr;
int g_initAnswer = 0;
int g_reentryBudget = 0;
bool g_inCall = false;

void FileName(XosDynamicLibrary* library, int size) {
  auto buffer = std::make_unique<char[]>(static_cast<size_t>(size));
  const int n = GetDLLFileName(library, buffer.get(), size);
  VELT_FUZZ_CHECK(n >= 0 && n < size);
  if (n > 0) VELT_FUZZ_CHECK(std::strlen(buffer.get()) == static_cast<size_t>(n));
}

void Step(InputReader& in, Held& held);

// Calls made from inside a library's finalisation: any call, the loads,
// lookups and releases of the library being released among them.  The
// budget and the guard in VeltFixtureEvent bound how deep.
void Reenter() {
  if (g_reader == nullptr || g_held == nullptr || g_reentryBudget <= 0) return;
  --g_reentryBudget;
  Step(*g_reader, *g_held);
}

void Step(InputReader& in, Held& held) {
  const uint8_t what = in.Byte();
  switch (what % 16) {
    case 0:
    case 1:
      if (XosDynamicLibrary* l = (what % 16 == 0 ? LoadDynamicLibrary : LoadVELTUserDLL)(
              in.Pick(LibraryNames()).c_str(), (in.Byte() & 1) ? GetDLLInitializationData() : nullptr))
        held.libraries.push_back(l);
      break;
    case 2:
      if (held.libraries.empty()) break;
      {
        const size_t i = in.Byte() % held.libraries.size();
        XosDynamicLibrary* l = held.libraries[i];
        held.libraries.erase(held.libraries.begin() + static_cast<long>(i));
        UnloadDynamicLibrary(l);
      }
      break;
    case 3:
      if (held.libraries.empty()) break;
      {
        const char* name = kFunctions[in.Byte() % std::size(kFunctions)];
        XosDynamicLibrary* l = held.libraries[in.Byte() % held.libraries.size()];
        const char* signature = (in.Byte() & 1) ? "ii" : nullptr;
        if (DLLFunction* f = FindFunctionInDLL(name, l, signature)) {
          held.functions.push_back(f);
          held.isCalc.push_back(std::strcmp(name, "CALC") == 0 || (signature && std::strcmp(name, "calc") == 0));
        }
      }
      break;
    case 4:
    case 5:
      {
        const char* name = kFunctions[in.Byte() % std::size(kFunctions)];
        const std::string& library = in.Pick(LibraryNames());
        DLLFunction* f = what % 16 == 4
                             ? FindFunctionInNamedDLL(name, library.c_str(), GetDLLInitializationData(), nullptr)
                             : FindVELTFunctionInNamedDLL(name, library.c_str(), GetDLLInitializationData(), "ii");
        if (f != nullptr) {
          held.functions.push_back(f);
          held.isCalc.push_back(std::strcmp(name, "CALC") == 0 || (what % 16 == 5 && std::strcmp(name, "calc") == 0));
        }
      }
      break;
    case 6:
      if (held.functions.empty()) break;
      {
        const size_t i = in.Byte() % held.functions.size();
        void* address = GetFunctionAddress(held.functions[i]);
        if (address != nullptr && held.isCalc[i]) {
          const int x = in.Byte();
          VELT_FUZZ_CHECK(reinterpret_cast<int (*)(int)>(address)(x) == 2 * x);
        }
      }
      break;
    case 7:
      if (held.functions.empty()) break;
      {
        // Taken out of the list first: the release may run a finalisation
        // that changes the list.
        const size_t i = in.Byte() % held.functions.size();
        DLLFunction* f = held.functions[i];
        held.functions.erase(held.functions.begin() + static_cast<long>(i));
        held.isCalc.erase(held.isCalc.begin() + static_cast<long>(i));
        ReleaseFunction(f);
      }
      break;
    case 8:
      if (held.libraries.empty()) break;
      {
        XosDynamicLibrary* l = held.libraries[in.Byte() % held.libraries.size()];
        FileName(l, 1 + in.Byte() * 2);
      }
      break;
    case 9: AddDLLSearchPath(in.Pick(SearchPaths()).c_str()); break;
    case 10: RemoveDLLSearchPath(in.Pick(SearchPaths()).c_str()); break;
    case 11:
      {
        const char* names[3] = {"fixalpha", "FIXPROC", "fixownloader.dll"};
        const int n = in.Byte() % 4;
        ForceUnload(names, n);
      }
      break;
    case 12: {
      XosDynamicLibrary** libraries = nullptr;
      uint32_t* disallowed = nullptr;
      const int n = DLLsLoaded(&libraries, &disallowed);
      VELT_FUZZ_CHECK(n >= 0);
      VELT_FUZZ_CHECK(n == 0 || (libraries != nullptr && disallowed != nullptr));
      for (int i = 0; i < n; ++i) VELT_FUZZ_CHECK(libraries[i] != nullptr);
      if (libraries != nullptr) DLLsLoaded(&libraries, &disallowed);
      break;
    }
    case 13:
      if (held.libraries.empty()) break;
      DisallowForcibleDLLUnloads(held.libraries[in.Byte() % held.libraries.size()]);
      break;
    case 14: g_initAnswer = (in.Byte() & 1) ? -5 : 0; break;
    case 15: g_reentryBudget = in.Byte() % 4; break;
  }
}

}  // namespace

// The fixture libraries report every event here and take our answer.
extern "C" __attribute__((visibility("default"))) int VeltFixtureEvent(const char*, const char* event, const char*,
                                                                        int fallback) {
  if (std::strcmp(event, "init") == 0) return g_initAnswer != 0 ? g_initAnswer : fallback;
  if (std::strcmp(event, "finalize") == 0 && !g_inCall) {
    g_inCall = true;
    Reenter();
    g_inCall = false;
  }
  return fallback;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  veltfuzz::DropMessages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputReader in(data, size);
  Held held;
  g_held = &held;
  g_reader = &in;
  g_initAnswer = 0;
  g_reentryBudget = 0;
  for (int step = 0; step < 64 && in.More(); ++step) Step(in, held);
  // Everything held is given back, in the order it was taken.
  g_reentryBudget = 0;
  for (DLLFunction* f : held.functions) ReleaseFunction(f);
  for (XosDynamicLibrary* l : held.libraries) UnloadDynamicLibrary(l);
  g_held = nullptr;
  g_reader = nullptr;
  velt::ResetDllLoaderForTests();
  veltfuzz::DropMessages();
  return 0;
}
