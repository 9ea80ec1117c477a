// Shared by the framework block tests: a test host with one scriptable block
// and a capture of what the block writes on the history device.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/utils/devices.h"
#include "framework/utils/rtoeqnlst.h"
#include "framework/utils/rtojac.h"
#include "framework/utils/rtovalue.h"
#include "framework/utils/rtovarlst.h"
#include "host/hostdriver.h"
#include "host/testblock.h"

namespace blocktest {

struct BlockDeleter {
  void operator()(velthost::TestBlock* b) const { b->Destroy(); }
};
using BlockPtr = std::unique_ptr<velthost::TestBlock, BlockDeleter>;

inline BlockPtr MakeBlock(const char* name, int n) { return BlockPtr(new velthost::TestBlock(name, n)); }

class BlockTest : public ::testing::Test {
 protected:
  void TearDown() override {
    host.reset();  // the host forgets the block before the block goes
    block.reset();
  }

  // Places the block at the starts and checks the host's sentinels.
  void Place(int vstart = 1, int estart = 1, int nzstart = 1) {
    ASSERT_EQ(host->Place(block.get(), vstart, estart, nzstart), 0);
    ASSERT_EQ(host->CheckSentinels(), "");
  }
  double X(int local) { return rtovarlst_inq_var_value(host->var_list(), block->vstart() + local - 1); }
  double F(int local) { return rtoeqnlst_inq_eqn_value(host->eqn_list(), block->estart() + local - 1); }
  double B(int local) { return rtojac_inq_nz_value(host->jacobian(), block->nzstart() + local - 1); }
  const std::string& History() const { return history.text(); }

  BlockPtr block = MakeBlock("B1", 4);
  std::unique_ptr<velthost::HostDriver> host = std::make_unique<velthost::HostDriver>();
  qarn::ScopedOutputCapture history{rtHisDev};
};

inline value_t Identifier(const char* text) {
  value_t v;
  value_set_identifier(&v, text);
  return v;
}
inline value_t Real(double x) {
  value_t v;
  value_set_real(&v, x);
  return v;
}
inline value_t Int(int i) {
  value_t v;
  value_set_int(&v, i);
  return v;
}
inline value_t Logical(bool b) {
  value_t v;
  value_set_logical(&v, b);
  return v;
}

}  // namespace blocktest
