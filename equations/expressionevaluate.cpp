// Evaluation of plain expression nodes on values (Evaluate) and on doubles
// (EvaluateReal), and their reverse-mode derivative passes.
#include <cmath>

#include "equations/convertvalue.h"
#include "equations/expressioncontext.h"
#include "equations/expressionmessages.h"
#include "equations/expressionnode.h"
#include "equations/expressionrules.h"
#include "equations/expressionwalk.h"

namespace {

using velt::rules::kNaN;
using velt::rules::MathError;

// Stands in for a missing operand in the value rules. The function-local static outlives any call,
// so the returned reference stays valid; it is shared by the nodes and must not be written to.
const TQValue& Unset() {
  static const TQValue unset;
  return unset;
}

// The truth of a value: a Real by its double, anything else by its integer
// payload.
bool Truth(const TQValue& v) { return v.ValueType() == TQValue::kReal ? v.Real() != 0.0 : v.Integer() != 0; }

// A value read as a number; an indeterminate value reads as NaN.
double Number(const TQValue& v) { return v.StatusCode() == TQValue::kIndeterminate ? kNaN : v.Real(); }

// Decides whether an operand can travel through the double pass or has to be read as a TQValue.
// Type 0, a node without a type, counts as numeric, and the range test relies on the order of the
// TQValue type constants.
bool IsNumericType(uint16_t t) { return t == 0 || (t >= TQValue::kInteger && t <= TQValue::kReal) || t == TQValue::kSpec; }

}  // namespace

// ---------------------------------------------------------------------------
// Evaluate

const TQValue* ExpressionNode::EvaluateCurrent() { return Evaluate(nullptr); }

// With x null the terms read the current values of their objects; otherwise terms with an unknown
// index of 0 or more read x at that index, except texts and sets. The returned pointer is to the
// node's own m_value, so the next evaluation overwrites what it shows.
const TQValue* ExpressionNode::Evaluate(const double* x) {
  EvaluateWalk(x, false, false);
  return &m_value;
}

// Leaves its results in the m_real of the nodes walked, where Derivatives2 reads them afterwards.
// Nodes walked on doubles do not in general refresh m_value.
double ExpressionNode::EvaluateReal(const double* x, bool force) {
  EvaluateWalk(x, true, force);
  return m_real;
}

// One loop, operands before the node that reads them: each node's step
// reads the results its operands left in this pass.  An operand is
// evaluated on values (Evaluate) when the node reads it as a value, else on
// doubles; the rules that read values read them throughout their operands.
void ExpressionNode::EvaluateWalk(const double* x, bool real, bool force) {
  // A node with operands is popped twice: first with expanded false, to schedule its operands,
  // then with expanded true, to compute its own result. The real flag says which result is wanted,
  // m_real or m_value.
  struct Frame {
    ExpressionNode* node;
    bool real;
    bool expanded;
  };
  // An explicit stack replaces recursion, so a deeply nested expression does not use up the
  // thread's call stack.
  velt::WalkStack<Frame> stack(Frame{this, real, false});
  while (!stack.Empty()) {
    const Frame f = stack.Pop();
    ExpressionNode* n = f.node;
    if (f.expanded || !n->HasWalkedOperands()) {
      n->EvaluateStep(x, f.real, force);
      continue;
    }
    // The node goes back below its operands and so is popped after them. For a + b * c: the sum is
    // pushed again, the product is pushed above it and a is evaluated at once; then b and c, the
    // product's step, and last the sum's step.
    stack.Push({n, f.real, true});
    // Leaves (terms and constants) are evaluated at once rather than
    // pushed: no operand reads another.
    const bool operandsReal = f.real && !n->RealStepReadsValues();
    // Visiting in reverse makes the stack hand the operands back in forward order.
    velt::ForEachOperandReversed(n, [&](ExpressionNode* c) {
      if (c->HasWalkedOperands()) {
        stack.Push({c, operandsReal, false});
      } else {
        c->EvaluateStep(x, operandsReal, force);
      }
    });
  }
}

void ExpressionNode::EvaluateStep(const double* x, bool real, bool force) {
  switch (m_kind) {
    case kConstant:
      // A constant's m_value is already in place, so a value pass has nothing to do; a real pass
      // derives the double from it, NaN when indeterminate.
      if (real) m_real = Number(m_value);
      return;
    case kTerm:
      if (real) {
        EvaluateRealTerm(x);
      } else {
        EvaluateTerm(x);
      }
      return;
    case kOperator:
      if (real) {
        EvaluateRealOperator(x, force);
      } else {
        EvaluateOperator(x);
      }
      return;
  }
}

// Must stay in step with EvaluateRealOperator: a rule there that reads an operand's m_value has to
// answer true here for the same operand types. Otherwise the walk refreshes only the operand's
// m_real and the rule reads a value left from an earlier pass.
bool ExpressionNode::RealStepReadsValues() const noexcept {
  if (AsVectorNode() != nullptr) return false;
  auto nonNumeric = [](const ExpressionNode* n) { return n != nullptr && !IsNumericType(n->m_valueType); };
  switch (m_op) {
    case opNot: case opAnd: case opOr: case opXor: case opIn: case opSize:
      return true;
    case opEq: case opGt: case opLt: case opGe: case opLe: case opNe:
      // One non-numeric side is enough to put both operands on values, because the comparison then
      // goes through EvaluateOperator, which reads both sides that way.
      return nonNumeric(Left()) || nonNumeric(Right());
    case opFloat: case opConv2: case opConv2R: case opConv2S: case opConv2I:
      return nonNumeric(Left());
    case opNOP:
      // The bracket repeats the test of the opNOP case in EvaluateRealOperator: when it holds, the
      // operand's double is passed straight on and no value is read.
      return !(m_valueType == 0 || m_valueType == TQValue::kReal || m_value.ValueType() == 0) && nonNumeric(Left());
    default:
      return false;
  }
}

void ExpressionNode::EvaluateTerm(const double* x) {
  if (m_termFields.object == nullptr) return;
  // An index below 0 marks a term that is not among the unknowns; it reads its object even when x
  // is given.
  const bool fromX = x != nullptr && m_termFields.unknown >= 0;
  switch (m_valueType) {
    case TQValue::kInteger:
    case TQValue::kLogical:
    case TQValue::kSpec:
      if (fromX) {
        const double v = x[m_termFields.unknown];
        // The solver's entry may be fractional or huge: 2.7 is stored as 2, while a number outside
        // the 32-bit range leaves the value marked indeterminate.
        m_value = velt::TruncateToInt32(v);
        if (!velt::rules::FitsInt32(v)) m_value.Indeterminate();
      } else {
        m_value = m_termFields.object->CurrentInteger();
      }
      return;
    case TQValue::kReal:
      m_value = fromX ? x[m_termFields.unknown] : m_termFields.object->CurrentReal();
      return;
    // Texts have no place in a vector of doubles, so x is ignored here, as it is for sets below.
    case TQValue::kString:
    case TQValue::kName:
      m_value = m_termFields.object->CurrentValue().String();
      return;
    default:
      if (TQValue::IsASet(m_valueType)) m_value = m_termFields.object->CurrentValue();
      return;
  }
}

// The operands' values of this pass (EvaluateWalk evaluated them first).
const TQValue* ExpressionNode::EvaluateOperator(const double*) {
  auto L = [&]() -> const TQValue& { return m_children.left != nullptr ? m_children.left->m_value : Unset(); };
  auto R = [&]() -> const TQValue& { return m_children.right != nullptr ? m_children.right->m_value : Unset(); };
  // Matters for opMinus and opDiv, and for the indeterminate check at the end, which applies to
  // Real nodes alone.
  const bool real = m_valueType == TQValue::kReal;
  switch (m_op) {
    case opTerm: case opPlus: case opSigma: case opProd: case opMax: case opMin:
      m_value = L();
      break;
    case opNOP:
      // A coercion: the operand converted to the node's type.
      if (m_valueType != 0 && m_value.ValueType() != 0) {
        ConvertValue(&m_value, &L());
      } else {
        m_value = L();
      }
      break;
    case opNot: m_value = Truth(L()) ? 0 : 1; break;
    // The walk has already evaluated both operands, so the short circuit skips a truth test and
    // not an evaluation.
    case opAnd: m_value = (Truth(L()) && Truth(R())) ? 1 : 0; break;
    case opOr: m_value = (Truth(L()) || Truth(R())) ? 1 : 0; break;
    case opXor: {
      const bool a = Truth(L());
      const bool b = Truth(R());
      m_value = (a != b) ? 1 : 0;
      break;
    }
    case opEq: case opGt: case opLt: case opGe: case opLe: case opNe: {
      const TQValue& r = R();
      const TQValue& l = L();
      bool holds = false;
      switch (m_op) {
        case opEq: holds = l == r; break;
        case opGt: holds = l > r; break;
        case opLt: holds = l < r; break;
        case opGe: holds = l >= r; break;
        case opLe: holds = l <= r; break;
        default: holds = l != r; break;
      }
      m_value = holds ? 1 : 0;
      break;
    }
    case opMinus:
      // Zero of the node's kind (a Real node holds a Real), then minus L.
      if (real) {
        m_value = 0.0;
      } else {
        m_value = 0;
      }
      m_value -= L();
      break;
    case opFloat: {
      const TQValue& l = L();
      // A Real of 3.7 becomes 3.0; any other type goes by its integer payload, so 4 becomes 4.0.
      const double v = l.ValueType() == TQValue::kReal ? velt::rules::TruncateReal(l.Real()) : l.Integer();
      if (std::isnan(v)) {
        m_value.Indeterminate();
      } else {
        m_value = v;
      }
      break;
    }
    case opRound: case opTruncate: {
      const double a = Number(L());
      const double v = m_op == opRound ? velt::rules::RoundHalfAway(a) : velt::rules::TruncateReal(a);
      // The test has to come before the cast below, since converting NaN to int is undefined in
      // C++.
      if (std::isnan(v)) {
        m_value.Indeterminate();
      } else {
        m_value = static_cast<int>(v);
      }
      break;
    }
    // One TQValue operator serves numbers, sets and texts, chosen by the operand's own type. The
    // left operand is copied first, so the operand node keeps its value.
    case opAdd: case opUnion: case opConcat:
      m_value = L();
      m_value += R();
      break;
    case opSub: case opDiff:
      m_value = L();
      m_value -= R();
      break;
    case opMul: case opIntSect:
      m_value = L();
      m_value *= R();
      break;
    // For sets the /= operator is the symmetric difference.
    case opSymDiff:
      m_value = L();
      m_value /= R();
      break;
    case opDiv:
      if (real) {
        const TQValue& r = R();
        // A zero divisor ends the case before any division. An indeterminate divisor reads as NaN,
        // which is not equal to 0, so it passes this test and is caught by the check after the
        // switch.
        if (Number(r) == 0.0) {
          m_value.Indeterminate();
          break;
        }
        m_value = L();
        m_value /= r;
      } else {
        m_value = L();
        m_value /= R();
      }
      break;
    case opMod: {
      const double a = Number(L());
      const double b = Number(R());
      MathError error = MathError::kNone;
      const double v = velt::rules::Modulo(a, b, error);
      if (std::isnan(v)) {
        m_value.Indeterminate();
      } else {
        m_value = static_cast<int>(v);
      }
      break;
    }
    case opPow: {
      const double b = Number(R());
      const double a = Number(L());
      m_value = velt::rules::Power(a, b);
      break;
    }
    case opSlice: {
      const int lo = L().Integer();
      const int hi = R().Integer();
      m_value.SetSlice(lo, hi);
      break;
    }
    case opSin: case opCos: case opTan: case opASin: case opACos: case opATan: case opSinh: case opCosh:
    case opTanh: case opSqrt: case opLog10: case opAbs: {
      const TQValue& l = L();
      // An Integer operand keeps an integer result instead of going through a double. The wrapping
      // negation covers -2147483648, whose positive counterpart does not fit in 32 bits.
      if (m_op == opAbs && m_children.left != nullptr && m_children.left->m_valueType == TQValue::kInteger) {
        const int n = l.Integer();
        m_value = n < 0 ? velt::WrappingNeg(n) : n;
        break;
      }
      MathError ignored = MathError::kNone;
      m_value = m_op == opLog10 ? std::log10(Number(l)) : velt::rules::Unary(m_op, Number(l), ignored);
      break;
    }
    case opExp: case opLoge: {
      MathError error = MathError::kNone;
      const double v = velt::rules::Unary(m_op, Number(L()), error);
      // Unlike the functions in the case above, a math error here discards the number and marks
      // the result indeterminate.
      if (error != MathError::kNone) {
        m_value.Indeterminate();
      } else {
        m_value = v;
      }
      break;
    }
    case opSqr: {
      // The square is formed in the operand's own type, so an integer 3 gives an integer 9.
      const TQValue l(L());
      m_value = l;
      m_value *= l;
      break;
    }
    case opSign: {
      const TQValue& l = L();
      // The result is an integer; a value for which neither comparison holds gives 0.
      m_value = l > 0 ? 1 : (l < 0 ? -1 : 0);
      break;
    }
    case opIn: {
      const TQValue& l = L();
      const TQValue& r = R();
      // The right operand is the containing set, hence the reversed order of the comparison.
      m_value = (r >= l) ? 1 : 0;
      break;
    }
    case opSize: m_value = static_cast<int>(L().SetSize()); break;
    case opTime: m_value = velt::SimulationTime(); break;
    case opRunMode: m_value = velt::ExpressionState().runMode; break;
    case opConv2: case opConv2R: case opConv2S: case opConv2I: ConvertValue(&m_value, &L()); break;
    case opUnionFn: L().SetUnion(m_value); break;
    case opDiffFn: L().SetDifference(m_value); break;
    case opISectFn: L().SetIntersection(m_value); break;
    case opSymDiffFn: L().SetSymmetricDifference(m_value); break;
    case opMax2: case opMin2: {
      if (m_children.left == nullptr || m_children.right == nullptr) break;
      // A tie goes to the right operand, as does a comparison with NaN, which is false. The chosen
      // operand's value is copied whole below, so it keeps its type.
      bool pickLeft = false;
      if (m_op == opMax2) {
        const double a = Number(L());
        const double b = Number(R());
        pickLeft = a > b;
      } else {
        const double b = Number(R());
        const double a = Number(L());
        pickLeft = b > a;
      }
      m_value = pickLeft ? m_children.left->m_value : m_children.right->m_value;
      break;
    }
    default:
      break;
  }
  // An indeterminate operand makes a Real result indeterminate even if the rule did not use it:
  // opMax2 of an indeterminate left and 5 on the right picks 5, and the result is then marked
  // here.
  if (real && ((m_children.left != nullptr && m_children.left->m_value.StatusCode() == TQValue::kIndeterminate) ||
               (m_children.right != nullptr && m_children.right->m_value.StatusCode() == TQValue::kIndeterminate)))
    m_value.Indeterminate();
  return &m_value;
}

// ---------------------------------------------------------------------------
// EvaluateReal

double ExpressionNode::EvaluateRealTerm(const double* x) {
  // A term without an object counts as 0 here, whereas EvaluateTerm leaves the stored value
  // untouched.
  if (m_termFields.object == nullptr) return m_real = 0.0;
  const bool fromX = x != nullptr && m_termFields.unknown >= 0;
  switch (m_valueType) {
    case TQValue::kInteger: case TQValue::kLogical: case TQValue::kSpec:
      // The entry of x is used without truncation, so 2.7 stays 2.7 where EvaluateTerm would store
      // 2.
      m_real = fromX ? x[m_termFields.unknown] : static_cast<double>(m_termFields.object->CurrentInteger());
      break;
    case TQValue::kReal:
      m_real = fromX ? x[m_termFields.unknown] : m_termFields.object->CurrentReal();
      break;
    default:
      // Texts and sets have no number of their own; the rules that need them read m_value.
      m_real = 0.0;
      break;
  }
  return m_real;
}

// The operands' results of this pass: real numbers, or values for the rules
// that read values (RealStepReadsValues).
double ExpressionNode::EvaluateRealOperator(const double* x, bool) {
  auto L = [&]() { return m_children.left != nullptr ? m_children.left->m_real : 0.0; };
  auto R = [&]() { return m_children.right != nullptr ? m_children.right->m_real : 0.0; };
  // LV and RV hold this pass's results only where RealStepReadsValues answered true; in the other
  // cases L and R are the current ones.
  auto LV = [&]() -> const TQValue& { return m_children.left != nullptr ? m_children.left->m_value : Unset(); };
  auto RV = [&]() -> const TQValue& { return m_children.right != nullptr ? m_children.right->m_value : Unset(); };
  auto Flag = [](bool b) { return b ? 1.0 : 0.0; };
  MathError error = MathError::kNone;
  switch (m_op) {
    case opTerm: case opPlus: case opSigma: case opProd: case opMax: case opMin:
      m_real = L();
      break;
    case opNOP:
      if (m_valueType == 0 || m_valueType == TQValue::kReal || m_value.ValueType() == 0) {
        m_real = L();
        break;
      }
      [[fallthrough]];
    case opConv2: case opConv2R: case opConv2S: case opConv2I: {
      // A numeric operand was walked on doubles, so its m_value may be old; its double is wrapped
      // in a temporary value for the conversion. The result passes through m_value and comes back
      // as a double, NaN if indeterminate.
      if (m_children.left != nullptr && !IsNumericType(m_children.left->m_valueType)) {
        ConvertValue(&m_value, &LV());
      } else {
        const TQValue source(L());
        ConvertValue(&m_value, &source);
      }
      m_real = Number(m_value);
      break;
    }
    case opNot: m_real = Flag(!Truth(LV())); break;
    case opAnd: m_real = Flag(Truth(LV()) && Truth(RV())); break;
    case opOr: m_real = Flag(Truth(LV()) || Truth(RV())); break;
    case opXor: {
      const bool a = Truth(LV());
      const bool b = Truth(RV());
      m_real = Flag(a != b);
      break;
    }
    case opEq: case opGt: case opLt: case opGe: case opLe: case opNe:
      // The same test as in RealStepReadsValues, which is why both operands' values are current
      // when EvaluateOperator reads them.
      if ((m_children.left != nullptr && !IsNumericType(m_children.left->m_valueType)) ||
          (m_children.right != nullptr && !IsNumericType(m_children.right->m_valueType))) {
        // Texts and sets compare as values.
        m_real = Truth(*EvaluateOperator(x)) ? 1.0 : 0.0;
        break;
      } else {
        const double a = L();
        const double b = R();
        m_real = velt::rules::Binary(m_op, a, b, error);
      }
      break;
    case opMinus: m_real = -L(); break;
    case opFloat:
      // The operand's integer part; a numeric operand is read by EvaluateReal
      // so that the real values the derivative pass reads below are current.
      if (m_children.left != nullptr && IsNumericType(m_children.left->m_valueType)) {
        m_real = velt::rules::TruncateReal(L());
      } else {
        const TQValue& l = LV();
        m_real = l.StatusCode() == TQValue::kIndeterminate ? kNaN
                 : l.ValueType() == TQValue::kReal          ? velt::rules::TruncateReal(l.Real())
                                                            : static_cast<double>(l.Integer());
      }
      break;
    case opRound: case opTruncate:
    case opSin: case opCos: case opTan: case opASin: case opACos: case opATan: case opSinh: case opCosh:
    case opTanh: case opSqrt: case opExp: case opLoge: case opLog10: case opAbs: case opSqr: case opSign:
      m_real = velt::rules::Unary(m_op, L(), error);
      break;
    case opAdd: case opSub: case opMul: case opMod: case opMax2: case opMin2: {
      const double a = L();
      const double b = R();
      m_real = velt::rules::Binary(m_op, a, b, error);
      break;
    }
    case opDiv:
      if (m_valueType == TQValue::kReal) {
        const double b = R();
        // Tested before dividing, so the result is NaN rather than an infinity and the error is
        // reported after the switch.
        if (b == 0.0) {
          m_real = kNaN;
          error = MathError::kDivisionByZero;
          break;
        }
        m_real = L() / b;
      } else {
        const double a = L();
        m_real = a / R();
      }
      break;
    case opPow: {
      const double b = R();
      const double a = L();
      m_real = velt::rules::Power(a, b);
      break;
    }
    case opSlice: case opUnion: case opDiff: case opIntSect: case opSymDiff: case opConcat:
    case opUnionFn: case opDiffFn: case opISectFn: case opSymDiffFn:
      // These operators yield sets or texts, which have no reading as a number.
      m_real = kNaN;
      break;
    case opIn: {
      const TQValue& l = LV();
      const TQValue& r = RV();
      m_real = Flag(r >= l);
      break;
    }
    case opSize: m_real = static_cast<double>(LV().SetSize()); break;
    case opTime: m_real = velt::SimulationTime(); break;
    case opRunMode: m_real = velt::ExpressionState().runMode; break;
    default:
      break;
  }
  // The cases above only record an error; it is reported here, once the result has been stored.
  velt::ReportMathError(error);
  return m_real;
}

// ---------------------------------------------------------------------------
// Derivatives

bool ExpressionNode::Derivatives2(const double* x, double* grad, bool active, int* slotList, int* slotCount,
                                  bool) {
  // Works from the m_real results, so EvaluateReal must have run with the same x beforehand.
  return ReversePass(x, grad, active, slotList, slotCount, true);
}

// Works from the m_value results of the last Evaluate, and has no x to pass on.
bool ExpressionNode::Derivatives(double* grad, bool active, int* slotList, int* slotCount, bool) {
  return ReversePass(nullptr, grad, active, slotList, slotCount, false);
}

// Reverse accumulation: clear the gradient entries of the listed terms, give the root an adjoint
// of 1, then let each operator pass its adjoint down. On false, grad may hold a partly accumulated
// result.
bool ExpressionNode::ReversePass(const double* x, double* grad, bool active, int* slotList, int* slotCount,
                                 bool realValues) {
  EnsureLists();
  // Entries are cleared first because the steps add to them. Slots are appended from the incoming
  // *slotCount onwards, so the caller sets the count and provides the room. A negative slot has no
  // place in grad.
  for (ExpressionNode* t : m_lists->terms()) {
    if (t->m_termFields.slot < 0) continue;
    grad[t->m_termFields.slot] = 0.0;
    if (slotList != nullptr && slotCount != nullptr) slotList[(*slotCount)++] = t->m_termFields.slot;
  }
  // The zeros just written, and the slots listed, are the whole answer for an inactive expression.
  if (!active) return true;
  m_adjoint = 1.0;
  const std::span<ExpressionNode* const> ops = m_lists->operators();
  // Running backwards relies on operands standing before the operators that use them: an
  // operator's adjoint must be written by its parent before its own step reads it.
  for (size_t i = ops.size(); i-- > 0;)
    if (!ops[i]->DerivativeStep(x, grad, realValues)) return false;
  return true;
}

namespace {

// Hands the partial d of a parent with adjoint w on to a child.
inline void Propagate(int slot, double* adjoint, double w, double d, double* grad) {
  // An operator has one parent in the tree, so its adjoint is assigned, which also replaces the
  // one left by an earlier pass.
  if (adjoint != nullptr) {
    *adjoint = w * d;
  } else if (slot >= 0) {
    // A variable can occur several times, so contributions add up: for x * x at x = 3 with adjoint
    // 1, each side adds 3 and the entry ends at 6.
    grad[slot] += w * d;
  }
}

}  // namespace

bool ExpressionNode::DerivativeStep(const double* x, double* grad, bool realValues) {
  // With no slot and no adjoint target, Propagate does nothing, so these starting values suit a
  // child that gives neither.
  int ls = -1;
  int rs = -1;
  double* la = nullptr;
  double* ra = nullptr;
  double a = 0.0;
  double b = 0.0;
  auto query = [&](ExpressionNode* child, int& slot, double*& adjoint, double& value) {
    if (child == nullptr) return;
    if (realValues) {
      child->QueryTerm(x, &slot, &adjoint, &value);
    } else {
      child->QueryConstant(&slot, &adjoint, &value);
    }
  };
  query(m_children.left, ls, la, a);
  query(m_children.right, rs, ra, b);
  // The node's own result from the last evaluation, taken from the same kind of pass as the
  // operand values.
  const double v = realValues ? m_real : m_value.Real();
  // A partial that the rule does not set stays 1 and hands the adjoint on unchanged.
  double dl = 1.0;
  double dr = 1.0;
  // The check for free unknowns is passed as a callable, so it costs nothing unless the rule asks
  // for it.
  const velt::rules::Partial outcome =
      velt::rules::Partials(m_op, a, b, v, [this] { return HasFreeUnknown(); }, dl, dr);
  // Reported before the failure test, so that a failing partial still gets its message.
  velt::ReportPartial(outcome, realValues, a, b);
  if (velt::rules::Fails(outcome)) return false;
  // For a product with a = 3, b = 4 and adjoint 2, dl is 4 and dr is 3, so the left operand
  // receives 8 and the right one 6.
  if (m_children.left != nullptr) Propagate(ls, la, m_adjoint, dl, grad);
  if (m_children.right != nullptr) Propagate(rs, ra, m_adjoint, dr, grad);
  return true;
}
