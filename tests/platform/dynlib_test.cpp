/*
 * Tests the path helpers and the loading of shared libraries under Windows-style names. The
 * loading tests work on a scratch directory with a real library copied in as twin.so and a text
 * file as bad.so, so each outcome can be provoked by the name asked for. A load gives a module or
 * an error code, and the module's file name then shows which file on disk was picked. PATH and the
 * current directory belong to the whole process, so tests that change them put them back.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/paths.h"

namespace fs = std::filesystem;
using namespace velt::platform;

namespace {

TEST(Paths, LibraryNamesAndBaseNames) {
  // Known suffixes (.so, .shr, .exe) are replaced whatever their case, while an unknown one such
  // as .txt is kept and .dll added after it. An existing .DLL keeps its spelling, and the dot in
  // "my.dir" is not taken for a suffix because it stands before the separator.
  const std::pair<const char*, const char*> normalised[] = {
      {"", ""},
      {"model", "model.dll"},
      {"model.so", "model.dll"},
      {"MODEL.SO", "MODEL.dll"},
      {"x.shr", "x.dll"},
      {"x.EXE", "x.dll"},
      {"x.DLL", "x.DLL"},
      {"x.txt", "x.txt.dll"},
      {"my.dir\\model", "my.dir\\model.dll"},
  };
  for (const auto& [in, out] : normalised) EXPECT_EQ(NormaliseLibraryName(in), out) << in;

  // Slash, backslash and the drive colon each end the directory part; a name ending in a separator
  // has an empty base name.
  const std::pair<const char*, const char*> bases[] = {
      {"C:\\dir\\m.dll", "m.dll"}, {"C:m.dll", "m.dll"}, {"/a/b/m.dll", "m.dll"},
      {"m.dll", "m.dll"},          {"a\\b/c", "c"},      {"dir/", ""},
  };
  for (const auto& [in, out] : bases) EXPECT_EQ(BaseName(in), out) << in;
  EXPECT_FALSE(HasDirectoryPart("m.dll"));
  EXPECT_TRUE(SameBaseName("/x/MODEL.dll", "c:\\y\\model.DLL"));

  EXPECT_EQ(SharedObjectTwin("a\\x.DLL"), "a\\x.so");
  EXPECT_EQ(SharedObjectTwin("x.so"), "");
  EXPECT_EQ(JoinPath("/a", "n"), "/a/n");
  EXPECT_EQ(JoinPath("c:\\a\\", "n"), "c:\\a\\n");
  EXPECT_EQ(ToSystemSeparators("a\\b/c"), "a/b/c");
  // An empty entry between two colons is kept, whereas an empty list gives no entries at all.
  EXPECT_EQ(SplitPathList("a::b"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(SplitPathList("").empty());
}

// A scratch directory holding a copy of a system library under our names.
class DynlibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "veltdynlib-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, so the string has to be
    // writable and holds the real path afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    void* libm = ::dlopen("libm.so.6", RTLD_NOW);
    ASSERT_NE(libm, nullptr);
    // Asking the loaded library for its own file avoids fixing a system path here; the name is
    // copied into a string before the handle is closed.
    const std::string libmFile = ModuleFileName(libm);
    ::dlclose(libm);
    ASSERT_FALSE(libmFile.empty());
    fs::copy_file(libmFile, dir_ / "twin.so");
    std::ofstream(dir_ / "bad.so") << "not a library\n";
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path dir_;
};

class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    if (old_) ::setenv("PATH", old_->c_str(), 1);
    else ::unsetenv("PATH");
  }

 private:
  // Empty when PATH was not set at all, which the destructor must tell apart from a PATH set to an
  // empty string.
  std::optional<std::string> old_;
};

TEST_F(DynlibTest, LoadOutcomes) {
  std::string backslashed = (dir_ / "twin.dll").string();
  for (char& c : backslashed)
    if (c == '/') c = '\\';
  struct Case {
    std::string name;
    std::string path;  // the PATH variable for the load
    uint32_t error;
  };
  const Case cases[] = {
      {(dir_ / "twin.so").string(), "", 0},
      {(dir_ / "twin.dll").string(), "", 0},  // the ".so" twin on disk
      {backslashed, "", 0},
      {(dir_ / "TWIN.DLL").string(), "", 0},  // names differing in case only
      {"twin.dll", "/nonexistent:" + dir_.string(), 0},  // PATH walked for a bare name
      {"twin.dll", "/nonexistent", kErrorModuleNotFound},
      {(dir_ / "missing.dll").string(), "", kErrorModuleNotFound},
      {(dir_ / "bad.dll").string(), "", kErrorBadFormat},
      {"", "", kErrorModuleNotFound},
  };
  for (const Case& c : cases) {
    // Lives for one iteration, so each row starts from the original PATH.
    ScopedPath path(c.path);
    ModuleLoad load = LoadModule(c.name);
    EXPECT_EQ(load.error, c.error) << c.name << ": " << load.detail;
    EXPECT_EQ(load.module != nullptr, c.error == 0) << c.name;
    if (load.module == nullptr) continue;
    // Every row that loads must end at the same file, whichever spelling was asked for.
    EXPECT_EQ(ModuleFileName(load.module), (dir_ / "twin.so").string());
    EXPECT_EQ(FreeModule(load.module), 0u);
  }
}

// Entries are matched ignoring case, but only a file answers: a directory
// whose name matches is passed over for the twin's file.
TEST_F(DynlibTest, ADirectoryOfTheNameIsPassedOver) {
  fs::create_directories(dir_ / "other" / "SHADOW.DLL");
  fs::copy_file(dir_ / "twin.so", dir_ / "other" / "Shadow.so");
  ModuleLoad load = LoadModule((dir_ / "other" / "shadow.dll").string());
  ASSERT_NE(load.module, nullptr) << load.detail;
  EXPECT_EQ(ModuleFileName(load.module), (dir_ / "other" / "Shadow.so").string());
  EXPECT_EQ(FreeModule(load.module), 0u);
  // The directory can still be walked through as part of a path; it is empty, so the file is not
  // found.
  EXPECT_EQ(LoadModule((dir_ / "other" / "SHADOW.DLL" / "x.dll").string()).error, kErrorModuleNotFound);
}

TEST_F(DynlibTest, SymbolsAreTheModulesOwn) {
  ModuleLoad load = LoadModule((dir_ / "twin.so").string());
  ASSERT_NE(load.module, nullptr);
  EXPECT_NE(FindModuleSymbol(load.module, "cos"), nullptr);
  // Defined by the C library, which the module depends on.
  EXPECT_NE(::dlsym(load.module, "printf"), nullptr);
  // dlsym on a handle also searches the module's dependencies, so finding printf there is not
  // enough: the symbol has to come from the module itself.
  EXPECT_EQ(FindModuleSymbol(load.module, "printf"), nullptr);
  EXPECT_EQ(FindModuleSymbol(load.module, "no_such_symbol"), nullptr);
  EXPECT_EQ(FindModuleSymbol(nullptr, "cos"), nullptr);
  EXPECT_EQ(FreeModule(load.module), 0u);
  EXPECT_EQ(FreeModule(nullptr), kErrorInvalidHandle);
  EXPECT_EQ(ModuleFileName(nullptr), "");
}

TEST_F(DynlibTest, RelativeNamesGiveAbsoluteFileNames) {
  const fs::path old = fs::current_path();
  fs::current_path(dir_);
  ModuleLoad load = LoadModule("./twin.dll");
  // Restored before the first assertion, since a failing ASSERT returns at once and would leave
  // later tests in the scratch directory.
  fs::current_path(old);
  ASSERT_NE(load.module, nullptr) << load.detail;
  EXPECT_EQ(ModuleFileName(load.module), (dir_ / "twin.so").string());
  EXPECT_EQ(CurrentDirectory(), old.string());
  FreeModule(load.module);
}

}  // namespace
