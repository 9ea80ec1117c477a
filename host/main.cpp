// veltexp-host: the test host.  For now it offers the loader demo: it loads
// the demo model library through the library's own loader and shows what it
// found.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/dllloader.h"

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

// Looks one entry point up in the library and prints its address, or the
// last error when it is missing; the caller releases the handle.
DLLFunction* ShowEntry(XosDynamicLibrary* library, const char* name) {
  DLLFunction* f = FindFunctionInDLL(name, library, nullptr);
  if (f == nullptr) {
    PrintLastError(name);
    return nullptr;
  }
  std::printf("  %-22s found at %p\n", name, GetFunctionAddress(f));
  return f;
}

int RunLoaderDemo() {
  std::printf("Loader demo\n");
  AddDLLSearchPath(VELTEXP_DEMO_DIR);
  std::printf("  search path            %s\n", VELTEXP_DEMO_DIR);

  XosDynamicLibrary* library = LoadDynamicLibrary("demomodel", nullptr);
  if (library == nullptr) {
    PrintLastError("demomodel");
    return 1;
  }
  char fileName[4096];
  if (GetDLLFileName(library, fileName, static_cast<int>(sizeof fileName)) > 0)
    std::printf("  library                %s (known as %s)\n", fileName, library->BaseName());
  std::printf("  initialisation status  %d\n", library->InitStatus());

  if (DLLFunction* compatibility = ShowEntry(library, "_Compatibility")) {
    const auto* number = static_cast<const uint32_t*>(GetFunctionAddress(compatibility));
    std::printf("  %-22s = %" PRIu32 "\n", "compatibility", *number);
    ReleaseFunction(compatibility);
  }
  // Without a signature a name is looked up as written; with one it is
  // upper-cased first.
  ReleaseFunction(ShowEntry(library, "area"));
  if (DLLFunction* area = FindFunctionInDLL("area", library, "D")) {
    auto fn = reinterpret_cast<double (*)(double)>(GetFunctionAddress(area));
    std::printf("  %-22s = %.6g (looked up as %s)\n", "area(2)", fn(2.0), area->Name());
    ReleaseFunction(area);
  }
  if (DLLFunction* initialised = ShowEntry(library, "INITIALISED")) {
    auto fn = reinterpret_cast<int (*)()>(GetFunctionAddress(initialised));
    std::printf("  %-22s = %d\n", "INITIALISED()", fn());
    ReleaseFunction(initialised);
  }
  ReleaseFunction(ShowEntry(library, "Factory"));
  UnloadDynamicLibrary(library);

  if (LoadDynamicLibrary("nosuchmodel", nullptr) == nullptr) PrintLastError("nosuchmodel");
  RemoveDLLSearchPath(nullptr);
  return 0;
}

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: veltexp-host --demo\n"
               "  --demo   load the demo model library through the loader and show what it found\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--demo") == 0) return RunLoaderDemo();
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    PrintUsage(stdout);
    return 0;
  }
  PrintUsage(stderr);
  return 2;
}
