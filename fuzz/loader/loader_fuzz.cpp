// Loader call sequences over the loader tests' fixture libraries: loads by
// path and by bare name over search paths, lookups, handles, file names into
// buffers of any size, forced unloads and the list of loaded libraries, and
// calls made again from inside a library's finalisation.  The input is
// decoded as one call a step with its arguments.
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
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

// The fixtures stay mapped from one input to the next: a handle of the
// harness's own on each makes the loader's opens and last releases counts
// rather than mappings and unmappings, most of an input's time otherwise.
// A fixture whose finalisation calls back into the loader, or that an input
// forces out, is let go first, so that its release really unmaps and code
// or addresses used after the unload fault; the input takes it again at its
// end.
class PinnedFixtures {
 public:
  void PinAll() {
    for (Pin& pin : pins_)
      if (pin.handle == nullptr) pin.handle = dlopen(Fixture(pin.file).c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  // name: the name the fixture reports its events under.
  void Unpin(std::string_view name) {
    for (Pin& pin : pins_) {
      if (pin.name != name || pin.handle == nullptr) continue;
      dlclose(pin.handle);
      pin.handle = nullptr;
    }
  }

 private:
  struct Pin {
    std::string_view name;
    const char* file;
    void* handle = nullptr;
  };
  Pin pins_[7] = {{"fixalpha", "fixalpha.so"},         {"fixproc", "fixproc.so"},
                  {"fixprocbare", "fixprocbare.so"},   {"fixrefuse", "fixrefuse.dll"},
                  {"fixvanish", "fixvanish_a.so"},     {"fixownloader", "fixownloader.so"},
                  {"bvdll_support", "bvdll_support.so"}};
};

PinnedFixtures& Pins() {
  static PinnedFixtures pins;
  return pins;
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
        const char* fixtures[3] = {"fixalpha", "fixproc", "fixownloader"};
        const int n = in.Byte() % 4;
        for (int i = 0; i < n; ++i) Pins().Unpin(fixtures[i]);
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
extern "C" __attribute__((visibility("default"))) int VeltFixtureEvent(const char* fixture, const char* event,
                                                                        const char*, int fallback) {
  if (std::strcmp(event, "init") == 0) return g_initAnswer != 0 ? g_initAnswer : fallback;
  if (std::strcmp(event, "finalize") == 0 && !g_inCall) {
    if (g_reentryBudget > 0) Pins().Unpin(fixture);
    g_inCall = true;
    Reenter();
    g_inCall = false;
  }
  return fallback;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A bare name the loader cannot place otherwise is looked for, ignoring
  // case, in every directory of PATH; a usual PATH lists thousands of files
  // per lookup, most of the run's time.  A directory that does not exist
  // and one of a few files keep the walk; no fixture was ever found over
  // PATH, so every answer stays as it was.
  setenv("PATH", VELT_LOADER_PATH_DIRS, 1);
  veltfuzz::DropMessages();
  Pins().PinAll();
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
  // Taken again in the input that let them go: mapping a fixture anew
  // allocates what unmapping it freed, so the input stays balanced.
  Pins().PinAll();
  // The system keeps the text of the last failed load or lookup until it
  // is read twice; left over, the input would end with more allocations
  // than it started with, and the fuzzer runs every such input again under
  // the leak checker.
  while (dlerror() != nullptr) {
  }
  return 0;
}
