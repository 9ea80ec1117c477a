// Code-page conversion and file reading through handles.
#include "platform/codepage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/fileio.h"

namespace {

TEST(CodePage, ConvertsBothWaysWithSizeQueriesAndBounds) {
  // The literal is split because a hex escape takes all hex digits that follow: unsplit, the d of
  // "dinger" would become part of \xB6.
  const char* narrow =
      "Schr\xC3\xB6"
      "dinger";  // 12 bytes, 11 characters
  for (const UINT page : {CP_ACP, CP_THREAD_ACP, CP_UTF8}) {
    // A length of -1 includes the terminator in the count: 11 characters and a NUL make 12, and on
    // the way back 12 bytes and a NUL make 13.
    EXPECT_EQ(MultiByteToWideChar(page, 0, narrow, -1, nullptr, 0), 12) << page;
    wchar_t wide[12];
    EXPECT_EQ(MultiByteToWideChar(page, 0, narrow, -1, wide, 12), 12);
    EXPECT_EQ(std::wstring(wide), L"Schr\u00F6dinger");
    EXPECT_EQ(MultiByteToWideChar(page, 0, narrow, -1, wide, 11), 0) << "one too small";
    EXPECT_EQ(WideCharToMultiByte(page, 0, wide, -1, nullptr, 0, nullptr, nullptr), 13);
    char back[13];
    EXPECT_EQ(WideCharToMultiByte(page, 0, wide, -1, back, 13, nullptr, nullptr), 13);
    EXPECT_STREQ(back, narrow);
    EXPECT_EQ(WideCharToMultiByte(page, 0, wide, -1, back, 12, nullptr, nullptr), 0) << "one too small";
    // Six bytes are four letters and the two-byte letter, hence 5 characters; no terminator is
    // added or counted.
    EXPECT_EQ(MultiByteToWideChar(page, 0, narrow, 6, wide, 12), 5) << "a length without the terminator";
  }
  wchar_t wide[4];
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, wide, 4), 0) << "a code page this platform has not";
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, nullptr, -1, wide, 4), 0);
  // Only -1 asks for the length to be measured; other negative lengths are refused.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -2, wide, 4), 0);
}

TEST(FileHandles, OpenRegularFilesOnlyAndReadThem) {
  namespace fs = std::filesystem;
  // The process id keeps test runs at the same time out of each other's directory.
  const fs::path dir = fs::path(::testing::TempDir()) / ("handles_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path file = dir /
                        "\xC3\x9C"
                        "bung.txt";
  std::ofstream(file) << "hello";
  const HANDLE h =
      CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Starts nonzero to show that the high half of the size is really written.
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 5u);
  EXPECT_EQ(high, 0u);
  char buffer[8] = {};
  DWORD read = 0;
  // The buffer is larger than the file, and a read that ends early still succeeds with the count
  // of 5.
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(read, 5u);
  EXPECT_EQ(std::string(buffer, read), "hello");
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
  EXPECT_EQ(GetFileSize(INVALID_HANDLE_VALUE, nullptr), INVALID_FILE_SIZE);
  for (const std::string& name : {dir.string(), (dir / "missing").string(), std::string()}) {
    EXPECT_EQ(CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE)
        << name;
  }
  // The device can be opened and read without end, but it is not a regular file.
  EXPECT_EQ(CreateFileA("/dev/zero", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  fs::remove_all(dir);
}

}  // namespace
