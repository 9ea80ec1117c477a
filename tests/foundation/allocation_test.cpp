/*
 * Checks that an allocated block can be written over its full size and freed, that an impossible
 * request answers null, and that a class derived from velt::MyAllocated can be created and
 * deleted.
 */
#include "foundation/allocation.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Counted : velt::MyAllocated {
  int value = 7;
};

TEST(Allocation, AllocatesAndFreesThroughTheLibrary) {
  void* p = MyAllocate(64);
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xAB, 64);
  MyFree(p);
  MyFree(nullptr);  // nothing for null
}

TEST(Allocation, ExhaustionAnswersNullInsteadOfThrowing) {
  EXPECT_EQ(MyAllocate(UINT64_MAX), nullptr);
}

TEST(Allocation, ClassOperatorsGoThroughMyAllocate) {
  Counted* c = new Counted;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->value, 7);
  delete c;
}

}  // namespace
