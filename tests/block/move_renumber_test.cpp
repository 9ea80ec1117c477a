// A block's slice moves in the host's vectors: the model's terms must read
// their unknowns at the new host numbers from the very next evaluation, in
// every compatibility form, however often the block moves.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "block/orxveltexp.h"
#include "block/veltexpentry.h"
#include "framework/core/orxfactorylib.h"
#include "framework/utils/rtovalue.h"
#include "host/hostdriver.h"
#include "model/kractivity.h"
#include "model/krvariable.h"

namespace {

using velthost::HostDriver;

constexpr int kVStart = 5, kEStart = 3, kNzStart = 7;

struct Evaluation {
  std::vector<double> residuals;
  std::vector<double> jacobian;
  std::vector<std::pair<int, int>> pattern;  // relative to the block's starts
};

class MovedBlock : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_EQ(orxdll_init(nullptr, &library, nullptr, nullptr, nullptr), 0);
    ORXBlkFactory* factory = library.Lookup("VELTEXP");
    ASSERT_NE(factory, nullptr);
    const std::string model = "model=" + std::string(VELT_MODELS_DIR) + "/mixer" + std::to_string(GetParam()) + ".dll";
    value_t specification;
    value_set_string(&specification, model.c_str());
    block = dynamic_cast<ORXVELTExp*>(factory->CreateBlock("B1", &specification));
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(driver.Place(block, kVStart, kEStart, kNzStart), 0);
    ASSERT_EQ(driver.PreSolve(block), 0);
  }
  void TearDown() override {
    if (block != nullptr) {
      driver.PostSolve(block);
      driver.Detach(block);
      block->Destroy();
    }
    orxdll_unload(nullptr, &library);
  }

  Evaluation Evaluate() {
    Evaluation e;
    EXPECT_EQ(driver.Jacobian(block), 0);
    for (int i = 0; i < block->num_eqns(); ++i)
      e.residuals.push_back(rtoeqnlst_inq_eqn_value(driver.eqn_list(), block->estart() + i));
    for (int k = block->nzstart(); k < block->nzstart() + block->num_nz(); ++k) {
      e.jacobian.push_back(rtojac_inq_nz_value(driver.jacobian(), k));
      e.pattern.emplace_back(rtojac_inq_nz_eqnnum(driver.jacobian(), k) - block->estart(),
                             rtojac_inq_nz_varnum(driver.jacobian(), k) - block->vstart());
    }
    return e;
  }

  ORXFactoryLib library;
  HostDriver driver;
  ORXVELTExp* block = nullptr;
};

// Shifts forward, back past the first start, by more than the slice's
// width, by one, and home again; each evaluation after a move equals the
// one before it, and the numbers follow.
TEST_P(MovedBlock, ResidualsAndJacobianAreTheSameAfterEachMove) {
  const Evaluation placed = Evaluate();
  ASSERT_FALSE(placed.residuals.empty());
  for (double r : placed.residuals) ASSERT_TRUE(std::isfinite(r));
  // Evaluations renumber nothing, so the terms are not indexed again on
  // every Newton iteration.
  const uint64_t numbers = velt::ActiveNumberGeneration();
  Evaluate();
  EXPECT_EQ(velt::ActiveNumberGeneration(), numbers);
  const struct {
    int dv, de, dnz;
  } moves[] = {{2, 0, 0}, {-4, 1, 3}, {20, 5, 11}, {1, -1, -1}, {-19, -5, -13}};
  int vstart = kVStart;
  for (const auto& m : moves) {
    SCOPED_TRACE(::testing::Message() << "move " << m.dv << " " << m.de << " " << m.dnz);
    driver.Move(block, m.dv, m.de, m.dnz);
    vstart += m.dv;
    ASSERT_EQ(block->vstart(), vstart);
    for (int i = 0; i < block->ActiveVariables(); ++i)
      EXPECT_EQ(block->ActiveVariable(i)->ActiveVarNumber(block), vstart + i);
    const Evaluation moved = Evaluate();
    EXPECT_EQ(moved.residuals, placed.residuals);
    EXPECT_EQ(moved.jacobian, placed.jacobian);
    EXPECT_EQ(moved.pattern, placed.pattern);
    EXPECT_EQ(driver.CheckSentinels(), "");
  }
  EXPECT_EQ(vstart, kVStart);
}

// After a move the block reads the values at the new numbers: a host edit
// of one value there changes the residuals as it did before the move.
TEST_P(MovedBlock, AHostEditAtTheNewNumbersReachesTheResiduals) {
  const auto residualsWithFirstValue = [&](double value) {
    rtovarlst_set_var_value(driver.var_list(), block->vstart(), value);
    return Evaluate().residuals;
  };
  const double first = rtovarlst_inq_var_value(driver.var_list(), block->vstart());
  const std::vector<double> edited = residualsWithFirstValue(first + 1.5);
  ASSERT_NE(residualsWithFirstValue(first), edited);
  driver.Move(block, 2, 0, 0);
  EXPECT_EQ(residualsWithFirstValue(first + 1.5), edited);
  EXPECT_EQ(driver.CheckSentinels(), "");
}

// Taken out of the matrix and placed again elsewhere, the block numbers its
// variables anew; the next evaluation reads them there.
TEST_P(MovedBlock, APlacementAtNewStartsIsReadAtTheNewNumbers) {
  const Evaluation placed = Evaluate();
  for (const auto& starts : {std::array{9, 4, 12}, std::array{2, 1, 1}}) {
    SCOPED_TRACE(starts[0]);
    driver.Remove(block);
    ASSERT_EQ(driver.Place(block, starts[0], starts[1], starts[2]), 0);
    ASSERT_EQ(driver.PreSolve(block), 0);
    ASSERT_EQ(block->vstart(), starts[0]);
    const Evaluation again = Evaluate();
    EXPECT_EQ(again.residuals, placed.residuals);
    EXPECT_EQ(again.jacobian, placed.jacobian);
    EXPECT_EQ(again.pattern, placed.pattern);
    EXPECT_EQ(driver.CheckSentinels(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Compatibility, MovedBlock, ::testing::Values(4, 5, 6));

}  // namespace
