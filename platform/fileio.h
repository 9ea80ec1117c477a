// Reading files through handles, as the script-file reader expects: open an
// existing file for reading, ask its size, read, close.  Names are UTF-8 and
// may use "\" or "/" as the separator.  Only regular files open.
#pragma once

#include "platform/comtypes.h"

using HANDLE = void*;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD FILE_SHARE_READ = 0x00000001u;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080u;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

extern "C" {
// INVALID_HANDLE_VALUE when the file cannot be opened for reading (only
// GENERIC_READ with OPEN_EXISTING is offered).
HANDLE CreateFileA(const char* name, DWORD access, DWORD share, void* security, DWORD disposition, DWORD attributes,
                   HANDLE templateFile);
// The low 32 bits of the size; the high ones into *high when given.
// INVALID_FILE_SIZE for a bad handle.
DWORD GetFileSize(HANDLE file, DWORD* high);
// Reads up to `count` bytes; FALSE on a failure (a short read at the end of
// the file is a success).
BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* read, void* overlapped);
BOOL CloseHandle(HANDLE handle);
}
