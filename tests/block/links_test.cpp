// The links a shared model keeps into its block: the equation bases point
// into the block's equation array, which goes with the block while another
// holder (an equation-oriented twin, say) keeps the model.
#include <gtest/gtest.h>

#include "block/orxveltexp.h"
#include "equations/krmodeltype.h"
#include "host/hostdriver.h"
#include "tests/block/adaptersupport.h"

namespace {

TEST(BlockModelLinksTest, AModelThatOutlivesItsBlockNoLongerReadsTheBlocksEquations) {
  velthost::HostDriver host;
  adaptertest::AdapterPtr block = adaptertest::LoadedBlock("model=" + adaptertest::FixtureLibrary("solve_tank"));
  KR_ModelType* model = block->Model();
  ASSERT_NE(model, nullptr);
  int nv = 0, ne = 0, nnz = 0;
  host.Attach(block.get());
  ASSERT_EQ(host.Dimension(block.get(), nv, ne, nnz), 0);
  ASSERT_GT(ne, 0);
  KR_ModelType::m_iEqnContext = 0;
  ASSERT_NE(model->Equation(1), nullptr);
  model->AddRef();
  host.Detach(block.get());
  block.reset();
  // The array the bases pointed into went with the block.
  KR_ModelType::m_iEqnContext = 0;
  EXPECT_EQ(model->Equation(1), nullptr);
  model->Release();
}

}  // namespace
