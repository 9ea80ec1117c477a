// Block methods and scripts through the real script engine, on a fixture
// model library that publishes scripts: the solve hooks' scripts around a
// solve, methods with arguments, script errors and a self-invoking script,
// the document scripts, script files, the exported script entry point, and
// the "CUSTOMEBSOLVE" command run through the host's command table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "automation/scripthost.h"
#include "block/orxveltexp.h"
#include "block/veltebsolvecmd.h"
#include "block/veltexpentry.h"
#include "equations/krmodeltype.h"
#include "framework/core/rtoproc.h"
#include "framework/utils/devices.h"
#include "framework/utils/rtovarlst.h"
#include "host/hostframe.h"
#include "model/krvariable.h"
#include "platform/bstr.h"
#include "platform/messagebox.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tests/block/adaptersupport.h"
#include "tests/platform/messageboxrecorder.h"

namespace {

using adaptertest::AdapterPtr;
using adaptertest::LoadedBlock;
namespace fs = std::filesystem;

constexpr int kEFail = static_cast<int>(0x80004005u);

std::string ScriptModel() { return "model=" + adaptertest::FixtureLibrary("script_model"); }

using BoxRecorder = velt::test::MessageBoxRecorder;

class ScriptMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    // The document scripts are spent by an earlier test: none run here
    // unless a test asks for them.
    velt::ResetDocumentScriptsForTests();
    {
      const BoxRecorder quiet;
      veltexp_runvbscript(nullptr, nullptr, nullptr);
    }
    // Spent even without a program directory, and even without a block.
    ASSERT_TRUE(velt::DocumentScriptsDone());
    block = LoadedBlock(ScriptModel());
    ASSERT_NE(block->Model(), nullptr);
  }
  void TearDown() override { host.Detach(block.get()); }
  double Value(const char* name) {
    auto* v = dynamic_cast<KR_REALVARIABLE*>(block->Model()->FindProperty(name));
    return v != nullptr ? v->KR_VALUEValue() : -1.0;
  }

  velthost::FramedHostDriver host;
  AdapterPtr block;
};

TEST_F(ScriptMethods, PresolveAndPostsolveScriptsRunAroundTheSolve) {
  const BoxRecorder recorder;
  ASSERT_EQ(host.Place(block.get(), 1, 1, 1), 0);
  EXPECT_EQ(host.PreSolve(block.get()), 0);
  EXPECT_LT(host.Solve(block.get(), 20, 1e-12), 1e-9);
  EXPECT_EQ(host.PostSolve(block.get()), 0);
  // PRESOLVE sees the start, POSTSOLVE the solution X = 2 A.
  EXPECT_EQ(recorder.boxes, (std::vector<std::string>{"VBScript|PRESOLVE 1", "VBScript|POSTSOLVE 4"}));
}

TEST_F(ScriptMethods, AMethodWithArgumentsRunsTheScriptThenTheHostsMethod) {
  const BoxRecorder recorder;
  host.Place(block.get(), 1, 1, 1);
  host.host_methods().Define("B1.SETA", "PRINT host part\n");
  value_t args[2];
  value_set_int(&args[0], 1);
  value_set_string(&args[1], "two");
  // The script ran, so the method answers 0 whatever the host's method did.
  EXPECT_EQ(block->method("SETA", args, 2), 0);
  EXPECT_EQ(Value("A"), 3.0);
  EXPECT_EQ(recorder.boxes, std::vector<std::string>{"VBScript|SETA"});
  EXPECT_EQ(host.events().back(), "method B1.SETA 2");
  // A name without a script answers the framework's: the test host's
  // container answers 1 for a method it ran, and 0 without one.
  host.host_methods().Define("B1.NOSCRIPT", "PRINT host only\n");
  EXPECT_EQ(block->method("NOSCRIPT"), 1);
  EXPECT_EQ(block->method("NOSUCH"), 0);
  // The adapter's own method answers 0 whatever the host's method of the
  // name answers (which still runs).
  host.host_methods().Define("B1.ACTIVATEPORTS", "PRINT host ports\n");
  EXPECT_EQ(block->method("activatePorts"), 0);
  EXPECT_EQ(host.events().back(), "method B1.activatePorts 0");
  EXPECT_EQ(host.host_methods().LiveHelpers(), 0);
}

TEST_F(ScriptMethods, AScriptErrorIsShownWithItsLineAndKeepsTheBlock) {
  const BoxRecorder recorder;
  EXPECT_EQ(block->method("BAD"), 0);
  ASSERT_EQ(recorder.boxes.size(), 1u);
  const std::string& box = recorder.boxes.front();
  EXPECT_EQ(box.rfind("Error|", 0), 0u) << box;
  EXPECT_NE(box.find("[Line: 2]"), std::string::npos) << box;
  EXPECT_NE(box.find("If a Then Then"), std::string::npos) << box;
  // The block and its model go on as before.
  block->method("SETA");
  EXPECT_EQ(Value("A"), 3.0);
  EXPECT_EQ(Value("X"), 1.0);
}

TEST_F(ScriptMethods, AScriptThatInvokesItselfEndsWithOneScriptError) {
  const BoxRecorder recorder;
  EXPECT_EQ(block->method("SELF"), 0);
  ASSERT_EQ(recorder.boxes.size(), 1u);
  EXPECT_NE(recorder.boxes[0].find("Out of stack space"), std::string::npos) << recorder.boxes[0];
  EXPECT_NE(recorder.boxes[0].find("[Line: 0]"), std::string::npos) << recorder.boxes[0];
  EXPECT_EQ(velt::ScriptNestingDepth(), 0);
  EXPECT_FALSE(velt::ComInitialisationRecordExists());
}

TEST_F(ScriptMethods, TheExportedEntryPointRunsFilesAndModelScripts) {
  BoxRecorder recorder;
  const fs::path dir = fs::path(::testing::TempDir()) / ("scripts_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path script = dir / "Schrödinger-Übung.vbs";
  std::ofstream(script) << "X.Value = 9\nMsgBox \"ran \" & X.Value\n";
  const fs::path empty = dir / "empty.vbs";
  std::ofstream(empty) << "";
  void* handle = static_cast<ORXEOBlockImpl*>(block.get());
  struct Case {
    const char* what;
    void* block;
    const char* name;
    std::string path;
    int answer;
    std::vector<std::string> boxes;
  } cases[] = {
      {"a file with a non-ASCII name", handle, "RUN", script.string(), 0, {"VBScript|ran 9"}},
      {"an empty file runs nothing", handle, "RUN", empty.string(), 0, {}},
      {"a missing file", handle, "RUN", (dir / "missing.vbs").string(), kEFail, {}},
      {"a directory is no file", handle, "RUN", dir.string(), kEFail, {}},
      {"a model script by name", handle, "SETA", "", 0, {"VBScript|SETA"}},
      {"a script the model does not have", handle, "NOSUCH", "", kEFail, {}},
      {"something that is not a block", &recorder, "RUN", script.string(), kEFail, {}},
      {"no block at all", nullptr, "RUN", script.string(), kEFail, {}},
  };
  for (const Case& c : cases) {
    recorder.boxes.clear();
    EXPECT_EQ(veltexp_runvbscript(c.block, c.name, c.path.c_str()), c.answer) << c.what;
    EXPECT_EQ(recorder.boxes, c.boxes) << c.what;
  }
  EXPECT_EQ(Value("X"), 9.0);
  fs::remove_all(dir);
}

TEST_F(ScriptMethods, TheDocumentScriptsRunOnceBeforeTheFirstScript) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("bin_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "OnSystemNewDocumentScript.vb") << "MsgBox \"system document\"\n";
  std::ofstream(dir / "OnNewDocumentScript.vb") << "MsgBox \"document \" & X.Value\n";
  const std::string registry = dir.string() + "/registry.ini";
  std::ofstream(registry) << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevanto\\KRSystem\\38.0\\Dir]\nBin=\"" << dir.string()
                          << "\"\n";
  const char* saved = std::getenv("VELTEXP_REGISTRY");
  const std::string savedRegistry = saved != nullptr ? saved : "";
  setenv("VELTEXP_REGISTRY", registry.c_str(), 1);
  velt::platform::ResetRegistryForTests();
  velt::ResetDocumentScriptsForTests();
  {
    const BoxRecorder recorder;
    EXPECT_FALSE(velt::DocumentScriptsDone());
    block->method("SETA");
    EXPECT_TRUE(velt::DocumentScriptsDone());
    block->method("SETA");
    // In the block method's own host, so they see the model too.
    EXPECT_EQ(recorder.boxes, (std::vector<std::string>{"VBScript|system document", "VBScript|document 1",
                                                        "VBScript|SETA", "VBScript|SETA"}));
  }
  velt::ResetDocumentScriptsForTests();
  {
    const BoxRecorder recorder;
    // The entry point runs each in a host of its own, under its path.
    EXPECT_EQ(veltexp_runvbscript(static_cast<ORXEOBlockImpl*>(block.get()), "SETA", nullptr), 0);
    EXPECT_EQ(recorder.boxes,
              (std::vector<std::string>{"VBScript|system document", "VBScript|document 1", "VBScript|SETA"}));
  }
  if (saved != nullptr)
    setenv("VELTEXP_REGISTRY", savedRegistry.c_str(), 1);
  else
    unsetenv("VELTEXP_REGISTRY");
  velt::platform::ResetRegistryForTests();
  velt::ResetAdapterProcessStateForTests();
  fs::remove_all(dir);
}

TEST_F(ScriptMethods, AScriptFileIsReadUpToItsSizeBound) {
  const fs::path file = fs::path(::testing::TempDir()) / ("bound_" + std::to_string(getpid()) + ".vbs");
  for (const uint64_t size : {uint64_t{velt::kMaxScriptFileBytes} - 1, uint64_t{velt::kMaxScriptFileBytes},
                              uint64_t{velt::kMaxScriptFileBytes} + 1}) {
    std::ofstream(file) << "";
    fs::resize_file(file, size);
    velt::platform::UniqueBstr path(velt::platform::AllocBstrFromUtf8(file.string()));
    velt::platform::UniqueBstr text;
    EXPECT_EQ(velt::ReadTextFile(path.get(), text.out()),
              size <= velt::kMaxScriptFileBytes ? S_OK : static_cast<HRESULT>(0x80004005u))
        << size;
  }
  fs::remove(file);
}

TEST_F(ScriptMethods, InspectNamesAndDetachedTwins) {
  const BoxRecorder recorder;
  // "INSPECT_" alone and with a missing property go on to the scripts.
  for (const char* name : {"inspect", "INSPECT_X", "INSPECT_", "INSPECT_NOSUCH"})
    EXPECT_EQ(block->method(name), 0) << name;
  EXPECT_TRUE(recorder.boxes.empty());
  void* twin = nullptr;
  ASSERT_EQ(veltexp_velteoblk(static_cast<ORXEOBlockImpl*>(block.get()), "B1EO", &twin), 0);
  auto* eo = dynamic_cast<ORXVELTExp*>(static_cast<ORXEOBlock*>(twin));
  ASSERT_NE(eo, nullptr);
  block.reset();  // the twin is left detached
  EXPECT_EQ(eo->DispatchMethod("SETA", nullptr, 0), -1);
  EXPECT_TRUE(recorder.boxes.empty());
  eo->Destroy();
}

// A script run on an equation-oriented twin changes the twin's form of the
// shared model, and the twin's host hears of it; its block's host does not.
TEST_F(ScriptMethods, AScriptOnATwinReachesTheTwinsHostRecords) {
  ASSERT_EQ(host.Place(block.get(), 1, 1, 1), 0);
  const auto run = {+[](ORXVELTExp& eo) { EXPECT_EQ(eo.method("SETA"), 0); },
                    +[](ORXVELTExp& eo) { EXPECT_EQ(veltexp_runvbscript(&eo, "SETA", nullptr), 0); }};
  for (auto* runScript : run) {
    const BoxRecorder recorder;
    void* made = nullptr;
    ASSERT_EQ(veltexp_velteoblk(static_cast<ORXEOBlockImpl*>(block.get()), "B1EO", &made), 0);
    AdapterPtr twin(dynamic_cast<ORXVELTExp*>(static_cast<ORXEOBlock*>(made)));
    ASSERT_NE(twin, nullptr);
    velthost::FramedHostDriver twinHost;
    ASSERT_EQ(twinHost.Place(twin.get(), 1, 1, 1), 0);
    auto* a = dynamic_cast<KR_Variable*>(block->Model()->FindProperty("A"));
    ASSERT_NE(a, nullptr);
    const int inTwin = a->ActiveVarNumber(twin.get());
    const int inBlock = a->ActiveVarNumber(block.get());
    ASSERT_GT(inTwin, 0);
    ASSERT_GT(inBlock, 0);
    runScript(*twin);
    EXPECT_EQ(recorder.boxes, std::vector<std::string>{"VBScript|SETA"});
    EXPECT_EQ(rtovarlst_inq_var_value(twinHost.var_list(), inTwin), 3.0);
    EXPECT_EQ(rtovarlst_inq_var_value(host.var_list(), inBlock), 2.0);
    EXPECT_EQ(Value("A"), 2.0);  // the block's own form is left as it was
    twinHost.Detach(twin.get());
  }
}

// ---- the EBSOLVE command ----------------------------------------------------------------------

class EBSolve : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& command : rtproc_standard_commands()) standard.push_back(std::move(command));
    for (auto& command : standard) table.add(command.get());
  }
  AdapterPtr Block(const char* name) {
    AdapterPtr b(new ORXVELTExp(name, false, &table));
    value_t specification = adaptertest::StringValue(ScriptModel());
    EXPECT_EQ(b->LoadModel(&specification, name), nullptr);
    return b;
  }
  static double A(ORXVELTExp& b) {
    return dynamic_cast<KR_REALVARIABLE*>(b.Model()->FindProperty("A"))->KR_VALUEValue();
  }
  static constexpr const char* kName[] = {"CUSTOMEBSOLVE", nullptr};

  std::string output;
  rtopipe* pipe = qarn::CreateSinkPipe([this](std::string_view text) { output.append(text); });
  rtproc_table_t table;
  std::vector<std::unique_ptr<rtproc_t>> standard;
  EBSContext context{&table, nullptr, pipe};
  BoxRecorder recorder;

 public:
  ~EBSolve() override { rtodestroy(pipe); }
};

TEST_F(EBSolve, TheCommandRunsTheModelsTextForTheBlockThatRegisteredIt) {
  AdapterPtr first = Block("B1");
  AdapterPtr second = Block("B2");
  ASSERT_NE(table.lookup_command(kName), nullptr);
  EXPECT_EQ(table.lookup_command(kName), static_cast<const rtproc_t*>(first->EBSolveCommand()));
  EXPECT_EQ(second->EBSolveCommand(), nullptr);
  EXPECT_EQ(context.execute_line("customebsolve"), VELTEBSolveCmd::kRan);
  EXPECT_EQ(output, "ebsolve ran\n");
  EXPECT_EQ(A(*first), 3.0);
  EXPECT_EQ(A(*second), 2.0);
  // The second block going leaves the first one's command in the table.
  second.reset();
  EXPECT_NE(table.lookup_command(kName), nullptr);
  first.reset();
  EXPECT_EQ(table.lookup_command(kName), nullptr);
  EXPECT_EQ(context.execute_line("CUSTOMEBSOLVE"), EBSContext::kUnknownCommand);
}

TEST_F(EBSolve, RefusedWhileRunningForcedToEOOrWithoutAContext) {
  AdapterPtr b = Block("B1");
  rtproc_t* command = table.lookup_command(kName);
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->execute({"CUSTOMEBSOLVE"}, nullptr), VELTEBSolveCmd::kRefused);
  b->SetSolutionModeToEO(true);
  EXPECT_EQ(context.execute_line("CUSTOMEBSOLVE"), VELTEBSolveCmd::kRefused);
  b->SetSolutionModeToEO(false);
  // A text that issues the command again: the inner run is refused.
  velthost::FramedHostDriver host;
  host.Place(b.get(), 1, 1, 1);
  host.host_methods().Define("B1.EBSOLVE", "PRINT host ebsolve\nCUSTOMEBSOLVE\n");
  EXPECT_EQ(context.execute_line("CUSTOMEBSOLVE"), VELTEBSolveCmd::kRan);
  EXPECT_EQ(output, "host ebsolve\n");
  // The model's text was not read: A is unchanged.
  EXPECT_EQ(A(*b), 2.0);
  EXPECT_EQ(host.host_methods().MethodsHandedOut(), 1);
  host.Detach(b.get());
}

TEST_F(EBSolve, TheBlockMethodRunsTheTextInTheCallersContext) {
  AdapterPtr b = Block("B1");
  EXPECT_EQ(b->method("ebsolve", nullptr, 0, &context), 0);
  EXPECT_EQ(output, "ebsolve ran\n");
  EXPECT_EQ(A(*b), 3.0);
  // Without a context there is nowhere to run it.
  EXPECT_EQ(b->DispatchMethod("EBSOLVE", nullptr, 0), 0);
  // With a host method of the name, the host's runs and the model's text is
  // not read.
  velthost::FramedHostDriver host;
  host.Place(b.get(), 1, 1, 1);
  host.host_methods().Define("B1.EBSOLVE", "PRINT host\n");
  output.clear();
  EXPECT_EQ(b->method("EBSOLVE", nullptr, 0, &context), 1);
  EXPECT_EQ(output, "");
  EXPECT_EQ(host.events().back(), "method B1.EBSOLVE 0");
  EXPECT_EQ(host.host_methods().MethodsHandedOut(), 2);  // the probe and the run
  host.Detach(b.get());
}

TEST_F(EBSolve, TableAndBlockGoInEitherOrder) {
  for (const bool tableFirst : {false, true}) {
    auto local = std::make_unique<rtproc_table_t>();
    AdapterPtr b(new ORXVELTExp("B1", false, local.get()));
    value_t specification = adaptertest::StringValue(ScriptModel());
    ASSERT_EQ(b->LoadModel(&specification, "B1"), nullptr);
    ASSERT_EQ(local->size(), 1u);
    if (tableFirst) {
      local.reset();
      EXPECT_EQ(b->EBSolveCommand()->table(), nullptr);
      b.reset();
    } else {
      b.reset();
      EXPECT_EQ(local->size(), 0u);
    }
  }
}

TEST(CharArrayPipeTest, HandsOutTheTextInPiecesThenEndOfInput) {
  CharArrayPipe reader("0123456789");
  rtopipe* pipe = reader.Pipe();
  ASSERT_NE(pipe, nullptr);
  EXPECT_STREQ(pipe->name(), "charrtopipe");
  char buffer[8] = {};
  const int expected[] = {4, 4, 2, 0};
  std::string read;
  for (const int n : expected) {
    EXPECT_EQ(pipe->read(pipe, buffer, 4), n);
    read.append(buffer, static_cast<size_t>(n > 0 ? n : 0));
  }
  EXPECT_EQ(read, "0123456789");
  EXPECT_NE(pipe->flags & 0x8u, 0u);
  // A size above the 32-bit range never copies a negative count.
  CharArrayPipe big("abc");
  EXPECT_EQ(big.Pipe()->read(big.Pipe(), buffer, int64_t{1} << 31), 3);
  EXPECT_EQ(big.Pipe()->read(big.Pipe(), buffer, -5), 0);
  // The host destroying the record makes the reader forget it.
  rtodestroy(pipe);
  EXPECT_EQ(reader.Pipe(), nullptr);
}

}  // namespace
