/*
 * Serves registry opens and queries from a parsed text file, and environment calls from the
 * process's own variables. Opening a key folds its path, gets the parsed file through a cache and
 * copies the key's values into an OpenKey whose address becomes the handle. A later query on that
 * handle looks in the copy, while a query on a hive goes back to the file. The narrow and wide
 * entry points convert text at the edge and share the UTF-8 helpers beneath them. One mutex covers
 * the open keys, the counters and the cache.
 */
#include "platform/registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace {

constexpr const char* kRegistryVariable = "VELTEXP_REGISTRY";

using Values = std::map<std::string, std::string>;  // folded value name -> value

// Key paths are kept folded: "hkey_local_machine\software\x".
struct OpenKey {
  std::string path;
  Values values;
};

// Guards g_openKeys, g_counts and g_cache. It is not recursive: FindValue and CurrentRegistry run
// with it already held and must not lock it again.
std::mutex g_mutex;
// A handle is the address of its OpenKey. The unique_ptr keeps that address fixed while the map
// changes, and a handle missing here is rejected without touching its memory.
std::map<HKEY, std::unique_ptr<OpenKey>> g_openKeys;
velt::platform::RegistryCallCounts g_counts;

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass unchanged; names that differ in the case of an accented letter stay different.
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Fold(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), FoldAscii);
  return out;
}

std::string_view TrimSpaces(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Strips one outer pair and leaves a lone quote as it is. The parser trims first and unquotes
// second, which is what keeps spaces inside the quotes.
std::string_view Unquote(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

// Short and long spellings give the same folded name, so "HKLM" in the file and HKEY_LOCAL_MACHINE
// in a call lead to the same path.
std::optional<std::string> HiveName(std::string_view name) {
  const std::string folded = Fold(name);
  if (folded == "hkey_local_machine" || folded == "hklm") return "hkey_local_machine";
  if (folded == "hkey_current_user" || folded == "hkcu") return "hkey_current_user";
  if (folded == "hkey_classes_root" || folded == "hkcr") return "hkey_classes_root";
  if (folded == "hkey_users" || folded == "hku") return "hkey_users";
  return std::nullopt;
}

// The predefined keys are fixed numbers, compared but not dereferenced. They have no entry in
// g_openKeys, so callers test for them before searching there.
std::optional<std::string> HiveOf(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return "hkey_local_machine";
  if (key == HKEY_CURRENT_USER) return "hkey_current_user";
  if (key == HKEY_CLASSES_ROOT) return "hkey_classes_root";
  if (key == HKEY_USERS) return "hkey_users";
  return std::nullopt;
}

// Appends the components of `relative` (separated by '\', empty ones
// dropped) to `base`, folded.
std::string JoinPath(std::string base, std::string_view relative) {
  // With base "hkey_users", the relative path "\Soft\\X\" gives "hkey_users\soft\x"; an empty one
  // gives the base back.
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('\\', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    if (!part.empty()) {
      base += '\\';
      base += Fold(part);
    }
    start = end + 1;
  }
  return base;
}

// A section header names its hive first; an unknown hive makes no key.
std::optional<std::string> SectionPath(std::string_view header) {
  const size_t slash = header.find('\\');
  const auto hive = HiveName(header.substr(0, slash));
  if (!hive) return std::nullopt;
  return JoinPath(*hive, slash == std::string_view::npos ? std::string_view() : header.substr(slash + 1));
}

using Registry = std::map<std::string, Values>;  // folded key path -> values

// Repeated sections add to the same key, and a repeated value name keeps the last text. Value
// lines before the first usable header, or after one that is unclosed or names an unknown hive,
// are dropped until the next good header.
Registry ParseRegistry(const std::string& content) {
  Registry registry;
  std::optional<std::string> section;
  bool first = true;
  for (size_t start = 0; start < content.size();) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string_view text(content.data() + start, end - start);
    start = end + 1;
    if (first && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // UTF-8 mark
    first = false;
    text = TrimSpaces(text);
    if (text.empty() || text.front() == ';' || text.front() == '#') continue;
    if (text.front() == '[') {
      const size_t close = text.rfind(']');
      // Takes the last ']' so that a key name may itself contain one; text after it is ignored.
      section = close == std::string_view::npos ? std::nullopt : SectionPath(text.substr(1, close - 1));
      // Indexing creates the entry, so a section without values still exists as a key.
      if (section) registry[*section];
      continue;
    }
    // Splits at the first '=': "a=b=c" gives the name "a" and the value "b=c".
    const size_t equals = text.find('=');
    if (!section || equals == std::string_view::npos) continue;
    std::string name(Unquote(TrimSpaces(text.substr(0, equals))));
    if (name == "@") name.clear();
    registry[*section][Fold(name)] = std::string(Unquote(TrimSpaces(text.substr(equals + 1))));
  }
  return registry;
}

// The file's text, read no further than one byte past the limit; nothing
// when it cannot be read or is longer than the limit.
std::optional<std::string> ReadBounded(const char* file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content(velt::platform::kMaxRegistryFileBytes + 1, '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  const auto got = static_cast<size_t>(in.gcount());
  // A short read sets only the end and fail flags, so bad() singles out a real read error. The
  // spare byte tells an exact fit from too much: 1048576 bytes are accepted, 1048577 are refused.
  if (got > velt::platform::kMaxRegistryFileBytes || in.bad()) return std::nullopt;
  content.resize(got);
  return content;
}

// What identifies one state of the file: when any of it differs, the file
// is read again.
struct FileState {
  // Compared too, so pointing the variable at another path counts as a change.
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modifiedSeconds = 0;
  int64_t modifiedNanoseconds = 0;
  bool operator==(const FileState&) const = default;
};

struct RegistryCache {
  std::optional<FileState> state;
  std::shared_ptr<const Registry> registry;
};
RegistryCache g_cache;

// Lets callers dereference CurrentRegistry's result without a null check, since failures come back
// as this shared empty map.
std::shared_ptr<const Registry> EmptyRegistry() {
  static const auto empty = std::make_shared<const Registry>();
  return empty;
}

// The registry as the file now holds it; the caller holds g_mutex.  A
// regular file is read once per change; anything else (a device, a pipe)
// cannot tell its changes and is read, bounded, every time.
std::shared_ptr<const Registry> CurrentRegistry() {
  const char* file = std::getenv(kRegistryVariable);
  if (!file || !*file) return EmptyRegistry();
  struct stat st {};
  if (::stat(file, &st) != 0 || S_ISDIR(st.st_mode)) return EmptyRegistry();
  std::optional<FileState> state;
  if (S_ISREG(st.st_mode)) {
    if (static_cast<uint64_t>(st.st_size) > velt::platform::kMaxRegistryFileBytes) return EmptyRegistry();
    // The state is taken before the read. If the file changes in between, the cache holds the
    // earlier state, and a later call that sees a different one reads again.
    state = FileState{file, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    if (g_cache.state == state) return g_cache.registry;
  }
  // Counts attempts, including one that ReadBounded then refuses; cache hits and the early returns
  // above do not count.
  ++g_counts.fileReads;
  const std::optional<std::string> content = ReadBounded(file);
  auto registry = content ? std::make_shared<const Registry>(ParseRegistry(*content)) : EmptyRegistry();
  // A failed read of a regular file is cached as empty too, until the file's state changes.
  if (state) g_cache = RegistryCache{std::move(state), registry};
  return registry;
}

bool KeyExists(const Registry& registry, const std::string& path) {
  if (registry.count(path)) return true;
  // The trailing '\' keeps siblings apart: "hkey_users\a\b" proves that "hkey_users\a" exists,
  // "hkey_users\ab" does not. As the map is sorted, lower_bound lands on a descendant if there is
  // one.
  const std::string below = path + '\\';
  const auto it = registry.lower_bound(below);
  return it != registry.end() && it->first.compare(0, below.size(), below) == 0;
}

Values ValuesOf(const Registry& registry, const std::string& path) {
  const auto it = registry.find(path);
  return it == registry.end() ? Values() : it->second;
}

// The folded path of a hive or an open key; null for anything else.
std::optional<std::string> PathOf(HKEY key) {
  if (auto hive = HiveOf(key)) return hive;
  const auto it = g_openKeys.find(key);
  if (it == g_openKeys.end()) return std::nullopt;
  return it->second->path;
}

LSTATUS OpenKeyUtf8(HKEY parent, const char* subKey, REGSAM access, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::lock_guard lock(g_mutex);
  ++g_counts.opens;
  // KEY_WRITE (0x20006) contains two of these bits and is refused; KEY_READ (0x20019) contains
  // none and passes.
  if (access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK)) return ERROR_ACCESS_DENIED;
  const auto base = PathOf(parent);
  if (!base) return ERROR_INVALID_HANDLE;
  const bool sameKey = !subKey || !*subKey;
  if (sameKey && HiveOf(parent)) {
    *result = parent;
    return ERROR_SUCCESS;
  }
  // An empty subkey on an open handle also comes here. It yields a second handle with a fresh copy
  // of the values, to be closed on its own, and fails if the key has since left the file.
  const std::string path = JoinPath(*base, subKey ? subKey : "");
  const std::shared_ptr<const Registry> registry = CurrentRegistry();
  // A path without '\' is a hive itself, reached by a subkey such as "\"; hives exist even when
  // the file does not mention them.
  if (path.find('\\') != std::string::npos && !KeyExists(*registry, path)) return ERROR_FILE_NOT_FOUND;
  auto key = std::make_unique<OpenKey>(OpenKey{path, ValuesOf(*registry, path)});
  // Taken before the move below, which leaves key empty.
  const HKEY handle = reinterpret_cast<HKEY>(key.get());
  g_openKeys.emplace(handle, std::move(key));
  *result = handle;
  return ERROR_SUCCESS;
}

// Finds the value text; the hives themselves answer from the file as it is
// now.
LSTATUS FindValue(HKEY key, const char* name, std::string* value) {
  const std::string folded = Fold(name ? name : "");
  // Declared outside the branch because values may still point at it during the lookup.
  Values hiveValues;
  const Values* values = nullptr;
  if (const auto hive = HiveOf(key)) {
    hiveValues = ValuesOf(*CurrentRegistry(), *hive);
    values = &hiveValues;
  } else {
    const auto it = g_openKeys.find(key);
    if (it == g_openKeys.end()) return ERROR_INVALID_HANDLE;
    values = &it->second->values;
  }
  const auto found = values->find(folded);
  if (found == values->end()) return ERROR_FILE_NOT_FOUND;
  *value = found->second;
  return ERROR_SUCCESS;
}

// The shared half of both query forms: `bytes` is the value as stored,
// terminator included.
LSTATUS DeliverValue(const void* bytes, size_t size, DWORD* type, BYTE* data, DWORD* dataSize) {
  if (size > UINT32_MAX) return ERROR_MORE_DATA;
  if (type) *type = REG_SZ;
  if (!data) {
    if (dataSize) *dataSize = static_cast<DWORD>(size);
    return ERROR_SUCCESS;
  }
  // QueryUtf8 has already refused a buffer without a size, so dataSize is not null here. For "abc"
  // the narrow size is 4: room for 3 answers ERROR_MORE_DATA and reports 4.
  const DWORD room = *dataSize;
  *dataSize = static_cast<DWORD>(size);
  if (room < size) return ERROR_MORE_DATA;
  std::memcpy(data, bytes, size);
  return ERROR_SUCCESS;
}

LSTATUS QueryUtf8(HKEY key, const char* name, const DWORD* reserved, const BYTE* data, const DWORD* dataSize,
                  std::string* value) {
  // The value is copied out under the lock; widening it and filling the caller's buffer happen
  // after the lock is released.
  std::lock_guard lock(g_mutex);
  ++g_counts.queries;
  if (reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  return FindValue(key, name, value);
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) { return Fold(a) == Fold(b); }

// The name under which the environment holds `name`: itself when set, else
// the first entry whose name differs only in case.
std::optional<std::string> EnvironmentName(const char* name) {
  if (std::getenv(name)) return std::string(name);
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const size_t equals = text.find('=');
    if (equals != std::string_view::npos && SameNameIgnoringCase(text.substr(0, equals), name)) {
      return std::string(text.substr(0, equals));
    }
  }
  return std::nullopt;
}

}  // namespace

extern "C" {

// Running out of memory becomes a status code, so that exception does not cross the C interface;
// unwinding also releases the mutex.
LSTATUS RegOpenKeyExA(HKEY hKey, const char* lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
  try {
    return OpenKeyUtf8(hKey, lpSubKey, samDesired, phkResult);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

LSTATUS RegOpenKeyExW(HKEY hKey, const wchar_t* lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
  try {
    const std::string subKey = lpSubKey ? velt::platform::ToUtf8(lpSubKey) : std::string();
    return OpenKeyUtf8(hKey, lpSubKey ? subKey.c_str() : nullptr, samDesired, phkResult);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

LSTATUS RegQueryValueExA(HKEY hKey, const char* lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                         DWORD* lpcbData) {
  try {
    std::string value;
    const LSTATUS status = QueryUtf8(hKey, lpValueName, lpReserved, lpData, lpcbData, &value);
    if (status != ERROR_SUCCESS) return status;
    return DeliverValue(value.c_str(), value.size() + 1, lpType, lpData, lpcbData);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

LSTATUS RegQueryValueExW(HKEY hKey, const wchar_t* lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                         DWORD* lpcbData) {
  try {
    const std::string name = lpValueName ? velt::platform::ToUtf8(lpValueName) : std::string();
    std::string value;
    const LSTATUS status = QueryUtf8(hKey, name.c_str(), lpReserved, lpData, lpcbData, &value);
    if (status != ERROR_SUCCESS) return status;
    const std::wstring wide = velt::platform::FromUtf8(value);
    return DeliverValue(wide.c_str(), (wide.size() + 1) * sizeof(wchar_t), lpType, lpData, lpcbData);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

LSTATUS RegCloseKey(HKEY hKey) {
  if (HiveOf(hKey)) return ERROR_SUCCESS;
  // Declared before the lock so that it is destroyed after it: the key's memory is freed once the
  // mutex is released.
  std::unique_ptr<OpenKey> closed;
  std::lock_guard lock(g_mutex);
  const auto it = g_openKeys.find(hKey);
  if (it == g_openKeys.end()) return ERROR_INVALID_HANDLE;
  closed = std::move(it->second);
  g_openKeys.erase(it);
  return ERROR_SUCCESS;
}

DWORD GetEnvironmentVariableA(const char* lpName, char* lpBuffer, DWORD nSize) {
  if (!lpName || !*lpName) return 0;
  try {
    const auto name = EnvironmentName(lpName);
    if (!name) return 0;
    const std::string_view value(std::getenv(name->c_str()));
    // At this length, adding one for the terminator would wrap the DWORD to 0.
    if (value.size() >= UINT32_MAX) return 0;
    // For "abc", nSize 4 copies the text and returns 3, while nSize 3 copies nothing and returns
    // 4. An empty value that fits returns 0, the same as an unset variable.
    if (!lpBuffer || nSize <= value.size()) return static_cast<DWORD>(value.size() + 1);
    std::memcpy(lpBuffer, value.data(), value.size());
    lpBuffer[value.size()] = '\0';
    return static_cast<DWORD>(value.size());
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

BOOL SetEnvironmentVariableA(const char* lpName, const char* lpValue) {
  if (!lpName || !*lpName || std::strchr(lpName, '=')) return FALSE;
  try {
    // Setting "PATH" while only "Path" exists changes "Path", which avoids a second variable
    // differing in case; with no match the name is used as given.
    const std::string name = EnvironmentName(lpName).value_or(lpName);
    const int status = lpValue ? setenv(name.c_str(), lpValue, 1) : unsetenv(name.c_str());
    return status == 0 ? TRUE : FALSE;
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
}

}  // extern "C"

namespace velt::platform {

RegistryCallCounts ReadRegistryCallCounts() {
  std::lock_guard lock(g_mutex);
  return g_counts;
}

void ResetRegistryForTests() {
  std::lock_guard lock(g_mutex);
  g_counts = {};
  // Handles still held by callers are no longer found, so using them answers ERROR_INVALID_HANDLE
  // unless a new key takes the same address.
  g_openKeys.clear();
  g_cache = RegistryCache{};
}

}  // namespace velt::platform
