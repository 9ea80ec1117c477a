// Model loading through the block adapter: one fixture library per way a
// load can fail, the compatibility forms, the entry-name rules, the options
// a specification carries, and the library's life with its model.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "block/modelspecification.h"
#include "equations/krmodeltype.h"
#include "foundation/dllloader.h"
#include "tests/block/adaptersupport.h"

namespace {

using adaptertest::CountEvents;
using adaptertest::Events;
using adaptertest::FixtureLibrary;
using adaptertest::FixtureMapped;
using adaptertest::LibraryReferences;
using adaptertest::LoadedBlock;
using adaptertest::NewBlock;
using adaptertest::PrintCapture;
using adaptertest::StringValue;

class AdapterLoading : public ::testing::Test {
 protected:
  // The event list is shared by the whole process, so it is emptied before each test; lines left
  // by models of an earlier test would otherwise be counted here.
  void SetUp() override { Events().clear(); }
};

// A file that exists under a library's name but is no library.
std::string BrokenLibrary() {
  // One directory per test process: ctest runs tests side by side.
  const std::string directory = ::testing::TempDir() + "adapter_" + std::to_string(getpid());
  std::filesystem::create_directories(directory);
  // The file gets the ending .so while the returned path ends in .dll, so this case also relies on
  // the loader trying the other ending: the file is found, and then its text content makes opening
  // it fail.
  std::ofstream(directory + "/adapt_broken.so") << "not a shared object\n";
  return directory + "/adapt_broken.dll";
}

TEST_F(AdapterLoading, EveryFailureHasItsTextAndCodeAndLeavesNoReferenceOnTheLibrary) {
  const struct Row {
    const char* fixture;  // null: the specification is used as it stands
    std::string specification;
    const char* error;
    int code;  // 0: nothing printed
  } rows[] = {
      {"adapt_missing", "model=" + FixtureLibrary("adapt_missing"), "Failed to find VELT Model DLL",
       static_cast<int>(0xA0000034u)},
      {nullptr, "model=" + BrokenLibrary(), "Found, but failed to load VELT Model DLL", static_cast<int>(0xA000FFFFu)},
      {"adapt_initrefused", "model=" + FixtureLibrary("adapt_initrefused"),
       "Loaded, but failed to initialize VELT Model DLL", -5},
      {"adapt_nomarker", "model=" + FixtureLibrary("adapt_nomarker"),
       "Failed to create VELT Model instance (corrupt DLL)", static_cast<int>(0xA0000033u)},
      {"adapt_nofactory", "model=" + FixtureLibrary("adapt_nofactory"), "Failed to find Model Factory in VELT Model DLL",
       static_cast<int>(0xA0000033u)},
      {"adapt_nullfactory", "model=" + FixtureLibrary("adapt_nullfactory"), "Failed to create VELT Model instance", 0},
      {"adapt_bare5", "model=" + FixtureLibrary("adapt_bare5") + ",other", "Unrecognised model specification",
       static_cast<int>(0x8000FFFFu)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.specification);
    // One capture per row, made before the load: Messages() then holds this row's messages alone,
    // and the earlier sink is back in place before the next row begins.
    PrintCapture printed;
    auto block = NewBlock();
    const value_t value = StringValue(row.specification);
    const char* error = block->LoadModel(&value, "B1");
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, row.error);
    EXPECT_EQ(block->Model(), nullptr);
    if (row.code == 0) {
      EXPECT_TRUE(printed.Messages().empty());
    } else {
      ASSERT_EQ(printed.Messages().size(), 1u);
      EXPECT_EQ(printed.Messages()[0].code, row.code);
      // The expected text has two shapes. The unrecognised form quotes the whole specification.
      // The others end with the library's path, which substr(6) gets by dropping "model=": from
      // "model=/x/adapt_missing.dll" it leaves "/x/adapt_missing.dll".
      const std::string expected = row.code == static_cast<int>(0x8000FFFFu)
                                       ? "Unrecognised model specification: \"" + row.specification + "\""
                                       : std::string(row.error) + " " + row.specification.substr(6);
      EXPECT_EQ(printed.Messages()[0].text, expected);
    }
    // FixtureMapped looks only in the fixture directory, so the row whose file lies in a temporary
    // directory has a null fixture and skips both checks.
    if (row.fixture != nullptr) {
      EXPECT_EQ(LibraryReferences(row.fixture), 0u);
      EXPECT_FALSE(FixtureMapped(row.fixture)) << "every handle taken while loading was given back";
    }
  }
  // The list is not cleared between rows, so this one comparison covers them all: a model created
  // by any row would still show here.
  EXPECT_EQ(Events(), std::vector<std::string>{}) << "no model was made";
  // BrokenLibrary() is called again for its path, which also writes the file anew. The parent is
  // the directory of this process alone, so removing it cannot disturb a test running beside this
  // one.
  std::filesystem::remove_all(std::filesystem::path(BrokenLibrary()).parent_path());
}

TEST_F(AdapterLoading, CompatibilityChoosesTheEquationInterface) {
  const struct Row {
    const char* fixture;
    int compatibility;
    bool trees;
    bool hostVector;
  } rows[] = {
      {"adapt_bare4", 4, false, false},
      {"adapt_bare5", 5, true, false},
      {"adapt_bare6", 6, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fixture);
    // Cleared for each row, because the comparison after the inner scope expects exactly two
    // lines, both from this row's fixture.
    Events().clear();
    {
      // The inner scope ends the block's life before the checks below it: the "destroyed" line,
      // the reference count of 0 and the unmapped file can only be seen once the block is gone.
      auto block = LoadedBlock("model=" + FixtureLibrary(row.fixture), "Flowsheet.B1");
      ASSERT_NE(block->Model(), nullptr);
      EXPECT_EQ(block->Compatibility(), row.compatibility);
      EXPECT_EQ(block->ModelExtensions() != nullptr, row.trees);
      EXPECT_EQ(block->ModelExtensions2() != nullptr, row.hostVector);
      // Below 5 the compiled code gives residuals and no type casts run
      // over sub-models.
      EXPECT_EQ(block->Rtti(), row.compatibility >= 5);
      // The model keeps the full name given to the load, while name() answers only the part after
      // the dot: "Flowsheet.B1" gives "B1". BlockName() keeps the full form too.
      EXPECT_STREQ(block->Model()->StoredName(), "Flowsheet.B1");
      EXPECT_STREQ(block->name(), "B1");
      EXPECT_EQ(block->BlockName(), "Flowsheet.B1");
      // The cast selects the block's KR_IncrementalUpdate base, whose address may differ from that
      // of the block itself, and the model must hold that base as its controller.
      EXPECT_EQ(block->Model()->UpdateController(), static_cast<KR_IncrementalUpdate*>(block.get()));
      // Model() hands out the pointer without adding a reference: after the calls above the count
      // is still the single one that the block holds.
      EXPECT_EQ(block->Model()->RefCount(), 1u);
      EXPECT_NE(block->ModelLibraryFile().find(row.fixture), std::string::npos);
      EXPECT_EQ(LibraryReferences(row.fixture), 1u) << "only the model's handle is kept";
      EXPECT_TRUE(FixtureMapped(row.fixture));
    }
    EXPECT_EQ(Events(), (std::vector<std::string>{std::string(row.fixture) + " created",
                                                  std::string(row.fixture) + " destroyed"}));
    EXPECT_EQ(LibraryReferences(row.fixture), 0u);
    EXPECT_FALSE(FixtureMapped(row.fixture)) << "destroying the block unloads the library";
  }
}

TEST_F(AdapterLoading, EntryNamesForOneModelOrBare) {
  for (const char* fixture : {"adapt_named", "adapt_barefactory", "adapt_baremarker"}) {
    SCOPED_TRACE(fixture);
    Events().clear();
    {
      auto block = LoadedBlock("model=" + FixtureLibrary(fixture));
      ASSERT_NE(block->Model(), nullptr);
      EXPECT_EQ(block->Compatibility(), 5);
    }
    EXPECT_EQ(CountEvents(std::string(fixture) + " created"), 1);
    // The right model alone is not enough: a factory that reports itself as a decoy must not be
    // called even once on the way to it.
    EXPECT_EQ(CountEvents(std::string(fixture) + " decoy factory called"), 0);
    EXPECT_FALSE(FixtureMapped(fixture));
  }
}

TEST_F(AdapterLoading, TheHostCorvaneMakesNoPropertyInfoLookup) {
  const struct Row {
    const char* host;
    bool lookedUp;
    const char* stored;
  } rows[] = {
      {"", false, "Corvane"},
      {",host=corvane", false, "corvane"},
      {",host=CORVANE", false, "CORVANE"},
      {",host=Other", true, "Other"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host);
    // The host name is compared without regard to case but stored as written: ",host=CORVANE"
    // causes no lookup, and Host() still answers "CORVANE". With no host item the stored name is
    // "Corvane".
    auto block = LoadedBlock("model=" + FixtureLibrary("adapt_named") + row.host);
    EXPECT_EQ(block->PropertyInfoAddress() != nullptr, row.lookedUp);
    EXPECT_STREQ(block->Host(), row.stored);
  }
}

TEST_F(AdapterLoading, OptionsOfTheSpecificationReachTheBlockAndTheModel) {
  auto block = LoadedBlock("model=" + FixtureLibrary("adapt_bare5") +
                           ",runmode=dynamic,fixconnectedinletports=YES,eomodel=yes,cfg=c1,create=k");
  // The first letter of the value decides the mode: "dynamic" gives 0, while the "x" used further
  // down matches nothing and leaves the mode at 2.
  EXPECT_EQ(block->RunMode(), 0);
  EXPECT_TRUE(block->FixConnectedInletPorts());
  EXPECT_TRUE(block->IsEOInstance());
  EXPECT_STREQ(block->SolutionMode(), "Equation Oriented");
  // The event carries the create text and the cfg text, here "k|c1". When create is absent, the
  // cfg text serves for both, so the next load reports "c2|c2".
  EXPECT_EQ(CountEvents("adapt_bare5 create k|c1"), 1);

  Events().clear();
  auto cfgOnly = LoadedBlock("model=" + FixtureLibrary("adapt_bare5") + ",cfg=c2,runmode=x");
  EXPECT_EQ(CountEvents("adapt_bare5 create c2|c2"), 1);
  EXPECT_EQ(cfgOnly->RunMode(), 2) << "an unknown first letter leaves the mode";
  EXPECT_FALSE(cfgOnly->FixConnectedInletPorts());

  // The two earlier blocks are still alive, so none of their "destroyed" lines can get into the
  // list, which must hold the one "created" line and nothing else.
  Events().clear();
  auto compiled = LoadedBlock("model=" + FixtureLibrary("adapt_bare4") + ",cfg=c3");
  EXPECT_EQ(Events(), std::vector<std::string>{"adapt_bare4 created"}) << "no dynamic extensions below 5";
}

TEST_F(AdapterLoading, ASecondLoadKeepsTheFirstModel) {
  auto block = LoadedBlock("model=" + FixtureLibrary("adapt_bare5"));
  KR_ModelType* const first = block->Model();
  const value_t other = StringValue("model=" + FixtureLibrary("adapt_bare6"));
  PrintCapture printed;
  // A second load is refused through the returned text alone, with nothing printed. The block
  // keeps its first model, name and specification, and the second library must not stay mapped.
  EXPECT_STREQ(block->LoadModel(&other, "B2"), "Unable to load VELT Model DLL");
  EXPECT_EQ(block->Model(), first);
  EXPECT_EQ(block->BlockName(), "B1");
  EXPECT_EQ(block->Specification(), "model=" + FixtureLibrary("adapt_bare5"));
  EXPECT_TRUE(printed.Messages().empty());
  EXPECT_FALSE(FixtureMapped("adapt_bare6"));
}

TEST_F(AdapterLoading, ASpecificationThatIsNoStringAsksTheConsole) {
  // The prompt takes only letters, digits and a few separators, so the answer
  // is the library's bare name, found in the current directory; the build
  // tree's path may hold characters the prompt stops at.
  const std::filesystem::path library = FixtureLibrary("adapt_bare6");
  const std::filesystem::path before = std::filesystem::current_path();
  // The current directory belongs to the whole process. It is put back further down, after the
  // block is gone, so that later tests with relative paths are not affected.
  std::filesystem::current_path(library.parent_path());
  std::string answer = library.stem().string() + "\n";
  // The stream reads straight from the buffer of answer, so that string must stay alive and
  // unchanged until the stream is closed.
  std::FILE* in = fmemopen(answer.data(), answer.size(), "r");
  char* written = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&written, &size);
  velt::SetModelPromptStreams(in, out);
  {
    auto block = NewBlock();
    value_t number;
    // A number is no string, so the load has no specification to parse and turns to the prompt.
    // The model loads from the answer, yet Specification() stays empty.
    value_set_int(&number, 3);
    EXPECT_EQ(block->LoadModel(&number, "B1"), nullptr);
    EXPECT_NE(block->Model(), nullptr);
    EXPECT_EQ(block->Compatibility(), 6);
    EXPECT_EQ(block->Specification(), "");
  }
  // The prompt lets go of both streams before they are closed; otherwise a later prompt would use
  // closed streams.
  velt::SetModelPromptStreams(nullptr, nullptr);
  std::filesystem::current_path(before);
  std::fclose(in);
  std::fclose(out);
  // The memory stream brings written and size up to date on a flush or close, so they are read
  // only after fclose(out). The buffer then belongs to the test, which frees it.
  EXPECT_NE(std::string(written, size).find("Please provide model dll: "), std::string::npos);
  std::free(written);
}

TEST_F(AdapterLoading, ALiveModelKeepsItsLibraryAgainstAForcedUnload) {
  auto block = LoadedBlock("model=" + FixtureLibrary("adapt_bare5"));
  const char* names[] = {"adapt_bare5.dll"};
  // The forced unload answers 0 and the library stays mapped, so an entry taken from the model
  // still has an address. Only the end of the block, through Destroy(), lets the library go.
  EXPECT_EQ(ForceUnload(names, 1), 0);
  EXPECT_TRUE(FixtureMapped("adapt_bare5"));
  EXPECT_NE(GetFunctionAddress(block->Model()->JacDataSupplier()), nullptr);
  block.reset();
  EXPECT_FALSE(FixtureMapped("adapt_bare5"));
}

TEST_F(AdapterLoading, CreateModelWithoutANameLeavesTheBlockAlone) {
  auto block = NewBlock();
  // The starting text shows that success writes the error pointer as well: it must come back null,
  // not merely untouched.
  const char* error = "stale";
  KR_ModelType* model = block->CreateModel(("model=" + FixtureLibrary("adapt_bare6")).c_str(), nullptr, &error);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(block->Model(), nullptr);
  // The model comes from the fixture that gives 6 when a block loads it, yet this block still
  // answers 4: CreateModel changes neither its model nor its compatibility.
  EXPECT_EQ(block->Compatibility(), 4);
  EXPECT_EQ(model->UpdateController(), nullptr);
  int word = -1;
  EXPECT_EQ(block->CreateModel(("model=" + FixtureLibrary("adapt_nullfactory")).c_str(), nullptr, word), nullptr);
  EXPECT_NE(word, 0);
  // The caller owns the model that CreateModel returns. Releasing this reference ends the model
  // and unloads its library, although the block is still alive.
  model->Release();
  EXPECT_FALSE(FixtureMapped("adapt_bare6"));
}

TEST_F(AdapterLoading, ProcedureLibrariesAreAlsoLookedForBesideTheModelLibrary) {
  auto block = LoadedBlock("model=" + FixtureLibrary("adapt_bare5"));
  const struct Row {
    const char* library;
    bool found;
  } rows[] = {
      {"elsewhere\\adapt_bare6.so", true},
      {"adapt_bare6.so", true},
      {"elsewhere/adapt_absent.so", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.library);
    // The directory named in the request does not have to exist: for "elsewhere\adapt_bare6.so"
    // the file name adapt_bare6.so is tried beside the model library adapt_bare5. A backslash
    // separates directories just as a slash does.
    DLLFunction* entry = block->FindDLLFunction("DLLINITIALIZE", row.library, nullptr, nullptr);
    EXPECT_EQ(entry != nullptr, row.found);
    if (entry != nullptr) {
      EXPECT_NE(GetFunctionAddress(entry), nullptr);
      // The entry holds its library loaded, so it has to be released before the check below can
      // find the library unmapped.
      ReleaseFunction(entry);
    }
    EXPECT_FALSE(FixtureMapped("adapt_bare6"));
  }
  // A block without a model library has no directory to try.
  auto empty = NewBlock();
  EXPECT_EQ(empty->FindDLLFunction("DLLINITIALIZE", "adapt_bare6.so", nullptr, nullptr), nullptr);
}

}  // namespace

namespace {

TEST(AdapterSampleModels, TheMixerLoadsInEachCompatibilityFormAndUnloadsWithItsBlock) {
  for (const int compatibility : {4, 5, 6}) {
    SCOPED_TRACE(compatibility);
    const std::string name = "mixer" + std::to_string(compatibility);
    const std::string file = std::string(VELT_MODELS_DIR) + "/" + name + ".so";
    {
      auto block = LoadedBlock("fixconnectedinletports=yes,model=" + std::string(VELT_MODELS_DIR) + "/" + name + ".dll");
      ASSERT_NE(block->Model(), nullptr);
      EXPECT_EQ(block->Compatibility(), compatibility);
      EXPECT_TRUE(block->FixConnectedInletPorts());
      EXPECT_NE(block->Model()->FindProperty("FEED.F1"), nullptr);
      EXPECT_EQ(LibraryReferences(name), 1u);
    }
    EXPECT_EQ(LibraryReferences(name), 0u);
    // RTLD_NOLOAD gives a handle only if the file is already mapped, so the test asks without
    // loading. It is done here by hand because FixtureMapped looks in another directory.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(handle, nullptr) << "destroying the block unloads the library";
    // Even a handle from RTLD_NOLOAD counts as a reference; left open, it would keep the library
    // mapped for the rows that follow.
    if (handle != nullptr) dlclose(handle);
  }
}

}  // namespace
