// Loading, looking up and freeing shared libraries, in the terms the loader
// expects of the system: a module handle, its own symbols, the system error
// numbers for "module not found" and "could not be loaded", and the module's
// file name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velt::platform {

using ModuleHandle = void*;

inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorGenFailure = 31;
// No file of that name on any path tried.
inline constexpr uint32_t kErrorModuleNotFound = 126;
// A file was found but could not be loaded.
inline constexpr uint32_t kErrorBadFormat = 193;

struct ModuleLoad {
  ModuleHandle module = nullptr;
  uint32_t error = 0;  // 0 when module is set
  std::string detail;  // the system's own words for a failure
};

// Loads a library.  "\" and "/" both separate directories.  A name ending
// in ".dll" is also tried with ".so" in its place, and a file whose name
// differs only in the case of its letters is taken when there is no exact
// one.  A name with a directory is loaded from there (relative to the
// current directory); a bare name is looked for in every directory of PATH,
// then by the system's own search.  Floating-point exception masks changed
// by the library's constructors are put back.
ModuleLoad LoadModule(std::string_view name);

// The address of a symbol defined by the module itself (not by a library it
// depends on), or null.
void* FindModuleSymbol(ModuleHandle module, const char* name);

// True when the address lies in the module itself (not in a library it
// depends on).
bool ModuleDefines(ModuleHandle module, const void* address);

// 0, or the system error when the module could not be freed.
uint32_t FreeModule(ModuleHandle module);

// The absolute file name the module was loaded from; empty for null.
std::string ModuleFileName(ModuleHandle module);

// The current working directory; empty when it cannot be read.
std::string CurrentDirectory();

}  // namespace velt::platform
