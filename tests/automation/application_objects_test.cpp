// The application, document, simulation, flowsheet and units objects.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <csignal>

#include "automation/appobjects.h"
#include "framework/utils/rtosignal.h"
#include "foundation/userunits.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "tests/automation/automationkit.h"

namespace velt::automation::testing {
namespace {

// Calls the shared automation objects by raw dispatch id and checks the HRESULT, the result or the
// exception text of each call. These objects come from global accessors, so what one test sets
// would reach the next: TearDown detaches their models and resets the executable path, while the
// tests that change the registry, the units table or the interrupt flag restore those themselves.
// A model gets to the objects through SetModel, or as a side effect of reading Application or
// ActiveDocument on a model. One test takes the same route from a VBScript engine.
class ApplicationObjectsTest : public velt::test::ModelTest {
 protected:
  void TearDown() override {
    velt::platform::ResetExecutablePathForTests();
    // Models local to a test are already destroyed when this runs, so SetModel(nullptr) must also
    // work on an object whose model is gone.
    for (KR_ModelSingleton* o : std::initializer_list<KR_ModelSingleton*>{
             GetApplicationObject(), GetActiveDocumentObject(), GetSimulationObject(), GetFlowsheetObject()}) {
      o->SetModel(nullptr);
    }
    velt::test::ModelTest::TearDown();
  }
};

// A controller that keeps the run mode a script sets.
class ModeController : public velt::test::RecordingController {
 public:
  void SetRunMode(const char* mode, bool) override {
    // Compared exactly, case included. 2 and 0 are the modes a test can tell apart; any other text
    // becomes 1.
    runMode = std::string(mode) == "Steady State" ? 2 : (std::string(mode) == "Dynamic" ? 0 : 1);
  }
};

TEST_F(ApplicationObjectsTest, NamesPerObject) {
  struct Case { IDispatch* object; const wchar_t* name; HRESULT hr; DISPID id; };
  // An unknown name mostly still answers S_OK with id -1, so both columns matter; only the Xyz row
  // expects a failing HRESULT.
  const Case cases[] = {
      {GetApplicationObject(), L"version", S_OK, 8227},
      {GetApplicationObject(), L"OpenDocument", S_OK, 8321},  // 'o' has no case: the compatibility list
      {GetApplicationObject(), L"Configuration", S_OK, -1},   // 'c' has cases, none matches
      {GetApplicationObject(), L"Frobnicate", S_OK, -1},
      {GetActiveDocumentObject(), L"problem", S_OK, 8322},
      {GetActiveDocumentObject(), L"Termination", S_OK, 8321},
      {GetSimulationObject(), L"RunMode", S_OK, 8267},
      {GetSimulationObject(), L"Homotopy", S_OK, 8321},
      {GetUOMTableObject(), L"DefineConversion", S_OK, 8331},
      {GetUOMTableObject(), L"Convert", S_OK, -1},
      {GetUOMTableObject(), L"Xyz", DISP_E_MEMBERNOTFOUND, -1},
      {GetFlowsheetObject(), L"Anything", S_OK, -1},  // no model
  };
  for (const Case& c : cases) {
    // IdOf overwrites this with a marker, so an expected -1 must have been written by the object
    // itself.
    DISPID id = 0;
    EXPECT_EQ(IdOf(*c.object, c.name, id), c.hr) << velt::platform::ToUtf8(c.name);
    EXPECT_EQ(id, c.id) << velt::platform::ToUtf8(c.name);
  }
  EXPECT_EQ(GetApplicationObject()->Release(), 0u);  // never below 0, never deleted
  EXPECT_EQ(GetApplicationObject()->AddRef(), 1u);
  // Undoes the AddRef above, so the shared object goes on with the count it had.
  GetApplicationObject()->Release();
}

TEST_F(ApplicationObjectsTest, ProcessFacts) {
  // The name is the file name without extension in capitals, and the path is the folder without
  // its last separator. The slash form below, with no extension, gives the same name.
  velt::platform::SetExecutablePathForTests("D:\\TOOLS\\runner.exe");
  Call name;
  EXPECT_EQ(name.Get(*GetApplicationObject(), 8194), S_OK);
  EXPECT_EQ(name.Text(), "RUNNER");
  Call path;
  EXPECT_EQ(path.Get(*GetApplicationObject(), 8219), S_OK);
  EXPECT_EQ(path.Text(), "D:\\TOOLS");
  velt::platform::SetExecutablePathForTests("/opt/tools/runner");
  Call plain;
  EXPECT_EQ(plain.Get(*GetApplicationObject(), 8194), S_OK);
  EXPECT_EQ(plain.Text(), "RUNNER");

  const std::string file = ::testing::TempDir() + "automation_registry.txt";
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the registry is reset to use it.
  std::ofstream(file) << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brevanto\\Corvane\\13.2\\mm]\nmmtop=C:\\Host\n";
  setenv("VELTEXP_REGISTRY", file.c_str(), 1);
  velt::platform::ResetRegistryForTests();
  // With this executable the folder answered is the registry's mmtop value, C:\Host, and not the
  // bin folder the program lies in.
  velt::platform::SetExecutablePathForTests("C:\\Host\\bin\\HXMAIN.EXE");
  Call host;
  EXPECT_EQ(host.Get(*GetApplicationObject(), 8194), S_OK);
  EXPECT_EQ(host.Text(), "Corvane");
  Call full;
  EXPECT_EQ(full.Get(*GetApplicationObject(), 8212), S_OK);
  EXPECT_EQ(full.Text(), "C:\\Host\\hxwn.exe");
  Call hostPath;
  EXPECT_EQ(hostPath.Get(*GetApplicationObject(), 8219), S_OK);
  EXPECT_EQ(hostPath.Text(), "C:\\Host");
  // Unset before the second reset, so that later registry reads cannot go back to the file removed
  // below.
  unsetenv("VELTEXP_REGISTRY");
  velt::platform::ResetRegistryForTests();
  std::remove(file.c_str());

  Call version;
  EXPECT_EQ(version.Get(*GetApplicationObject(), 8227), S_OK);
  EXPECT_EQ(version.Text(), "38.0");
  Call versionPut;
  versionPut.Str("1");
  EXPECT_EQ(versionPut.Put(*GetApplicationObject(), 8227), DISP_E_EXCEPTION);
  EXPECT_EQ(versionPut.Message(), "Version is a method not property");
  Call quit;
  // The test carries on after this call, so Quit has to succeed without ending the process.
  EXPECT_EQ(quit.Get(*GetApplicationObject(), 8220), S_OK);
  Call unknown;
  EXPECT_EQ(unknown.Get(*GetApplicationObject(), 8300), E_FAIL);
  Call msg;
  EXPECT_EQ(msg.Get(*GetApplicationObject(), 8206), DISP_E_EXCEPTION);  // no argument
}

TEST_F(ApplicationObjectsTest, DocumentSimulationAndAGoneModel) {
  // On the heap so that the test can destroy the model halfway, while the shared objects still
  // refer to it.
  auto m = std::make_unique<FixtureModel>();
  Call app;
  // Reading this id on the sub-model returns the shared application and also makes SUB, not the
  // root, its model.
  EXPECT_EQ(app.Get(m->sub, 8192), S_OK);
  EXPECT_EQ(app.result.pdispVal, static_cast<IDispatch*>(GetApplicationObject()));
  EXPECT_EQ(GetApplicationObject()->Model(), &m->sub);
  Call doc;
  EXPECT_EQ(doc.Get(m->root, 8193), S_OK);
  Call problem;
  EXPECT_EQ(problem.Get(*GetActiveDocumentObject(), 8322), S_OK);
  EXPECT_EQ(problem.Node(), &m->root);
  Call simulation;
  // The application passes its own model on to the simulation object, hence SUB again, though the
  // document was given the root.
  EXPECT_EQ(simulation.Get(*GetApplicationObject(), 8224), S_OK);
  EXPECT_EQ(GetSimulationObject()->Model(), &m->sub);

  Call resolve;
  // The lower-case b1 still matches the root B1. A path of the root name alone gives the root, and
  // B2.T fails on its first part although the root has a T.
  resolve.Str("b1.SUB");
  GetFlowsheetObject()->SetModel(&m->root);
  EXPECT_EQ(resolve.Get(*GetFlowsheetObject(), 8278), S_OK);
  EXPECT_EQ(resolve.Node(), &m->sub);
  Call bare;
  bare.Str("B1");
  EXPECT_EQ(bare.Get(*GetFlowsheetObject(), 8278), S_OK);
  EXPECT_EQ(bare.Node(), &m->root);
  Call other;
  other.Str("B2.T");
  EXPECT_EQ(other.Get(*GetFlowsheetObject(), 8278), DISP_E_EXCEPTION);
  EXPECT_EQ(other.Message(), "Unable to resolve path");
  Call forwarded;
  // The flowsheet forwards this id to its model, so the count must equal the root's own.
  EXPECT_EQ(forwarded.Get(*GetFlowsheetObject(), 8202), S_OK);
  EXPECT_EQ(forwarded.result.lVal, m->root.ContainedObjects());

  // The objects keep the model through a watch: once it is gone they
  // answer as without a model.
  m.reset();
  Call gone;
  EXPECT_EQ(gone.Get(*GetActiveDocumentObject(), 8322), S_OK);
  EXPECT_EQ(gone.result.vt, VT_EMPTY);
  Call noFlowsheet;
  // A forwarded id has nothing to go to without a model, so it fails, where the document and
  // simulation ids answer Empty.
  EXPECT_EQ(noFlowsheet.Get(*GetFlowsheetObject(), 8202), E_FAIL);
  Call degrees;
  EXPECT_EQ(degrees.Get(*GetSimulationObject(), 8248), S_OK);
  EXPECT_EQ(degrees.result.vt, VT_EMPTY);
}

TEST_F(ApplicationObjectsTest, SimulationWithAndWithoutAController) {
  // Declared before the model so that it is destroyed after it; the model keeps a pointer to it
  // until the last line of the test.
  ModeController controller;
  ScriptedModelType model;
  model.SetName("B1", false);
  GetSimulationObject()->SetModel(&model);
  for (DISPID id : {8248, 8267, 8268, 8271}) {  // no controller: no model
    Call call;
    EXPECT_EQ(call.Get(*GetSimulationObject(), id), S_OK) << id;
    EXPECT_EQ(call.result.vt, VT_EMPTY) << id;
  }
  model.SetUpdateController(&controller, true);
  Call put;
  put.Str("Steady State");
  // Starts as Dynamic, so reading back Steady State proves that the put reached the controller.
  controller.runMode = 0;
  EXPECT_EQ(put.Put(*GetSimulationObject(), 8267), S_OK);
  EXPECT_EQ(controller.calls.back(), "PerformStructuralChange");
  Call mode;
  EXPECT_EQ(mode.Get(*GetSimulationObject(), 8267), S_OK);
  EXPECT_EQ(mode.Text(), "Steady State");
  Call time;
  EXPECT_EQ(time.Get(*GetSimulationObject(), 8273), S_OK);
  EXPECT_EQ(time.result.dblVal, 0.0);
  Call pause;
  EXPECT_EQ(pause.Get(*GetSimulationObject(), 8259), S_OK);
  Call badReset;
  badReset.Str("bounds");
  EXPECT_EQ(badReset.Get(*GetSimulationObject(), 8261), DISP_E_PARAMNOTFOUND);
  Call unknown;
  EXPECT_EQ(unknown.Get(*GetSimulationObject(), 8193), E_FAIL);
  model.SetUpdateController(nullptr, true);
}

TEST_F(ApplicationObjectsTest, UnitsTable) {
  velt::ResetUserUnitsTableForTests();
  Call three;
  // One argument short: the id takes four, as the accepted call below shows.
  three.Str("LENGTH").Str("FT").Real(0.3048);
  EXPECT_EQ(three.Get(*GetUOMTableObject(), 8331), DISP_E_BADPARAMCOUNT);
  Call quantity;
  quantity.Str("LENGTH").Str("M");
  EXPECT_EQ(quantity.Get(*GetUOMTableObject(), 8330), S_OK);
  EXPECT_EQ(quantity.result.boolVal, VARIANT_TRUE);
  Call unit;
  unit.Str("LENGTH").Str("FT").Real(0.3048).Real(0.0);
  EXPECT_EQ(unit.Get(*GetUOMTableObject(), 8331), S_OK);
  EXPECT_EQ(unit.result.boolVal, VARIANT_TRUE);
  double base = 0.0;
  // Reads the process table directly, which shows that the unit defined through the object landed
  // there: 10 FT * 0.3048 = 3.048 M.
  EXPECT_EQ(ConvertUserUnitMultiply(velt::ProcessUserUnitsTable(), "LENGTH", "FT", 10.0, &base), S_OK);
  EXPECT_NEAR(base, 3.048, 1e-12);
  Call outside;
  EXPECT_EQ(outside.Get(*GetUOMTableObject(), 8300), E_FAIL);
  velt::ResetUserUnitsTableForTests();
}

TEST_F(ApplicationObjectsTest, ScriptsClimbFromTheModel) {
  FixtureModel m;
  ScriptRun run(m.root);
  // Run appends reported errors to the echoed text, so this exact match also proves that the
  // Visible put and the bare OpenDocument raise none.
  EXPECT_EQ(run.Run(L"Set app = Model.Application\nOut.Echo app.Version, app.Simulation.Flowsheet.Resolve(\"B1.SUB\").Name,"
                    L" Model.ActiveDocument.Problem.Name\napp.Visible = True\napp.OpenDocument"),
            "38.0 B1.SUB B1");
}

}  // namespace
}  // namespace velt::automation::testing

namespace velt::automation::testing {
namespace {

// GetAbort answers the framework's interrupt test: a user's Ctrl-C.
TEST(SimulationAbort, GetAbortAnswersTheInterruptFlag) {
  // Fatal on failure, because without the handler the SIGINT raised below would end the test
  // process.
  ASSERT_TRUE(qarn::InstallCtrlCHandler());
  qarn::ClearCtrlC();
  // The last pass shows that the answer follows the flag back down after an interrupt.
  for (const bool interrupted : {false, true, false}) {
    if (interrupted) std::raise(SIGINT);
    else qarn::ClearCtrlC();
    Call abort;
    EXPECT_EQ(abort.Get(*GetSimulationObject(), 8275), S_OK);
    EXPECT_EQ(abort.result.vt, VT_BOOL);
    EXPECT_EQ(abort.result.boolVal != 0, interrupted);
  }
  qarn::ClearCtrlC();
}

}  // namespace
}  // namespace velt::automation::testing
