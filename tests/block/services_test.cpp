// Block services: information record, report line, inclusion, connection
// managers, methods and attribute changes of variables.
#include <cstring>

#include "framework/utils/devices.h"
#include "tests/block/blockfixture.h"

namespace {

using blocktest::BlockTest;

struct CountingManager : rto_conn_mgr_t {
  int activations = 0, deactivations = 0;
  void activate() override { ++activations; }
  void deactivate() override { ++deactivations; }
};

TEST_F(BlockTest, ReportLine) {
  qarn::ScopedOutputCapture report(rtRepDev);
  block->report();
  EXPECT_EQ(report.text(), "BLOCK: " + std::string(30, ' ') + "B1 TYPE: " + std::string(32, ' ') + " SUBID: " +
                               std::string(64, ' ') + "\n");
}

TEST_F(BlockTest, InfoRecordCounts) {
  Place(2, 2, 2);
  rto_varlst_t* vars = host->var_list();
  // Variable 1 fixed, variable 4 connected (kind 3); equation 4 excluded.
  rtovarlst_set_var_status(vars, 2, VAR_STATUS_FIXED);
  rtovarlst_set_var_status(vars, 5, varSetConnected(0, 3));
  rtoeqnlst_exclude_eqn(host->eqn_list(), 5);
  host->Residuals(block.get());
  rto_blkinfo_t r{};
  r.mask = 0x1 | 0x4 | 0x10;
  block->info(r);
  EXPECT_EQ(r.block, static_cast<ORXEOBlock*>(block.get()));
  EXPECT_STREQ(r.name, "B1");
  EXPECT_EQ(std::strlen(r.type), 32u);
  EXPECT_EQ(r.included, 1);
  EXPECT_EQ(r.vstart, 2);
  EXPECT_EQ(r.nzstop, 11);
  EXPECT_EQ(r.nvars, 4);
  EXPECT_EQ(r.nnz, 10);
  EXPECT_EQ(r.nincludedEqns, 3);
  EXPECT_EQ(r.nincident, 4);  // every variable appears in an included equation
  EXPECT_EQ(r.nfixed, 1);
  EXPECT_EQ(r.connKind3, 1);
  EXPECT_EQ(r.nnzFree, 6);     // rows 1..3 hold 8 entries, 2 of them on the fixed variable
  EXPECT_GT(r.residualNorm, 0.0);
  EXPECT_EQ(r.derivMethod, 1);
  EXPECT_EQ(r.secondDerivMethod, 2);
  EXPECT_EQ(r.pert, 1e-6);
}

// Variable 1 of the block is made non-incident by excluding the equations 1
// and 2; its status and the request mask decide where it is counted.
TEST_F(BlockTest, InfoClassifiesVariablesThatAreNotIncident) {
  Place();
  rtoeqnlst_exclude_eqn(host->eqn_list(), 1);
  rtoeqnlst_exclude_eqn(host->eqn_list(), 2);
  const int fixed = VAR_STATUS_FIXED;
  const struct {
    int status;
    int mask;
    int nfixed, fixedIsolated, connectedNotIncident, kind2, kind3, nnzFree;
  } cases[] = {
      {fixed, 0x8000, 0, 1, 0, 0, 0, 0},                      // classified only: the free count is not asked
      {varSetConnected(fixed, 2), 0x8000, 0, 1, 1, 1, 0, 0},  // connected by kind 2 and fixed
      {varSetConnected(fixed, 5), 0x8000, 1, 0, 1, 0, 0, 0},  // another kind moves it to the fixed count
      {varSetConnected(fixed, 5), 0x1, 0, 0, 1, 0, 0, 5},     // without bit 15 fixed isolated is not counted
      {varSetConnected(0, 3), 0x1, 0, 0, 1, 0, 1, 5},
  };
  for (const auto& c : cases) {
    rtovarlst_set_var_status(host->var_list(), 1, c.status);
    rto_blkinfo_t r{};
    r.mask = c.mask;
    block->info(r);
    const std::string what = "status " + std::to_string(c.status) + " mask " + std::to_string(c.mask);
    EXPECT_EQ(r.nincident, 3) << what;
    EXPECT_EQ(r.nfixed, c.nfixed) << what;
    EXPECT_EQ(r.fixedIsolated, c.fixedIsolated) << what;
    EXPECT_EQ(r.reserved484[1], c.connectedNotIncident) << what;
    EXPECT_EQ(r.connKind2, c.kind2) << what;
    EXPECT_EQ(r.connKind3, c.kind3) << what;
    EXPECT_EQ(r.nnzFree, c.nnzFree) << what;
  }
}

TEST_F(BlockTest, InfoCutsALongName) {
  block->set_name("A_NAME_OF_FORTY_CHARACTERS_XXXXXXXXXXXXX");
  rto_blkinfo_t r{};
  r.mask = 0x8000;  // the classification without the count bits still counts
  block->info(r);
  EXPECT_EQ(std::string(r.name), std::string("A_NAME_OF_FORTY_CHARACTERS_XXXXXXXXXXXXX").substr(0, 32));
}

TEST_F(BlockTest, IncludeAndExcludeToggleSharedManagersOnce) {
  Place();
  CountingManager shared, own;
  for (int v = 1; v <= 3; ++v) rtovarlst_set_conn_mgr(host->var_list(), v, &shared);
  rtovarlst_set_conn_mgr(host->var_list(), 4, &own);
  block->set_included(true);  // already included: nothing
  EXPECT_EQ(shared.deactivations, 0);
  block->set_included(false);
  EXPECT_FALSE(block->included());
  EXPECT_EQ(shared.deactivations, 1);
  EXPECT_EQ(shared.activations, 1);
  EXPECT_EQ(own.deactivations, 1);
  EXPECT_EQ(u3rinc_c(rtoeqnlst_inq_eqn_status(host->eqn_list(), 2)), 0);
  EXPECT_TRUE(varIsExcluded(rtovarlst_inq_var_status(host->var_list(), 3)));
  block->set_included(true);
  EXPECT_NE(u3rinc_c(rtoeqnlst_inq_eqn_status(host->eqn_list(), 2)), 0);
  EXPECT_FALSE(varIsExcluded(rtovarlst_inq_var_status(host->var_list(), 3)));
  block->activate_conn_mgrs();
  EXPECT_EQ(shared.activations, 3);
}

TEST_F(BlockTest, BaseMethodsAndEvents) {
  value_t five = blocktest::Int(5);
  block->attr_assign_value("DIAG_LEVEL", &five);
  history.clear();
  EXPECT_EQ(block->method("ANYTHING"), 0);
  EXPECT_EQ(History(), "");
  bool defined = true;
  block->method_defined("X", defined);
  EXPECT_FALSE(defined);
  EXPECT_EQ(block->method_num(), 0);
  EXPECT_TRUE(block->is_a("RTOBLK"));
  EXPECT_FALSE(block->is_a("rtoblk"));
  EXPECT_FALSE(block->BlockVarAttributeChanged(1));  // no dependents
  EXPECT_FALSE(block->EventTripped());
  EXPECT_FALSE(block->HasDiscontinuity());
}

// A block with a host method: the container runs it, the block frees it.
class MethodBlock : public velthost::TestBlock {
 public:
  using velthost::TestBlock::TestBlock;
  void* access_host_method(const char* name) override { return qarn::CreateTextPipe("", name); }
};

TEST(BlockMethods, HostMethodRunsThroughTheContainer) {
  auto* block = new MethodBlock("M1", 2);
  {
    velthost::HostDriver host;
    qarn::ScopedOutputCapture history(rtHisDev);
    value_t five = blocktest::Int(5);
    block->attr_assign_value("DIAG_LEVEL", &five);
    ASSERT_EQ(host.Place(block, 1, 1, 1), 0);  // ini runs the method "INIT"
    EXPECT_EQ(host.events().back(), "method INIT 0");
    EXPECT_EQ(block->method("SOLVE"), 1);
    EXPECT_NE(history.text().find("Block M1" + std::string(30, ' ') + " invoking script method SOLVE\n"),
              std::string::npos)
        << history.text();
  }
  block->Destroy();
}

}  // namespace

namespace {

TEST(BlockServices, ChangedVariableAttributesReachDependentsByName) {
  auto source = blocktest::MakeBlock("B1", 3);
  auto dependent = blocktest::MakeBlock("B1", 3);  // same variable names, in another host
  velthost::HostDriver sourceHost, dependentHost;
  ASSERT_EQ(sourceHost.Place(source.get(), 1, 1, 1), 0);
  ASSERT_EQ(dependentHost.Place(dependent.get(), 1, 1, 1), 0);
  source->m_dependents.push_back(dependent.get());
  rto_var_record_t rec;
  ASSERT_TRUE(rtovarlst_inq_var_record(sourceHost.var_list(), 2, &rec));
  rec.value = 7.0;
  rec.upper = 9.0;
  rec.lower = -9.0;
  rtovarlst_set_var_record(sourceHost.var_list(), 2, rec);
  rtovarlst_set_changed_attribute(sourceHost.var_list(), 2, VAR_CHANGED_VALUE | VAR_CHANGED_UPPER);
  EXPECT_TRUE(source->BlockVarAttributeChanged(2));
  rto_var_record_t copied;
  ASSERT_TRUE(rtovarlst_inq_var_record(dependentHost.var_list(), 2, &copied));
  EXPECT_EQ(copied.value, 7.0);
  EXPECT_EQ(copied.upper, 9.0);
  EXPECT_NE(copied.lower, -9.0);  // not in the mask
  // A variable outside the block, or a name the dependent lacks, copies nothing.
  EXPECT_TRUE(source->BlockVarAttributeChanged(40));
  rtovarlst_set_var_name(dependentHost.var_list(), 3, "OTHER");
  rtovarlst_set_var_value(sourceHost.var_list(), 3, 5.0);
  rtovarlst_set_changed_attribute(sourceHost.var_list(), 3, VAR_CHANGED_VALUE);
  EXPECT_TRUE(source->BlockVarAttributeChanged(3));
  EXPECT_NE(rtovarlst_inq_var_value(dependentHost.var_list(), 3), 5.0);
  // A dependent that is gone is skipped, never reached through its pointer.
  auto gone = blocktest::MakeBlock("B1", 3);
  ORXEOBlockImpl* stale = gone.get();
  gone.reset();
  source->m_dependents.insert(source->m_dependents.begin(), stale);
  rtovarlst_set_changed_attribute(sourceHost.var_list(), 2, VAR_CHANGED_VALUE);
  rtovarlst_set_var_value(sourceHost.var_list(), 2, 8.0);
  EXPECT_TRUE(source->BlockVarAttributeChanged(2));
  EXPECT_EQ(rtovarlst_inq_var_value(dependentHost.var_list(), 2), 8.0);
  EXPECT_EQ(sourceHost.CheckSentinels(), "");
  EXPECT_EQ(dependentHost.CheckSentinels(), "");
  source->m_dependents.clear();
  sourceHost.Detach(source.get());
  dependentHost.Detach(dependent.get());
}

}  // namespace
