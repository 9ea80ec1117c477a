// The compiled form of a typed expression tree: its nodes as an array of
// instructions in evaluation order, each reading the results of earlier
// instructions from a work vector.  EvaluateReal is one forward loop,
// Derivatives2 one reverse loop over the same array; neither recurses nor
// allocates.  The rules are those of the node walk (expressionrules.h), in
// the same order of evaluation, so both give the same values and messages.
//
// A tape is one block of memory (instructions, work vector, adjoints,
// vector operands, term slots), so that running it touches little more than
// one contiguous range.  Internal to the equations code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "equations/expressionnode.h"

class ExpressionTape {
 public:
  // The tape of a typed root, or null when the tree holds nodes that only
  // the node walk evaluates (texts, sets, logical operators, conditional and
  // procedural nodes).
  static ExpressionTape* Compile(ExpressionNode* root);
  static void Destroy(ExpressionTape* tape) noexcept;

  double EvaluateReal(const double* x);
  bool Derivatives2(const double* x, double* grad, bool active, int* slotList, int* slotCount);
  // Takes the terms' unknown indices again (after they were re-indexed).
  void RefreshTerms() noexcept;

  uint32_t InstructionCount() const noexcept { return m_count; }
  // Fetches the block's first lines ahead of use.
  void Prefetch() const noexcept {
    const char* p = reinterpret_cast<const char*>(this);
    for (int line = 0; line < 4; ++line) __builtin_prefetch(p + 64 * line);
  }

 private:
  // One dispatch an instruction: the common operators have kinds of their
  // own; the others go through the shared rules by operator (kUnary,
  // kBinary).
  enum class Kind : uint8_t {
    kConstant, kTerm, kUnary, kBinary, kDivGuard, kVector, kTime, kRunMode, kToInteger, kToLogical,
    kCopy, kNeg, kSqr, kExp, kLog, kSqrt, kSin, kCos, kAdd, kSub, kMul, kDivide, kPow,
  };
  // The node of each instruction and a constant's value stay outside the
  // instruction (in the node array and the preset work vector), so that
  // the loops read 16 bytes an instruction.
  struct Instruction {
    Kind kind;
    uint16_t op;
    int32_t a;      // operand; first vector operand; a term's unknown index (-1 none)
    int32_t b;      // second operand; a term's derivative slot; a guard's division
    int32_t extra;  // vector element count; a guard's jump target; 1 for a numeric term
  };
  static_assert(sizeof(Instruction) == 16);

  struct Layout;
  ExpressionTape() = default;
  static bool Supported(const ExpressionNode* node);
  void Propagate(int32_t child, double w, double d, double* grad) noexcept;
  void VectorStep(const Instruction& in, size_t index, double w, double* grad) noexcept;
  ExpressionNode* Node(size_t index) const noexcept { return m_nodes[index]; }
  double TermValue(const Instruction& in, size_t index, const double* x) const noexcept;

  uint32_t m_count = 0;
  uint32_t m_elementCount = 0;
  uint32_t m_scratchCount = 0;
  uint32_t m_termCount = 0;
  Instruction* m_code = nullptr;
  double* m_value = nullptr;
  double* m_adjoint = nullptr;
  int32_t* m_elements = nullptr;
  double* m_scratch = nullptr;
  int32_t* m_termSlots = nullptr;  // the slots every pass zeroes, in term-list order
  ExpressionNode** m_nodes = nullptr;  // the node of each instruction

  friend struct TapeBuilder;
};
