// User procedures whose component list is active: activation answers the
// number of components, and only its failure answer fails the procedure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/dllloader.h"
#include "model/krcomponentlist.h"
#include "tests/equations/typestestsupport.h"
#include "tests/model/componentlist_fakes.h"

#ifndef VELT_PROCEDURE_FIXTURE_DIR
#error VELT_PROCEDURE_FIXTURE_DIR must name the fixture directory
#endif

namespace {

using exprtest::CapturedMessages;

using velt::test::FakeList;
using velt::test::FakeManager;

// A procedure of the fixture library whose components come from list.
class ListProcedure : public KR_ProcedureType_C {
 public:
  // The counts are 2 inputs and 4 argument slots in all, inputs plus outputs. Finalising in the
  // constructor body means m_list is already bound if ComponentListName is asked for.
  explicit ListProcedure(KR_COMPONENTLISTNAME& list) : m_list(list) { FinalizeConstruction(2, 4); }
  const char* ProcedureName() const override { return "CALC"; }
  const char* LibraryName() const override { return "procfixture"; }
  KR_COMPONENTLISTNAME* ComponentListName() override { return &m_list; }
  // Calls only run the loading step, since these tests look at its status and not at numbers.
  int CallEvaluate(double*, int*) override { return EnsureDLLLoaded(); }
  int CallDerivatives(double*, int*) override { return EnsureDLLLoaded(); }
  void SetUpArguments() override {}

 private:
  KR_COMPONENTLISTNAME& m_list;
};

bool Saw(const CapturedMessages& m, const char* text) {
  for (const std::string& line : m.lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

class ProcedureComponentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exprtest::ResetProcessState();
    velt::ResetDllLoaderForTests();
    // Added after the reset, so that the reset cannot drop the path.
    AddDLLSearchPath(VELT_PROCEDURE_FIXTURE_DIR);
  }
  void TearDown() override {
    velt::ResetDllLoaderForTests();
    exprtest::ResetProcessState();
  }
};

// Activation answers the component count, so the empty list answers 0 and the longest 3; a check
// that took either zero or a positive answer for an error would fail here.
TEST_F(ProcedureComponentsTest, AnActiveListOfAnySizeIsNoFailure) {
  // Zero, one and several components: each is an active list.
  for (const std::vector<std::string>& components :
       {std::vector<std::string>{}, std::vector<std::string>{"WATER"},
        std::vector<std::string>{"WATER", "ETHANOL", "METHANOL"}}) {
    FakeList host;
    host.name = "DEFAULT";
    host.components = components;
    FakeManager manager;
    manager.lists = {{"DEFAULT", &host}};
    KR_COMPONENTLISTNAME list;
    list.RegisterComponentListManager(&manager);
    ASSERT_EQ(list.ActivateComponentList(), static_cast<int>(components.size()));
    // Capturing starts after the activation, so a line found later comes from the procedure.
    CapturedMessages messages;
    ListProcedure p(list);
    EXPECT_EQ(p.EnsureDLLLoaded(), 0) << components.size();
    EXPECT_EQ(p.EnsureCompatibleDLLLoaded(3), 0);
    EXPECT_EQ(p.Status(), 0);
    EXPECT_NE(p.Function(), nullptr);
    EXPECT_EQ(p.Precall(true), 0);
    // The streamed front() is evaluated only when the expectation fails, that is when there is a
    // line to read.
    EXPECT_TRUE(messages.lines.empty()) << messages.lines.front();
  }
}

TEST_F(ProcedureComponentsTest, OnlyTheFailureAnswerFailsAndItDoesNotStick) {
  FakeList host;
  host.name = "DEFAULT";
  host.components = {"WATER", "ETHANOL"};
  FakeManager manager;
  manager.lists = {{"DEFAULT", &host}};
  KR_COMPONENTLISTNAME list;
  list.RegisterComponentListManager(&manager);
  ListProcedure p(list);
  ASSERT_EQ(p.EnsureDLLLoaded(), 0);
  ASSERT_NE(p.Function(), nullptr);

  // The host list goes away: activation answers its failure.
  manager.available = false;
  // The list is told of the change after each switch of available and before it is activated
  // again.
  list.PropertyChanged(true);
  ASSERT_EQ(list.ActivateComponentList(), -1);
  {
    // This capture ends with the block, so the failure message does not count against the recovery
    // below.
    CapturedMessages messages;
    EXPECT_EQ(p.EnsureDLLLoaded(), -1);
    EXPECT_EQ(p.Status(), -1);
    EXPECT_TRUE(Saw(messages, "Error initializing components information (component mismatch?) for procedure CALC "
                              "in DLL procfixture"));
    EXPECT_EQ(p.Precall(true), -1);
    // The refused precall is not recorded: the last call is still KR_CallNone.
    EXPECT_EQ(p.LastCall(KR_CallNone), true);
  }

  // Back again: the entry point kept from before serves, and the failure
  // is forgotten.
  manager.available = true;
  list.PropertyChanged(true);
  ASSERT_EQ(list.ActivateComponentList(), 2);
  CapturedMessages messages;
  EXPECT_EQ(p.EnsureDLLLoaded(), 0);
  // Status follows the latest attempt, so the earlier -1 is replaced.
  EXPECT_EQ(p.Status(), 0);
  EXPECT_EQ(p.Precall(true), 0);
  EXPECT_TRUE(messages.lines.empty());
}

}  // namespace
