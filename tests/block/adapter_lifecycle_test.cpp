// The block adapter's life: construction and names, the program directory on
// PATH, the controller's own operations, the update runner, and teardown in
// every order a block, its twin and its structure blocks can go.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "equations/krmodeltype.h"
#include "framework/core/rtoconfig.h"
#include "model/krstandalonecontroller.h"
#include "platform/registry.h"
#include "tests/block/adaptersupport.h"

namespace {

using adaptertest::AdapterPtr;
using adaptertest::CountEvents;
using adaptertest::Events;
using adaptertest::FixtureLibrary;
using adaptertest::FixtureMapped;
using adaptertest::LoadedBlock;
using adaptertest::NewBlock;
using adaptertest::PrintCapture;

// The count is process-wide, so tests compare it with a value read beforehand instead of a fixed
// number.
int LiveBlocks() { return velt::AdapterState().liveBlocks; }

// ---- Construction and the controller's own operations ----------------------

TEST(AdapterConstruction, NamesStatusesAndTheLiveBlockCounter) {
  const int before = LiveBlocks();
  {
    auto qualified = NewBlock("Flowsheet.B1");
    auto plain = NewBlock("B1");
    // The name is what follows the dot: "Flowsheet.B1" gives "B1", the same as the block built
    // with no qualifier.
    EXPECT_STREQ(qualified->name(), "B1");
    EXPECT_STREQ(plain->name(), "B1");
    EXPECT_EQ(LiveBlocks(), before + 2);
    EXPECT_STREQ(plain->SMStatus(), "Incomplete");
    EXPECT_STREQ(plain->EOStatus(), "Incomplete");
    EXPECT_STREQ(plain->SolutionMode(), "Sequential Modular");
    EXPECT_EQ(plain->RunMode(), 2);
    EXPECT_EQ(plain->CachedDof(), ORXVELTExp::kDofUnknown);
    EXPECT_EQ(plain->Compatibility(), 4);
    EXPECT_STREQ(plain->Context(), "");
    EXPECT_FALSE(plain->HasGlobalData(nullptr));
    EXPECT_TRUE(plain->IsBlockAdapter());
    EXPECT_TRUE(plain->IsVariableFree(nullptr));
    EXPECT_TRUE(plain->CheckPort(nullptr, false));
    EXPECT_EQ(plain->Host(), nullptr);
  }
  EXPECT_EQ(LiveBlocks(), before);
  // True as the second constructor argument makes the block equation oriented from the start,
  // which also changes its first sequential status from "Incomplete" to "Built in".
  AdapterPtr builtIn(new ORXVELTExp("E1", true, nullptr));
  EXPECT_STREQ(builtIn->SMStatus(), "Built in");
  EXPECT_STREQ(builtIn->SolutionMode(), "Equation Oriented");
}

TEST(AdapterConstruction, RunModeHostAndStatusTexts) {
  auto block = NewBlock();
  // The rows run in order on one block, so each expectation depends on the row before. "x" gives 2
  // after "steady" but 0 after "Dynamic": a text that names no mode keeps the current one.
  const struct {
    const char* text;
    int mode;
  } modes[] = {{"steady", 2}, {"x", 2}, {"", 2}, {"Dynamic", 0}, {"x", 0}, {"init", 1}, {"S", 2}, {nullptr, 2}};
  for (const auto& row : modes) {
    block->SetRunMode(row.text, false);
    EXPECT_EQ(block->RunMode(), row.mode) << (row.text != nullptr ? row.text : "(null)");
  }
  // The numeric setter stores its argument as it is; 7 is outside the 0 to 2 that the texts
  // produce.
  block->SetRunModeValue(7);
  EXPECT_EQ(block->RunMode(), 7);

  for (const char* host : {"", static_cast<const char*>(nullptr)}) {
    // A different host is set first, so that the empty or null text has to replace something to
    // pass.
    block->SetHost("other");
    block->SetHost(host);
    EXPECT_STREQ(block->Host(), "Corvane");
  }

  // Model code may hand a text that does not outlive the call.
  std::string status = "Converged";
  block->SetSMStatus(status.c_str());
  // Assigning to the same string changes the characters that c_str() pointed at, so a block that
  // had kept the pointer would not read "Converged" below.
  status = "overwritten";
  EXPECT_STREQ(block->SMStatus(), "Converged");
  // The true flag sends the text to the equation-oriented status, which is read back through
  // EOStatus.
  block->SetStatus("Not converged", true);
  EXPECT_STREQ(block->EOStatus(), "Not converged");
  block->SetSolutionModeToEO(true);
  EXPECT_STREQ(block->SolutionMode(), "Equation Oriented");
}

// ---- The program directory on PATH ---------------------------------------------

class ProgramDirectory : public ::testing::Test {
 protected:
  // The old values are saved before anything is changed. The registry variable is set before the
  // two resets, so the first lookup after them uses this test's file and is not short-circuited by
  // an earlier test's prepend.
  void SetUp() override {
    savedPath_ = Environment("PATH");
    savedRegistry_ = Environment("VELTEXP_REGISTRY");
    // One file per test process: ctest runs tests side by side.
    registryFile_ = ::testing::TempDir() + "adapter_registry_" + std::to_string(getpid()) + ".ini";
    setenv("VELTEXP_REGISTRY", registryFile_.c_str(), 1);
    velt::ResetAdapterProcessStateForTests();
    velt::platform::ResetRegistryForTests();
  }
  // The variables go back before the resets, so whatever the next test makes the adapter read
  // comes from the original environment.
  void TearDown() override {
    std::remove(registryFile_.c_str());
    Restore("PATH", savedPath_);
    Restore("VELTEXP_REGISTRY", savedRegistry_);
    velt::ResetAdapterProcessStateForTests();
    velt::platform::ResetRegistryForTests();
  }
  // Replaces the whole file with one key holding a Bin value for version 38.0. The stream is a
  // temporary that closes at the end of the statement, so the text is on disk before the next
  // call.
  void Register(const std::string& directory) {
    std::ofstream(registryFile_) << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevanto\\KRSystem\\38.0\\Dir]\nBin=\""
                                 << directory << "\"\n";
  }
  // Leaves a file that exists but holds no Bin value.
  void Unregister() { std::ofstream(registryFile_) << "; nothing\n"; }
  // Copies the value, because a later setenv may invalidate the pointer getenv returned. The
  // optional keeps an unset variable apart from an empty one.
  static std::optional<std::string> Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }
  // A variable that was unset is removed again; setting it to an empty text would be a different
  // environment.
  static void Restore(const char* name, const std::optional<std::string>& value) {
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  static std::string Path() { return Environment("PATH").value_or("(unset)"); }
  // The number of registry opens tells whether a new block looked the directory up or relied on an
  // earlier result.
  static int RegistryOpens() { return velt::platform::ReadRegistryCallCounts().opens; }

  std::optional<std::string> savedPath_;
  std::optional<std::string> savedRegistry_;
  std::string registryFile_;
};

TEST_F(ProgramDirectory, PathUnchangedWhenNoDirectoryIsRegisteredOrItIsOnPathAlready) {
  // Either way the next block looks again.
  const struct Row {
    const char* registered;  // null: none
    const char* path;
  } rows[] = {{nullptr, "/usr/bin:/bin"}, {"/opt/kr/bin", "/usr/bin:/opt/kr/bin"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    if (row.registered != nullptr) Register(row.registered);
    else Unregister();
    setenv("PATH", row.path, 1);
    auto first = NewBlock();
    EXPECT_EQ(Path(), row.path);
    // The flag is false even in the row where PATH already holds the directory: it reports that
    // the adapter prepended it, not that it is there.
    EXPECT_FALSE(first->BinDirInPath());
    const int opens = RegistryOpens();
    auto second = NewBlock();
    EXPECT_GT(RegistryOpens(), opens);
  }
}

TEST_F(ProgramDirectory, ADirectoryNotYetOnPathIsPrependedOnce) {
  Register("/opt/kr/bin");
  // A longer entry that begins with the directory is another directory.
  setenv("PATH", "/opt/kr/bin2:/usr/bin", 1);
  auto first = NewBlock();
  // A plain substring search would find "/opt/kr/bin" inside "/opt/kr/bin2" and skip the prepend;
  // the match has to cover a whole entry.
  EXPECT_EQ(Path(), "/opt/kr/bin:/opt/kr/bin2:/usr/bin");
  EXPECT_TRUE(first->BinDirInPath());
  const int opens = RegistryOpens();
  // The directory is taken off PATH again to show that the second block does not put it back: the
  // prepend happens once per process state, not once per block.
  setenv("PATH", "/usr/bin", 1);
  auto second = NewBlock();
  EXPECT_EQ(RegistryOpens(), opens) << "once prepended, the registry is not read again";
  EXPECT_EQ(Path(), "/usr/bin");
}

TEST_F(ProgramDirectory, AnUnsetPathBecomesTheDirectoryAlone) {
  Register("/opt/kr/bin");
  unsetenv("PATH");
  auto block = NewBlock();
  EXPECT_EQ(Path(), "/opt/kr/bin") << "no empty entry, which would search the current directory";
}

// The terminator counts toward the size: 250 characters need 251 bytes and fit, 251 need exactly
// 252 and fit, 252 need 253 and are refused.
TEST_F(ProgramDirectory, TheDirectoryFillsAt252BytesAndIsRefusedBeyond) {
  char out[252];
  for (const std::size_t length : {250u, 251u, 252u}) {
    SCOPED_TRACE(length);
    // The slash counts as one character, so the text is exactly the row's length.
    const std::string directory = "/" + std::string(length - 1, 'd');
    Register(directory);
    // Makes the next lookup read the file just written, not the directory of the previous row.
    velt::platform::ResetRegistryForTests();
    const bool fits = length + 1 <= sizeof out;
    EXPECT_EQ(velt::GetBinDirectory(out, "38.0", sizeof out), fits ? 0 : 1);
    // A refused directory leaves an empty text and not a truncated path, which could name some
    // other directory.
    EXPECT_EQ(std::string(out), fits ? directory : "");
  }
  // The file has a key for 38.0 alone, so another version is not found and gives the same answer
  // as a directory that is too long.
  EXPECT_EQ(velt::GetBinDirectory(out, "13.2", sizeof out), 1);
  EXPECT_STREQ(out, "");
}

// ---- The update runner ------------------------------------------------------------

// A model whose passes and validation answer as a test scripts them.
class ScriptedModel : public KR_ModelType {
 public:
  // The pass is counted and the status set before the hook runs, so a hook sees its own pass
  // counted and may change the status afterwards. The hook is tested first because calling an
  // empty std::function throws.
  HRESULT UpdateProblem() override {
    ++updates;
    Status(0);
    if (onUpdate) onUpdate();
    return 0;
  }
  // The answer travels through the counter; the return value stays 0. Past the end of the script
  // it is 1, so {3} gives 3, 1, 1 and so on. The validation count doubles as the script index, so
  // a test that loads a new script must also set it to 0.
  HRESULT ValidateProblem(int& counter) override {
    const int answer = validations < static_cast<int>(counters.size()) ? counters[validations] : 1;
    ++validations;
    counter = answer;
    return 0;
  }
  std::vector<int> counters;  // what each validation sets the counter to
  int updates = 0;
  int validations = 0;
  std::function<void()> onUpdate;
};

// A queue entry that counts its visits; its hook lets a test call back into the runner in the
// middle of a run.
struct ScriptedNode : KR_Update {
  HRESULT UpdateProblem() override {
    ++updates;
    if (onUpdate) onUpdate();
    return 0;
  }
  int updates = 0;
  std::function<void()> onUpdate;
};

class AdapterRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    model = new ScriptedModel();
    // The fixture's own reference keeps the model readable for the tests whatever the runner does
    // with its own.
    model->AddRef();
    // A twin over a model no block controls: the runner works on its model.
    runner.reset(new ORXVELTExp("R1", model, 5));
    model->SetUpdateController(runner.get(), true);
  }
  void TearDown() override {
    // The runner goes first, while the model it works on is still held; the fixture's reference is
    // given up last.
    runner.reset();
    model->Release();
  }
  ScriptedModel* model = nullptr;
  AdapterPtr runner;
};

TEST_F(AdapterRunner, AnActiveOrDisabledRunnerAnswersOneAndLeavesTheQueue) {
  ScriptedNode node;
  runner->Add(&node);
  // Two Disable calls are paired with two Enable calls below before a run is expected to succeed.
  runner->Disable();
  runner->Disable();
  // A refused run must lose no work: the node is still queued, still knows it is in one list, and
  // has not been updated.
  EXPECT_EQ(runner->RunDeferredUpdates(), 1);
  ASSERT_NE(runner->Queue(), nullptr);
  EXPECT_EQ(runner->Queue()->Elements(), 1u);
  EXPECT_EQ(node.InUpdateList(), 1u);
  EXPECT_EQ(node.updates, 0);
  runner->Enable();
  runner->Enable();

  // Neither 0 nor 1, so a hook that did not run cannot pass for a refused or completed run.
  int inner = -1;
  node.onUpdate = [&] { inner = runner->RunDeferredUpdates(); };
  EXPECT_EQ(runner->RunDeferredUpdates(), 0);
  EXPECT_EQ(inner, 1) << "a run inside a run is refused";
  EXPECT_EQ(node.updates, 1);
  // After a completed run there is no queue at all, so callers must expect null and not an empty
  // list.
  EXPECT_EQ(runner->Queue(), nullptr);
}

TEST_F(AdapterRunner, ANodeRemovedWhileTheQueueRunsIsNotVisited) {
  ScriptedNode first;
  ScriptedNode second;
  runner->Add(&first);
  runner->Add(&second);
  // The first node is visited first and removes the second before its turn. A runner working from
  // a copy of the list would still visit it, and in real use the removed node may already be gone.
  first.onUpdate = [&] { runner->Remove(&second); };
  EXPECT_EQ(runner->RunDeferredUpdates(), 0);
  EXPECT_EQ(first.updates, 1);
  EXPECT_EQ(second.updates, 0);
}

TEST_F(AdapterRunner, ACounterAboveTwoReinitialisesOnceThenFails) {
  model->Status(KR_Container::kNeverInitialised);
  // The first pass validates to 3, which is above 2, so the model is initialised again; the second
  // pass validates to 1 and is accepted. That makes two updates and two validations.
  model->counters = {3, 1};
  EXPECT_EQ(runner->RunDeferredUpdates(), 0);
  EXPECT_EQ(model->validations, 2);
  EXPECT_EQ(model->updates, 2);

  // Rewinds the script index so that the new counters are read from the start. The update count is
  // not reset and is not checked again.
  model->validations = 0;
  model->counters = {3, 3};
  // The run above moved the model's status on, so it is marked again for this run to begin with an
  // initialisation.
  model->Status(KR_Container::kNeverInitialised);
  EXPECT_EQ(runner->RunDeferredUpdates(), 1);
  EXPECT_EQ(model->validations, 2);
  // A failed run also has to clear its flags; an active flag left set would make later runs answer
  // 1.
  EXPECT_FALSE(runner->ValidateOnUpdate());
  EXPECT_FALSE(runner->Active());
}

TEST_F(AdapterRunner, RestartsAfterChangingArraysAreBounded) {
  // A negative counter asks for a restart. With a limit of N, N negatives are followed by an
  // accepted 1, making N + 1 validations; one more negative makes the run give up, also after N +
  // 1. The 1000 shows that the work stops at the limit and does not follow the script's length.
  for (const int negatives : {ORXVELTExp::kMaxValidationRestarts, ORXVELTExp::kMaxValidationRestarts + 1, 1000}) {
    SCOPED_TRACE(negatives);
    // A new capture for each row, so that the message count belongs to that row: one when the
    // runner gives up, none otherwise.
    PrintCapture printed;
    model->validations = 0;
    model->counters.assign(static_cast<std::size_t>(negatives), -1);
    model->Status(KR_Container::kNeverInitialised);
    const bool givenUp = negatives > ORXVELTExp::kMaxValidationRestarts;
    EXPECT_EQ(runner->RunDeferredUpdates(), givenUp ? 1 : 0);
    EXPECT_EQ(model->validations, givenUp ? ORXVELTExp::kMaxValidationRestarts + 1 : negatives + 1);
    EXPECT_EQ(printed.Messages().size(), givenUp ? 1u : 0u);
    EXPECT_FALSE(runner->Active());
  }
}

// ---- Teardown ---------------------------------------------------------------------

class AdapterTeardown : public ::testing::Test {
 protected:
  // The event log is shared between tests, so it is emptied for Destroyed() to count this test's
  // models alone.
  void SetUp() override { Events().clear(); }
  static AdapterPtr Block() { return LoadedBlock("model=" + FixtureLibrary("adapt_bare5")); }
  // The twin is given the model and not the block; the two find each other through the model.
  static AdapterPtr Twin(ORXVELTExp& block) { return AdapterPtr(new ORXVELTExp("T1", block.Model(), 5)); }
  static int Destroyed() { return CountEvents("adapt_bare5 destroyed"); }
};

TEST_F(AdapterTeardown, TwinFirstGivesTheBlockTheModelBack) {
  auto block = Block();
  KR_ModelType* const model = block->Model();
  auto twin = Twin(*block);
  // One reference for the block and one for the twin.
  EXPECT_EQ(model->RefCount(), 2u);
  EXPECT_EQ(twin->AlterEgo(), static_cast<KR_IncrementalUpdate*>(block.get()));
  EXPECT_EQ(block->AlterEgo(), static_cast<KR_IncrementalUpdate*>(twin.get()));
  EXPECT_TRUE(twin->IsEOAlterEgo());
  EXPECT_STREQ(twin->EOStatus(), "Not solved");
  EXPECT_STREQ(twin->SolutionMode(), "Equation Oriented");
  EXPECT_EQ(twin->ModelLibraryFile(), block->ModelLibraryFile());
  EXPECT_NE(twin->ModelExtensions(), nullptr);
  EXPECT_STREQ(twin->Context(), block->Context());

  twin.reset();
  EXPECT_EQ(block->AlterEgo(), nullptr);
  EXPECT_EQ(model->RefCount(), 1u);
  // While the twin lived the model was shared; once it goes, the block must be the update
  // controller again, or the model would point at a destroyed object.
  EXPECT_EQ(model->UpdateController(), static_cast<KR_IncrementalUpdate*>(block.get()));
  EXPECT_EQ(Destroyed(), 0);
  block.reset();
  EXPECT_EQ(Destroyed(), 1);
  // With the last model gone its library is unloaded too, so no pointer into that library may be
  // used after this.
  EXPECT_FALSE(FixtureMapped("adapt_bare5"));
}

TEST_F(AdapterTeardown, BlockFirstDetachesTheTwinWithNothingLeftInTheModel) {
  auto block = Block();
  auto twin = Twin(*block);
  // The model dies here although the twin object lives on, so every link the twin has to it must
  // be cleared, as the checks below confirm.
  block.reset();
  EXPECT_EQ(Destroyed(), 1) << "both references went with the block";
  EXPECT_FALSE(FixtureMapped("adapt_bare5"));
  EXPECT_TRUE(twin->Detached());
  EXPECT_EQ(twin->Model(), nullptr);
  EXPECT_EQ(twin->AlterEgo(), nullptr);
  EXPECT_EQ(twin->ModelExtensions(), nullptr);
  EXPECT_EQ(twin->PropertyInfoAddress(), nullptr);
  // Entries on the detached twin find no model and touch nothing.
  EXPECT_STREQ(twin->Context(), "");
  EXPECT_FALSE(twin->HasGlobalData(nullptr));
  EXPECT_EQ(twin->RunDeferredUpdates(), 0);
  // These calls return nothing to check; they pass by not reaching for the missing model or block.
  twin->PerformStructuralChange();
  twin->UpdateAfterStructuralChange();
  twin->OnModelDestroyed(nullptr);
  twin->SetRunMode("D", true);
  twin.reset();
  EXPECT_EQ(Destroyed(), 1) << "the detached twin releases nothing more";
}

TEST_F(AdapterTeardown, ABlockHasOneTwinAndATwinHasNone) {
  auto block = Block();
  auto twin = Twin(*block);
  PrintCapture printed;
  // The second twin is still constructed, but prints one message and is left without a model. The
  // block's link and the reference count stay as the first twin made them.
  auto second = Twin(*block);
  EXPECT_EQ(second->Model(), nullptr);
  EXPECT_EQ(block->AlterEgo(), static_cast<KR_IncrementalUpdate*>(twin.get()));
  EXPECT_EQ(block->Model()->RefCount(), 2u);
  EXPECT_EQ(printed.Messages().size(), 1u);
  // Destroying the refused twin must not clear the link that belongs to the first one.
  second.reset();
  EXPECT_EQ(block->AlterEgo(), static_cast<KR_IncrementalUpdate*>(twin.get()));

  // A block loaded with eomodel=yes is already equation oriented, so a twin over its model is
  // refused in the same way.
  auto eoBlock = LoadedBlock("model=" + FixtureLibrary("adapt_bare6") + ",eomodel=yes", "E1");
  auto twinOfTwin = AdapterPtr(new ORXVELTExp("T2", eoBlock->Model(), 6));
  EXPECT_EQ(twinOfTwin->Model(), nullptr);
  EXPECT_EQ(eoBlock->AlterEgo(), nullptr);
}

TEST_F(AdapterTeardown, StructureBlocksShareTheModelInEitherOrder) {
  for (const bool creatorFirst : {false, true}) {
    SCOPED_TRACE(creatorFirst);
    Events().clear();
    const int live = LiveBlocks();
    auto block = Block();
    // This plain pointer holds no reference. It may be used after one block goes only because the
    // other still holds the model.
    KR_ModelType* const model = block->Model();
    AdapterPtr structure(new ORXVELTExp("Flowsheet.S1", block.get()));
    EXPECT_STREQ(structure->name(), "S1");
    EXPECT_TRUE(structure->IsStructureBlock());
    EXPECT_FALSE(structure->IsStructureOnlyBlock());  // a global-structure block is not a structure only
    EXPECT_EQ(structure->Creator(), block.get());
    EXPECT_EQ(structure->Model(), model);
    EXPECT_EQ(structure->ModelExtensions(), block->ModelExtensions());
    EXPECT_EQ(model->RefCount(), 2u);
    EXPECT_EQ(LiveBlocks(), live + 2);
    if (creatorFirst) {
      // The structure block outlives its creator: it keeps the model alive with its own reference,
      // while its links to the creator become null.
      block.reset();
      EXPECT_EQ(structure->Creator(), nullptr);
      EXPECT_EQ(structure->ClonedOriginal(), nullptr);
      EXPECT_EQ(model->RefCount(), 1u);
      EXPECT_EQ(model->UpdateController(), nullptr) << "the model keeps no pointer to a block that went";
      structure.reset();
    } else {
      structure.reset();
      EXPECT_EQ(model->RefCount(), 1u);
      block.reset();
    }
    // Either order ends alike: one model destroyed, the block count back where it began and the
    // library unloaded.
    EXPECT_EQ(Destroyed(), 1);
    EXPECT_EQ(LiveBlocks(), live);
    EXPECT_FALSE(FixtureMapped("adapt_bare5"));
  }
}

// The host side a dependent block reaches through its container 0.
class RecordingConfiguration final : public RTOCfg, public ORXFrame, public RTOFramedContainer {
 public:
  // One object plays three host roles, so a type query succeeds if any of the three bases accepts
  // the name.
  bool is_type(const char* type) const override {
    return RTOCfg::is_type(type) || ORXFrame::is_type(type) || RTOFramedContainer::is_type(type);
  }
  // The request is recorded before it is carried out, and names not in the map are skipped. The
  // block is destroyed before its entry is erased because the map holds plain pointers and erasing
  // frees nothing.
  int remove_blocks(const std::vector<std::string>& names) override {
    removals.push_back(names);
    for (const std::string& name : names) {
      if (auto it = blocks.find(name); it != blocks.end()) {
        it->second->Destroy();
        blocks.erase(it);
      }
    }
    return 0;
  }
  RTOCfg* configuration() override { return this; }
  ORXFrame* frame() override { return this; }

  std::map<std::string, ORXEOBlockImpl*> blocks;
  std::vector<std::vector<std::string>> removals;
};

class FramedCallback final : public ORXEOBlockCallback {
 public:
  explicit FramedCallback(RTOContainer* container0) : container0_(container0) {}
  // Any index but 0 gives null, so a block that looks for its host elsewhere finds none.
  RTOContainer* inner_container(int index) override { return index == 0 ? container0_ : nullptr; }

 private:
  RTOContainer* container0_;
};

class AdapterWithDependents : public ORXVELTExp {
 public:
  using ORXVELTExp::ORXVELTExp;
  // Fills the list of dependents directly, so a test needs no loaded model to give a block
  // dependents.
  void AddDependent(ORXEOBlockImpl* block) { m_dependents.push_back(block); }
};

TEST_F(AdapterTeardown, DestroyHasTheHostRemoveTheDependentBlocks) {
  RecordingConfiguration configuration;
  // The cast chooses which base of the configuration is handed over as the container.
  FramedCallback callback(static_cast<RTOFramedContainer*>(&configuration));
  auto* dependent = new ORXEOBlockImpl("D1");
  dependent->register_container(&callback);
  configuration.blocks["D1"] = dependent;
  auto* unreachable = new ORXEOBlockImpl("D2");  // no container: no configuration to ask

  const int live = LiveBlocks();
  // Held by a plain pointer because Destroy() ends the object; an owning pointer would release it
  // a second time.
  auto* block = new AdapterWithDependents("B1", false, nullptr);
  block->AddDependent(dependent);
  block->AddDependent(unreachable);
  EXPECT_EQ(LiveBlocks(), live + 1);
  block->Destroy();
  EXPECT_EQ(LiveBlocks(), live);
  // One request naming D1 alone: its callback leads through container 0 to the configuration,
  // while D2 has no container and is left out.
  EXPECT_EQ(configuration.removals, (std::vector<std::vector<std::string>>{{"D1"}}));
  EXPECT_TRUE(configuration.blocks.empty());
  // The object is gone, so its old address serves here as a handle that must no longer be
  // recognised.
  EXPECT_EQ(ORXEOBlockImpl::FromHandle(dependent), nullptr);
  // The adapter did not destroy D2, so the test has to.
  unreachable->Destroy();
}

}  // namespace

namespace {

// Entries that set the process-wide flags put back what they found: an
// entry nested in another must not leave the outer one on the wrong form.
TEST(AdapterEntryGuard, EntriesLeaveTheContextAndBothFlagsAsTheyFoundThem) {
  Events().clear();
  // A controller that is neither the block nor its twin, so an entry that leaves itself as the
  // context is noticed.
  velt::StandaloneController outer;
  KR_IncrementalUpdate* const context = &outer;
  const auto expectUnchanged = [&](const char* entry) {
    EXPECT_EQ(KR_IncrementalUpdate::m_pCurrentContext, context) << entry;
    // The value 7 is set below; being different from 0, it also exposes an entry that clears the
    // flag instead of restoring it.
    EXPECT_EQ(KR_ModelType::m_iEqnContext, 7) << entry;
    EXPECT_EQ(KR_AssignmentPrecedence::m_iEOAccess, 0u) << entry;
  };
  KR_IncrementalUpdate::m_pCurrentContext = context;
  KR_ModelType::m_iEqnContext = 7;
  {
    auto block = LoadedBlock("model=" + FixtureLibrary("adapt_bare5"));
    expectUnchanged("LoadModel");
    auto twin = AdapterPtr(new ORXVELTExp("T1", block->Model(), 5));
    expectUnchanged("twin constructor");
    const char* error = nullptr;
    KR_ModelType* extra = twin->CreateModel(("model=" + FixtureLibrary("adapt_bare6")).c_str(), nullptr, &error);
    expectUnchanged("CreateModel");
    ASSERT_NE(extra, nullptr);
    // The created model belongs to the caller, who has to release it.
    extra->Release();
    twin.reset();
    expectUnchanged("twin destructor");
  }
  expectUnchanged("block destructor");
  // The statics outlive this test while the controller does not; left alone, the context would
  // dangle and later tests would start with the altered flag.
  KR_IncrementalUpdate::m_pCurrentContext = nullptr;
  KR_ModelType::m_iEqnContext = 0;
}

}  // namespace
