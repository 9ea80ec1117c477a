// Operator codes of expression trees and the table that describes them.
//
// The numbering is shared with model libraries, which pass operators to the
// equation builder as plain integers: every value keeps its row.  The table
// also carries the modelling language's and the generated code's vocabulary;
// the library itself reads only the result type and the common-type flag.
#pragma once

#include <cstdint>

#include "foundation/veltexp_api.h"

enum EOp : uint32_t {
  opNOP = 0,
  opTerm = 1,
  opVec = 2,
  opSubId = 3,
  opNot = 4,
  opAnd = 5,
  opOr = 6,
  opXor = 7,
  opEq = 8,
  opGt = 9,
  opLt = 10,
  opGe = 11,
  opLe = 12,
  opNe = 13,
  opPlus = 14,
  opMinus = 15,
  opFloat = 16,
  opRound = 17,
  opTruncate = 18,
  opAdd = 19,
  opSub = 20,
  opMul = 21,
  opDiv = 22,
  opMod = 23,
  opPow = 24,
  opSlice = 25,
  opSin = 26,
  opCos = 27,
  opTan = 28,
  opASin = 29,
  opACos = 30,
  opATan = 31,
  opSinh = 32,
  opCosh = 33,
  opTanh = 34,
  opSqrt = 35,
  opExp = 36,
  opLoge = 37,
  opLog10 = 38,
  opAbs = 39,
  opSqr = 40,
  opSign = 41,
  opDeRef = 42,
  opDeriv = 43,
  opSigma = 44,
  opProd = 45,
  opMax = 46,  // over the elements of a set (vector node)
  opMin = 47,  // over the elements of a set (vector node)
  opTrans = 48,
  opUnion = 49,
  opDiff = 50,
  opIntSect = 51,
  opSymDiff = 52,
  opIn = 53,
  opSize = 54,
  opTime = 55,
  opRunMode = 56,
  opDelay = 57,
  opMatmul = 58,
  opConcat = 59,
  opForEach = 60,
  opAssignment = 61,
  opConv2 = 62,
  opUnionFn = 63,
  opDiffFn = 64,
  opISectFn = 65,
  opSymDiffFn = 66,
  opInput = 67,
  opStrInput = 68,
  opIntInput = 69,
  opInsEnd = 70,
  opOutput = 71,
  opStrOutput = 72,
  opIntOutput = 73,
  opOutsEnd = 74,
  opRealFun = 75,
  opStrFun = 76,
  opIntFun = 77,
  opSEq = 78,
  opSGt = 79,
  opSLt = 80,
  opSGe = 81,
  opSLe = 82,
  opSNe = 83,
  opIEq = 84,
  opIGt = 85,
  opILt = 86,
  opIGe = 87,
  opILe = 88,
  opINe = 89,
  opIPlus = 90,
  opIMinus = 91,
  opIAdd = 92,
  opISub = 93,
  opIMul = 94,
  opIAbs = 95,
  opISqr = 96,
  opSysFun = 97,
  opMax2 = 98,  // the two-operand function
  opMin2 = 99,  // the two-operand function
  opURnd = 100,
  opNRnd = 101,
  opTermI = 102,
  opTermS = 103,
  opConv2R = 104,
  opConv2S = 105,
  opConv2I = 106,
  opDeRefS = 107,
  opDeRefI = 108,
  opUnnamed109 = 109,
};

struct OperatorInfo {
  const char* name;
  const char* language;      // spelling in the modelling language
  const char* codeSpelling;  // spelling in generated model code; null when absent
  int32_t code;              // the second numbering, 1 to 114
  int32_t counts[2];         // the first is the number of operands
  int32_t type;              // low 16 bits result type, high 16 bits operand type
  int32_t twoOperandType;
  int32_t stringVariant;     // row of the same operator on strings, 0 when none
  int32_t integerVariant;    // row of the same operator on integers, 0 when none
  int32_t flags;             // bit 2: both operands are converted to one common type
};

inline constexpr uint32_t kOperatorCount = 110;
inline constexpr int32_t kCommonOperandTypeFlag = 4;

extern "C" VELTEXP_API const OperatorInfo OperatorTable[kOperatorCount];

namespace velt {

constexpr bool IsValidOperator(uint32_t op) noexcept { return op < kOperatorCount; }

// Operators whose node takes two children.
constexpr bool IsTwoOperandOperator(uint32_t op) noexcept {
  return (op >= opAnd && op <= opNe) || (op >= opAdd && op <= opSlice) || (op >= opUnion && op <= opSize) ||
         (op >= opDelay && op <= opConcat) || op == opAssignment || (op >= opUnionFn && op <= opSymDiffFn) ||
         op == opMax2 || op == opMin2;
}

// Operators whose node takes no child.
constexpr bool IsNoOperandOperator(uint32_t op) noexcept { return op == opTime || op == opRunMode; }

// Operators that make a vector node (one element per member of a set).
constexpr bool IsVectorOperator(uint32_t op) noexcept { return op >= opSigma && op <= opMin; }

constexpr bool IsConversionOperator(uint32_t op) noexcept { return op == opConv2 || (op >= opConv2R && op <= opConv2I); }

// The conversion node that brings an operand of type code `operand` to type
// code `target` (the table's codes: 2 Integer, 3 Logical, 4 Real): Float for
// an Integer or Logical made Real, otherwise NOP, a plain conversion.
constexpr uint32_t CoercionOperatorFor(uint16_t target, uint16_t operand) noexcept {
  return (target == 4 && (operand == 2 || operand == 3)) ? opFloat : opNOP;
}

// Result type code of an operator's row (1: the operands' common type); an
// operator outside the table has no row and reads as type 0, no flags.
inline uint16_t OperatorResultType(uint32_t op) noexcept {
  return IsValidOperator(op) ? static_cast<uint16_t>(OperatorTable[op].type & 0xFFFF) : 0;
}
inline bool OperatorWantsCommonType(uint32_t op) noexcept {
  return IsValidOperator(op) && (OperatorTable[op].flags & kCommonOperandTypeFlag) != 0;
}

}  // namespace velt
