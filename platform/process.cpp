/*
 * Answers the executable's path, the working directory and the process id from the system, copying
 * texts into caller buffers. Tests can pin the executable path, which then takes precedence over
 * the system's; a mutex guards that pinned value.
 */
#include "platform/process.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <optional>

namespace {

std::mutex g_pathMutex;
std::optional<std::string> g_pinnedPath;

std::string ExecutablePath() {
  {
    std::lock_guard lock(g_pathMutex);
    // Copied while the lock is held, since another thread may reset the value right after.
    if (g_pinnedPath) return *g_pinnedPath;
  }
  char buffer[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace

extern "C" {

DWORD GetModuleFileNameA(void* hModule, char* lpFilename, DWORD nSize) {
  if (hModule != nullptr || lpFilename == nullptr || nSize == 0) return 0;
  const std::string path = ExecutablePath();
  if (path.empty()) return 0;
  // A path of 10 characters with nSize 8 is cut to 7 plus the terminator and answers 8; with nSize
  // 11 it fits and answers 10.
  const size_t n = path.size() < nSize ? path.size() : nSize - 1;
  std::memcpy(lpFilename, path.data(), n);
  lpFilename[n] = '\0';
  return path.size() < nSize ? static_cast<DWORD>(n) : nSize;
}

DWORD GetCurrentDirectoryA(DWORD nBufferLength, char* lpBuffer) {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return 0;
  const size_t n = std::strlen(buffer);
  // The needed size counts the terminator, the success result does not: "/tmp" answers 5 for a
  // buffer of 4, leaving it untouched, and 4 for a buffer of 5.
  if (lpBuffer == nullptr || n + 1 > nBufferLength) return static_cast<DWORD>(n + 1);
  std::memcpy(lpBuffer, buffer, n + 1);
  return static_cast<DWORD>(n);
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

}  // extern "C"

namespace velt::platform {

void SetExecutablePathForTests(const std::string& path) {
  std::lock_guard lock(g_pathMutex);
  // Pinning an empty path makes GetModuleFileNameA answer 0, as when the link cannot be read.
  g_pinnedPath = path;
}

void ResetExecutablePathForTests() {
  std::lock_guard lock(g_pathMutex);
  g_pinnedPath.reset();
}

}  // namespace velt::platform
