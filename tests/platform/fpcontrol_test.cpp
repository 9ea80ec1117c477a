/*
 * Tests the Windows-style floating-point status and control calls against real arithmetic and the
 * C library's own view of the traps. Status flags are sticky, so each case clears them before
 * raising its fault; the control word is saved first and put back before the test ends.
 */
#include "platform/fpcontrol.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>

namespace {

// Volatile, so the arithmetic happens at run time and sets the flags instead of being folded into
// constants.
volatile double g_zero = 0.0;
volatile double g_one = 1.0;
volatile double g_huge = DBL_MAX;

TEST(FpControl, StatusBitsOfTheFaultsAndClearing) {
  struct Case {
    const char* what;
    double (*raise)();
    unsigned int bit;
  };
  const Case cases[] = {
      {"overflow", [] { return g_huge * 2.0; }, _SW_OVERFLOW},
      {"zero divide", [] { return g_one / g_zero; }, _SW_ZERODIVIDE},
      {"invalid", [] { return g_zero / g_zero; }, _SW_INVALID},
      {"underflow", [] { return DBL_MIN * (g_one / 1e10); }, _SW_UNDERFLOW},
  };
  for (const Case& c : cases) {
    _clearfp();
    ASSERT_EQ(_statusfp(), 0u);
    volatile double result = c.raise();
    (void)result;
    const unsigned int status = _statusfp();
    // Masked because a result that overflows or underflows is inexact as well, and that is not
    // what the table compares.
    EXPECT_EQ(status & (kFloatingPointFaults | _SW_UNDERFLOW), c.bit) << c.what;
    EXPECT_EQ(_clearfp(), status) << c.what;
    EXPECT_EQ(_statusfp(), 0u) << c.what;
  }
}

TEST(FpControl, ControlWordMasksAndUnmasks) {
  // A zero mask changes nothing, so this call just reads the word.
  const unsigned int saved = _controlfp(0, 0);
  EXPECT_EQ(saved & _MCW_EM, _MCW_EM);  // everything masked by default
  // A set bit means the exception is masked, so clearing _EM_OVERFLOW turns its trap on, as
  // fegetexcept confirms below.
  EXPECT_EQ(_controlfp(saved & ~_EM_OVERFLOW, _EM_OVERFLOW) & _MCW_EM, _MCW_EM & ~_EM_OVERFLOW);
  EXPECT_EQ(fegetexcept(), FE_OVERFLOW);
  unsigned int current = 0;
  EXPECT_EQ(_controlfp_s(&current, saved, _MCW_EM), 0);
  EXPECT_EQ(current, saved);
  EXPECT_EQ(fegetexcept(), 0);
  // Only the exception masks can be set.
  EXPECT_EQ(_controlfp_s(&current, 0, 0x300), 22);
  EXPECT_EQ(current, saved);
}

}  // namespace
