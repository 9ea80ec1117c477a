// The arithmetic of one operator on doubles and its local partial
// derivatives, shared by the node walk and the compiled form of a tree so
// that the two cannot drift apart.  Internal to the equations code.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "equations/eop.h"
#include "foundation/numeric.h"

namespace velt::rules {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// ln(DBL_MAX): the largest argument exp() takes without overflow.
inline constexpr double kMaxExpArgument = 709.782712893384;

// Math errors that evaluation reports (and that turn a value into NaN or
// status -4).
enum class MathError : uint8_t { kNone, kDivisionByZero, kExpOverflow, kLogeOfZero, kLog10OfZero, kModuloByZero };

// A double that fits a 32-bit integer after truncation toward zero.
inline bool FitsInt32(double v) noexcept { return v > -2147483649.0 && v < 2147483648.0; }

// Round: halves go away from zero.  NaN for values no integer holds.
inline double RoundHalfAway(double v) noexcept {
  const double r = v < 0 ? v - 0.5 : v + 0.5;
  return FitsInt32(r) ? static_cast<double>(static_cast<int32_t>(r)) : kNaN;
}
inline double TruncateReal(double v) noexcept {
  return FitsInt32(v) ? static_cast<double>(static_cast<int32_t>(v)) : kNaN;
}

inline double Sign(double v) noexcept { return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0); }

// pow, with the common square as the product: the correctly rounded square,
// and what compilers make of pow(a, 2.0) themselves.
inline double Power(double a, double b) noexcept { return b == 2.0 ? a * a : std::pow(a, b); }

// The one-operand rules of EvaluateReal that work on the operand's double.
inline double Unary(uint32_t op, double a, MathError& error) noexcept {
  switch (op) {
    case opTerm: case opPlus: case opNOP: return a;
    case opSigma: case opProd: case opMax: case opMin: return a;  // a plain node over one operand
    case opMinus: return -a;
    case opRound: return RoundHalfAway(a);
    case opTruncate: case opFloat: return TruncateReal(a);
    case opSin: return std::sin(a);
    case opCos: return std::cos(a);
    case opTan: return std::tan(a);
    case opASin: return std::asin(a);
    case opACos: return std::acos(a);
    case opATan: return std::atan(a);
    case opSinh: return std::sinh(a);
    case opCosh: return std::cosh(a);
    case opTanh: return std::tanh(a);
    case opSqrt: return std::sqrt(a);
    case opExp:
      if (a > kMaxExpArgument) {
        error = MathError::kExpOverflow;
        return kNaN;
      }
      return std::exp(a);
    case opLoge:
      if (a == 0.0) {
        error = MathError::kLogeOfZero;
        return kNaN;
      }
      return std::log(a);
    case opLog10:
      if (a == 0.0) {
        error = MathError::kLog10OfZero;
        return kNaN;
      }
      return std::log10(a);
    case opAbs: return std::fabs(a);
    case opSqr: return a * a;
    case opSign: return Sign(a);
    default: return kNaN;
  }
}

// Remainder with the sign of a of the two operands truncated to integers.
inline double Modulo(double a, double b, MathError& error) noexcept {
  if (!FitsInt32(a) || !FitsInt32(b)) return kNaN;
  int32_t r = 0;
  if (!velt::SafeModulo(static_cast<int32_t>(a), static_cast<int32_t>(b), r)) {
    error = MathError::kModuloByZero;
    return kNaN;
  }
  return r;
}

// The two-operand rules of EvaluateReal on doubles (Div's zero test is made
// by the caller, which must skip the left operand).
inline double Binary(uint32_t op, double a, double b, MathError& error) noexcept {
  switch (op) {
    case opEq: return a == b ? 1.0 : 0.0;
    case opGt: return a > b ? 1.0 : 0.0;
    case opLt: return a < b ? 1.0 : 0.0;
    case opGe: return a >= b ? 1.0 : 0.0;
    case opLe: return a <= b ? 1.0 : 0.0;
    case opNe: return a != b ? 1.0 : 0.0;
    case opAdd: return a + b;
    case opSub: return a - b;
    case opMul: return a * b;
    case opDiv: return a / b;
    case opMod: return Modulo(a, b, error);
    case opPow: return Power(a, b);
    case opMax2: return a <= b ? b : a;
    case opMin2: return b <= a ? b : a;
    default: return kNaN;
  }
}

// Outcome of a local derivative rule.
enum class Partial : uint8_t {
  kOk,
  kWarnTan,
  kWarnASin,
  kWarnACos,
  kWarnTanh,
  kFailIndeterminate,
  kFailSqrtZero,
  kFailSqrtNegative,
  kFailLogZero,
  kFailLog10Zero,
  kFailPowOverflow,
};

inline bool Fails(Partial p) noexcept { return p >= Partial::kFailIndeterminate; }

// Operators whose value is constant between jumps (truths, and the integer
// steps of rounding, truncation, remainders and sign), so their derivative
// is 0 wherever it exists.
inline bool IsPiecewiseConstant(uint32_t op) noexcept {
  return (op >= opNot && op <= opNe) || (op >= opSEq && op <= opINe) || op == opIn || op == opRound ||
         op == opTruncate || op == opMod || op == opSign;
}

// dl = dv/da and dr = dv/db of operator op at operands a, b and value v.
// hasFree() answers whether the node holds a free unknown; it is called only
// where a rule depends on it.
template <class HasFree>
Partial Partials(uint32_t op, double a, double b, double v, HasFree&& hasFree, double& dl, double& dr) noexcept {
  dl = 1.0;
  dr = 1.0;
  if (IsPiecewiseConstant(op)) {
    dl = dr = 0.0;
    return Partial::kOk;
  }
  switch (op) {
    case opMinus: case opIMinus: dl = -1.0; break;
    case opSub: case opISub: dr = -1.0; break;
    case opMul: case opIMul: dl = b; dr = a; break;
    case opDiv: dl = 1.0 / b; dr = -a / (b * b); break;
    case opPow:
      if (a > 0) {
        dl = b * (v / a);
        dr = std::log(a) * v;
        if (std::isfinite(a) && std::isfinite(b) && std::isfinite(v) && (!std::isfinite(dl) || !std::isfinite(dr)))
          return Partial::kFailPowOverflow;
      } else if (a == 0) {
        dr = 0.0;
        if (v != 0 && hasFree()) return Partial::kFailIndeterminate;
        // d(a^b)/da at a = 0 is 1 for b = 1 and 0 for b > 1.
        dl = (b == 1.0) ? 1.0 : 0.0;
      } else {
        dr = 0.0;
        dl = b * (v / a);
      }
      break;
    case opSin: dl = std::cos(a); break;
    case opCos: dl = -std::sin(a); break;
    case opTan: {
      const double c = std::cos(a);
      if (c == 0) {
        dl = 1.0;
        if (hasFree()) return Partial::kWarnTan;
      } else {
        dl = 1.0 / (c * c);
      }
      break;
    }
    case opASin: case opACos: {
      const double s = std::sqrt(1.0 - a * a);
      if (s == 0) {
        dl = 1.0;
        if (hasFree()) return op == opASin ? Partial::kWarnASin : Partial::kWarnACos;
      } else {
        dl = op == opASin ? 1.0 / s : -1.0 / s;
      }
      break;
    }
    case opATan: dl = 1.0 / (a * a + 1.0); break;
    case opSinh: dl = std::cosh(a); break;
    case opCosh: dl = std::sinh(a); break;
    case opTanh:
      if (std::fabs(v) == 1.0) {
        dl = 0.0;
      } else {
        const double c = std::cosh(a);
        if (c == 0) {
          dl = 1.0;
          if (hasFree()) return Partial::kWarnTanh;
        } else {
          dl = 1.0 / (c * c);
        }
      }
      break;
    case opSqrt:
      if (a > 0) {
        dl = 0.5 / v;
      } else {
        dl = 0.0;
        if (hasFree()) return a == 0 ? Partial::kFailSqrtZero : Partial::kFailSqrtNegative;
      }
      break;
    case opExp: dl = v; break;
    case opLoge:
      if (a == 0) return Partial::kFailLogZero;
      dl = 1.0 / a;
      break;
    case opLog10:
      if (a == 0) return Partial::kFailLog10Zero;
      dl = 1.0 / (a * 2.302585092994046);
      break;
    case opAbs: case opIAbs: dl = a >= 0 ? 1.0 : -1.0; break;
    case opSqr: case opISqr: dl = 2.0 * a; break;
    case opMax2:
      if (a < v) dl = 0.0;
      if (b < v) dr = 0.0;
      break;
    case opMin2:
      if (v < a) dl = 0.0;
      if (v < b) dr = 0.0;
      break;
    default: break;
  }
  return Partial::kOk;
}

}  // namespace velt::rules
