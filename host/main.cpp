// veltexp-host: the test host.  The demo shows in a few lines what the
// library's loader finds in a small library, then solves the sample model
// libraries (the mixer, the flash drum, the generated chain) by Newton's
// method on their analytic Jacobian, the mixer also as a block the host
// creates through the library's block factory; --model tries any model
// library the same way.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/dllloader.h"
#include "host/blocksolve.h"
#include "host/demo/modelsolve.h"

namespace {

#ifndef VELTEXP_DEMO_DIR
#define VELTEXP_DEMO_DIR "."
#endif

const char* LastErrorMeaning(uint32_t word) {
  if ((word & 0x80000000u) == 0) return "no error";
  switch (word & 0xFFFFu) {
    case 0x33: return "the entry point is missing";
    case 0x34: return "the library was not found";
    case 0xFFFF: return "the library was found but could not be loaded";
    default: return "the library failed to initialise";
  }
}

void PrintLastError(const char* what) {
  const uint32_t word = GetLastDLLError();
  std::printf("  %-22s not found: last error 0x%08" PRIX32 " (%s)\n", what, word, LastErrorMeaning(word));
}

// A few lines on the loader: the library it loaded from the demo folder, the
// entries it finds and the error it leaves for a library that is not there.
void RunLoaderDemo() {
  std::printf("Loader\n");
  AddDLLSearchPath(VELTEXP_DEMO_DIR);
  XosDynamicLibrary* library = LoadDynamicLibrary("demomodel", nullptr);
  if (library == nullptr) {
    PrintLastError("demomodel");
  } else {
    char fileName[4096];
    if (GetDLLFileName(library, fileName, static_cast<int>(sizeof fileName)) > 0)
      std::printf("  library                %s (known as %s, initialisation status %d)\n", fileName,
                  library->BaseName(), library->InitStatus());
    if (DLLFunction* compatibility = FindFunctionInDLL("_Compatibility", library, nullptr)) {
      const auto* number = static_cast<const uint32_t*>(GetFunctionAddress(compatibility));
      std::printf("  %-22s = %" PRIu32 "\n", "compatibility", *number);
      ReleaseFunction(compatibility);
    } else {
      PrintLastError("_Compatibility");
    }
    // With a signature a name is upper-cased before it is looked up.
    if (DLLFunction* area = FindFunctionInDLL("area", library, "D")) {
      auto fn = reinterpret_cast<double (*)(double)>(GetFunctionAddress(area));
      std::printf("  %-22s = %.6g (looked up as %s)\n", "area(2)", fn(2.0), area->Name());
      ReleaseFunction(area);
    }
    UnloadDynamicLibrary(library);
  }
  if (LoadDynamicLibrary("nosuchmodel", nullptr) == nullptr) PrintLastError("nosuchmodel");
  RemoveDLLSearchPath(nullptr);
}

// The mixer's inputs: its feed port and its second inlet.
const std::vector<std::string> kMixerInputs = {"FEED.F1", "FEED.Z1A", "FEED.Z1B", "FEED.Z1C",
                                               "F2",      "Z2A",      "Z2B",      "Z2C"};

int RunDemo() {
  RunLoaderDemo();
  const std::string models = velthost::demo::ModelsDirectory();
  bool solved = true;

  std::printf("\nMixer\n");
  velthost::demo::SolveOptions mixer;
  mixer.fix = kMixerInputs;
  mixer.out = stdout;
  solved = velthost::demo::SolveModelLibrary(models + "/mixer5.so", mixer).converged && solved;

  // The same mixer as the host simulator runs it: a block from the
  // library's factory, its inputs fixed in the host's records.
  std::printf("\nMixer as a host block\n");
  solved = velthost::SolveAsBlock(velthost::VeltexpLibraryPath(), "model=" + models + "/mixer5.dll", kMixerInputs,
                                  stdout)
               .converged &&
           solved;

  // The flash drum fixes its own feed: flow, composition, T and P.
  std::printf("\nFlash drum: C3/nC4/nC5/nC6 at 60 C and 4 bar\n");
  velthost::demo::SolveOptions flash;
  flash.out = stdout;
  solved = velthost::demo::SolveModelLibrary(models + "/flash.so", flash).converged && solved;

  std::printf("\nChain of 10 units\n");
  velthost::demo::SolveOptions chain;
  chain.out = stdout;
  chain.valuesShown = 20;
  solved = velthost::demo::SolveModelLibrary(models + "/chain10.so", chain).converged && solved;
  return solved ? 0 : 1;
}

// Names separated by commas, empty ones left out.
void AppendNames(const std::string& list, std::vector<std::string>& names) {
  size_t start = 0;
  while (start <= list.size()) {
    const size_t comma = std::min(list.find(',', start), list.size());
    if (comma > start) names.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
}

// veltexp-host --model PATH [--name MODEL] [--fix NAME]...
int RunModel(int argc, char** argv) {
  std::string path;
  velthost::demo::SolveOptions options;
  options.out = stdout;
  for (int i = 2; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--name") == 0 && hasValue) {
      options.modelName = argv[++i];
    } else if (std::strcmp(argv[i], "--fix") == 0 && hasValue) {
      AppendNames(argv[++i], options.fix);
    } else if (path.empty() && argv[i][0] != '-') {
      path = argv[i];
    } else {
      return -1;
    }
  }
  if (path.empty()) return -1;
  return velthost::demo::SolveModelLibrary(path, options).converged ? 0 : 1;
}

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: veltexp-host --demo\n"
               "       veltexp-host --model LIBRARY [--name MODEL] [--fix VARIABLE[,VARIABLE...]]...\n"
               "  --demo    show what the loader finds, then solve the sample mixer, flash and chain models\n"
               "  --model   load a model library and solve its model by Newton's method\n"
               "  --name    the model's name, for a library that holds several (MODELFactory ...)\n"
               "  --fix     fix variables (their names below the model, such as FEED.F1) before solving\n"
               "exit status 0 when the model converged, 1 when it did not, 2 for a usage error\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--demo") == 0) return RunDemo();
  if (argc >= 2 && std::strcmp(argv[1], "--model") == 0) {
    const int status = RunModel(argc, argv);
    if (status >= 0) return status;
  }
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    PrintUsage(stdout);
    return 0;
  }
  PrintUsage(stderr);
  return 2;
}
