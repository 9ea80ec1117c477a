// Facts about the running process: its executable's path, the current
// directory and the process id, in the platform's calls.  Tests may pin the
// executable path (a host's engine is recognised by its name).
#pragma once

#include <string>

#include "platform/comtypes.h"

extern "C" {
// The executable's path (module must be null: only the process is asked),
// cut to nSize - 1 characters and terminated; answers the length written,
// nSize when the path was cut, 0 on failure.
DWORD GetModuleFileNameA(void* hModule, char* lpFilename, DWORD nSize);
// The current directory; answers its length, or the size needed (with the
// terminator) when the buffer is too small, 0 on failure.
DWORD GetCurrentDirectoryA(DWORD nBufferLength, char* lpBuffer);
DWORD GetCurrentProcessId();
}

namespace velt::platform {

void SetExecutablePathForTests(const std::string& path);
void ResetExecutablePathForTests();

}  // namespace velt::platform
