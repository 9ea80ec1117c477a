/*
 * Tests a read-only registry whose keys and values come from a text file named by an environment
 * variable, and the environment calls that go with it. The fixture writes the file, points the
 * variable at it and resets the registry, so each test starts with fresh contents and call counts.
 * Keys are opened, queried and closed through the Windows calls, in narrow and wide form. Beyond
 * lookups, the tests pin down buffer sizes, handle rules, when the file is read again and which
 * files count as empty.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// One sample with the forms the parser must take: a byte order mark, CRLF and LF endings, long and
// short hive names, quotes that keep outer spaces, @ for the default value, both comment signs and
// an empty value. The last section names an unknown hive, and its value must not turn up
// elsewhere.
constexpr const char* kRegistryText =
    "\xEF\xBB\xBF; registry used by the tests\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevanto\\KRSystem\\38.0\\Dir]\r\n"
    "Bin=C:\\Tools\\Bin\r\n"
    "[HKLM\\SOFTWARE\\Brevanto\\Corvane\\13.2\\mm]\n"
    "mmtop = \"  D:\\Corvane 13.2  \"\n"
    "@=default text\n"
    "# a comment=not a value\n"
    "[HKEY_CURRENT_USER\\SOFTWARE\\Brevanto\\Corvane\\13.2\\mm]\n"
    "mmtop=E:\\User\\Corvane\n"
    "Empty=\n"
    "[HKEY_NOWHERE\\SOFTWARE\\Lost]\n"
    "Ghost=boo\n";

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side from writing to the same file.
    path_ = std::filesystem::temp_directory_path() / ("registry_test_" + std::to_string(::getpid()) + ".txt");
    std::ofstream(path_, std::ios::binary) << kRegistryText;
    Point(path_.c_str());
    velt::platform::ResetRegistryForTests();
  }
  void TearDown() override {
    unsetenv("VELTEXP_REGISTRY");
    std::filesystem::remove(path_);
    velt::platform::ResetRegistryForTests();
  }
  static void Point(const char* file) { setenv("VELTEXP_REGISTRY", file, 1); }

  // Opens, reads and closes, as callers do; the text or the failing status.
  static LSTATUS Read(HKEY hive, const char* key, const char* name, std::string* value) {
    HKEY opened = nullptr;
    LSTATUS status = RegOpenKeyExA(hive, key, 0, KEY_READ, &opened);
    if (status != ERROR_SUCCESS) return status;
    // Zero-filled, so the strlen below stops inside the buffer unless all 260 bytes were written.
    char buffer[260] = {};
    DWORD size = sizeof buffer;
    DWORD type = REG_NONE;
    status = RegQueryValueExA(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    // Closed before the query's status is looked at, so a failed query leaves no key open.
    EXPECT_EQ(RegCloseKey(opened), ERROR_SUCCESS);
    if (status == ERROR_SUCCESS) {
      EXPECT_EQ(type, REG_SZ);
      EXPECT_EQ(size, std::strlen(buffer) + 1);  // the terminator is counted
      *value = buffer;
    }
    return status;
  }

  std::filesystem::path path_;
};

TEST_F(Registry, LooksUpKeysAndValues) {
  struct Case {
    HKEY hive;
    const char* key;
    const char* name;
    LSTATUS status;
    const char* value;
  };
  // Names match whatever their case, and leading, doubled or trailing backslashes in a key are
  // ignored. The two hives hold the same key with different values, so a lookup in the wrong hive
  // is noticed. A null name asks for the default value.
  const Case cases[] = {
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Brevanto\\KRSystem\\38.0\\Dir", "Bin", ERROR_SUCCESS, "C:\\Tools\\Bin"},
      {HKEY_LOCAL_MACHINE, "software\\BREVANTO\\krsystem\\38.0\\dir", "BIN", ERROR_SUCCESS, "C:\\Tools\\Bin"},
      {HKEY_LOCAL_MACHINE, "\\SOFTWARE\\\\Brevanto\\KRSystem\\38.0\\Dir\\", "Bin", ERROR_SUCCESS, "C:\\Tools\\Bin"},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Brevanto\\Corvane\\13.2\\mm", "mmtop", ERROR_SUCCESS, "  D:\\Corvane 13.2  "},
      {HKEY_CURRENT_USER, "SOFTWARE\\Brevanto\\Corvane\\13.2\\mm", "mmtop", ERROR_SUCCESS, "E:\\User\\Corvane"},
      {HKEY_CURRENT_USER, "SOFTWARE\\Brevanto\\Corvane\\13.2\\mm", "Empty", ERROR_SUCCESS, ""},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Brevanto\\Corvane\\13.2\\mm", nullptr, ERROR_SUCCESS, "default text"},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Brevanto\\Corvane\\13.2\\mm", "# a comment", ERROR_FILE_NOT_FOUND, nullptr},
      // a key above a section exists, with no values of its own
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Brevanto", "Bin", ERROR_FILE_NOT_FOUND, nullptr},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Brevanto\\KRSystem\\39.0\\Dir", "Bin", ERROR_FILE_NOT_FOUND, nullptr},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Brevanto\\Corvane\\20.0\\mm", "mmtop", ERROR_FILE_NOT_FOUND, nullptr},
      {HKEY_CURRENT_USER, "SOFTWARE\\Brevanto\\KRSystem\\38.0\\Dir", "Bin", ERROR_FILE_NOT_FOUND, nullptr},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Brevant", "Bin", ERROR_FILE_NOT_FOUND, nullptr},  // no partial names
      {HKEY_USERS, "SOFTWARE\\Lost", "Ghost", ERROR_FILE_NOT_FOUND, nullptr},
  };
  for (const Case& c : cases) {
    std::string value;
    EXPECT_EQ(Read(c.hive, c.key, c.name, &value), c.status) << c.key << " " << (c.name ? c.name : "(default)");
    if (c.value) {
      EXPECT_EQ(value, c.value) << c.key;
    }
  }
  const auto counts = velt::platform::ReadRegistryCallCounts();
  // Each of the 14 rows tries one open. The last five fail there, so nine go on to a query: the
  // eight up to the comment row, and the one on the key that has no values of its own.
  EXPECT_EQ(counts.opens, 14);
  EXPECT_EQ(counts.queries, 9);
}

TEST_F(Registry, ValuesAreLengthChecked) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Brevanto\\KRSystem\\38.0\\Dir", 0, KEY_READ, &key), ERROR_SUCCESS);
  const DWORD needed = sizeof "C:\\Tools\\Bin";  // 13 with the NUL

  DWORD size = 0;
  // With no buffer the call succeeds and reports the size needed, which is how a caller learns
  // what to allocate.
  EXPECT_EQ(RegQueryValueExA(key, "Bin", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, needed);

  char small[8];
  // Filled with a known byte, so even a partial copy into the short buffer would show.
  std::memset(small, 'x', sizeof small);
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExA(key, "Bin", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, needed);
  EXPECT_EQ(std::string(small, sizeof small), std::string(sizeof small, 'x'));  // untouched

  char exact[13];
  size = sizeof exact;
  ASSERT_EQ(RegQueryValueExA(key, "Bin", nullptr, nullptr, reinterpret_cast<BYTE*>(exact), &size), ERROR_SUCCESS);
  EXPECT_STREQ(exact, "C:\\Tools\\Bin");

  wchar_t wide[4];
  size = sizeof wide;
  EXPECT_EQ(RegQueryValueExW(key, L"Bin", nullptr, nullptr, reinterpret_cast<BYTE*>(wide), &size), ERROR_MORE_DATA);
  // Sizes are in bytes for the wide form too, so the 13 characters are multiplied by the size of
  // wchar_t.
  EXPECT_EQ(size, needed * sizeof(wchar_t));
  wchar_t wideExact[13];
  size = sizeof wideExact;
  ASSERT_EQ(RegQueryValueExW(key, L"bin", nullptr, nullptr, reinterpret_cast<BYTE*>(wideExact), &size), ERROR_SUCCESS);
  EXPECT_STREQ(wideExact, L"C:\\Tools\\Bin");

  DWORD reserved = 0;
  // The reserved argument must be null, and a data buffer needs a size to go with it.
  EXPECT_EQ(RegQueryValueExA(key, "Bin", &reserved, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExA(key, "Bin", nullptr, nullptr, reinterpret_cast<BYTE*>(exact), nullptr), ERROR_INVALID_PARAMETER);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A closed key is no key any more.
  EXPECT_EQ(RegQueryValueExA(key, "Bin", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

// Each form at the exact size it needs, one byte short of it and one above:
// the buffers are heap blocks of exactly the size given, so a write past
// them is seen.
TEST_F(Registry, BuffersAtTheirExactSize) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Brevanto\\KRSystem\\38.0\\Dir", 0, KEY_READ, &key), ERROR_SUCCESS);
  const std::string text = "C:\\Tools\\Bin";
  const std::wstring wide = L"C:\\Tools\\Bin";
  const DWORD narrowNeeded = static_cast<DWORD>(text.size() + 1);
  const DWORD wideNeeded = static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t));
  for (const bool isWide : {false, true}) {
    const DWORD needed = isWide ? wideNeeded : narrowNeeded;
    // For the narrow form this gives 12, 13 and 14 bytes. For the wide form one byte less cuts
    // into the last character, so a check that rounded to whole characters could miss it.
    for (const DWORD given : {needed - 1, needed, needed + 1}) {
      SCOPED_TRACE(std::string(isWide ? "wide " : "narrow ") + std::to_string(given));
      std::vector<BYTE> buffer(given, 0x5A);
      DWORD size = given;
      const LSTATUS status = isWide ? RegQueryValueExW(key, L"Bin", nullptr, nullptr, buffer.data(), &size)
                                    : RegQueryValueExA(key, "Bin", nullptr, nullptr, buffer.data(), &size);
      // The size needed is reported in all three cases, also when the buffer is larger.
      EXPECT_EQ(size, needed);
      if (given < needed) {
        EXPECT_EQ(status, ERROR_MORE_DATA);
        EXPECT_EQ(buffer, std::vector<BYTE>(given, 0x5A));  // untouched
        continue;
      }
      ASSERT_EQ(status, ERROR_SUCCESS);
      if (isWide) {
        // Compares one character more than the text has, so the terminator is checked as well.
        EXPECT_EQ(std::wmemcmp(reinterpret_cast<const wchar_t*>(buffer.data()), wide.c_str(), wide.size() + 1), 0);
      } else {
        // Built from a C string, so it relies on the terminator having been written within the
        // block.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data())), text);
      }
    }
  }
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  ASSERT_TRUE(SetEnvironmentVariableA("VELT_TEST_EXACT", "abcd"));
  for (const DWORD given : {4u, 5u, 6u}) {
    std::vector<char> buffer(given, 'x');
    const DWORD answer = GetEnvironmentVariableA("VELT_TEST_EXACT", buffer.data(), given);
    // The two answers mean different things: 4 is the length of "abcd" without its NUL, given when
    // it fits, and 5 is the size to allocate, given when the buffer holds just 4.
    EXPECT_EQ(answer, given > 4 ? 4u : 5u) << given;  // the length, or the size needed
    // When the value fits, five characters are compared so that the NUL is included; otherwise all
    // four must still be the filler.
    EXPECT_EQ(std::string(buffer.data(), given > 4 ? 5 : given), given > 4 ? std::string("abcd", 5) : "xxxx");
  }
  // A null value removes the variable, so later tests do not find it.
  ASSERT_TRUE(SetEnvironmentVariableA("VELT_TEST_EXACT", nullptr));
}

TEST_F(Registry, OpensRelativeToKeysAndRefusesWrites) {
  HKEY software = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Brevanto", 0, KEY_READ, &software), ERROR_SUCCESS);
  HKEY dir = nullptr;
  // A key opened through the wide call serves as the parent for the narrow one: handles are shared
  // by both forms.
  ASSERT_EQ(RegOpenKeyExA(software, "KRSystem\\38.0\\Dir", 0, KEY_READ, &dir), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(dir, "Bin", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  HKEY same = nullptr;
  // Opening a hive with no subkey gives back the hive itself. Closing it succeeds, and the later
  // steps do not depend on it.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &same), ERROR_SUCCESS);
  EXPECT_EQ(same, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);

  // Preset to a non-null value, so the refused open shows that it clears the handle.
  HKEY denied = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExA(software, "KRSystem", 0, KEY_ALL_ACCESS, &denied), ERROR_ACCESS_DENIED);
  EXPECT_EQ(denied, nullptr);
  // The address of a local variable stands for a handle that no open has returned; it is refused
  // with an error code.
  EXPECT_EQ(RegOpenKeyExA(reinterpret_cast<HKEY>(&size), "KRSystem", 0, KEY_READ, &denied), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExA(software, "KRSystem", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCloseKey(dir), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(software), ERROR_SUCCESS);
}

TEST_F(Registry, NoVariableOrNoFileIsAnEmptyRegistry) {
  // Three ways of having no registry: the variable unset, set to nothing, or naming a file that
  // does not exist.
  for (const char* file : {static_cast<const char*>(nullptr), "", "/nonexistent/registry.txt"}) {
    if (file) {
      Point(file);
    } else {
      unsetenv("VELTEXP_REGISTRY");
    }
    std::string value;
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, "SOFTWARE\\Brevanto\\KRSystem\\38.0\\Dir", "Bin", &value), ERROR_FILE_NOT_FOUND);
    DWORD size = 0;
    // The hive itself stays a valid key even then, so the answer is that the value is missing and
    // not that the handle is bad.
    EXPECT_EQ(RegQueryValueExA(HKEY_CURRENT_USER, "x", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  }
}

// The file is read once for as long as it stays as it was; a change (of its
// size, time or identity) is seen by the next open, while a key already
// open keeps the values it was opened with.
TEST_F(Registry, TheFileIsReadOncePerChange) {
  const char* key = "SOFTWARE\\Brevanto\\KRSystem\\38.0\\Dir";
  std::string value;
  // Five opens of an unchanged file, and the query on a hive after them, must cost one read
  // between them.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Read(HKEY_LOCAL_MACHINE, key, "Bin", &value), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(HKEY_CURRENT_USER, "x", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(velt::platform::ReadRegistryCallCounts().fileReads, 1);

  HKEY before = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &before), ERROR_SUCCESS);
  // Rewritten in place while a key is open: the path still names the same file, but its size
  // differs.
  std::ofstream(path_, std::ios::binary | std::ios::trunc)
      << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevanto\\KRSystem\\38.0\\Dir]\nBin=/opt/new/bin\n";
  ASSERT_EQ(Read(HKEY_LOCAL_MACHINE, key, "Bin", &value), ERROR_SUCCESS);
  EXPECT_EQ(value, "/opt/new/bin");
  // A second open after the change finds the file as it was, so the count rises by one and not by
  // two.
  ASSERT_EQ(Read(HKEY_LOCAL_MACHINE, key, "Bin", &value), ERROR_SUCCESS);
  EXPECT_EQ(velt::platform::ReadRegistryCallCounts().fileReads, 2);
  char old[64] = {};
  size = sizeof old;
  // The handle opened before the change still answers from the old contents.
  ASSERT_EQ(RegQueryValueExA(before, "Bin", nullptr, nullptr, reinterpret_cast<BYTE*>(old), &size), ERROR_SUCCESS);
  EXPECT_STREQ(old, "C:\\Tools\\Bin");
  EXPECT_EQ(RegCloseKey(before), ERROR_SUCCESS);

  // Another file put in its place, of the same size, is another file.
  const std::filesystem::path other = path_.string() + ".new";
  std::ofstream(other, std::ios::binary)
      << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevanto\\KRSystem\\38.0\\Dir]\nBin=/opt/NEW/bin\n";
  // Renaming over the path puts a different file there. The texts differ just in the case of
  // "new", so the size cannot give the change away.
  std::filesystem::rename(other, path_);
  ASSERT_EQ(Read(HKEY_LOCAL_MACHINE, key, "Bin", &value), ERROR_SUCCESS);
  EXPECT_EQ(value, "/opt/NEW/bin");
  EXPECT_EQ(velt::platform::ReadRegistryCallCounts().fileReads, 3);
}

// A registry file is read up to a documented size; a larger one, or one that
// never ends, is an empty registry, whatever it holds.
TEST_F(Registry, LargeOrEndlessFilesAreAnEmptyRegistry) {
  const std::string head = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\nName=found\n";
  const size_t limit = velt::platform::kMaxRegistryFileBytes;
  // The limit itself is still accepted; one byte more is not.
  for (const size_t size : {limit, limit + 1}) {
    SCOPED_TRACE(size);
    // The value stands at the very start, so a reader that merely stopped at the limit would still
    // find it. The larger file has to be dropped as a whole.
    std::string text = head + ";";
    // Filled to one byte short, which leaves room for the newline that brings the file to exactly
    // the wanted size.
    text.resize(size - 1, 'x');  // one comment line fills the file
    text += '\n';
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
    ASSERT_EQ(std::filesystem::file_size(path_), size);
    std::string value;
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", "Name", &value),
              size <= limit ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    if (size <= limit) {
      EXPECT_EQ(value, "found");
    }
  }
  // A huge file is refused by its size, unread.
  const int readsBefore = velt::platform::ReadRegistryCallCounts().fileReads;
  // Grows the file to 2^34 bytes, 16 GiB, without writing that much data.
  std::filesystem::resize_file(path_, std::uintmax_t{1} << 34);
  std::string value;
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", "Name", &value), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(velt::platform::ReadRegistryCallCounts().fileReads, readsBefore);
  // The two devices never reach an end and have no useful size to check beforehand, so the reading
  // itself has to be bounded. The last entry is a directory.
  for (const char* endless : {"/dev/zero", "/dev/urandom", "/"}) {
    Point(endless);
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, "SOFTWARE\\X", "Name", &value), ERROR_FILE_NOT_FOUND) << endless;
  }
}

TEST(Environment, NamesCompareIgnoringCaseAndSizesAreReported) {
  ASSERT_TRUE(SetEnvironmentVariableA("VELT_TEST_PATH", "/a:/b"));
  char buffer[16];
  // The value has five characters, so the answer is 5 when the NUL fits too. A buffer of exactly
  // five is too small and gives 6, the size needed, as does asking with no buffer.
  EXPECT_EQ(GetEnvironmentVariableA("VELT_TEST_PATH", buffer, sizeof buffer), 5u);
  EXPECT_STREQ(buffer, "/a:/b");
  EXPECT_EQ(GetEnvironmentVariableA("velt_test_path", buffer, sizeof buffer), 5u);
  EXPECT_EQ(GetEnvironmentVariableA("VELT_TEST_PATH", buffer, 5), 6u);  // no room for the NUL
  EXPECT_EQ(GetEnvironmentVariableA("VELT_TEST_PATH", nullptr, 0), 6u);

  // Setting under another case changes the variable that exists.
  ASSERT_TRUE(SetEnvironmentVariableA("Velt_Test_Path", "/c"));
  // getenv minds case, so these two checks show that the existing variable was changed and no
  // second one was added under the other spelling.
  EXPECT_STREQ(std::getenv("VELT_TEST_PATH"), "/c");
  EXPECT_EQ(std::getenv("Velt_Test_Path"), nullptr);

  ASSERT_TRUE(SetEnvironmentVariableA("VELT_TEST_PATH", nullptr));
  // Once removed, the variable reads as length 0.
  EXPECT_EQ(GetEnvironmentVariableA("VELT_TEST_PATH", buffer, sizeof buffer), 0u);
  // A name that is empty or contains an equals sign is refused.
  EXPECT_FALSE(SetEnvironmentVariableA("A=B", "x"));
  EXPECT_FALSE(SetEnvironmentVariableA("", "x"));
}

}  // namespace
