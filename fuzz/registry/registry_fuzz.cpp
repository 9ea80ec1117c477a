// The registry file and the environment.  The input is the file that
// VELTEXP_REGISTRY names; every key its sections name is opened and every
// value its lines name is queried in both forms, into buffers of exactly the
// size reported, one byte less, and none.  The first line also goes through
// the environment calls as "name=value" (under a prefix of our own, so the
// process's variables stay as they are).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/common/fuzzcheck.h"
#include "fuzz/common/scratch.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

std::string g_path;

constexpr size_t kMaxKeys = 16;
constexpr size_t kMaxValues = 16;
constexpr size_t kMaxEnvironmentText = 24;

struct Section {
  std::string key;
  std::vector<std::string> values;
};

// The sections and value names roughly as the reader sees them; a name the
// reader reads otherwise is only a query that finds nothing.
std::vector<Section> Sections(std::string_view text) {
  std::vector<Section> out;
  size_t start = 0;
  while (start < text.size() && out.size() <= kMaxKeys) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty()) continue;
    if (line.front() == '[') {
      const size_t close = line.rfind(']');
      out.push_back({std::string(line.substr(1, close == std::string_view::npos ? 0 : close - 1)), {}});
    } else if (!out.empty() && out.back().values.size() < kMaxValues) {
      const size_t equals = line.find('=');
      if (equals == std::string_view::npos) continue;
      std::string_view name = line.substr(0, equals);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
      if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
      out.back().values.emplace_back(name == "@" ? "" : name);
    }
  }
  return out;
}

// Queries one value through the narrow form: the size first, then exact,
// short and generous buffers; every answer must agree with the others.
void QueryNarrow(HKEY key, const std::string& name) {
  DWORD type = 0;
  DWORD size = 0;
  const LSTATUS status = RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size);
  if (status != ERROR_SUCCESS) {
    VELT_FUZZ_CHECK(status == ERROR_FILE_NOT_FOUND);
    return;
  }
  VELT_FUZZ_CHECK(type == REG_SZ && size >= 1);
  // Exactly the size reported, on the heap, so one byte more is caught.
  auto exact = std::make_unique<BYTE[]>(size);
  DWORD got = size;
  VELT_FUZZ_CHECK(RegQueryValueExA(key, name.c_str(), nullptr, &type, exact.get(), &got) == ERROR_SUCCESS);
  VELT_FUZZ_CHECK(got == size && exact[size - 1] == 0);
  if (size > 1) {
    auto shorter = std::make_unique<BYTE[]>(size - 1);
    std::memset(shorter.get(), 0x5A, size - 1);
    DWORD room = size - 1;
    VELT_FUZZ_CHECK(RegQueryValueExA(key, name.c_str(), nullptr, &type, shorter.get(), &room) == ERROR_MORE_DATA);
    VELT_FUZZ_CHECK(room == size && shorter[0] == 0x5A);
  }
  // The wide form holds the same text (for a name that UTF-8 can carry).
  const std::wstring wideName = velt::platform::FromUtf8(name);
  if (velt::platform::ToUtf8(wideName) != name) return;
  DWORD wideSize = 0;
  VELT_FUZZ_CHECK(RegQueryValueExW(key, wideName.c_str(), nullptr, &type, nullptr, &wideSize) == ERROR_SUCCESS);
  VELT_FUZZ_CHECK(wideSize % sizeof(wchar_t) == 0 && wideSize >= sizeof(wchar_t));
  std::vector<wchar_t> wide(wideSize / sizeof(wchar_t));
  DWORD wideGot = wideSize;
  VELT_FUZZ_CHECK(RegQueryValueExW(key, wideName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(wide.data()),
                                   &wideGot) == ERROR_SUCCESS);
  VELT_FUZZ_CHECK(wideGot == wideSize && wide.back() == L'\0');
}

void Keys(const std::vector<Section>& sections) {
  for (const Section& s : sections) {
    const size_t slash = s.key.find('\\');
    const std::string sub = slash == std::string::npos ? std::string() : s.key.substr(slash + 1);
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      HKEY key = nullptr;
      const LSTATUS opened = RegOpenKeyExA(hive, sub.c_str(), 0, KEY_READ, &key);
      if (opened != ERROR_SUCCESS) {
        VELT_FUZZ_CHECK(opened == ERROR_FILE_NOT_FOUND && key == nullptr);
        continue;
      }
      for (const std::string& name : s.values) QueryNarrow(key, name);
      // The same key again, through the open one and the wide form.
      HKEY same = nullptr;
      VELT_FUZZ_CHECK(RegOpenKeyExA(key, nullptr, 0, KEY_READ, &same) == ERROR_SUCCESS);
      VELT_FUZZ_CHECK(RegCloseKey(same) == ERROR_SUCCESS);
      const std::wstring wideSub = velt::platform::FromUtf8(sub);
      if (velt::platform::ToUtf8(wideSub) == sub) {
        HKEY wideKey = nullptr;
        VELT_FUZZ_CHECK(RegOpenKeyExW(hive, wideSub.c_str(), 0, KEY_READ, &wideKey) == ERROR_SUCCESS);
        VELT_FUZZ_CHECK(RegCloseKey(wideKey) == ERROR_SUCCESS);
      }
      VELT_FUZZ_CHECK(RegCloseKey(key) == ERROR_SUCCESS);
    }
  }
}

// "name=value" of the first line through the environment calls.
void Environment(std::string_view text) {
  const std::string_view line = text.substr(0, text.find('\n'));
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return;
  const std::string name = "VELTFUZZ_" + std::string(line.substr(0, equals));
  const std::string value(line.substr(equals + 1));
  if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) return;
  // The C library keeps every distinct "name=value" it was ever given for
  // the life of the process; short texts keep a long run's memory in bounds.
  if (name.size() > kMaxEnvironmentText || value.size() > kMaxEnvironmentText) return;
  if (!SetEnvironmentVariableA(name.c_str(), value.c_str())) return;
  const DWORD needed = GetEnvironmentVariableA(name.c_str(), nullptr, 0);
  VELT_FUZZ_CHECK(needed == value.size() + 1);
  auto exact = std::make_unique<char[]>(needed);
  VELT_FUZZ_CHECK(GetEnvironmentVariableA(name.c_str(), exact.get(), needed) == value.size());
  VELT_FUZZ_CHECK(value == exact.get());
  if (needed > 1) {
    auto shorter = std::make_unique<char[]>(needed - 1);
    VELT_FUZZ_CHECK(GetEnvironmentVariableA(name.c_str(), shorter.get(), needed - 1) == needed);
  }
  VELT_FUZZ_CHECK(SetEnvironmentVariableA(name.c_str(), nullptr));
  VELT_FUZZ_CHECK(GetEnvironmentVariableA(name.c_str(), nullptr, 0) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_path = veltfuzz::ScratchPath("registry");
  setenv("VELTEXP_REGISTRY", g_path.c_str(), 1);
  std::atexit([] { std::remove(g_path.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (std::FILE* file = std::fopen(g_path.c_str(), "wb")) {
    const bool written = std::fwrite(data, 1, size, file) == size;
    std::fclose(file);
    if (written) Keys(Sections(text));
  }
  Environment(text);
  velt::platform::ResetRegistryForTests();
  return 0;
}
