// The solve hooks on a tank with states and derivatives: host records of
// states and derivatives, specification codes and user marks, refused edits
// of a derivative, pre- and post-solve with the frame's convergence summary,
// a block whose update passes are disabled, and moves of the slice.
#include <gtest/gtest.h>

#include <string>

#include "block/orxveltexp.h"
#include "block/veltexpentry.h"
#include "equations/krmodeltype.h"
#include "foundation/casefold.h"
#include "framework/core/orxframe.h"
#include "framework/core/rtoevent.h"
#include "framework/utils/rtohostrecords.h"
#include "host/hostframe.h"
#include "model/krvariable.h"
#include "tests/block/adaptersupport.h"

namespace {

using adaptertest::AdapterPtr;
using adaptertest::LoadedBlock;
using adaptertest::PrintCapture;

constexpr int kVStart = 5, kEStart = 3, kNzStart = 7;

// A host whose container 0 leads to a frame with a convergence summary and
// a run-control object.
using FramedHost = velthost::FramedHostDriver;

std::string Tank() { return "model=" + adaptertest::FixtureLibrary("solve_tank"); }

std::string Below(const char* full) {
  const std::string name = full != nullptr ? full : "";
  const auto dot = name.find('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

class SolveHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    block = LoadedBlock(Tank());
    ASSERT_NE(block->Model(), nullptr);
  }
  void TearDown() override { host.Detach(block.get()); }
  KR_Variable* Variable(const char* name) { return dynamic_cast<KR_Variable*>(block->Model()->FindProperty(name)); }
  int Host(const char* below) {
    for (int v = kVStart; v < kVStart + block->ActiveVariables(); ++v)
      if (velt::CompareFolded(Below(rtovarlst_inq_var_name(host.var_list(), v)).c_str(), below) == 0) return v;
    return 0;
  }

  FramedHost host;
  AdapterPtr block;
};

// The run mode decides what an Initial state and its derivative are: in a
// steady state the state is free and its derivative fixed (at 0), in a
// dynamic run the state is given and its derivative free.
class SolveHookRecords : public SolveHooks, public ::testing::WithParamInterface<int> {};

TEST_P(SolveHookRecords, StatesDerivativesSpecificationsAndUserMarksReachTheHostRecords) {
  const bool steady = GetParam() == 2;
  block->SetRunModeValue(GetParam());
  KR_Value fixed(KR_SpecFixed, 0xBE000000u);
  Variable("FIN")->SPEC().Assign(&fixed);
  KR_Value initial(KR_SpecInitial, 0x3E000000u);
  Variable("H")->SPEC().Assign(&initial);
  ASSERT_EQ(host.Place(block.get(), kVStart, kEStart, kNzStart), 0);
  ASSERT_EQ(block->ActiveVariables(), 5);
  const struct Row {
    const char* name;
    int type, link, spec;
    int64_t userMask;
  } rows[] = {
      {"H", 1, 1, steady ? VAR_SPEC_FREE : VAR_SPEC_INITIAL, 0},
      {"H.DERIVATIVE", 2, -1, steady ? VAR_SPEC_FIXED : VAR_SPEC_FREE, 0},
      {"FIN", 0, 0, VAR_SPEC_FIXED, VAR_ATTR_SPEC},
      {"FOUT", 0, 0, VAR_SPEC_FREE, 0},
      // A state listed without its derivative is an ordinary variable.
      {"S", 0, 0, VAR_SPEC_FREE, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int v = Host(row.name);
    ASSERT_GT(v, 0);
    rto_var_t record;
    ASSERT_TRUE(rtovarlst_inq_var(host.var_list(), v, 0x100, &record));
    EXPECT_EQ(record.type, row.type);
    EXPECT_EQ(record.derivLink, row.link);
    EXPECT_EQ(varInqSpec(record.status), row.spec);
    EXPECT_EQ(record.userMask, row.userMask);
  }
  EXPECT_EQ(Host("H.DERIVATIVE"), Host("H") + 1);
  EXPECT_EQ(host.CheckSentinels(), "");
}

INSTANTIATE_TEST_SUITE_P(RunMode, SolveHookRecords, ::testing::Values(0, 2));

TEST_F(SolveHooks, EditsOfADerivativesBoundsAreRefusedAndWrittenBack) {
  ASSERT_EQ(host.Place(block.get(), kVStart, kEStart, kNzStart), 0);
  const int v = Host("H.DERIVATIVE");
  ASSERT_GT(v, 0);
  KR_Variable* derivative = Variable("H")->Derivative();
  const double lower = derivative->KR_LOWERValue();
  rto_var_t record;
  ASSERT_TRUE(rtovarlst_inq_var(host.var_list(), v, 0x8414F, &record));
  record.lower = -5.0;
  record.changed = VAR_ATTR_LOWER;
  rtovarlst_set_var(host.var_list(), v, 0, record);
  rtovarlst_set_current_edit(VAR_EDIT_LOWER, false, false);
  PrintCapture printed;
  block->BlockVarAttributeChanged(v);
  rtovarlst_set_current_edit(0, false, false);
  ASSERT_FALSE(printed.Messages().empty());
  EXPECT_EQ(printed.Messages()[0].text, "Can't change lower bound of the derivative of B1.H");
  EXPECT_EQ(derivative->KR_LOWERValue(), lower);
  // The host shows again what the model holds.
  ASSERT_TRUE(rtovarlst_inq_var(host.var_list(), v, 0x8414F, &record));
  EXPECT_EQ(record.lower, lower);
  EXPECT_EQ(velt::AdapterState().hostNotificationsSuppressed, 0);
}

TEST_F(SolveHooks, UserMarksFollowTheHostAndSpecificationPushesRaiseTheEvent) {
  KR_Variable* fout = Variable("FOUT");
  KR_Value guess(1.5, 0xBE000000u);
  fout->Assign(&guess);
  ASSERT_EQ(host.Place(block.get(), kVStart, kEStart, kNzStart), 0);
  const int v = Host("FOUT");
  rto_var_t record;
  ASSERT_TRUE(rtovarlst_inq_var(host.var_list(), v, 0x8414F, &record));
  ASSERT_EQ(record.userMask, VAR_ATTR_VALUE);

  // The host drops the mark: the model's value is no longer the user's.
  record.userMask = 0;
  rtovarlst_set_var(host.var_list(), v, 0, record);
  rtovarlst_set_current_edit(VAR_EDIT_USER_FLAGS, false, false);
  block->BlockVarAttributeChanged(v);
  EXPECT_FALSE(fout->GetCurrentValue()->IsUserAssignment());
  EXPECT_EQ(fout->GetCurrentValue()->Real(), 1.5);
  // It marks it again: the host-level value becomes the user's.
  record.userMask = VAR_ATTR_VALUE;
  rtovarlst_set_var(host.var_list(), v, 0, record);
  block->BlockVarAttributeChanged(v);
  EXPECT_TRUE(fout->GetCurrentValue()->IsUserAssignment());
  rtovarlst_set_current_edit(0, false, false);

  std::vector<std::string> events;
  const rtoevent_callback_t previous = rtoevent_set_callback(
      [&](int event, const char* data, int size, RTOContainer*) {
        events.push_back(std::to_string(event) + " " + data + " " + std::to_string(size));
      });
  KR_Value fixed(KR_SpecFixed, 0x3E000000u);
  fout->SPEC().Assign(&fixed);
  block->UpdateHostVariable(fout, false);
  block->UpdateHostVariable(fout, false);  // nothing changed: no event
  rtoevent_set_callback(previous);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], "18 B1.FOUT 512");
  ASSERT_TRUE(rtovarlst_inq_var(host.var_list(), v, 0x8414F, &record));
  EXPECT_EQ(varInqSpec(record.status), VAR_SPEC_FIXED);
  EXPECT_EQ(velt::AdapterState().hostNotificationsSuppressed, 0);
}

TEST_F(SolveHooks, PreSolveAfterAnEarlierResidualCallSucceedsAndPostSolveReadsTheStatus) {
  ASSERT_EQ(host.Place(block.get(), kVStart, kEStart, kNzStart), 0);
  // A residual call outside a solve runs the pre-solve itself.
  ASSERT_EQ(host.Residuals(block.get()), 0);
  EXPECT_TRUE(block->Presolved());
  EXPECT_TRUE(block->Initialised());
  EXPECT_EQ(host.PreSolve(block.get()), 0);
  EXPECT_EQ(block->ProcedureMode(), 1);
  const struct {
    int item;
    const char* status;
  } rows[] = {{1, "Converged"}, {99999999, "Not converged"}, {7, "Not converged"}};
  for (const auto& row : rows) {
    rtocvgsum_set_int_item(&host.summary(), "STATUS", row.item);
    if (block->state() != 2) {
      ASSERT_EQ(host.PreSolve(block.get()), 0);
    }
    EXPECT_EQ(host.PostSolve(block.get()), 0);
    EXPECT_STREQ(block->SMStatus(), row.status);
    EXPECT_FALSE(block->Presolved());
    EXPECT_EQ(block->ProcedureMode(), 0);
  }
}

TEST_F(SolveHooks, ADynamicRunReadsTheFramesTime) {
  block->SetRunModeValue(0);
  host.run_control().set_time(12.5);
  ASSERT_EQ(host.Place(block.get(), kVStart, kEStart, kNzStart), 0);
  ASSERT_EQ(host.Residuals(block.get()), 0);
  EXPECT_EQ(KR_Variable::m_Time, 12.5);
  // The run control pauses and resumes a dynamic run; the answer is E_FAIL
  // all the same.
  ORXEOBlockImpl* handle = block.get();
  EXPECT_EQ(veltexp_PauseBatchSep(handle), static_cast<int>(0x80004005u));
  EXPECT_EQ(host.run_control().pause_state(), ORXRunControl::kPaused);
  EXPECT_EQ(veltexp_ResumeBatchSep(static_cast<ORXEOBlock*>(block.get())), static_cast<int>(0x80004005u));
  EXPECT_EQ(host.run_control().pause_state(), ORXRunControl::kRunning);
  block->SetRunModeValue(2);
  veltexp_PauseBatchSep(handle);
  EXPECT_EQ(host.run_control().pause_state(), ORXRunControl::kRunning);
  ASSERT_EQ(host.Residuals(block.get()), 0);
  EXPECT_EQ(KR_Variable::m_Time, 0.0);
}

TEST_F(SolveHooks, DisabledUpdatePassesGiveNoCountsAndAnIncompleteBlock) {
  block->Disable();
  PrintCapture printed;
  int nv = -1, ne = -1, nnz = -1;
  host.Attach(block.get());
  EXPECT_EQ(host.Dimension(block.get(), nv, ne, nnz), 0);
  EXPECT_EQ(nv, 0);
  EXPECT_EQ(ne, 0);
  EXPECT_EQ(nnz, 0);
  EXPECT_STREQ(block->SMStatus(), "Incomplete");
  ASSERT_FALSE(printed.Messages().empty());
  EXPECT_EQ(printed.Messages().back().text, "VELTEXP block B1 is not initialized properly, check parameter values");
  block->Enable();
}

TEST_F(SolveHooks, AMoveCarriesTheNumbersAndTheEvaluationsFollow) {
  ASSERT_EQ(host.Place(block.get(), kVStart, kEStart, kNzStart), 0);
  ASSERT_EQ(host.Jacobian(block.get()), 0);
  const double before = rtoeqnlst_inq_eqn_value(host.eqn_list(), kEStart + 1);
  host.Move(block.get(), 2, 1, 3);
  EXPECT_EQ(block->vstart(), kVStart + 2);
  for (int i = 0; i < block->ActiveVariables(); ++i)
    EXPECT_EQ(block->ActiveVariable(i)->ActiveVarNumber(block.get()), kVStart + 2 + i);
  ASSERT_EQ(host.Jacobian(block.get()), 0);
  EXPECT_EQ(rtoeqnlst_inq_eqn_value(host.eqn_list(), kEStart + 2), before);
  EXPECT_EQ(host.CheckSentinels(), "");
  // A shift the lists cannot hold is refused whole, numbers included.
  host.Move(block.get(), -100, 0, 0);
  EXPECT_EQ(block->vstart(), kVStart + 2);
  EXPECT_EQ(block->ActiveVariable(0)->ActiveVarNumber(block.get()), kVStart + 2);
}

// The host asks for an equation's activity by its own variable numbers; the
// model answers for the block's variables, and a number outside the block's
// range is refused before the model is asked.
TEST_F(SolveHooks, ActivityPatternsMapHostNumbersAndRefuseOthers) {
  ASSERT_EQ(host.Place(block.get(), kVStart, kEStart, kNzStart), 0);
  const int nv = block->ActiveVariables();
  ASSERT_GT(nv, 1);
  const int numbers[] = {kVStart + nv - 1, kVStart};
  int n = 2;
  uint8_t pattern[2] = {0xFF, 0xFF};
  KR_Variable* direct[] = {block->ActiveVariable(nv - 1), block->ActiveVariable(0)};
  uint8_t expected[2] = {0, 0};
  bool expectedAnswer = false;
  {
    const velt::CurrentControllerGuard guard;
    KR_IncrementalUpdate::m_pCurrentContext = block.get();
    expectedAnswer = block->ModelExtensions()->ActivityPattern(0, false, false, 2, direct, expected);
  }
  EXPECT_EQ(block->GetEqnActivityPattern(0, false, false, &n, numbers, pattern), expectedAnswer);
  EXPECT_EQ(pattern[0], expected[0]);
  EXPECT_EQ(pattern[1], expected[1]);

  for (const int outside : {kVStart - 1, kVStart + nv}) {
    uint8_t untouched = 0xFF;
    int one = 1;
    EXPECT_FALSE(block->GetEqnActivityPattern(0, false, false, &one, &outside, &untouched)) << outside;
    EXPECT_EQ(untouched, 0xFF);
  }
  int negative = -1;
  EXPECT_FALSE(block->GetEqnActivityPattern(0, false, false, &negative, numbers, pattern));
  EXPECT_FALSE(block->GetEqnActivityPattern(0, false, false, nullptr, numbers, pattern));
  EXPECT_FALSE(block->GetEqnActivityPattern(0, false, false, &n, nullptr, pattern));
  EXPECT_FALSE(block->GetEqnActivityPattern(0, false, false, &n, numbers, nullptr));

  // The tank has no discontinuities; the queries reach its own answers.
  auto* discontinuity = dynamic_cast<KR_ModelDiscontinuity*>(block->Model());
  ASSERT_NE(discontinuity, nullptr);
  EXPECT_EQ(block->HasDiscontinuity(), discontinuity->HasDiscontinuity());
  block->EventReset();
  EXPECT_EQ(block->EventChanged(), discontinuity->Changed());
  EXPECT_EQ(block->EventTripped(), discontinuity->Tripped());
}

// Models before compatibility 5 cannot tell: every entry may be active.
TEST(SolveHooksOldModels, ActivityPatternsMarkEveryEntryWithoutAskingTheModel) {
  AdapterPtr block = LoadedBlock("model=" + adaptertest::FixtureLibrary("adapt_bare4"));
  ASSERT_NE(block->Model(), nullptr);
  const int numbers[] = {1, 99, -4};
  uint8_t pattern[4] = {0, 0, 0, 0xFF};
  int n = 3;
  EXPECT_TRUE(block->GetEqnActivityPattern(0, false, false, &n, numbers, pattern));
  EXPECT_EQ(pattern[0], 3);
  EXPECT_EQ(pattern[1], 3);
  EXPECT_EQ(pattern[2], 3);
  EXPECT_EQ(pattern[3], 0xFF);
  EXPECT_FALSE(block->HasDiscontinuity());
  EXPECT_FALSE(block->EventChanged());
}

}  // namespace
