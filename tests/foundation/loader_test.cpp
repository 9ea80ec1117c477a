/*
 * Loads small fixture libraries through the loader and checks what it does with them: sharing by
 * base name, reference counts, search paths, forced unloading, reloading and calls back into the
 * loader. A fixture reports its entry points through VeltFixtureEvent, which records the event,
 * runs a planned callback and returns a chosen answer. Tests set the answers and callbacks first,
 * then act, then count events. Loader state and log are process-wide, so both are reset before
 * each test, and again per row in tables that need a fresh start.
 */
#include "foundation/dllloader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cfenv>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/tqprint.h"  // CurrentPrintSink

namespace fs = std::filesystem;

namespace {

// What the fixture libraries report; it must outlive their unloading, so it
// lives here.  Answers are chosen per "library:event".
struct FixtureLog {
  std::vector<std::string> events;  // "library:event(arg)"
  // Keyed by "library:event" without the argument part that the events carry. An event with no
  // entry here gets the fallback that the fixture passed.
  std::map<std::string, int> answers;
  // Run once, inside the fixture's entry point, when "library:event" is
  // reported: how a library calls back into the loader while it runs.
  std::map<std::string, std::function<void()>> actions;
};

// One object for the whole process. A reset assigns a new content to it, so references to the log
// stay valid between tests.
FixtureLog& Log() {
  static FixtureLog log;
  return log;
}

// Compares the whole text, argument included, so "fixalpha:init()" matches but "fixalpha:init"
// would count nothing.
int CountEvents(const std::string& event) {
  int n = 0;
  for (const std::string& e : Log().events) n += e == event ? 1 : 0;
  return n;
}

}  // namespace

// C linkage and default visibility keep the name plain and exported, so that a library opened at
// run time can bind to this definition in the test program.
extern "C" __attribute__((visibility("default"))) int VeltFixtureEvent(const char* library, const char* event,
                                                                        const char* arg, int fallback) {
  const std::string key = std::string(library) + ":" + event;
  // Recorded before the action runs, so events caused by a callback come later in the list than
  // the one that set it off.
  Log().events.push_back(key + "(" + arg + ")");
  if (const auto action = Log().actions.find(key); action != Log().actions.end()) {
    const std::function<void()> run = std::move(action->second);
    // Taken out of the map before it runs. The callback may cause the same event again, for
    // example by reopening the library, and would otherwise start itself over and over. The map
    // may also change while it runs.
    Log().actions.erase(action);
    run();
  }
  // Looked up after the action, so a callback can still change the answer of the event it runs in.
  const auto it = Log().answers.find(key);
  return it != Log().answers.end() ? it->second : fallback;
}

namespace {

std::string Fixture(const char* file) { return std::string(VELT_LOADER_FIXTURE_DIR) + "/" + file; }

std::string PointerText(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

// A scratch directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "veltloader-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be modifiable.
    // On failure path_ stays empty.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // The overload with an error code does not throw for a file system error, which matters in a
    // destructor.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path Make(const char* sub) const {
    fs::create_directories(path_ / sub);
    return path_ / sub;
  }

 private:
  fs::path path_;
};

// Puts a copy of a fixture at target, replacing what was there.
void PlaceCopy(const char* fixture, const fs::path& target) {
  // copy_file refuses an existing target, so the old file goes first. The copy is then a new file,
  // and a library still mapped from the old one does not see its content change.
  fs::remove(target);
  fs::copy_file(Fixture(fixture), target);
}

// Sets an environment variable (or the working directory) for one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied at once, because setenv may invalidate the pointer that getenv
    // returned. An unset variable is remembered as such and unset again at the end, not left
    // empty. The name is kept as a pointer and has to outlive the object.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class ScopedCwd {
 public:
  // The old directory is noted before the change, and a failed change throws.
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

std::string FileNameOf(XosDynamicLibrary* library) {
  char buffer[4096];
  // An answer of 0 means that nothing was written, so the buffer is read only after a positive
  // length.
  return GetDLLFileName(library, buffer, sizeof buffer) > 0 ? buffer : "";
}

DLLInitializationData Block(uint32_t version, PrintSink* sink = nullptr, VELTOptionsHandler* handler = nullptr,
                            void* further = nullptr) {
  // Fields that are not given are zero, so a block differs from an empty one just where a test
  // says so.
  DLLInitializationData block{};
  block.version = version;
  block.printSink = sink;
  block.optionsHandler = handler;
  block.further = further;
  return block;
}

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The loader goes first: anything a library reports while being reset lands in the old log,
    // which is then thrown away.
    velt::ResetDllLoaderForTests();
    Log() = FixtureLog{};
  }
  void TearDown() override { velt::ResetDllLoaderForTests(); }
};

TEST_F(LoaderTest, OneLibraryPerBaseNameFinalisedAtTheLastRelease) {
  XosDynamicLibrary* first = LoadDynamicLibrary(Fixture("fixalpha.so").c_str(), nullptr);
  ASSERT_NE(first, nullptr) << std::hex << GetLastDLLError();
  // A bare name finds the library already loaded, without regard to letter case or extension. It
  // is counted once more and not initialised again.
  XosDynamicLibrary* second = LoadDynamicLibrary("FIXALPHA.DLL", nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->RefCount(), 2u);
  // The base name is in lower case with .dll, whatever extension the file has. Names passed to
  // ForceUnload and the library lists use this form.
  EXPECT_STREQ(first->BaseName(), "fixalpha.dll");
  EXPECT_EQ(CountEvents("fixalpha:init()"), 1);

  UnloadDynamicLibrary(second);
  EXPECT_EQ(CountEvents("fixalpha:finalize()"), 0);
  UnloadDynamicLibrary(first);
  EXPECT_EQ(CountEvents("fixalpha:finalize()"), 1);
  EXPECT_EQ(velt::FindLoadedDynamicLibrary("fixalpha.dll"), nullptr);
  UnloadDynamicLibrary(nullptr);
}

TEST_F(LoaderTest, PositiveFinaliseAnswerKeepsTheLibraryLoaded) {
  Log().answers["fixalpha:finalize"] = 1;
  XosDynamicLibrary* library = LoadDynamicLibrary(Fixture("fixalpha").c_str(), nullptr);
  ASSERT_NE(library, nullptr);
  // The count drops to zero and the finalisation runs, but its positive answer keeps the library
  // registered. The next open shares it and must not initialise it a second time.
  UnloadDynamicLibrary(library);
  ASSERT_EQ(velt::FindLoadedDynamicLibrary("fixalpha.dll"), library);
  EXPECT_TRUE(library->IsLoaded());
  EXPECT_EQ(LoadDynamicLibrary("fixalpha", nullptr), library);
  EXPECT_EQ(CountEvents("fixalpha:init()"), 1);  // no second initialisation
}

TEST_F(LoaderTest, InitialisationStatus) {
  struct Case {
    bool block;
    int bvAnswer;
    // 0 means no block was given, 1 that the library accepted it and -1 that it refused. A refused
    // block does not fail the load, and the library's own initialisation runs in all three rows.
    int32_t status;
    int bvCalls;
  };
  const Case cases[] = {{false, 1, 0, 0}, {true, 1, 1, 1}, {true, 0, -1, 1}};
  for (const Case& c : cases) {
    // Without this reset the next row would share the library still loaded from the row before,
    // and no initialisation would be reported.
    velt::ResetDllLoaderForTests();
    Log() = FixtureLog{};
    Log().answers["fixalpha:bvinit"] = c.bvAnswer;
    const DLLInitializationData block = Block(2);
    XosDynamicLibrary* library = LoadDynamicLibrary(Fixture("fixalpha.so").c_str(), c.block ? &block : nullptr);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->InitStatus(), c.status) << c.block << c.bvAnswer;
    EXPECT_EQ(CountEvents("fixalpha:bvinit(2)"), c.bvCalls);
    EXPECT_EQ(CountEvents("fixalpha:init()"), 1);
  }
}

TEST_F(LoaderTest, FailedOpensSetTheLastErrorWord) {
  TempDir dir;
  // This file exists but cannot be opened as a library, which separates a failed load from a file
  // that was not found.
  std::ofstream(dir.path() / "bad.dll") << "not a library\n";
  struct Case {
    std::string name;
    uint32_t word;
  };
  // A negative answer from the library's own initialisation becomes the error word as it stands,
  // so -5 reads back as 0xFFFFFFFB.
  const Case cases[] = {
      {(dir.path() / "missing").string(), velt::kDllNotFound},
      {"nosuchlibrary", velt::kDllNotFound},
      {(dir.path() / "bad.dll").string(), velt::kDllLoadFailed},
      {Fixture("fixrefuse.dll"), static_cast<uint32_t>(-5)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoadDynamicLibrary(c.name.c_str(), nullptr), nullptr) << c.name;
    EXPECT_EQ(GetLastDLLError(), c.word) << c.name;
  }
  // The refusing library was released again; no success resets the word.
  EXPECT_EQ(velt::FindLoadedDynamicLibrary("fixrefuse.dll"), nullptr);
  // The refusing library was never initialised, so it is released without running its
  // finalisation.
  EXPECT_EQ(CountEvents("fixrefuse:finalize()"), 0);
  XosDynamicLibrary* library = LoadDynamicLibrary(Fixture("fixalpha").c_str(), nullptr);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(GetLastDLLError(), static_cast<uint32_t>(-5));
  UnloadDynamicLibrary(library);
}

TEST_F(LoaderTest, LookupsAndTheirStatus) {
  XosDynamicLibrary* library = LoadDynamicLibrary(Fixture("fixalpha").c_str(), nullptr);
  ASSERT_NE(library, nullptr);

  // With a signature the name is put in upper case, so calc finds CALC. The handle counts as a
  // reference of its own, which makes two with the one from the open.
  DLLFunction* calc = FindVELTFunctionInDLL("calc", library);
  ASSERT_NE(calc, nullptr);
  EXPECT_STREQ(calc->Name(), "CALC");
  EXPECT_EQ(reinterpret_cast<int (*)(int)>(GetFunctionAddress(calc))(21), 42);
  EXPECT_EQ(library->RefCount(), 2u);

  // Without a signature the name is taken as written; the miss is reported.
  EXPECT_EQ(FindFunctionInDLL("calc", library, nullptr), nullptr);
  EXPECT_EQ(GetLastDLLError(), velt::kDllEntryPointMissing);
  EXPECT_EQ(FindFunctionInDLL("CALC", nullptr, nullptr), nullptr);

  struct Case {
    const char* function;
    std::string library;
    uint32_t status;
  };
  const Case cases[] = {
      {"CALC", "fixalpha", 0},
      {"_Compatibility", "fixalpha.dll", 0},
      {"NOPE", "fixalpha", velt::kDllEntryPointMissing},
      {"CALC", "nosuchlibrary", velt::kDllNotFound},
  };
  for (const Case& c : cases) {
    // Starts at a value that is no expected result, so the success rows show that 0 is really
    // written.
    uint32_t status = 1;
    DLLFunction* f = FindFunctionInNamedDLLEx(c.function, c.library.c_str(), nullptr, nullptr, &status);
    EXPECT_EQ(status, c.status) << c.function << " in " << c.library;
    EXPECT_EQ(f != nullptr, c.status == 0);
    // Checked for failures alone, because a success leaves the word of an earlier failure in
    // place.
    if (c.status != 0) {
      EXPECT_EQ(GetLastDLLError(), c.status);
    }
    ReleaseFunction(f);
  }
  DLLFunction* compatibility = FindFunctionInNamedDLL("_Compatibility", "fixalpha", nullptr, nullptr);
  ASSERT_NE(compatibility, nullptr);
  // An entry point may also be data: the address is that of a 32-bit number in the library and not
  // of a function.
  EXPECT_EQ(*static_cast<const uint32_t*>(GetFunctionAddress(compatibility)), 7u);

  char small[4];
  EXPECT_EQ(GetFunctionsDLLFileName(compatibility, small, sizeof small), 0);
  char name[4096];
  const int length = GetFunctionsDLLFileName(compatibility, name, sizeof name);
  EXPECT_EQ(length, static_cast<int>(Fixture("fixalpha.so").size()));
  EXPECT_STREQ(name, Fixture("fixalpha.so").c_str());

  // The handles keep the library; it goes with the last of them.
  UnloadDynamicLibrary(library);
  ReleaseFunction(calc);
  EXPECT_EQ(CountEvents("fixalpha:finalize()"), 0);
  ReleaseFunction(compatibility);
  EXPECT_EQ(CountEvents("fixalpha:finalize()"), 1);
  ReleaseFunction(nullptr);
}

// The name is copied only with its terminator: a buffer of exactly its
// length is one short.  Heap blocks of exactly the size given, so that a
// write past one is seen.
TEST_F(LoaderTest, FileNameBuffersAtTheirExactSize) {
  XosDynamicLibrary* library = LoadDynamicLibrary(Fixture("fixalpha").c_str(), nullptr);
  ASSERT_NE(library, nullptr);
  DLLFunction* calc = FindFunctionInDLL("CALC", library, nullptr);
  ASSERT_NE(calc, nullptr);
  const std::string name = Fixture("fixalpha.so");
  const int length = static_cast<int>(name.size());
  for (const int given : {length - 1, length, length + 1}) {
    SCOPED_TRACE(given);
    for (const bool viaFunction : {false, true}) {
      // The vector has exactly the size announced to the loader and is filled with a marker, so
      // both a write past its end and a partial name are noticed.
      std::vector<char> buffer(static_cast<size_t>(given), 'x');
      const int answer = viaFunction ? GetFunctionsDLLFileName(calc, buffer.data(), given)
                                     : GetDLLFileName(library, buffer.data(), given);
      // A name of n characters needs n + 1 bytes. Sizes n - 1 and n answer 0 and leave the buffer
      // alone, while n + 1 answers n, the length without the terminator.
      if (given <= length) {
        EXPECT_EQ(answer, 0);
        EXPECT_EQ(buffer, std::vector<char>(static_cast<size_t>(given), 'x'));  // untouched
      } else {
        EXPECT_EQ(answer, length);
        EXPECT_STREQ(buffer.data(), name.c_str());
      }
    }
  }
  char one = 'x';
  // Size 0 and a null buffer answer 0 as well, so a caller cannot use them to ask for the length
  // needed.
  EXPECT_EQ(GetDLLFileName(library, &one, 0), 0);
  EXPECT_EQ(GetDLLFileName(library, nullptr, 100), 0);
  EXPECT_EQ(one, 'x');
  ReleaseFunction(calc);
  UnloadDynamicLibrary(library);
}

TEST_F(LoaderTest, NamedLookupMissReportsTheMissAfterTheFinalisation) {
  // Nothing else holds the library, so the lookup finalises it; a refusing
  // finalisation does not hide why the lookup failed.
  Log().answers["fixalpha:finalize"] = -7;
  uint32_t status = 0;
  EXPECT_EQ(FindFunctionInNamedDLLEx("NOPE", Fixture("fixalpha").c_str(), nullptr, nullptr, &status), nullptr);
  EXPECT_EQ(CountEvents("fixalpha:finalize()"), 1);
  EXPECT_EQ(velt::FindLoadedDynamicLibrary("fixalpha"), nullptr);
  EXPECT_EQ(status, velt::kDllEntryPointMissing);
  EXPECT_EQ(GetLastDLLError(), velt::kDllEntryPointMissing);
}

TEST_F(LoaderTest, LookupsSeeOnlyTheLibrarysOwnDefinitions) {
  // The fixture links this library, whose BVInitialize and GetLastDLLError
  // dlsym would otherwise find through it.
  const DLLInitializationData block = Block(1);
  XosDynamicLibrary* library = LoadDynamicLibrary(Fixture("fixownloader").c_str(), &block);
  ASSERT_NE(library, nullptr);
  // A block was given, yet the status stays 0: the fixture defines no BVInitialize of its own, and
  // one found through a library it links does not count.
  EXPECT_EQ(library->InitStatus(), 0);
  EXPECT_EQ(FindFunctionInDLL("GetLastDLLError", library, nullptr), nullptr);
  // DLLsLoaded is defined by the fixture itself, so the lookup finds it. This shows that the null
  // above is not due to lookups failing in general.
  DLLFunction* own = FindFunctionInDLL("DLLsLoaded", library, nullptr);
  EXPECT_NE(own, nullptr);
  ReleaseFunction(own);
  EXPECT_TRUE(AddDLLSearchPath("/nowhere"));  // no forwarding into ourselves
  UnloadDynamicLibrary(library);
}

TEST_F(LoaderTest, SearchOrderIsCurrentDirectoryThenNewestPathFirstThenPath) {
  TempDir dir;
  const fs::path cwd = dir.Make("cwd");
  const fs::path a = dir.Make("a");
  const fs::path b = dir.Make("b");
  const fs::path onPath = dir.Make("p");
  // Declared after the scratch directory and so destroyed before it: the process leaves the
  // directory before it is removed.
  ScopedCwd inCwd(cwd);
  ScopedEnv path("PATH", onPath.string());
  ASSERT_TRUE(AddDLLSearchPath(a.string().c_str()));
  // The trailing slash must not end up doubled in the file name, which is compared as plain text
  // below.
  ASSERT_TRUE(AddDLLSearchPath((b.string() + "/").c_str()));
  const fs::path order[] = {cwd, b, a, onPath};
  for (const fs::path& d : order) PlaceCopy("fixalpha.so", d / "fixsearch.so");

  // Each round removes the file that was found, so the next directory in the order has to answer.
  // The library is unloaded first, because otherwise the next load would share it by its base name
  // without searching.
  for (const fs::path& expected : order) {
    XosDynamicLibrary* library = LoadDynamicLibrary("fixsearch", nullptr);
    ASSERT_NE(library, nullptr) << expected;
    EXPECT_EQ(FileNameOf(library), (expected / "fixsearch.so").string());
    UnloadDynamicLibrary(library);
    fs::remove(expected / "fixsearch.so");
  }
  EXPECT_EQ(LoadDynamicLibrary("fixsearch", nullptr), nullptr);
  EXPECT_EQ(GetLastDLLError(), velt::kDllNotFound);
}

TEST_F(LoaderTest, SearchPathsAreRegisteredAndHandedOn) {
  EXPECT_TRUE(AddDLLSearchPath("/x/a"));
  XosDynamicLibrary* library = LoadDynamicLibrary(Fixture("fixalpha").c_str(), nullptr);
  ASSERT_NE(library, nullptr);
  EXPECT_TRUE(library->PathsHandedOn());
  // A path registered before the load is handed on during the load; one added later is forwarded
  // at once.
  EXPECT_EQ(CountEvents("fixalpha:addpath(/x/a)"), 1);

  EXPECT_TRUE(AddDLLSearchPath("/x/b"));
  EXPECT_FALSE(AddDLLSearchPath("/X/A"));  // known: becomes the most recent
  // The list runs from the oldest to the newest. The path added again moves to the end and keeps
  // its first spelling, while the library is passed the spelling of the call.
  EXPECT_EQ(velt::RegisteredDllSearchPaths(), (std::vector<std::string>{"/x/b", "/x/a"}));
  EXPECT_EQ(CountEvents("fixalpha:addpath(/X/A)"), 1);

  RemoveDLLSearchPath("/X/B");
  EXPECT_EQ(velt::RegisteredDllSearchPaths(), (std::vector<std::string>{"/x/a"}));
  EXPECT_EQ(CountEvents("fixalpha:removepath(/X/B)"), 1);

  UnloadDynamicLibrary(library);
  // The last release tells the library to drop its paths by passing null, which the fixture
  // reports as (null).
  EXPECT_EQ(CountEvents("fixalpha:removepath((null))"), 1);
  // Null stands for all paths and empties the list. Adding null registers nothing and answers
  // false.
  RemoveDLLSearchPath(nullptr);
  EXPECT_TRUE(velt::RegisteredDllSearchPaths().empty());
  EXPECT_FALSE(AddDLLSearchPath(nullptr));
}

TEST_F(LoaderTest, ForcedUnloadThenTheNextAddressFetchReloads) {
  // The caller's block is gone before the reload needs it again.
  auto block = std::make_unique<DLLInitializationData>(Block(2));
  XosDynamicLibrary* library = LoadDynamicLibrary(Fixture("fixalpha").c_str(), block.get());
  ASSERT_NE(library, nullptr);
  DLLFunction* calc = FindFunctionInDLL("CALC", library, nullptr);
  ASSERT_NE(calc, nullptr);
  // From here on the library is held by the calc handle alone, which is enough to keep the object
  // for the reload.
  UnloadDynamicLibrary(library);
  block.reset();

  const char* names[] = {"nothing.dll", "FIXALPHA.dll"};
  // The answer counts the libraries really unloaded: the unknown name adds nothing, and the other
  // one matches without regard to case.
  EXPECT_EQ(ForceUnload(names, 2), 1);
  EXPECT_EQ(library->LoadState(), XosDynamicLibrary::kForceUnloaded);
  EXPECT_FALSE(library->IsLoaded());
  EXPECT_EQ(CountEvents("fixalpha:finalize()"), 1);
  EXPECT_EQ(ForceUnload(names, 2), 0);  // already force-unloaded

  // The fetch brings the library back and binds the handle anew. An address fetched before the
  // unload would point into a module that is gone, so callers have to fetch again.
  void* address = GetFunctionAddress(calc);
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(reinterpret_cast<int (*)(int)>(address)(5), 10);
  EXPECT_EQ(library->LoadState(), XosDynamicLibrary::kLoaded);
  EXPECT_EQ(CountEvents("fixalpha:init()"), 2);
  // The second call still gets version 2 although the caller's block has been freed, so the loader
  // works from a copy of its own.
  EXPECT_EQ(CountEvents("fixalpha:bvinit(2)"), 2);

  // A library whose finalisation answers positive stays loaded.
  Log().answers["fixalpha:finalize"] = 1;
  EXPECT_EQ(ForceUnload(names, 2), 0);
  EXPECT_EQ(library->LoadState(), XosDynamicLibrary::kLoaded);
  // Removed so that the next refusal can come only from the ban set on the function object, not
  // from the finalisation's answer.
  Log().answers.erase("fixalpha:finalize");

  DisallowForcibleDLLUnloadsViaFunctionObject(calc);
  EXPECT_EQ(ForceUnload(names, 2), 0);
  EXPECT_TRUE(library->IsLoaded());
  ReleaseFunction(calc);
}

TEST_F(LoaderTest, SearchPathForwardingReloadsAForceUnloadedLibrary) {
  DLLFunction* calc = FindFunctionInNamedDLL("CALC", Fixture("fixalpha").c_str(), nullptr, nullptr);
  ASSERT_NE(calc, nullptr);
  const char* names[] = {"fixalpha.dll"};
  ASSERT_EQ(ForceUnload(names, 1), 1);
  // To hand the path on, the loader has to call into the library and therefore reloads it. The
  // path reaches it once, not once at the load and again by forwarding.
  EXPECT_TRUE(AddDLLSearchPath("/x"));
  EXPECT_TRUE(calc->Library()->IsLoaded());
  EXPECT_EQ(CountEvents("fixalpha:init()"), 2);
  EXPECT_EQ(CountEvents("fixalpha:addpath(/x)"), 1);
  // The handle was bound to the new module by the reload itself.
  EXPECT_EQ(reinterpret_cast<int (*)(int)>(GetFunctionAddress(calc))(4), 8);
  // Still two initialisations: fetching the address found the module loaded and did not reload it.
  EXPECT_EQ(CountEvents("fixalpha:init()"), 2);
  ReleaseFunction(calc);
}

TEST_F(LoaderTest, OpeningAForceUnloadedLibraryLeavesItUnloadedUntilAHandleIsUsed) {
  DLLFunction* held = FindFunctionInNamedDLL("CALC", Fixture("fixalpha").c_str(), nullptr, nullptr);
  ASSERT_NE(held, nullptr);
  XosDynamicLibrary* library = held->Library();
  const char* names[] = {"fixalpha.dll"};
  ASSERT_EQ(ForceUnload(names, 1), 1);

  // Shared as it is: the lookups report that the library is not loaded.
  EXPECT_EQ(LoadDynamicLibrary("fixalpha", nullptr), library);
  EXPECT_EQ(library->RefCount(), 2u);
  EXPECT_EQ(FindFunctionInDLL("CALC", library, nullptr), nullptr);
  EXPECT_EQ(GetLastDLLError(), velt::kDllNotFound);
  uint32_t status = 0;
  EXPECT_EQ(FindFunctionInNamedDLLEx("CALC", "fixalpha", nullptr, nullptr, &status), nullptr);
  EXPECT_EQ(status, velt::kDllNotFound);
  EXPECT_EQ(library->LoadState(), XosDynamicLibrary::kForceUnloaded);
  EXPECT_EQ(CountEvents("fixalpha:init()"), 1);

  // The held handle brings it back, and then the open answers a loaded one.
  EXPECT_NE(GetFunctionAddress(held), nullptr);
  DLLFunction* calc = FindFunctionInNamedDLL("CALC", "fixalpha", nullptr, nullptr);
  ASSERT_NE(calc, nullptr);
  EXPECT_EQ(CountEvents("fixalpha:init()"), 2);
  ReleaseFunction(calc);
  UnloadDynamicLibrary(library);
  // The last of three references: the open and the calc handle are already released, so the
  // library goes here.
  ReleaseFunction(held);
  EXPECT_EQ(velt::FindLoadedDynamicLibrary("fixalpha"), nullptr);
}

TEST_F(LoaderTest, FailedReloadLeavesTheLibraryForceUnloaded) {
  TempDir dir;
  const fs::path file = dir.path() / "fixgone.so";
  // A copy under another name, because this test deletes the file and the shared fixture must
  // stay.
  PlaceCopy("fixalpha.so", file);
  DLLFunction* calc = FindVELTFunctionInNamedDLL("calc", (dir.path() / "fixgone").c_str(), nullptr,
                                                 velt::kVeltProcedureSignature);
  ASSERT_NE(calc, nullptr);
  const char* names[] = {"fixgone.dll"};
  ASSERT_EQ(ForceUnload(names, 1), 1);
  fs::remove(file);

  const uint32_t before = GetLastDLLError();
  EXPECT_EQ(GetFunctionAddress(calc), nullptr);
  // The plain fetch answers null, but this one gives the address of a dummy, so a caller that
  // calls the result without a check still reaches valid code.
  EXPECT_EQ(GetVELTFunctionAddress(calc), reinterpret_cast<void*>(&VELTDUMMY));
  EXPECT_EQ(calc->Library()->LoadState(), XosDynamicLibrary::kForceUnloaded);
  EXPECT_EQ(GetLastDLLError(), before);  // the loader's own lookups write no word

  PlaceCopy("fixalpha.so", file);
  // The failed attempt is not remembered: once the file is back, the same handle reloads the
  // library.
  ASSERT_NE(GetFunctionAddress(calc), nullptr);
  EXPECT_EQ(reinterpret_cast<int (*)(int)>(GetFunctionAddress(calc))(3), 6);
  ReleaseFunction(calc);
}

TEST_F(LoaderTest, VanishedEntryPointAnswersTheDummies) {
  TempDir dir;
  const fs::path file = dir.path() / "fixvanish.so";
  PlaceCopy("fixvanish_a.so", file);
  DLLFunction* gone = FindFunctionInNamedDLL("GONE", (dir.path() / "fixvanish").c_str(), nullptr, nullptr);
  ASSERT_NE(gone, nullptr);
  EXPECT_NE(GetVELTFunctionAddress(gone), reinterpret_cast<void*>(&VELTDUMMY));

  const char* names[] = {"fixvanish.dll"};
  ASSERT_EQ(ForceUnload(names, 1), 1);
  // Another build takes the same file name, this time without GONE. The reload itself succeeds, as
  // the second initialisation shows, and just the handle is left without an address.
  PlaceCopy("fixvanish_b.so", file);

  auto dummy = reinterpret_cast<void (*)(void*, void*, void*, void*, void*, void*, int64_t*)>(
      GetVELTFunctionAddress(gone));
  EXPECT_EQ(reinterpret_cast<void*>(dummy), reinterpret_cast<void*>(&VELTDUMMY));
  EXPECT_EQ(CountEvents("fixvanish:init()"), 2);
  int64_t status = 0;
  // The dummy does no work and reports 4 through the status pointer, its last argument. Status
  // starts at 0, so the 4 is known to come from the call.
  dummy(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status);
  EXPECT_EQ(status, 4);

  status = 0;
  // The longer form takes its status pointer in the sixteenth place. Calling one dummy through the
  // other's signature would write to the wrong argument.
  VELT13DUMMY(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
              nullptr, nullptr, nullptr, nullptr, &status);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(GetVELT13FunctionAddress(gone), reinterpret_cast<void*>(&VELT13DUMMY));
  EXPECT_EQ(GetFunctionAddress(gone), nullptr);
  EXPECT_EQ(GetVELTFunctionAddress(nullptr), reinterpret_cast<void*>(&VELTDUMMY));
  ReleaseFunction(gone);
}

TEST_F(LoaderTest, LibrariesWithTheirOwnLoaderAreAskedToo) {
  XosDynamicLibrary* own = LoadDynamicLibrary(Fixture("fixownloader").c_str(), nullptr);
  XosDynamicLibrary* alpha = LoadDynamicLibrary(Fixture("fixalpha").c_str(), nullptr);
  ASSERT_NE(own, nullptr);
  ASSERT_NE(alpha, nullptr);

  Log().answers["fixownloader:forceunload"] = 2;
  const char* names[] = {"nothing.dll"};
  // Our loader knows no library of this name, so the 2 comes entirely from the library with its
  // own loader, which is asked as well.
  EXPECT_EQ(ForceUnload(names, 1), 2);
  EXPECT_EQ(CountEvents("fixownloader:forceunload(nothing.dll)"), 1);

  XosDynamicLibrary** libraries = nullptr;
  uint32_t* disallowed = nullptr;
  const int n = DLLsLoaded(&libraries, &disallowed);
  // Two libraries of ours and one known to the inner loader alone. The order is not part of the
  // contract, so they are compared through a map.
  ASSERT_EQ(n, 3);
  std::map<std::string, uint32_t> seen;
  for (int i = 0; i < n; ++i) seen[libraries[i]->BaseName()] = disallowed[i];
  // The inner loader's FIXALPHA.DLL is merged into ours, its flag OR-ed in.
  EXPECT_EQ(seen, (std::map<std::string, uint32_t>{{"fixalpha.dll", 1}, {"fixownloader.dll", 0}, {"nested.dll", 0}}));
  EXPECT_EQ(CountEvents("fixownloader:dllsloaded-free()"), 1);
  // A second call with the same pointers gives the arrays back: it answers 0 and sets both to
  // null.
  EXPECT_EQ(DLLsLoaded(&libraries, &disallowed), 0);
  EXPECT_EQ(libraries, nullptr);
  EXPECT_EQ(disallowed, nullptr);

  // Counts are added without overflow.
  Log().answers["fixownloader:forceunload"] = INT_MAX;
  const char* alphaName[] = {"fixalpha.dll"};
  // Our own unload adds 1 to the inner loader's INT_MAX, and the sum stays at INT_MAX. That alpha
  // was really unloaded is checked separately, as the number cannot show it.
  EXPECT_EQ(ForceUnload(alphaName, 1), INT_MAX);
  EXPECT_FALSE(alpha->IsLoaded());

  UnloadDynamicLibrary(alpha);
  UnloadDynamicLibrary(own);
}

// A library calls back into the loader while it is being released: from its
// finalisation, or from the search-path removal of its last release.  A
// library whose release is under way is not shared (a last release destroys
// it), a release nested in it only counts down, and its module is freed
// once, after its own code has returned.
TEST_F(LoaderTest, ReentryWhileALibraryIsReleased) {
  struct Case {
    const char* what;
    const char* event;  // where the library calls back
    bool forced;        // released by ForceUnload, else by its last reference going
    std::function<void(XosDynamicLibrary* library, DLLFunction* spare)> action;
    int countChange;  // what the callback leaves on a force-unloaded library's count
  };
  // Filled by the callbacks, which hold these by reference, and set back to null for each row so
  // that a handle from an earlier row is not released twice.
  XosDynamicLibrary* reopened = nullptr;
  DLLFunction* found = nullptr;
  const Case cases[] = {
      {"opened by name from its last finalisation", "fixalpha:finalize", false,
       [&](XosDynamicLibrary*, DLLFunction*) { reopened = LoadDynamicLibrary("fixalpha", nullptr); }, 0},
      {"opened by name from the path removal of its last release", "fixalpha:removepath", false,
       [&](XosDynamicLibrary*, DLLFunction*) { reopened = LoadDynamicLibrary("FIXALPHA.DLL", nullptr); }, 0},
      {"released again from its last finalisation", "fixalpha:finalize", false,
       [&](XosDynamicLibrary* library, DLLFunction*) { UnloadDynamicLibrary(library); }, 0},
      {"looked up by name from a forced finalisation", "fixalpha:finalize", true,
       [&](XosDynamicLibrary*, DLLFunction*) { found = FindFunctionInNamedDLL("CALC", "fixalpha", nullptr, nullptr); },
       +1},
      {"a handle released from a forced finalisation", "fixalpha:finalize", true,
       [&](XosDynamicLibrary*, DLLFunction* spare) { ReleaseFunction(spare); }, -1},
      {"force-unloaded again from a forced finalisation", "fixalpha:finalize", true,
       [&](XosDynamicLibrary*, DLLFunction*) {
         const char* names[] = {"fixalpha.dll"};
         EXPECT_EQ(ForceUnload(names, 1), 0);
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    velt::ResetDllLoaderForTests();
    Log() = FixtureLog{};
    reopened = nullptr;
    found = nullptr;
    ASSERT_TRUE(AddDLLSearchPath("/x"));  // so that the last release removes the paths it handed on
    XosDynamicLibrary* library = LoadDynamicLibrary(Fixture("fixalpha").c_str(), nullptr);
    ASSERT_NE(library, nullptr);
    DLLFunction* held = nullptr;
    DLLFunction* spare = nullptr;
    if (c.forced) {
      held = FindFunctionInDLL("CALC", library, nullptr);
      // One handle for the callback to release and one to keep the object alive. After the open is
      // given up the count is 2, so the rows end at 3, 1 and 2.
      spare = FindFunctionInDLL("CALC", library, nullptr);
      ASSERT_NE(spare, nullptr);
      UnloadDynamicLibrary(library);  // the handles keep it
    }
    const uint32_t countBefore = library->RefCount();
    Log().actions[c.event] = [&] {
      // The mark is set while the library's own code is still running. The nested calls depend on
      // it to choose between sharing, counting down and refusing.
      EXPECT_TRUE(library->BeingReleased());
      c.action(library, spare);
    };
    if (c.forced) {
      const char* names[] = {"fixalpha.dll"};
      EXPECT_EQ(ForceUnload(names, 1), 1);
    } else {
      UnloadDynamicLibrary(library);
    }
    // VeltFixtureEvent removes an action when it runs, so an empty map shows that the callback
    // happened. Without this check a row could pass by testing nothing.
    EXPECT_TRUE(Log().actions.empty()) << "the library called back";
    // Counted before a reopened library is released below, which adds a finalisation of its own.
    // In the rows without a forced unload the library pointer is no longer valid here.
    EXPECT_EQ(CountEvents("fixalpha:finalize()"), 1);

    if (c.forced) {
      // The object survives a forced unload, its count as the callback left it.
      EXPECT_EQ(library->LoadState(), XosDynamicLibrary::kForceUnloaded);
      EXPECT_FALSE(library->BeingReleased());
      // Compared as signed numbers because the change can be -1: from 2, the released handle
      // leaves 1 and the lookup by name leaves 3.
      EXPECT_EQ(static_cast<int>(library->RefCount()), static_cast<int>(countBefore) + c.countChange);
      ASSERT_NE(held, nullptr);
      EXPECT_EQ(reinterpret_cast<int (*)(int)>(GetFunctionAddress(held))(6), 12);  // reloads
      if (found != nullptr) {
        EXPECT_EQ(found->Library(), library);
        // A handle made while the module was going away is bound to the reloaded module as well: 7
        // gives 14.
        EXPECT_EQ(reinterpret_cast<int (*)(int)>(GetFunctionAddress(found))(7), 14);
      }
      ReleaseFunction(found);
      // In the row with -1 the callback has already released this handle, and releasing it again
      // would take a reference that belongs to held.
      if (c.countChange >= 0) ReleaseFunction(spare);
      ReleaseFunction(held);
    } else if (reopened != nullptr) {
      // A library of its own, loaded and initialised afresh, that outlives
      // the one that was being released.
      EXPECT_EQ(velt::FindLoadedDynamicLibrary("fixalpha"), reopened);
      EXPECT_TRUE(reopened->IsLoaded());
      EXPECT_EQ(reopened->RefCount(), 1u);
      // One initialisation for the released library and one for its successor. Sharing the old
      // object would have left the count at 1 and a pointer to a library about to be destroyed.
      EXPECT_EQ(CountEvents("fixalpha:init()"), 2);
      DLLFunction* calc = FindFunctionInDLL("CALC", reopened, nullptr);
      ASSERT_NE(calc, nullptr);
      EXPECT_EQ(reinterpret_cast<int (*)(int)>(GetFunctionAddress(calc))(8), 16);
      ReleaseFunction(calc);
      UnloadDynamicLibrary(reopened);
      EXPECT_EQ(CountEvents("fixalpha:finalize()"), 2);
    }
    EXPECT_EQ(velt::FindLoadedDynamicLibrary("fixalpha"), nullptr);
  }
}

// The project's own library, loaded by name like any other, is never
// forwarded to: its entry points are the loader's own.
TEST_F(LoaderTest, TheLoaderNeverForwardsToItsOwnEntryPoints) {
  Dl_info info{};
  // Asks the dynamic linker which file holds the loader's own code, so the test does not need to
  // know the library's name or place.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&GetLastDLLError), &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  ASSERT_TRUE(AddDLLSearchPath("/a"));  // handed on at load: would forward to ourselves
  XosDynamicLibrary* self = LoadDynamicLibrary(info.dli_fname, nullptr);
  ASSERT_NE(self, nullptr);
  EXPECT_FALSE(self->PathsHandedOn());
  EXPECT_TRUE(AddDLLSearchPath("/b"));
  const char* names[] = {"nothing.dll"};
  EXPECT_EQ(ForceUnload(names, 1), 0);
  XosDynamicLibrary** libraries = nullptr;
  uint32_t* disallowed = nullptr;
  // One entry, itself. Asking its DLLsLoaded as if it were another loader would lead straight back
  // into this call.
  ASSERT_EQ(DLLsLoaded(&libraries, &disallowed), 1);
  EXPECT_EQ(libraries[0], self);
  EXPECT_EQ(DLLsLoaded(&libraries, &disallowed), 0);
  RemoveDLLSearchPath("/b");
  UnloadDynamicLibrary(self);  // its own path removal would empty our list
  // The last release normally tells a library to drop its paths by passing null. Sent to
  // ourselves, that would have emptied this list, but /a is still there.
  EXPECT_EQ(velt::RegisteredDllSearchPaths(), std::vector<std::string>{"/a"});
  EXPECT_EQ(velt::FindLoadedDynamicLibrary(info.dli_fname), nullptr);
}

TEST_F(LoaderTest, ProcedureLibraryInitialisation) {
  struct Case {
    const char* file;
    bool block;
    bool supportOnPath;
    int32_t status;
    int utilityCalls;  // of the library itself or of the support library
  };
  const Case cases[] = {
      {"fixproc", true, false, 1, 1},
      {"fixproc", false, false, 0, 0},
      {"fixprocbare", true, false, 0, 0},  // no support library: status stays
      {"fixprocbare", true, true, 1, 1},
  };
  // The sink is a made-up address. The test compares its printed form with what the fixture
  // reports, and nothing may call through it.
  const DLLInitializationData block = Block(1, reinterpret_cast<PrintSink*>(0x1000));
  for (const Case& c : cases) {
    velt::ResetDllLoaderForTests();
    Log() = FixtureLog{};
    if (c.supportOnPath) AddDLLSearchPath(VELT_LOADER_FIXTURE_DIR);
    XosDynamicLibrary* library = LoadVELTUserDLL(Fixture(c.file).c_str(), c.block ? &block : nullptr);
    ASSERT_NE(library, nullptr) << c.file;
    EXPECT_EQ(library->InitStatus(), c.status) << c.file << c.block << c.supportOnPath;
    // A library without the utility entry relies on the support library, which is found through
    // the search path. In that row the report comes from there and not from the library itself.
    const std::string reporter = c.supportOnPath ? "bvdll_support" : c.file;
    EXPECT_EQ(CountEvents(reporter + ":utilities-sink(" + PointerText(block.printSink) + ")"), c.utilityCalls);
    EXPECT_EQ(CountEvents(std::string(c.file) + ":init()"), c.block ? 1 : 0);
    // The support library is opened just for the initialisation and must be released again before
    // the load returns.
    EXPECT_EQ(velt::FindLoadedDynamicLibrary("bvdll_support.dll"), nullptr);
    DLLFunction* calc = FindVELTFunctionInDLL("calc", library);
    EXPECT_NE(dynamic_cast<VELTDynamicFunction*>(calc), nullptr);
    ReleaseFunction(calc);
    UnloadDynamicLibrary(library);
  }
}

TEST_F(LoaderTest, FloatingPointMasksSurviveALoad) {
  // Opening a library runs its own code on this thread, which can change the floating-point
  // exception mask. The loader has to bring back the mask the caller had.
  const int before = fegetexcept();
  XosDynamicLibrary* library = LoadDynamicLibrary(Fixture("fixfptrap").c_str(), nullptr);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(fegetexcept(), before);
  UnloadDynamicLibrary(library);
}

class RecordingSink final : public PrintSink {
 public:
  void ReceiveLine(const char* line) override { lines.emplace_back(line); }
  void EndOfMessage(int) override {}
  std::vector<std::string> lines;
};

TEST_F(LoaderTest, InitialisationBlockIsCheckedAndKept) {
  int further = 0;
  RecordingSink sink;
  struct Case {
    uint32_t version;
    int answer;
    // Versions 1 to 3 are accepted, 0 and 4 refused. The further pointer counts from version 2 on,
    // so version 1 is accepted but its pointer is ignored.
    bool furtherKept;
  };
  const Case cases[] = {{0, 0, false}, {1, 1, false}, {2, 1, true}, {3, 1, true}, {4, 0, false}};
  for (const Case& c : cases) {
    velt::ResetDllLoaderForTests();
    const DLLInitializationData block = Block(c.version, &sink, nullptr, &further);
    EXPECT_EQ(BVInitialize(&block), c.answer) << c.version;
    EXPECT_EQ(velt::InitializationFurtherPointer(), c.furtherKept ? &further : nullptr);
    // After a refusal the version reads 0, since the reset in this row left no earlier block. The
    // part after the loop shows what happens when there is one.
    EXPECT_EQ(GetDLLInitializationData()->version, c.answer != 0 ? c.version : 0u);
    EXPECT_EQ(velt::CurrentPrintSink(), c.answer != 0 ? &sink : nullptr);
  }

  // A refused block leaves the earlier copy; only the further pointer goes.
  const DLLInitializationData good = Block(2, &sink, nullptr, &further);
  ASSERT_EQ(BVInitialize(&good), 1);
  const DLLInitializationData bad = Block(4);
  // A refusal is not without effect: the further pointer is cleared, while the version and sink of
  // the block accepted earlier remain.
  EXPECT_EQ(BVInitialize(&bad), 0);
  EXPECT_EQ(BVInitialize(nullptr), 0);
  EXPECT_EQ(GetDLLInitializationData()->version, 2u);
  EXPECT_EQ(GetDLLInitializationData()->printSink, &sink);
  EXPECT_EQ(velt::InitializationFurtherPointer(), nullptr);

  // A version 1 block may end before the further pointer: nothing past it
  // is read, by the host's call or by a load given the block.
  auto* shortBlock = static_cast<DLLInitializationData*>(std::malloc(offsetof(DLLInitializationData, further)));
  ASSERT_NE(shortBlock, nullptr);
  shortBlock->version = 1;
  shortBlock->reserved = 0;
  shortBlock->printSink = &sink;
  shortBlock->optionsHandler = nullptr;
  EXPECT_EQ(BVInitialize(shortBlock), 1);
  EXPECT_EQ(GetDLLInitializationData()->further, nullptr);
  XosDynamicLibrary* shortLoaded = LoadDynamicLibrary(Fixture("fixalpha").c_str(), shortBlock);
  // Freed right after the load, so whatever the loader keeps for a later reload must be its own
  // copy of the fields that version 1 has.
  std::free(shortBlock);
  ASSERT_NE(shortLoaded, nullptr);
  EXPECT_EQ(CountEvents("fixalpha:bvinit(1)"), 1);
  UnloadDynamicLibrary(shortLoaded);
  // Puts the version 2 block back in place of the short one, which the last part needs to see
  // bvinit(2).
  ASSERT_EQ(BVInitialize(&good), 1);

  // The kept block is what libraries are given.
  XosDynamicLibrary* library = LoadDynamicLibrary(Fixture("fixalpha").c_str(), GetDLLInitializationData());
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(CountEvents("fixalpha:bvinit(2)"), 1);
  UnloadDynamicLibrary(library);
}

class FixedHandler final : public VELTOptionsHandler {
 public:
  explicit FixedHandler(int answer) : answer_(answer) {}
  int Query(int, int, void*, void*) override {
    ++calls;
    return answer_;
  }
  int calls = 0;

 private:
  int answer_;
};

TEST_F(LoaderTest, DummyOptionsHandlerAsksTheHostFirst) {
  struct Case {
    bool host;
    // An answer of -1 means that the host does not know the option, and the proxy then asks the
    // fallback. Any other answer, such as 7, is final, and the fallback is not called.
    int hostAnswer;
    int expected;
    int registered;
    int fallbackCalls;
  };
  const Case cases[] = {{true, 7, 7, 0, 0}, {true, -1, 3, 0, 1}, {false, 0, 3, 1, 1}};
  for (const Case& c : cases) {
    velt::ResetDllLoaderForTests();
    FixedHandler host(c.hostAnswer);
    FixedHandler fallback(3);
    if (c.host) {
      const DLLInitializationData block = Block(1, nullptr, &host);
      ASSERT_EQ(BVInitialize(&block), 1);
    }
    // Answers 1 just when no handler was there and the fallback becomes the first one. With a host
    // handler present it answers 0, yet the fallback is still used behind it.
    EXPECT_EQ(RegisterDummyOptionsHandler(&fallback), c.registered);
    VELTOptionsHandler* proxy = GetDLLInitializationData()->optionsHandler;
    ASSERT_NE(proxy, nullptr);
    // The row without a host never gave a block, so the registration itself has to leave a valid
    // one, with version 1, for the libraries loaded later.
    EXPECT_EQ(GetDLLInitializationData()->version, 1u);
    EXPECT_EQ(proxy->Query(1, 2, nullptr, nullptr), c.expected);
    EXPECT_EQ(host.calls, c.host ? 1 : 0);
    EXPECT_EQ(fallback.calls, c.fallbackCalls);

    // Registering again swaps the fallback and never makes the proxy ask
    // itself.
    FixedHandler second(5);
    // The proxy is already in place and counts as a handler, so this answers 0 in all rows. Taking
    // the proxy for the host's handler here would make it call itself without end.
    EXPECT_EQ(RegisterDummyOptionsHandler(&second), 0);
    // With a host answering 7 the result stays 7. In the other two rows it is 5 from the second
    // handler, which shows that the first fallback with its 3 was replaced.
    EXPECT_EQ(GetDLLInitializationData()->optionsHandler->Query(1, 2, nullptr, nullptr),
              c.host && c.hostAnswer != -1 ? c.hostAnswer : 5);
  }
}

}  // namespace
