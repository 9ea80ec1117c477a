// Numbering and lifecycle of the framework block through the test host.
#include "tests/block/blockfixture.h"

namespace {

using blocktest::BlockTest;
using blocktest::MakeBlock;

// State 0 means outside the matrix. The ranges are empty through a count of 0 with each start at
// 1, the lowest valid number, so callers can do arithmetic on the starts before any placement.
TEST_F(BlockTest, FreshBlockHasEmptyRanges) {
  EXPECT_EQ(block->num_vars(), 0);
  EXPECT_EQ(block->num_eqns(), 0);
  EXPECT_EQ(block->num_nz(), 0);
  EXPECT_EQ(block->vstart(), 1);
  EXPECT_EQ(block->estart(), 1);
  EXPECT_EQ(block->nzstart(), 1);
  EXPECT_EQ(block->state(), 0);
}

// A start below 1 is refused before the block's own initialisation runs: status goes from 0 to 1,
// iniCalls stays 0 and state and counts remain those of a fresh block. That is why one block can
// serve all the cases in turn.
TEST_F(BlockTest, IniRefusesStartsBelowOne) {
  const struct {
    int v, e, nz;
  } cases[] = {{0, 1, 1}, {1, 0, 1}, {1, 1, 0}, {-5, 1, 1}};
  for (const auto& c : cases) {
    orx_status_t status = 0;
    host->Attach(block.get());
    block->ini(c.v, c.e, c.nz, status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(block->state(), 0);
    EXPECT_EQ(block->num_vars(), 0);
    EXPECT_EQ(block->num_eqns(), 0);
    EXPECT_EQ(block->num_nz(), 0);
    EXPECT_EQ(block->iniCalls, 0);
    // A refused start, zero or negative, has no global offset.
    EXPECT_EQ(block->global_var_offset() == -1, c.v < 1) << c.v;
    // Each range is judged by its own start: {1, 0, 1} gives -1 for the equations alone. The case
    // -5 matters for the variables, since a plain start minus one would give -6 there and not -1.
    EXPECT_EQ(block->global_eqn_offset() == -1, c.e < 1) << c.e;
    EXPECT_EQ(block->global_nz_offset() == -1, c.nz < 1) << c.nz;
  }
}

// Four variables from 3 take numbers 3 to 6, four equations from 5 take 5 to 8, and the
// tridiagonal pattern has 4 + 3 + 3 = 10 entries, numbered 7 to 16.
TEST_F(BlockTest, IniPlacesTheBlockAndGivesGroupIds) {
  Place(3, 5, 7);
  EXPECT_EQ(block->state(), 1);
  EXPECT_EQ(block->vstart(), 3);
  EXPECT_EQ(block->num_vars(), 4);
  EXPECT_EQ(block->num_eqns(), 4);
  EXPECT_EQ(block->num_nz(), 10);
  EXPECT_EQ(block->sparsity_type(), ORXEOBlockImpl::TYPE_ANALYTIC);
  // All four equations carry one group id, and it equals the number of the block's first equation,
  // 5.
  for (int e = 5; e <= 8; ++e) EXPECT_EQ(rtoeqnlst_inq_eqn_group(host->eqn_list(), e), 5);
  EXPECT_EQ(rtojac_inq_nz_eqnnum(host->jacobian(), 7), 5);
  EXPECT_EQ(rtojac_inq_nz_varnum(host->jacobian(), 8), 4);
}

// The output grows with the level: nothing at 4, the call line and any refusal at 6, the table of
// ranges from 7. At level 4 even a refused start is silent, so callers have to look at the status.
TEST_F(BlockTest, IniDiagnosticsFollowTheBlocksLevel) {
  // Stop is start + count - 1, so the entries run to 7 + 10 - 1 = 16. The comparison is exact,
  // including column widths and the blank line at the end.
  const std::string table =
      "        ORXEOBlockImpl::ini()\n"
      "        Block \"B1\", blk_grp_id = 5\n"
      "        | start |  stop |   #\n"
      "        +-------+------+--------\n"
      "   vars |     3 |     6 |     4\n"
      "   eqns |     5 |     8 |     4\n"
      "   nzs  |     7 |    16 |    10\n\n";
  const struct {
    int level;
    int vstart;
    std::string expected;
  } cases[] = {
      {4, 3, ""},
      {6, 3, "calling ini for B1\n"},
      {7, 3, "calling ini for B1\n" + table},
      {4, 0, ""},
      {6, 0, "calling ini for B1\n!! ORXEOBlockImpl::ini() m_vstart: 0, m_estart 5, m_nzstart 7\n"},
  };
  for (const auto& c : cases) {
    // Each case needs a new block and host, because a second ini on an initialised block reports
    // an assertion.
    block = MakeBlock("B1", 4);
    host = std::make_unique<velthost::HostDriver>();
    value_t level = blocktest::Int(c.level);
    block->attr_assign_value("DIAG_LEVEL", &level);
    // Clearing after the attribute is set leaves only the output of the placement to compare.
    history.clear();
    host->Place(block.get(), c.vstart, 5, 7);
    EXPECT_EQ(History(), c.expected) << "level " << c.level << ", vstart " << c.vstart;
  }
}

// A failure after the starts were accepted must undo the sizes as well. If the counts stayed, the
// block would lay claim to host items although its state says it is outside the matrix.
TEST_F(BlockTest, FailedUserIniEmptiesTheRanges) {
  block->failPat = true;
  host->Attach(block.get());
  EXPECT_NE(host->Place(block.get(), 1, 1, 1), 0);
  EXPECT_EQ(block->state(), 0);
  EXPECT_EQ(block->num_vars(), 0);
  EXPECT_EQ(block->num_nz(), 0);
}

// The assertion is only reported on stderr and does not stop the call. The second ini runs in
// full: status is 0, the start moves to 2 and the block's own initialisation is counted twice.
TEST_F(BlockTest, ReIniReportsTheAssertionAndStillInitialises) {
  Place();
  ::testing::internal::CaptureStderr();
  orx_status_t status = 0;
  block->ini(2, 2, 2, status);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Assertion 'ORXEOBlockImpl::ini: trying to ini an already initialized block' failed in "
                     "orxeoblockimpl:"),
            std::string::npos)
      << err;
  EXPECT_EQ(status, 0);
  EXPECT_EQ(block->vstart(), 2);
  EXPECT_EQ(block->num_vars(), 4);
  EXPECT_EQ(block->iniCalls, 2);
}

// With no host items to shift, a move changes nothing, so the start stays 1. At level 8 the call
// still leaves its trace line.
TEST_F(BlockTest, MoveOutsideTheMatrixOnlyPrints) {
  value_t eight = blocktest::Int(8);
  block->attr_assign_value("DIAG_LEVEL", &eight);
  block->move(2, 2, 2);
  EXPECT_EQ(History(), "ORXEOBlockImpl::move: block B1, dv 2, de 2, dnz 2\n");
  EXPECT_EQ(block->vstart(), 1);
}

// A shift that would put a range before item 1 or past the host's lists
// would leave the block naming items it does not hold.
TEST_F(BlockTest, MoveTheNumberingCannotHoldIsRefusedWhole) {
  Place(2, 3, 4);
  // A shift by the whole length of the list lands past its end whatever size the host chose, since
  // the first variable would become number nvars + 2.
  const int nvars = rtovarlst_inq_nvar(host->var_list());
  // The first three cases bring one start to exactly 0, for example 2 - 2. The last has two valid
  // shifts beside one where 4 + 2147483647 overflows an int, so the limits must be tested without
  // forming that sum, and before any range is moved.
  const struct {
    int dv, de, dnz;
  } cases[] = {{-2, 0, 0}, {0, -3, 0}, {0, 0, -4}, {nvars, 0, 0}, {0, 0, 1000}, {1, 1, 2147483647}};
  for (const auto& c : cases) {
    history.clear();
    block->move(c.dv, c.de, c.dnz);
    EXPECT_EQ(History(), "!! ORXEOBlockImpl::move: Shift outside the numbering.\n")
        << c.dv << " " << c.de << " " << c.dnz;
    EXPECT_EQ(block->vstart(), 2);
    EXPECT_EQ(block->estart(), 3);
    EXPECT_EQ(block->nzstart(), 4);
    // The host's side must be untouched too: the name at 2 and the column of entry 4 are still
    // those written by the placement.
    EXPECT_STREQ(rtovarlst_inq_var_name(host->var_list(), 2), "B1.X(1)");
    EXPECT_EQ(rtojac_inq_nz_varnum(host->jacobian(), 4), 2);
    EXPECT_EQ(host->CheckSentinels(), "");
  }
  // Down to the first items is still a move.
  host->Move(block.get(), -1, -2, -3);
  EXPECT_EQ(block->vstart(), 1);
  EXPECT_EQ(block->nzstart(), 1);
  EXPECT_STREQ(rtovarlst_inq_var_name(host->var_list(), 1), "B1.X(1)");
  EXPECT_EQ(host->CheckSentinels(), "");
}

// A move in each state shifts host items, Jacobian entries and port indices.
TEST_F(BlockTest, MoveShiftsHostItemsEntriesAndPorts) {
  // State 1 is a block placed in the matrix, state 2 one between PreSolve and PostSolve. The move
  // has to keep whichever state it finds.
  for (const int solveState : {1, 2}) {
    block = MakeBlock("B1", 4);
    host = std::make_unique<velthost::HostDriver>();
    orx_port* port = orxport_create("P1");
    port->set_num_vars(3);
    port->set_var(1, 2);
    port->set_var(3, 4);  // position 2 holds no variable
    ASSERT_FALSE(block->port_add(port));
    Place(2, 3, 4);
    if (solveState == 2) {
      ASSERT_EQ(host->PreSolve(block.get()), 0);
    }
    // Evaluating first puts real values into the lists, so the checks after the move can tell
    // whether they were carried along.
    ASSERT_EQ(host->Residuals(block.get()), 0);
    const double f1 = F(1), x2 = X(2);
    host->Move(block.get(), 5, 6, 7);
    EXPECT_EQ(host->CheckSentinels(), "") << "state " << solveState;
    EXPECT_EQ(block->state(), solveState);
    // The starts 2, 3 and 4 move by 5, 6 and 7 to 7, 9 and 11. Host variable 8 is therefore the
    // block's second, and entry 11 belongs to equation 9.
    EXPECT_EQ(block->vstart(), 7);
    EXPECT_EQ(block->estart(), 9);
    EXPECT_EQ(block->nzstart(), 11);
    EXPECT_EQ(block->num_nz(), 10);
    EXPECT_STREQ(rtovarlst_inq_var_name(host->var_list(), 8), "B1.X(2)");
    EXPECT_EQ(X(2), x2);
    EXPECT_EQ(F(1), f1);
    EXPECT_EQ(rtojac_inq_nz_eqnnum(host->jacobian(), 11), 9);
    EXPECT_EQ(rtojac_inq_nz_varnum(host->jacobian(), 12), 8);
    // Port indices are host variable numbers, so 2 and 4 become 7 and 9. The empty position must
    // stay 0; adding the shift to it would make it name variable 5.
    EXPECT_EQ(port->var(1), 7);
    EXPECT_EQ(port->var(2), 0);
    EXPECT_EQ(port->var(3), 9);
    // The moved block still evaluates where it now stands.
    EXPECT_EQ(host->Jacobian(block.get()), 0);
    EXPECT_EQ(host->CheckSentinels(), "");
    // Only the block that went through PreSolve is closed here, as PostSolve in state 1 would
    // report assertions.
    if (solveState == 2) {
      host->PostSolve(block.get());
    }
  }
}

TEST_F(BlockTest, DeIniRemovesItemsAndResetsPorts) {
  orx_port* port = orxport_create("P1");
  port->set_num_vars(2);
  port->set_var(1, 1);
  block->port_add(port);
  Place();
  orx_status_t status = 0;
  block->de_ini(status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(block->state(), 0);
  EXPECT_EQ(block->num_vars(), 0);
  EXPECT_STREQ(rtovarlst_inq_var_name(host->var_list(), 1), "");
  // The port keeps its two positions but loses its variable number, which would otherwise point at
  // a host item the block has given up.
  EXPECT_EQ(port->num_vars(), 2);
  EXPECT_EQ(port->var(1), 0);
  block->de_ini(status);  // outside the matrix: nothing but status 0
  EXPECT_EQ(status, 0);
  EXPECT_EQ(block->deIniCalls, 1);
}

// Both notifications carry the same negative counts. De_ini empties the ranges in between, so the
// counts for the second have to be taken before it runs.
TEST_F(BlockTest, RemoveFromMatrixNotifiesAroundDeIni) {
  Place();
  host->ClearEvents();
  host->Remove(block.get());
  const std::vector<std::string> expected = {"pre -4 -4 -10", "post -4 -4 -10"};
  EXPECT_EQ(host->events(), expected);
  EXPECT_EQ(block->state(), 0);
}

TEST_F(BlockTest, SolveStatesAndExcludedBlocks) {
  Place();
  EXPECT_EQ(host->PreSolve(block.get()), 0);
  EXPECT_EQ(block->state(), 2);
  EXPECT_TRUE(block->solving());
  EXPECT_EQ(host->PostSolve(block.get()), 0);
  EXPECT_EQ(block->state(), 1);
  EXPECT_FALSE(block->solving());
  block->set_included(false);
  EXPECT_EQ(host->PreSolve(block.get()), 0);
  EXPECT_EQ(block->state(), 1);
  // The count of 1 comes from the first PreSolve. For an excluded block the calls still return 0,
  // but state does not change and the block's own code is not entered.
  EXPECT_EQ(block->preSolveCalls, 1);
  EXPECT_EQ(host->Residuals(block.get()), 0);
  EXPECT_EQ(block->residualCalls, 0);
}

TEST_F(BlockTest, SolveOutOfStateReportsTheAssertionsAndGoesOn) {
  const std::string preText = "ORXEOBlockImpl::pre_solve: trying to pre_solve a non-eo_form block";
  const std::string postState = "ORXEOBlockImpl::post_solve: trying to post_solve a non-solving block";
  const std::string postSolving = "ORXEOBlockImpl::post_solve: block is not being solved";
  Place();
  ::testing::internal::CaptureStderr();
  // One call breaks two separate conditions, the state and the solving flag, and each is reported.
  // The call then goes on and leaves state 1.
  EXPECT_EQ(host->PostSolve(block.get()), 0);  // initialised, not solving
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Assertion '" + postState + "' failed in orxeoblockimpl:"), std::string::npos) << err;
  EXPECT_NE(err.find("Assertion '" + postSolving + "' failed in orxeoblockimpl:"), std::string::npos) << err;
  EXPECT_EQ(block->state(), 1);
  orx_status_t status = 0;
  block->de_ini(status);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(host->PreSolve(block.get()), 0);  // outside the matrix
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Assertion '" + preText + "' failed in orxeoblockimpl:"), std::string::npos) << err;
  // PreSolve enters state 2 even from outside the matrix, so state 2 alone does not prove that the
  // block holds any host items.
  EXPECT_EQ(block->state(), 2);
  EXPECT_EQ(host->PostSolve(block.get()), 0);
  EXPECT_EQ(block->postSolveCalls, 2);
  // An excluded block is left alone by both.
  block->set_included(false);
  ::testing::internal::CaptureStderr();
  // The same call in this state reported two assertions earlier; exclusion is tested before them,
  // so nothing is printed and the count stays 2.
  EXPECT_EQ(host->PostSolve(block.get()), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(block->postSolveCalls, 2);
}

TEST_F(BlockTest, NewtonThroughTheHostConverges) {
  Place(2, 2, 2);
  EXPECT_EQ(host->PreSolve(block.get()), 0);
  const double norm = host->Solve(block.get(), 20, 1e-12);
  // The lower bound also rejects NaN, for which every ordered comparison is false.
  EXPECT_GE(norm, 0.0);
  EXPECT_LE(norm, 1e-12);
  for (int j = 1; j <= 4; ++j) EXPECT_NEAR(X(j), 1.0, 1e-10);
  host->PostSolve(block.get());
  EXPECT_EQ(host->CheckSentinels(), "");
}

TEST_F(BlockTest, DeIniInTheMiddleOfASolveDiscardsGroupingAndIterates) {
  value_t update = blocktest::Identifier("UPDATE_NUMERIC");
  block->attr_assign_value("DERIV_METHOD", &update);
  Place();
  host->PreSolve(block.get());
  ASSERT_EQ(host->Jacobian(block.get()), 0);
  // This has to hold first, or the check after de_ini that the iterates are gone would prove
  // nothing.
  ASSERT_TRUE(block->has_last_iterates());
  // A structural edit re-dimensions the block mid-solve.
  ::testing::internal::CaptureStderr();
  orx_status_t status = 0;
  block->de_ini(status);
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(block->has_last_iterates());
  EXPECT_FALSE(block->has_grouping());
  block->n = 6;
  // The block returns with six start values where it had four variables. A grouping or iterates
  // kept from the old size would no longer match its columns.
  block->start.assign(6, 1.5);
  ASSERT_EQ(host->Place(block.get(), 1, 1, 1), 0);
  EXPECT_EQ(host->Jacobian(block.get()), 0);
  EXPECT_EQ(host->CheckSentinels(), "");
}

// A handle is accepted both as the block's own pointer and as its interface pointer, whose address
// may differ. An address that was never a block gives null, and so does a block's address after
// Destroy.
TEST(BlockRegistry, HandlesAreCheckedAgainstLiveBlocks) {
  auto* block = new velthost::TestBlock("R", 1);
  ORXEOBlock* asInterface = block;
  EXPECT_EQ(ORXEOBlockImpl::FromHandle(block), block);
  EXPECT_EQ(ORXEOBlockImpl::FromHandle(asInterface), block);
  int notABlock = 0;
  EXPECT_EQ(ORXEOBlockImpl::FromHandle(&notABlock), nullptr);
  block->Destroy();
  EXPECT_EQ(ORXEOBlockImpl::FromHandle(asInterface), nullptr);
}

TEST(BlockContainer, ContainerOfAnotherTypeIsRefused) {
  struct Other : RTOContainer {
    bool is_type(const char*) const override { return false; }
  } other;
  // This test has no fixture, so it captures the history device itself, before the refusal is
  // printed.
  qarn::ScopedOutputCapture history(rtHisDev);
  auto block = MakeBlock("C", 1);
  block->register_container(&other);
  EXPECT_EQ(block->container(), nullptr);
  EXPECT_EQ(history.text(), "!! ORXEOBlockImpl::register_container: Can not register container: incorrect type!\n");
}

}  // namespace

namespace {

// Asking for group 3 costs one evaluation of the whole block, which CanEvaluateGroups announces by
// answering false. Nnzh starts at -1 so that the 0 must come from dim_hess, and a call to hess
// itself ends with status 1.
TEST_F(BlockTest, ResidualGroupsEvaluateTheWholeBlockAndNoHessianIsOffered) {
  Place();
  orx_status_t status = 0;
  block->residual_group(3, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(block->residualCalls, 1);
  EXPECT_NE(F(4), 0.0);
  EXPECT_FALSE(block->CanEvaluateGroups());
  int nnzh = -1;
  block->dim_hess(nnzh, status);
  EXPECT_EQ(nnzh, 0);
  EXPECT_EQ(block->num_nz_hess(), 0);
  block->hess(status);
  EXPECT_EQ(status, 1);
}

}  // namespace
