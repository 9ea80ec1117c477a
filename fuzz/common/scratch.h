// The file a target hands its input to a reader through.  Memory-backed
// when the machine has it: a disk makes each input wait on the file system.
#pragma once

#include <unistd.h>

#include <string>

namespace veltfuzz {

inline std::string ScratchPath(const char* what) {
  const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(dir) + "/velt-fuzz-" + what + "-" + std::to_string(getpid());
}

}  // namespace veltfuzz
