// A model library solves: the host loads the library as a block-factory
// library, creates a mixer block from its specification string and drives it
// through the test host's driver in each compatibility form (compiled code,
// expression trees, trees read from the host's vector).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "block/orxveltexp.h"
#include "block/veltexpentry.h"
#include "equations/krmodeltype.h"
#include "foundation/casefold.h"
#include "framework/core/orxfactorylib.h"
#include "framework/core/orxframe.h"
#include "framework/utils/devices.h"
#include "framework/utils/rtohostrecords.h"
#include "framework/utils/rtovalue.h"
#include "host/hostdriver.h"
#include "model/krvariable.h"
#include "tests/block/adaptersupport.h"


namespace {

using velthost::HostDriver;

// The three starts differ from 1 and from each other, so an offset that is forgotten or mixed up
// lands on the wrong entry. They are 1-based host numbers: the block owns variables 5 to 16,
// equations 3 to 6 and non-zeros 7 to 27.
constexpr int kVStart = 5, kEStart = 3, kNzStart = 7;
// With the 8 names in kInputs fixed, 12 - 8 = 4 unknowns remain for the 4 equations, so the system
// is square. The total balance takes the first 3 non-zeros, which leaves 18 of the 21 for the
// component balances.
constexpr int kVariables = 12, kEquations = 4, kNonZeros = 21;
// The inputs a solve holds fixed: the feed, the second inlet.
const char* const kInputs[] = {"FEED.F1", "FEED.Z1A", "FEED.Z1B", "FEED.Z1C", "F2", "Z2A", "Z2B", "Z2C"};

// The form is chosen by file name alone: compatibility 5 gives "model=<models
// directory>/mixer5.dll".
std::string MixerSpecification(int compatibility) {
  return "model=" + std::string(VELT_MODELS_DIR) + "/mixer" + std::to_string(compatibility) + ".dll";
}

// Cuts at the first dot, so "B1.FEED.F1" becomes "FEED.F1" and keeps its inner dot, as the names
// in kInputs do. A name without a dot comes back unchanged.
std::string RelativeName(const std::string& full) {
  const auto dot = full.find('.');
  return dot == std::string::npos ? full : full.substr(dot + 1);
}

// The host framework with the library loaded as a block-factory library.
class FactoryHost {
 public:
  // A constructor can't use gtest's fatal assertions, so a failed load is recorded and
  // construction goes on; Create then returns null if the factory isn't there.
  FactoryHost() { EXPECT_EQ(orxdll_init(nullptr, &library, nullptr, nullptr, nullptr), 0); }
  // Unloading is refused while a block of the library lives, and the result is dropped here.
  // Blocks must therefore be destroyed before their FactoryHost goes out of scope.
  ~FactoryHost() { orxdll_unload(nullptr, &library); }
  // Returns a raw pointer that the caller must end with Destroy, or null when the factory is
  // missing, no block is made or the block is of another type.
  ORXVELTExp* Create(const char* name, int compatibility) {
    ORXBlkFactory* factory = library.Lookup("VELTEXP");
    if (factory == nullptr) return nullptr;
    value_t specification;
    value_set_string(&specification, MixerSpecification(compatibility).c_str());
    return dynamic_cast<ORXVELTExp*>(factory->CreateBlock(name, &specification));
  }
  ORXFactoryLib library;
};

// The entries are matched by index: residuals[i] belongs to host equation kEStart + i, while
// jacobian[k] and pattern[k] both describe host non-zero kNzStart + k. A pattern pair holds the
// equation number, then the variable number, both as the host counts them.
struct Evaluation {
  std::vector<double> residuals;
  std::vector<double> jacobian;  // by non-zero, in the host's order
  std::vector<std::pair<int, int>> pattern;
};

// The parameter is the compatibility number. Every test gets its own library, driver and block, so
// marks and values set by one test don't reach the next.
class SolveLifecycle : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    block = host.Create("B1", GetParam());
    ASSERT_NE(block, nullptr);
  }
  // Runs even if SetUp stopped at its assertion, hence the null check. The driver lets go of the
  // block before the block is destroyed, and both happen before the host member's destructor
  // unloads the library.
  void TearDown() override {
    if (block != nullptr) {
      driver.Detach(block);
      block->Destroy();
    }
  }

  // Fixes the inputs as the user would, before the block is placed.
  void FixInputs() {
    // A failed assertion in here returns from this helper and not from the calling test.
    for (const char* input : kInputs) {
      auto* variable = dynamic_cast<KR_Variable*>(block->Model()->FindProperty(input));
      ASSERT_NE(variable, nullptr) << input;
      // This assignment is what the host records later show as VAR_ATTR_SPEC in the user mask of
      // the inputs.
      KR_Value fixed(KR_SpecFixed, 0xBE000000u);
      variable->SPEC().Assign(&fixed);
    }
  }

  // Searches the host's list from kVStart on, so the block must already be placed there. The
  // comparison ignores case. 0 means not found and can't be mistaken for a match, because the
  // block's numbers begin at 5.
  int HostNumberOf(const char* relative) {
    for (int i = 0; i < block->ActiveVariables(); ++i) {
      const char* name = rtovarlst_inq_var_name(driver.var_list(), kVStart + i);
      if (name != nullptr && velt::CompareFolded(RelativeName(name).c_str(), relative) == 0) return kVStart + i;
    }
    return 0;
  }

  // Makes a single Jacobian call and reads the residuals as well as the derivatives afterwards, so
  // it relies on that call to leave both in the host's lists. The check of the status is non-fatal
  // because gtest's fatal assertions need a function that returns void.
  Evaluation Evaluate() {
    Evaluation e;
    EXPECT_EQ(driver.Jacobian(block), 0);
    for (int i = 0; i < kEquations; ++i) e.residuals.push_back(rtoeqnlst_inq_eqn_value(driver.eqn_list(), kEStart + i));
    for (int k = 0; k < kNonZeros; ++k) {
      e.jacobian.push_back(rtojac_inq_nz_value(driver.jacobian(), kNzStart + k));
      e.pattern.emplace_back(rtojac_inq_nz_eqnnum(driver.jacobian(), kNzStart + k),
                             rtojac_inq_nz_varnum(driver.jacobian(), kNzStart + k));
    }
    return e;
  }

  FactoryHost host;
  HostDriver driver;
  ORXVELTExp* block = nullptr;
};

TEST_P(SolveLifecycle, CountsRecordsNumberingAndEvaluationStayInsideTheSlice) {
  FixInputs();
  // A user mark on an unknown that stays free.
  auto* product = dynamic_cast<KR_Variable*>(block->Model()->FindProperty("F"));
  ASSERT_NE(product, nullptr);
  // F isn't in kInputs, so it stays an unknown; the value is a guess to start from. The mark has
  // to come back as VAR_ATTR_VALUE in F's host record below.
  KR_Value guess(4.5, 0xBE000000u);
  product->Assign(&guess);

  driver.Attach(block);
  int nv = 0, ne = 0, nnz = 0;
  // The counts must be known before the block has a place in the host's lists, and a successful
  // count must leave no recount pending.
  ASSERT_EQ(driver.Dimension(block, nv, ne, nnz), 0);
  EXPECT_EQ(nv, kVariables);
  EXPECT_EQ(ne, kEquations);
  EXPECT_EQ(nnz, kNonZeros);
  EXPECT_STREQ(block->SMStatus(), "Not solved");
  EXPECT_FALSE(block->NeedsRecount());

  ASSERT_EQ(driver.Place(block, kVStart, kEStart, kNzStart), 0);
  EXPECT_EQ(block->vstart(), kVStart);
  EXPECT_EQ(block->num_vars(), kVariables);
  EXPECT_EQ(block->num_eqns(), kEquations);
  EXPECT_EQ(block->num_nz(), kNonZeros);
  // A second dimension call runs no pass: a recount would number the
  // variables from 1 again.
  ASSERT_EQ(driver.Dimension(block, nv, ne, nnz), 0);
  EXPECT_EQ(nv, kVariables);
  // The first active variable must still be number 5 and the last number 16.
  for (int i = 0; i < kVariables; ++i) EXPECT_EQ(block->ActiveVariable(i)->ActiveVarNumber(block), kVStart + i);

  // The variable records.
  for (int i = 0; i < kVariables; ++i) {
    rto_var_t record;
    ASSERT_TRUE(rtovarlst_inq_var(driver.var_list(), kVStart + i, 0x100, &record));
    const std::string name = RelativeName(record.name);
    SCOPED_TRACE(name);
    bool input = false;
    for (const char* in : kInputs) input = input || velt::CompareFolded(in, name.c_str()) == 0;
    EXPECT_EQ(varInqSpec(record.status), input ? VAR_SPEC_FIXED : VAR_SPEC_FREE);
    EXPECT_EQ(record.type, 0);
    EXPECT_EQ(record.derivLink, 0);
    // Three cases: an input carries the specification mark, F carries the value mark from the 4.5
    // assigned above, and the remaining unknowns carry none.
    const int64_t expectedMask = input ? int64_t{VAR_ATTR_SPEC} : (name == "F" ? int64_t{VAR_ATTR_VALUE} : 0);
    EXPECT_EQ(record.userMask, expectedMask);
    // Compared without a tolerance, since the value is handed from the model to the host and not
    // computed again.
    EXPECT_EQ(record.value, block->ActiveVariable(i)->GetCurrentValue()->Real());
  }
  // Equations and non-zeros point into the block's slice.
  for (int k = kNzStart; k < kNzStart + kNonZeros; ++k) {
    // The upper bounds are exclusive: equation numbers must lie in 3 to 6 and variable numbers in
    // 5 to 16.
    EXPECT_GE(rtojac_inq_nz_eqnnum(driver.jacobian(), k), kEStart);
    EXPECT_LT(rtojac_inq_nz_eqnnum(driver.jacobian(), k), kEStart + kEquations);
    EXPECT_GE(rtojac_inq_nz_varnum(driver.jacobian(), k), kVStart);
    EXPECT_LT(rtojac_inq_nz_varnum(driver.jacobian(), k), kVStart + kVariables);
  }
  // From compatibility 5 each equation is a group of its own.
  if (GetParam() >= 5) {
    // Groups are counted within the block and not from kEStart: host equation 3 is group 1 and
    // host equation 6 is group 4.
    for (int j = 0; j < kEquations; ++j) EXPECT_EQ(rtoeqnlst_inq_eqn_group(driver.eqn_list(), kEStart + j), j + 1);
  }

  ASSERT_EQ(driver.PreSolve(block), 0);
  // These residuals are also the base point for the finite differences below, so they must be
  // taken before a variable is moved.
  Evaluation e = Evaluate();
  EXPECT_EQ(driver.CheckSentinels(), "");
  // One-row evaluations stay in the slice too, and a row outside the block
  // is refused.
  for (int row = 1; row <= kEquations; ++row) {
    orx_status_t status = 0;
    block->residual_group(row, status);
    EXPECT_EQ(status, 0);
    block->jac_group(row, status);
    EXPECT_EQ(status, 0);
  }
  EXPECT_EQ(driver.CheckSentinels(), "");
  orx_status_t status = 0;
  // The refusal is asked for just of forms that can evaluate single groups. Row 5 is the first one
  // past the end; -1 tests the lower side.
  if (block->CanEvaluateGroups()) {
    block->residual_group(kEquations + 1, status);
    EXPECT_EQ(status, 1);
    block->residual_group(-1, status);
    EXPECT_EQ(status, 1);
  }

  // The Jacobian equals finite differences of the residuals.
  double* x = rtovarlst_vec_value(driver.var_list());
  for (int k = 0; k < kNonZeros; ++k) {
    const auto [row, column] = e.pattern[static_cast<size_t>(k)];
    const double saved = x[column - 1];
    // The step grows with the size of the variable but never falls below 1e-7: a value of 0.5
    // gives 1e-7, a value of 200 gives 2e-5. Without the lower bound a variable at 0 would get a
    // zero step and the quotient below would divide by zero.
    const double h = 1e-7 * std::max(1.0, std::fabs(saved));
    x[column - 1] = saved + h;
    ASSERT_EQ(driver.Residuals(block), 0);
    const double up = rtoeqnlst_inq_eqn_value(driver.eqn_list(), row);
    // Puts the variable back and evaluates again, so that neither the step nor the residuals it
    // caused carry over to the next non-zero or to PostSolve.
    x[column - 1] = saved;
    ASSERT_EQ(driver.Residuals(block), 0);
    // The row is a host number and must be shifted back to index the saved residuals: host
    // equation 3 is entry 0.
    const double difference = (up - e.residuals[static_cast<size_t>(row - kEStart)]) / h;
    EXPECT_NEAR(e.jacobian[static_cast<size_t>(k)], difference, 1e-5) << "non-zero " << k;
  }
  EXPECT_EQ(driver.PostSolve(block), 0);
  EXPECT_EQ(driver.CheckSentinels(), "");
}

TEST_P(SolveLifecycle, ConvergesWithEachDerivativeMethod) {
  FixInputs();
  // One block goes through the three methods in turn, so each pass has to place it, solve, and
  // remove it again before the next pass can place it.
  for (const int method : {ORXEOBlockImpl::ANALYTIC, ORXEOBlockImpl::NUMERIC, ORXEOBlockImpl::UPDATE_NUMERIC}) {
    SCOPED_TRACE(method);
    block->jac_set_deriv_type(method);
    ASSERT_EQ(driver.Place(block, kVStart, kEStart, kNzStart), 0);
    ASSERT_EQ(driver.PreSolve(block), 0);
    // The first call just has to return a value that isn't negative. The second continues from the
    // point the first one reached and must come in at or below the tolerance.
    EXPECT_GE(driver.Solve(block, 30, 1e-10), 0.0);
    EXPECT_LE(driver.Solve(block, 30, 1e-10), 1e-10);
    EXPECT_EQ(driver.PostSolve(block), 0);
    EXPECT_EQ(driver.CheckSentinels(), "");
    // The model holds the solution the host found.
    const double f = rtovarlst_inq_var_value(driver.var_list(), HostNumberOf("F"));
    EXPECT_NEAR(f, 5.0, 1e-9);
    // A missing property yields 0.0, which fails the comparison instead of dereferencing null.
    EXPECT_NEAR(block->Model()->FindProperty("F") != nullptr
                    ? dynamic_cast<KR_Variable*>(block->Model()->FindProperty("F"))->GetCurrentValue()->Real()
                    : 0.0,
                5.0, 1e-9);
    driver.Remove(block);
    // Start again from the model's first guess.
    KR_Value start(4.5, 0x3E000000u);
    // Without this reset the second and third methods would start at the 5.0 found by the first
    // and would have nothing left to solve.
    dynamic_cast<KR_Variable*>(block->Model()->FindProperty("F"))->Assign(&start);
  }
}

TEST_P(SolveLifecycle, HostEditsReachTheModel) {
  driver.Attach(block);
  ASSERT_EQ(driver.Place(block, kVStart, kEStart, kNzStart), 0);
  const int za = HostNumberOf("ZA");
  // HostNumberOf returns 0 for an unknown name, and the edits below would then go to a wrong
  // entry.
  ASSERT_GT(za, 0);
  auto* variable = dynamic_cast<KR_Variable*>(block->Model()->FindProperty("ZA"));
  ASSERT_NE(variable, nullptr);
  const double before = variable->GetCurrentValue()->Real();

  // An echo of the block's own write is not an edit.
  rtovarlst_set_var_value(driver.var_list(), za, 0.61);
  rtovarlst_set_current_edit(VAR_EDIT_VALUE, false, false);
  {
    // While this object lives, a change notice doesn't reach the model. The braces end its life
    // before the next edits, which must get through.
    const velt::HostNotificationSuppression quiet;
    block->BlockVarAttributeChanged(za);
  }
  EXPECT_EQ(variable->GetCurrentValue()->Real(), before);

  // A user edit replaces a manipulated (level 125) value.
  KR_Value manipulated(0.42, 0x3E800000u);
  variable->Assign(&manipulated);
  // Confirms the starting level, so that the 124 checked below is known to be a change made by the
  // edit.
  ASSERT_EQ(variable->GetCurrentValue()->Scope(), 125u);
  rtovarlst_set_var_value(driver.var_list(), za, 0.77);
  rtovarlst_set_current_edit(VAR_EDIT_VALUE, false, true);
  block->BlockVarAttributeChanged(za);
  EXPECT_EQ(variable->GetCurrentValue()->Real(), 0.77);
  EXPECT_TRUE(variable->GetCurrentValue()->IsUserAssignment());
  EXPECT_EQ(variable->GetCurrentValue()->Scope(), 124u);

  // A bound edit reaches the real variable.
  rto_var_t record;
  // Reads the current record first and then changes a single field, so the write below hands back
  // the other fields as they were.
  ASSERT_TRUE(rtovarlst_inq_var(driver.var_list(), za, 0x8414F, &record));
  record.lower = 0.1;
  // The mask names the field that was edited; the rest of the record is context and no edit.
  record.changed = VAR_ATTR_LOWER;
  rtovarlst_set_var(driver.var_list(), za, 0, record);
  rtovarlst_set_current_edit(VAR_EDIT_LOWER, false, false);
  block->BlockVarAttributeChanged(za);
  EXPECT_EQ(variable->KR_LOWERValue(), 0.1);

  // A specification edit fixes the variable; the push to the host shows it.
  record.status = varSetSpec(record.status, VAR_SPEC_FIXED);
  // The record is reused from the bound edit, so the mask has to be replaced, or it would still
  // announce the lower bound.
  record.changed = VAR_ATTR_SPEC;
  rtovarlst_set_var(driver.var_list(), za, 0, record);
  rtovarlst_set_current_edit(VAR_EDIT_SPEC, false, true);
  block->BlockVarAttributeChanged(za);
  EXPECT_EQ(variable->CurrSpec(), KR_SpecFixed);

  // A number outside the block's slice changes nothing and reads nothing
  // outside the list.
  rtovarlst_set_current_edit(VAR_EDIT_VALUE, false, false);
  // With variables 5 to 16 in the slice, 17 is the first number past it and 4 the last one before
  // it; -5 isn't a valid host number at all.
  block->BlockVarAttributeChanged(kVStart + kVariables);
  block->BlockVarAttributeChanged(kVStart - 1);
  block->BlockVarAttributeChanged(-5);
  EXPECT_EQ(driver.CheckSentinels(), "");
  // Leaves no edit pending when TearDown detaches the block.
  rtovarlst_set_current_edit(0, false, false);
}

// Linear marks are written both ways: a stale mark on a non-linear entry is
// cleared, not kept.
TEST_P(SolveLifecycle, LinearityReachesTheHostBothWays) {
  if (GetParam() < 5) GTEST_SKIP() << "compiled models give no linearity";
  ASSERT_EQ(driver.Place(block, kVStart, kEStart, kNzStart), 0);
  // Keeps the marks as Place wrote them; they are the reference for the second push below.
  std::vector<bool> fresh;
  for (int k = kNzStart; k < kNzStart + kNonZeros; ++k) fresh.push_back(rtojac_inq_linear(driver.jacobian(), k));
  // The total balance is linear; the component balances are products.
  EXPECT_TRUE(fresh[0] && fresh[1] && fresh[2]);
  // Index 3 is host non-zero 10, the first entry after the three of the total balance.
  EXPECT_FALSE(fresh[3]);
  // Sets the mark everywhere, which makes it wrong wherever fresh is false. An update that merely
  // adds marks would leave those entries wrong and fail the loop below.
  for (int k = kNzStart; k < kNzStart + kNonZeros; ++k) rtojac_set_linear(driver.jacobian(), k, true);
  block->UpdateHostLinearity(false);
  for (int k = 0; k < kNonZeros; ++k)
    EXPECT_EQ(rtojac_inq_linear(driver.jacobian(), kNzStart + k), fresh[static_cast<size_t>(k)]) << k;
  // The equations carry a flag of their own that must agree with their entries: set for the total
  // balance, equation 3, and clear for the component balance after it, equation 4.
  EXPECT_EQ((rtoeqnlst_inq_eqn_status(driver.eqn_list(), kEStart) & EQN_STATUS_LINEAR) != 0, true);
  EXPECT_EQ((rtoeqnlst_inq_eqn_status(driver.eqn_list(), kEStart + 1) & EQN_STATUS_LINEAR) != 0, false);
}

// Runs each SolveLifecycle test three times; 4 is the compiled form, 5 and 6 are the tree forms.
INSTANTIATE_TEST_SUITE_P(Compatibility, SolveLifecycle, ::testing::Values(4, 5, 6));

TEST(SolveAcrossForms, ResidualsAndJacobianAgreeInEveryForm) {
  std::vector<Evaluation> forms;
  for (const int compatibility : {4, 5, 6}) {
    // Declared inside the loop so that each form starts from a freshly loaded library. The inputs
    // aren't fixed here: the forms are compared at the values their models start with, not at a
    // solution.
    FactoryHost host;
    HostDriver driver;
    ORXVELTExp* block = host.Create("B1", compatibility);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(driver.Place(block, kVStart, kEStart, kNzStart), 0);
    ASSERT_EQ(driver.PreSolve(block), 0);
    ASSERT_EQ(driver.Jacobian(block), 0);
    Evaluation e;
    for (int i = 0; i < kEquations; ++i) e.residuals.push_back(rtoeqnlst_inq_eqn_value(driver.eqn_list(), kEStart + i));
    for (int k = 0; k < kNonZeros; ++k) e.jacobian.push_back(rtojac_inq_nz_value(driver.jacobian(), kNzStart + k));
    forms.push_back(e);
    driver.PostSolve(block);
    // The order matters: the driver drops the block, the block is destroyed, and then the end of
    // the scope unloads the library, which would refuse while the block lived.
    driver.Detach(block);
    block->Destroy();
  }
  for (size_t f = 1; f < forms.size(); ++f) {
    // Exact equality of doubles is intended: the tree forms must give the same numbers as the
    // compiled form at index 0, not just close ones.
    EXPECT_EQ(forms[f].residuals, forms[0].residuals) << "form " << f;
    EXPECT_EQ(forms[f].jacobian, forms[0].jacobian) << "form " << f;
  }
}

TEST(BlockFactory, UnloadIsRefusedWhileABlockLivesAndTheInterfacesAnswer) {
  ORXFactoryLib library;
  ASSERT_EQ(orxdll_init(nullptr, &library, nullptr, nullptr, nullptr), 0);
  ORXBlkFactory* factory = library.Lookup("VELTEXP");
  ASSERT_NE(factory, nullptr);
  // A null specification is accepted and gives a block without a model, which is enough to hold
  // the library.
  ORXEOBlock* block = factory->CreateBlock("B1", nullptr);
  ASSERT_NE(block, nullptr);
  // -1 means refused because a block is alive, and the factory must stay registered. Once the
  // block is gone the result is 0, and a further unload gives -2 because there is nothing left to
  // remove.
  EXPECT_EQ(orxdll_unload(nullptr, &library), -1);
  EXPECT_EQ(library.Lookup("VELTEXP"), factory);
  // However the block goes, the count drops.
  delete dynamic_cast<ORXVELTExp*>(block);
  EXPECT_EQ(orxdll_unload(nullptr, &library), 0);
  EXPECT_EQ(library.Lookup("VELTEXP"), nullptr);
  EXPECT_EQ(orxdll_unload(nullptr, &library), -2);

  EXPECT_STREQ(orxdll_identity(), "VELTExport version 11.0");
  int major = 0, minor = 0;
  EXPECT_EQ(orxdll_version("ORXDLL", &major, &minor), 0);
  EXPECT_EQ(major, 11);
  // An unknown interface name gives 1, as do a null major pointer and an interface number out of
  // range; a null minor pointer is accepted further down.
  EXPECT_EQ(orxdll_version("ORXDLX", &major, &minor), 1);
  EXPECT_EQ(orxdll_version("ORXPIPE", nullptr, &minor), 1);
  EXPECT_EQ(orxdll_interface(5, nullptr, &major, &minor), 1);
  // Cleared so that the 11 expected below can't be left over from the earlier call.
  major = 0;
  EXPECT_EQ(orxdll_interface(0, nullptr, &major, nullptr), 0);
  EXPECT_EQ(major, 11);
}

TEST(BlockFactory, PendingDiagnosticLevelParentPathAndPipeTexts) {
  std::string piped;
  // The sink appends to piped by reference, so the pipe has to be destroyed while that string
  // still exists.
  rtopipe* pipe = qarn::CreateSinkPipe([&](std::string_view text) { piped.append(text); });
  ASSERT_NE(pipe, nullptr);
  EXPECT_EQ(orxdll_init(pipe, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(piped, "No factory library\n");
  {
    FactoryHost host;
    ORXBlkFactory* factory = host.library.Lookup("VELTEXP");
    // The level waits for the next block made and is used up by it: the first block gets 9, the
    // second is back at 4.
    EXPECT_EQ(veltexp_setdiaglevelforfac(9), 0);
    auto* first = dynamic_cast<ORXVELTExp*>(factory->CreateBlock("B1", nullptr));
    auto* second = dynamic_cast<ORXVELTExp*>(factory->CreateBlock("B2", nullptr));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->diag_level(), 9);
    EXPECT_EQ(second->diag_level(), 4);
    first->Destroy();
    second->Destroy();
    // Under a parent path the model takes the qualified name; the block
    // keeps its own.
    std::string parent = "F";
    EXPECT_EQ(veltexp_set_parent_path(parent.c_str()), 0);
    parent = "changed";  // the library keeps its own copy
    ORXVELTExp* block = host.Create("B1", 5);
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block->name(), "B1");
    EXPECT_EQ(block->BlockName(), "F.B1");
    block->Destroy();
    // The parent path belongs to the library and not to a block, so it would qualify the names of
    // blocks made by later tests if it weren't cleared.
    veltexp_set_parent_path(nullptr);
  }
  // Drops the text of the earlier calls so the comparison below sees the output of the refused
  // unload alone.
  piped.clear();
  ORXFactoryLib empty;
  EXPECT_EQ(orxdll_unload(pipe, &empty), -2);
  EXPECT_EQ(piped, "Unable to remove block factory from library.\n");
  rtodestroy(pipe);
}

TEST(BlockFactory, ABlockWithoutAModelIsIncompleteAndFailsItsEvaluationsCleanly) {
  FactoryHost host;
  ORXBlkFactory* factory = host.library.Lookup("VELTEXP");
  auto* block = dynamic_cast<ORXVELTExp*>(factory->CreateBlock("B1", nullptr));
  ASSERT_NE(block, nullptr);
  HostDriver driver;
  // Starting at -1 shows that the zeros checked below were written by the call. Counting succeeds
  // without a model; the evaluations further down are what fail.
  int nv = -1, ne = -1, nnz = -1;
  driver.Attach(block);
  EXPECT_EQ(driver.Dimension(block, nv, ne, nnz), 0);
  EXPECT_EQ(nv, 0);
  EXPECT_EQ(ne, 0);
  EXPECT_EQ(nnz, 0);
  EXPECT_STREQ(block->SMStatus(), "Incomplete");
  orx_status_t status = 0;
  block->user_residual(status);
  EXPECT_EQ(status, 1);
  block->user_jac(status);
  EXPECT_EQ(status, 1);
  block->residual_group(0, status);
  EXPECT_EQ(status, 1);
  block->user_pre_solve(status);
  EXPECT_EQ(status, 1);
  driver.Detach(block);
  block->Destroy();
}

TEST(EntryPoints, ATwinSharesTheModelOfItsBlockAndASecondIsRefused) {
  FactoryHost host;
  ORXVELTExp* block = host.Create("B1", 5);
  ASSERT_NE(block, nullptr);
  void* twin = nullptr;
  ASSERT_EQ(veltexp_velteoblk(static_cast<ORXEOBlock*>(block), "B1EO", &twin), 0);
  // The twin comes back as an untyped handle, so it must go through FromHandle before it can be
  // cast to the block type.
  auto* eo = dynamic_cast<ORXVELTExp*>(ORXEOBlockImpl::FromHandle(twin));
  ASSERT_NE(eo, nullptr);
  EXPECT_EQ(eo->Model(), block->Model());
  EXPECT_TRUE(eo->IsEOInstance());
  void* second = nullptr;
  EXPECT_EQ(veltexp_velteoblk(static_cast<ORXEOBlock*>(block), "B1EO2", &second), 1);
  EXPECT_EQ(second, nullptr);
  // The parameter is an untyped pointer, so the cast decides which address is passed. The twin is
  // destroyed before the block whose model it shares, and 1 reports that a block was destroyed.
  EXPECT_EQ(veltexp_destroy(static_cast<ORXEOBlockImpl*>(eo)), 1);
  EXPECT_EQ(veltexp_destroy(static_cast<ORXEOBlockImpl*>(block)), 1);
}

TEST(EntryPoints, ForeignHandlesAndInjectedSpecificationsAreRefused) {
  int local = 0;
  // The address of a plain int isn't a handle the library gave out. Destroy answers 0 for it, as
  // for null, while the other calls answer with the Windows code E_FAIL.
  EXPECT_EQ(veltexp_destroy(&local), 0);
  EXPECT_EQ(veltexp_destroy(nullptr), 0);
  EXPECT_EQ(veltexp_setdiaglevel(&local, 5), static_cast<int>(0x80004005u));
  EXPECT_EQ(veltexp_PauseBatchSep(&local), static_cast<int>(0x80004005u));
  // Starts non-null so that the null check after the refused call proves the output was reset.
  void* out = &local;
  // A ',' would carry items of its own into the specification.
  const std::string dir = VELT_MODELS_DIR;
  EXPECT_EQ(veltexp_init("B1", dir.c_str(), "mixer5.dll,library=other", 4, &out), 1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(veltexp_init("B1", (dir + ",x").c_str(), "mixer5.dll", 4, &out), 1);
  EXPECT_EQ(veltexp_init("B1", dir.c_str(), "mixer5.dll", 4, nullptr), 1);
  // The caller's text is never written: a literal directory works.
  ASSERT_EQ(veltexp_init("B1", (dir + "/").c_str(), "mixer5.dll", 4, &out), 0);
  ASSERT_NE(out, nullptr);
  auto* block = dynamic_cast<ORXVELTExp*>(ORXEOBlockImpl::FromHandle(out));
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block->SMStatus(), "Built in");
  EXPECT_NE(block->Model(), nullptr);
  EXPECT_EQ(veltexp_setdiaglevel(out, 6), 0);
  EXPECT_EQ(block->diag_level(), 6);
  EXPECT_EQ(veltexp_runvbscript(out, "x", "y"), static_cast<int>(0x80004005u));
  // A block made by veltexp_init is an equation-oriented instance: it gets
  // no twin of its own.
  void* twin = &local;
  EXPECT_EQ(veltexp_velteoblk(out, "B1EO", &twin), 1);
  EXPECT_EQ(veltexp_velteoblk(out, "", &twin), 1);
  EXPECT_EQ(veltexp_destroy(out), 1);
  // The handle is forgotten once its block is destroyed, so a second call answers 0 as it does for
  // a foreign pointer.
  EXPECT_EQ(veltexp_destroy(out), 0);
}

}  // namespace
