#include "platform/dynlib.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfenv>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/paths.h"

namespace velt::platform {
namespace {

// Library constructors may enable floating-point traps; the process's masks
// are put back after every load.
class FloatingPointMaskGuard {
 public:
  FloatingPointMaskGuard() : saved_(fegetexcept()) {}
  ~FloatingPointMaskGuard() {
    if (fegetexcept() == saved_) return;
    fedisableexcept(FE_ALL_EXCEPT);
    feenableexcept(saved_);
  }
  FloatingPointMaskGuard(const FloatingPointMaskGuard&) = delete;
  FloatingPointMaskGuard& operator=(const FloatingPointMaskGuard&) = delete;

 private:
  int saved_;
};

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file itself, or else the one entry of its directory whose name equals
// its base name ignoring case (the names given to the loader come from a
// system that ignores case), or empty.
std::string ExistingFile(const std::string& path) {
  if (IsFile(path)) return path;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  const std::string_view base = std::string_view(path).substr(slash + 1);
  // Read entry by entry without composing a path for each: a bare name is
  // looked for in every directory of PATH, some of thousands of files.
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), &::closedir);
  if (listing == nullptr) return {};
  while (const dirent* entry = ::readdir(listing.get())) {
    if (!EqualIgnoringCase(entry->d_name, base)) continue;
    std::string file = JoinPath(dir, entry->d_name);
    if (IsFile(file)) return file;
  }
  return {};
}

// Composed against the current directory and without "." or ".." steps, so
// that the name stays right when the directory changes later.
std::string Absolute(const std::string& path) {
  std::string full = path;
  if (full.empty() || full.front() != '/') {
    const std::string cwd = CurrentDirectory();
    if (!cwd.empty()) full = JoinPath(cwd, path);
  }
  return std::filesystem::path(full).lexically_normal().string();
}

// The outcome of every attempt so far: a file that existed but failed to
// load outweighs any number of missing ones.
class LoadAttempts {
 public:
  // path is absolute.
  bool TryFile(const std::string& path) {
    const std::string file = ExistingFile(path);
    return !file.empty() && Open(file.c_str(), /*fileExists=*/true);
  }

  // The system's own search (its library path and cache) for a bare name.
  bool TrySystemSearch(const std::string& name) { return Open(name.c_str(), /*fileExists=*/false); }

  ModuleLoad Result() {
    if (result_.module == nullptr && result_.error == 0) result_.error = kErrorModuleNotFound;
    return std::move(result_);
  }

 private:
  bool Open(const char* path, bool fileExists) {
    ::dlerror();
    ModuleHandle module = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module != nullptr) {
      result_ = ModuleLoad{module, 0, {}};
      return true;
    }
    const char* text = ::dlerror();
    const std::string detail = text != nullptr ? text : "";
    const bool missing = !fileExists && detail.find("No such file or directory") != std::string::npos;
    if (!missing) {
      result_.error = kErrorBadFormat;
      result_.detail = detail;
    } else if (result_.error == 0) {
      result_.detail = detail;
    }
    return false;
  }

  ModuleLoad result_;
};

std::vector<std::string> Candidates(const std::string& name) {
  std::vector<std::string> out{name};
  std::string twin = SharedObjectTwin(name);
  if (!twin.empty()) out.push_back(std::move(twin));
  return out;
}

// The loaded object whose mapping holds address.  _dl_find_object looks the
// mapping up; dladdr would also search the object's symbol table for the
// nearest symbol, linear in its size, on every lookup the loader checks.
link_map* OwnerOf(const void* address) {
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 35)
  dl_find_object found{};
  if (::_dl_find_object(const_cast<void*>(address), &found) != 0) return nullptr;
  return found.dlfo_link_map;
#else
  Dl_info info{};
  link_map* owner = nullptr;
  if (::dladdr1(address, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0) return nullptr;
  return owner;
#endif
}

}  // namespace

ModuleLoad LoadModule(std::string_view name) {
  const std::string path = ToSystemSeparators(name);
  if (path.empty()) return ModuleLoad{nullptr, kErrorModuleNotFound, "empty library name"};
  const std::vector<std::string> candidates = Candidates(path);
  FloatingPointMaskGuard masks;
  LoadAttempts attempts;
  if (HasDirectoryPart(path)) {
    for (const std::string& c : candidates)
      if (attempts.TryFile(Absolute(c))) return attempts.Result();
    return attempts.Result();
  }
  const char* pathList = std::getenv("PATH");
  for (const std::string& dir : SplitPathList(pathList != nullptr ? pathList : "")) {
    // An empty entry stands for the current directory.
    const std::string base = dir.empty() ? CurrentDirectory() : Absolute(dir);
    for (const std::string& c : candidates)
      if (attempts.TryFile(JoinPath(base, c))) return attempts.Result();
  }
  for (const std::string& c : candidates)
    if (attempts.TrySystemSearch(c)) return attempts.Result();
  return attempts.Result();
}

void* FindModuleSymbol(ModuleHandle module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  ::dlerror();
  void* address = ::dlsym(module, name);
  // dlsym also searches the module's dependencies (this library among
  // them); only the module's own definitions count.
  return address != nullptr && ModuleDefines(module, address) ? address : nullptr;
}

bool ModuleDefines(ModuleHandle module, const void* address) {
  if (module == nullptr || address == nullptr) return false;
  link_map* own = nullptr;
  if (::dlinfo(module, RTLD_DI_LINKMAP, &own) != 0 || own == nullptr) return false;
  return OwnerOf(address) == own;
}

uint32_t FreeModule(ModuleHandle module) {
  if (module == nullptr) return kErrorInvalidHandle;
  return ::dlclose(module) == 0 ? 0 : kErrorGenFailure;
}

std::string ModuleFileName(ModuleHandle module) {
  if (module == nullptr) return {};
  link_map* map = nullptr;
  if (::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return {};
  const std::string name = map->l_name != nullptr ? map->l_name : "";
  if (!name.empty()) return Absolute(name);
  // The main program has no name of its own in its link map.  readlink
  // fills the buffer without saying whether the name was cut: a name that
  // fills it exactly is read again into a larger one.
  for (std::size_t room = 256; room <= (std::size_t{1} << 20); room *= 2) {
    std::string exe(room, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
    if (n <= 0) return {};
    if (static_cast<std::size_t>(n) < room) {
      exe.resize(static_cast<std::size_t>(n));
      return exe;
    }
  }
  return {};
}

std::string CurrentDirectory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace velt::platform
