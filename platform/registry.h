// The registry, read-only, over a text file named by the environment
// variable VELTEXP_REGISTRY: sections name keys ("[HKEY_LOCAL_MACHINE\SOFTWARE\X]",
// HKLM and HKCU may stand for the hives), lines "name=value" give string
// values ("@" names the key's default value; a value in double quotes keeps
// its spaces), lines starting with ';' or '#' are comments.  Key and value
// names compare ignoring case; a key exists when a section names it or a key
// below it.  No variable or no file is an empty registry, and so is a file
// larger than kMaxRegistryFileBytes (or one that never ends, such as a
// device): it is refused unread.  The file is read again only when it
// changed (its identity, size or modification time), and a handle sees the
// values as they were when its key was opened.
//
// Also the process environment, with the lookup rules callers written for
// the original platform expect (names compare ignoring case).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/comtypes.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;

#define VELT_PREDEFINED_KEY(value) (reinterpret_cast<HKEY>(static_cast<uintptr_t>(value)))
#define HKEY_CLASSES_ROOT VELT_PREDEFINED_KEY(0x80000000u)
#define HKEY_CURRENT_USER VELT_PREDEFINED_KEY(0x80000001u)
#define HKEY_LOCAL_MACHINE VELT_PREDEFINED_KEY(0x80000002u)
#define HKEY_USERS VELT_PREDEFINED_KEY(0x80000003u)

constexpr LSTATUS ERROR_SUCCESS = 0;
constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2;
constexpr LSTATUS ERROR_ACCESS_DENIED = 5;
constexpr LSTATUS ERROR_INVALID_HANDLE = 6;
constexpr LSTATUS ERROR_OUTOFMEMORY = 14;
constexpr LSTATUS ERROR_INVALID_PARAMETER = 87;
constexpr LSTATUS ERROR_ENVVAR_NOT_FOUND = 203;
constexpr LSTATUS ERROR_MORE_DATA = 234;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

extern "C" {
// ERROR_FILE_NOT_FOUND for a key that does not exist; ERROR_ACCESS_DENIED
// when write access is asked (the file is read-only); ERROR_INVALID_HANDLE
// for a parent that is neither a hive nor an open key.  A null or empty
// subkey opens the parent again (a hive answers itself).
LSTATUS RegOpenKeyExA(HKEY hKey, const char* lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LSTATUS RegOpenKeyExW(HKEY hKey, const wchar_t* lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
// Every value is REG_SZ.  The size counts the terminating NUL (UTF-8 bytes
// for the narrow form, wchar_t units times their size for the wide one).
// Without a data buffer the size is reported; a buffer smaller than the
// value answers ERROR_MORE_DATA with the size needed and is left untouched.
// A missing value answers ERROR_FILE_NOT_FOUND.
LSTATUS RegQueryValueExA(HKEY hKey, const char* lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                         DWORD* lpcbData);
LSTATUS RegQueryValueExW(HKEY hKey, const wchar_t* lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                         DWORD* lpcbData);
LSTATUS RegCloseKey(HKEY hKey);

// The value's length without the NUL when it fits in nSize, else the size
// needed with the NUL; 0 when the variable is not set.
DWORD GetEnvironmentVariableA(const char* lpName, char* lpBuffer, DWORD nSize);
// A null value removes the variable.  An existing variable whose name
// differs only in case is the one changed.
BOOL SetEnvironmentVariableA(const char* lpName, const char* lpValue);
}

namespace velt::platform {

// The largest registry file read; a larger one is an empty registry.
inline constexpr size_t kMaxRegistryFileBytes = size_t{1} << 20;

// How often keys were opened, values queried and the file read, so tests
// can tell whether a caller consulted the registry.
struct RegistryCallCounts {
  int opens = 0;
  int queries = 0;
  int fileReads = 0;
};
RegistryCallCounts ReadRegistryCallCounts();
// Zeroes the counters, closes every open key and forgets the file read.
void ResetRegistryForTests();

}  // namespace velt::platform
