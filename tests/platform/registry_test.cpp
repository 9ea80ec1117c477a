#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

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
    char buffer[260] = {};
    DWORD size = sizeof buffer;
    DWORD type = REG_NONE;
    status = RegQueryValueExA(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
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
  EXPECT_EQ(counts.opens, 14);
  EXPECT_EQ(counts.queries, 9);
}

TEST_F(Registry, ValuesAreLengthChecked) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Brevanto\\KRSystem\\38.0\\Dir", 0, KEY_READ, &key), ERROR_SUCCESS);
  const DWORD needed = sizeof "C:\\Tools\\Bin";  // 13 with the NUL

  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "Bin", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, needed);

  char small[8];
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
  EXPECT_EQ(size, needed * sizeof(wchar_t));
  wchar_t wideExact[13];
  size = sizeof wideExact;
  ASSERT_EQ(RegQueryValueExW(key, L"bin", nullptr, nullptr, reinterpret_cast<BYTE*>(wideExact), &size), ERROR_SUCCESS);
  EXPECT_STREQ(wideExact, L"C:\\Tools\\Bin");

  DWORD reserved = 0;
  EXPECT_EQ(RegQueryValueExA(key, "Bin", &reserved, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExA(key, "Bin", nullptr, nullptr, reinterpret_cast<BYTE*>(exact), nullptr), ERROR_INVALID_PARAMETER);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A closed key is no key any more.
  EXPECT_EQ(RegQueryValueExA(key, "Bin", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, OpensRelativeToKeysAndRefusesWrites) {
  HKEY software = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Brevanto", 0, KEY_READ, &software), ERROR_SUCCESS);
  HKEY dir = nullptr;
  ASSERT_EQ(RegOpenKeyExA(software, "KRSystem\\38.0\\Dir", 0, KEY_READ, &dir), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(dir, "Bin", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  HKEY same = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &same), ERROR_SUCCESS);
  EXPECT_EQ(same, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);

  HKEY denied = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExA(software, "KRSystem", 0, KEY_ALL_ACCESS, &denied), ERROR_ACCESS_DENIED);
  EXPECT_EQ(denied, nullptr);
  EXPECT_EQ(RegOpenKeyExA(reinterpret_cast<HKEY>(&size), "KRSystem", 0, KEY_READ, &denied), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExA(software, "KRSystem", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCloseKey(dir), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(software), ERROR_SUCCESS);
}

TEST_F(Registry, NoVariableOrNoFileIsAnEmptyRegistry) {
  for (const char* file : {static_cast<const char*>(nullptr), "", "/nonexistent/registry.txt"}) {
    if (file) {
      Point(file);
    } else {
      unsetenv("VELTEXP_REGISTRY");
    }
    std::string value;
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, "SOFTWARE\\Brevanto\\KRSystem\\38.0\\Dir", "Bin", &value), ERROR_FILE_NOT_FOUND);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(HKEY_CURRENT_USER, "x", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  }
}

TEST(Environment, NamesCompareIgnoringCaseAndSizesAreReported) {
  ASSERT_TRUE(SetEnvironmentVariableA("VELT_TEST_PATH", "/a:/b"));
  char buffer[16];
  EXPECT_EQ(GetEnvironmentVariableA("VELT_TEST_PATH", buffer, sizeof buffer), 5u);
  EXPECT_STREQ(buffer, "/a:/b");
  EXPECT_EQ(GetEnvironmentVariableA("velt_test_path", buffer, sizeof buffer), 5u);
  EXPECT_EQ(GetEnvironmentVariableA("VELT_TEST_PATH", buffer, 5), 6u);  // no room for the NUL
  EXPECT_EQ(GetEnvironmentVariableA("VELT_TEST_PATH", nullptr, 0), 6u);

  // Setting under another case changes the variable that exists.
  ASSERT_TRUE(SetEnvironmentVariableA("Velt_Test_Path", "/c"));
  EXPECT_STREQ(std::getenv("VELT_TEST_PATH"), "/c");
  EXPECT_EQ(std::getenv("Velt_Test_Path"), nullptr);

  ASSERT_TRUE(SetEnvironmentVariableA("VELT_TEST_PATH", nullptr));
  EXPECT_EQ(GetEnvironmentVariableA("VELT_TEST_PATH", buffer, sizeof buffer), 0u);
  EXPECT_FALSE(SetEnvironmentVariableA("A=B", "x"));
  EXPECT_FALSE(SetEnvironmentVariableA("", "x"));
}

}  // namespace
