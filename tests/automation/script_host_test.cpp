// The script host: its site answers, the COM initialisation made once for a
// run and for nested runs, script errors shown with their line, an engine
// that cannot be made, and scripts run by name and by number from a model.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "automation/dispids.h"
#include "automation/scripthost.h"
#include "platform/bstr.h"
#include "platform/comruntime.h"
#include "platform/messagebox.h"
#include "platform/text.h"
#include "tests/automation/automationkit.h"
#include "tests/platform/messageboxrecorder.h"

namespace {

using velt::automation::testing::FixtureModel;

using Boxes = velt::test::MessageBoxRecorder;

// These totals may already be above zero when a test starts, so a test takes a reading first and
// compares differences, as in EachRunInitialisesComOnceAndNestedRunsShareIt.
int Initialised() { return velt::platform::ReadComInitCounts().initialised; }
int Uninitialised() { return velt::platform::ReadComInitCounts().uninitialised; }

TEST(ScriptHost, TheSiteAnswersAsAHostDoes) {
  CVELTExpScriptEngine host;
  // A null out pointer is answered with E_POINTER instead of being written through.
  EXPECT_EQ(host.QueryInterface(IID_IActiveScriptSite, nullptr), E_POINTER);
  void* window = nullptr;
  ASSERT_EQ(host.QueryInterface(IID_IActiveScriptSiteWindow, &window), S_OK);
  HWND hwnd = nullptr;
  EXPECT_EQ(static_cast<IActiveScriptSiteWindow*>(window)->GetWindow(&hwnd), S_OK);
  EXPECT_EQ(hwnd, GetDesktopWindow());
  // Gives back the reference that QueryInterface added. Without it the References() check below
  // would read 2 instead of 1.
  static_cast<IActiveScriptSiteWindow*>(window)->Release();
  void* other = nullptr;
  EXPECT_EQ(host.QueryInterface(IID_IDispatch, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(host.References(), 1u);
  LCID lcid = 0;
  host.GetLCID(&lcid);
  EXPECT_EQ(lcid, 9u);

  velt::automation::testing::EchoObject item;
  // The item is declared after the host and so is destroyed before it, which is why Close is
  // called at the end while both still exist.
  host.AddNamedItem(L"Model", &item);
  struct Case {
    const wchar_t* name;
    bool found;
  } cases[] = {{L"Model", true}, {L"model", false}, {L"MODEL", false}, {L"Other", false}};
  // Names are matched by exact case, so "model" does not find "Model". An unknown name still
  // answers S_OK, and the null object is the sole sign that nothing was found.
  for (const Case& c : cases) {
    // Both outputs start as non-null dummies, so a null afterwards proves that GetItemInfo wrote
    // it.
    IUnknown* object = reinterpret_cast<IUnknown*>(1);
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
    EXPECT_EQ(host.GetItemInfo(c.name, SCRIPTINFO_IUNKNOWN | SCRIPTINFO_ITYPEINFO, &object, &info), S_OK);
    EXPECT_EQ(object != nullptr, c.found) << velt::platform::ToUtf8(c.name);
    EXPECT_EQ(info, nullptr);
    // A found object carries a reference that the caller must release.
    if (object != nullptr) object->Release();
  }
  host.Close();
}

TEST(ScriptHost, EachRunInitialisesComOnceAndNestedRunsShareIt) {
  FixtureModel model;
  model.root.scripts = {{L"OUTER", L"Invoke \"INNER\"\nInvoke \"INNER\"\n"}, {L"INNER", L"T.Value = T.Value + 1\n"}};
  const double start = model.t.KR_VALUEValue();
  const int init = Initialised(), uninit = Uninitialised();
  for (int run = 1; run <= 2; ++run) {
    // One pass runs four scripts: the text given here, OUTER, and INNER twice. The counts still
    // rise by one per pass, because the nested runs share the outermost run's initialisation.
    EXPECT_EQ(velt::RunContainerScripts(&model.root, "OUTER", {L"Invoke \"OUTER\"\n"}), S_OK);
    EXPECT_EQ(Initialised() - init, run);
    EXPECT_EQ(Uninitialised() - uninit, run);
    // The record must be gone once the outermost run returns, and the second pass then initialises
    // COM afresh.
    EXPECT_FALSE(velt::ComInitialisationRecordExists());
  }
  // Two runs of OUTER, each running INNER twice.
  EXPECT_EQ(model.t.KR_VALUEValue(), start + 4.0);
}

TEST(ScriptHost, ASyntaxErrorOnTheThirdLineShowsOneBoxWithItsLine) {
  FixtureModel model;
  const Boxes boxes;
  // The script error is reported through the box and not through the result, which stays S_OK.
  EXPECT_EQ(velt::RunContainerScripts(&model.root, "Go", {L"Dim a\na = 1\nIf a Then Then\n"}), S_OK);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  const std::string& box = boxes.boxes[0];
  EXPECT_EQ(box.rfind("Error|", 0), 0u) << box;
  // Lines are counted from zero in the box, so the third line of the script shows as 2. The text
  // of that line follows on its own row.
  EXPECT_NE(box.find("\n[Line: 2] "), std::string::npos) << box;
  EXPECT_NE(box.find("\nIf a Then Then"), std::string::npos) << box;
}

TEST(ScriptHost, AnEngineThatCannotBeMadeRunsNothing) {
  FixtureModel model;
  velt::platform::ResetClassTableForTests();
  // With the class table reset and server loading off, there is no way left to make an engine. The
  // earlier setting is kept and put back below, so that later tests can load one again.
  const bool loading = velt::platform::SetInProcessServerLoading(false);
  EXPECT_EQ(velt::RunContainerScripts(&model.root, "Go", {L"T.Value = 5\n"}), E_FAIL);
  CVELTExpScriptEngine host;
  EXPECT_EQ(host.CreateEngine(), E_FAIL);
  velt::platform::SetInProcessServerLoading(loading);
  // A run that fails before its script starts must still clean up its initialisation record.
  EXPECT_FALSE(velt::ComInitialisationRecordExists());
  EXPECT_NE(model.t.KR_VALUEValue(), 5.0);
}

TEST(ScriptHost, ScriptsRunByNameAndByNumberFromTheModel) {
  FixtureModel model;
  model.root.scripts = {{L"First", L"T.Value = 11\n"}, {L"Second", L"T.Value = 22\n"}, {L"Empty", L""}};
  struct Case {
    const char* what;
    const wchar_t* script;
    double t;
  } cases[] = {
      {"by name", L"Invoke \"Second\"\n", 22.0},
      {"by number", L"First\n", 11.0},
      {"an empty script runs nothing", L"T.Value = 1\nInvoke \"Empty\"\n", 1.0},
  };
  for (const Case& c : cases) {
    const Boxes boxes;
    EXPECT_EQ(velt::RunContainerScripts(&model.root, "Go", {c.script}), S_OK) << c.what;
    EXPECT_EQ(model.t.KR_VALUEValue(), c.t) << c.what;
    EXPECT_TRUE(boxes.boxes.empty()) << c.what << ": " << (boxes.boxes.empty() ? "" : boxes.boxes[0]);
  }
}

TEST(ScriptHost, NestingIsRefusedAtItsBoundWithAScriptError) {
  FixtureModel model;
  // Each level counts itself and runs the next, to one below, at and one
  // above the bound of nested runs.
  model.root.scripts = {{L"DEEP", L"T.Value = T.Value + 1\nIf T.Value < LIMIT.Value Then Invoke \"DEEP\"\n"}};
  KR_REALVARIABLE limit(true);
  limit.AddProperty(&model.root, "LIMIT", "", KR_DirectionNone, false);
  // The starting text takes one nesting level itself. If the bound were 10, levels 9 would end
  // with T at 9 and no box, while 10 and 11 would both stop at 9 with the next Invoke refused.
  for (const int levels : {velt::kMaxScriptNesting - 1, velt::kMaxScriptNesting, velt::kMaxScriptNesting + 1}) {
    const Boxes boxes;
    // T and LIMIT are set again by the script itself, so no pass depends on what the one before
    // left behind.
    const std::wstring start = L"T.Value = 0\nLIMIT.Value = " + std::to_wstring(levels) + L"\nInvoke \"DEEP\"\n";
    EXPECT_EQ(velt::RunContainerScripts(&model.root, "DEEP", {start}), S_OK);
    // The outer text is one run; DEEP runs below it up to the bound.
    const int ran = std::min(levels, velt::kMaxScriptNesting - 1);
    EXPECT_EQ(model.t.KR_VALUEValue(), ran) << levels;
    // A refusal deep in the nesting shows one box in total, not one for each level it unwinds
    // through.
    EXPECT_EQ(boxes.boxes.size(), levels < velt::kMaxScriptNesting ? 0u : 1u) << levels;
    // The depth must return to zero after a refusal too, or later runs would reach the bound too
    // early.
    EXPECT_EQ(velt::ScriptNestingDepth(), 0);
  }
}

}  // namespace
