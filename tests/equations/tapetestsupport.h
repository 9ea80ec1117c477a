// The model the compiled-form tests share: free reals x, y, z and w (w 0,
// for divisions by zero), a fixed real p read from its record, and a free
// integer i.
#pragma once

#include <gtest/gtest.h>

#include "tests/equations/expressiontestsupport.h"

namespace tapetest {

class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exprtest::ResetProcessState();
    model.Real("x", 0.7);
    model.Real("y", 1.26);
    model.Real("z", -0.4);
    model.Real("w", 0.0);
    model.Real("p", 2.5, false).spec = TQValue::kSpecFixed;
    model.Integer("i", 3);
  }
  void TearDown() override { exprtest::ResetProcessState(); }

  exprtest::TestModel model;
};

}  // namespace tapetest
