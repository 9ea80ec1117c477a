// Integer arithmetic and conversions that are defined for every input.
//
// The library evaluates user models: any double can arrive where an integer
// is wanted, and any pair of integers can be divided.  These helpers are the
// one place where such operations are written; nothing else in the library
// casts a double to an integer or divides integers directly.
#pragma once

#include <cstdint>
#include <limits>

namespace velt {

// Truncation toward zero.  NaN and values outside the int32 range answer
// INT32_MIN, which is what the x86 conversion instruction produces, so
// results match what the original platform's compiled code gave.
constexpr int32_t TruncateToInt32(double x) noexcept {
  // Written as "inside the range" so that NaN falls to the out-of-range side.
  if (x > -2147483649.0 && x < 2147483648.0) return static_cast<int32_t>(x);
  return std::numeric_limits<int32_t>::min();
}

// The same for 64-bit results (INT64_MIN for NaN and out of range).
constexpr int64_t TruncateToInt64(double x) noexcept {
  if (x >= -9223372036854775808.0 && x < 9223372036854775808.0) return static_cast<int64_t>(x);
  return std::numeric_limits<int64_t>::min();
}

// Two's-complement wrapping arithmetic: overflow wraps instead of being
// undefined.
constexpr int32_t WrappingAdd(int32_t a, int32_t b) noexcept {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t WrappingSub(int32_t a, int32_t b) noexcept {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
constexpr int32_t WrappingMul(int32_t a, int32_t b) noexcept {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
constexpr int32_t WrappingNeg(int32_t a) noexcept {
  return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
}

// True when a / b and a % b are defined: b is not 0 and the quotient fits
// (INT32_MIN / -1 does not).
constexpr bool CanDivide(int32_t a, int32_t b) noexcept {
  return b != 0 && !(b == -1 && a == std::numeric_limits<int32_t>::min());
}

// Quotient truncated toward zero into q.  Answers false, leaving q as it
// was, when the division is not defined (see CanDivide).
constexpr bool SafeDivide(int32_t a, int32_t b, int32_t& q) noexcept {
  if (!CanDivide(a, b)) return false;
  q = a / b;
  return true;
}

// Remainder with the sign of a into r.  A zero divisor answers false and
// leaves r; INT32_MIN % -1 is mathematically 0 and answers 0.
constexpr bool SafeModulo(int32_t a, int32_t b, int32_t& r) noexcept {
  if (b == 0) return false;
  r = (b == -1) ? 0 : a % b;
  return true;
}

}  // namespace velt
