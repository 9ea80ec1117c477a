/*
 * Serves whole regular files through opaque handles that wrap POSIX descriptors. CreateFileA makes
 * a handle, GetFileSize and ReadFile turn it back into its descriptor, and CloseHandle gives it
 * up. Nothing is stored here: the read position lives in the open file, so successive ReadFile
 * calls continue where the last one stopped.
 */
#include "platform/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/paths.h"

namespace {

// Descriptors are kept as handles shifted by one, so that descriptor 0 is
// not the null handle.
HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd) + 1); }
// Undoes HandleOf: handle 1 gives descriptor 0. Both non-handles, null and INVALID_HANDLE_VALUE,
// give -1, which the callers test before any system call.
int DescriptorOf(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return -1;
  return static_cast<int>(reinterpret_cast<intptr_t>(h) - 1);
}

}  // namespace

extern "C" HANDLE CreateFileA(const char* name, DWORD access, DWORD, void*, DWORD disposition, DWORD, HANDLE) {
  if (name == nullptr || *name == '\0' || access != GENERIC_READ || disposition != OPEN_EXISTING)
    return INVALID_HANDLE_VALUE;
  const std::string path = velt::platform::ToSystemSeparators(name);
  // Without O_NONBLOCK, opening a pipe that has no writer would hang here, before the fstat check
  // could turn it down.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  struct stat st {};
  // A directory, a device or a pipe is not a file to read a text from.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return INVALID_HANDLE_VALUE;
  }
  return HandleOf(fd);
}

extern "C" DWORD GetFileSize(HANDLE file, DWORD* high) {
  struct stat st {};
  const int fd = DescriptorOf(file);
  if (fd < 0 || ::fstat(fd, &st) != 0) return INVALID_FILE_SIZE;
  const auto size = static_cast<uint64_t>(st.st_size);
  // A size of 5 GiB gives 1 in *high and 0x40000000 as the result.
  if (high != nullptr) *high = static_cast<DWORD>(size >> 32);
  return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

extern "C" BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* read, void*) {
  if (read != nullptr) *read = 0;
  const int fd = DescriptorOf(file);
  if (fd < 0 || (buffer == nullptr && count > 0)) return FALSE;
  DWORD total = 0;
  // One read may deliver less than asked, so the loop goes on until count bytes are in or the file
  // ends. A failure midway leaves *read at 0 although part of the buffer may have been written.
  while (total < count) {
    const ssize_t n = ::read(fd, static_cast<char*>(buffer) + total, count - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FALSE;
    if (n == 0) break;
    total += static_cast<DWORD>(n);
  }
  if (read != nullptr) *read = total;
  return TRUE;
}

extern "C" BOOL CloseHandle(HANDLE handle) {
  const int fd = DescriptorOf(handle);
  return fd >= 0 && ::close(fd) == 0 ? TRUE : FALSE;
}
