#include "equations/expressiontape.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "equations/expressioncontext.h"
#include "equations/expressionmessages.h"
#include "equations/expressionrules.h"
#include "foundation/allocation.h"

using velt::rules::kNaN;
using velt::rules::MathError;

namespace {

bool IsNumericType(uint16_t t) { return t == 0 || (t >= TQValue::kInteger && t <= TQValue::kReal) || t == TQValue::kSpec; }

bool IsTapeOperator(uint32_t op) {
  switch (op) {
    case opNOP: case opTerm: case opPlus: case opMinus: case opFloat: case opRound: case opTruncate:
    case opAdd: case opSub: case opMul: case opDiv: case opMod: case opPow:
    case opEq: case opGt: case opLt: case opGe: case opLe: case opNe:
    case opSigma: case opProd: case opMax: case opMin:
    case opTime: case opRunMode: case opMax2: case opMin2:
      return true;
    default:
      return op >= opSin && op <= opSign;
  }
}

size_t AlignUp(size_t n) { return (n + 7) & ~size_t{7}; }

}  // namespace

// Collects the instructions before the one block is laid out.
struct TapeBuilder {
  using Instruction = ExpressionTape::Instruction;
  using Kind = ExpressionTape::Kind;

  static Kind UnaryKind(uint32_t op) {
    switch (op) {
      case opTerm: case opPlus: case opNOP: case opSigma: case opProd: case opMax: case opMin: return Kind::kCopy;
      case opMinus: return Kind::kNeg;
      case opSqr: return Kind::kSqr;
      case opExp: return Kind::kExp;
      case opLoge: return Kind::kLog;
      case opSqrt: return Kind::kSqrt;
      case opSin: return Kind::kSin;
      case opCos: return Kind::kCos;
      default: return Kind::kUnary;
    }
  }
  static Kind BinaryKind(uint32_t op) {
    switch (op) {
      case opAdd: return Kind::kAdd;
      case opSub: return Kind::kSub;
      case opMul: return Kind::kMul;
      default: return Kind::kBinary;
    }
  }
  std::vector<Instruction> code;
  std::vector<ExpressionNode*> nodes;
  std::vector<double> constants;
  std::vector<int32_t> elements;
  size_t scratch = 0;

  int32_t Push(Instruction in, ExpressionNode* node, double constant = 0.0) {
    code.push_back(in);
    nodes.push_back(node);
    constants.push_back(constant);
    return static_cast<int32_t>(code.size() - 1);
  }

  // Emits the node's subtree in the order EvaluateReal evaluates it.
  int32_t Emit(ExpressionNode* n) {
    if (n->NodeKind() == ExpressionNode::kConstant) {
      const TQValue& v = n->Value();
      return Push({Kind::kConstant, 0, -1, -1, 0}, n, v.StatusCode() == TQValue::kIndeterminate ? kNaN : v.Real());
    }
    if (n->NodeKind() == ExpressionNode::kTerm) {
      const uint16_t t = n->ValueType();
      const int32_t numeric = (t == TQValue::kReal || t == TQValue::kInteger || t == TQValue::kLogical || t == TQValue::kSpec) ? 1 : 0;
      return Push({Kind::kTerm, 0, n->UnknownIndex(), n->DerivativeSlot(), numeric}, n);
    }
    const auto op = static_cast<uint16_t>(n->Operator());
    if (const auto* v = dynamic_cast<const VectorExpressionNode*>(n)) {
      std::vector<int32_t> operands;
      operands.reserve(v->Elements().size());
      for (ExpressionNode* e : v->Elements()) operands.push_back(Emit(e));
      const auto first = static_cast<int32_t>(elements.size());
      elements.insert(elements.end(), operands.begin(), operands.end());
      if (scratch < operands.size()) scratch = operands.size();
      return Push({Kind::kVector, op, first, -1, static_cast<int32_t>(operands.size())}, n);
    }
    if (op == opTime) return Push({Kind::kTime, op, -1, -1, 0}, n);
    if (op == opRunMode) return Push({Kind::kRunMode, op, -1, -1, 0}, n);
    ExpressionNode* left = n->Left();
    ExpressionNode* right = n->Right();
    if (op == opDiv) {
      // The divisor first: a zero divisor skips the dividend.
      const int32_t b = Emit(right);
      const int32_t guard = Push({Kind::kDivGuard, op, b, -1, 0}, n);
      const int32_t a = Emit(left);
      const int32_t division = Push({Kind::kDivide, op, a, b, 0}, n);
      code[static_cast<size_t>(guard)].b = division;
      code[static_cast<size_t>(guard)].extra = division + 1;
      return division;
    }
    if (op == opPow) {
      const int32_t b = Emit(right);
      const int32_t a = Emit(left);
      return Push({Kind::kPow, op, a, b, 0}, n);
    }
    if (velt::IsTwoOperandOperator(op)) {
      const int32_t a = left != nullptr ? Emit(left) : -1;
      const int32_t b = right != nullptr ? Emit(right) : -1;
      return Push({BinaryKind(op), op, a, b, 0}, n);
    }
    const int32_t a = left != nullptr ? Emit(left) : -1;
    Kind kind = UnaryKind(op);
    if (op == opNOP && n->ValueType() == TQValue::kInteger) kind = Kind::kToInteger;
    if (op == opNOP && n->ValueType() == TQValue::kLogical) kind = Kind::kToLogical;
    return Push({kind, op, a, -1, 0}, n);
  }
};

bool ExpressionTape::Supported(const ExpressionNode* node) {
  std::vector<const ExpressionNode*> stack{node};
  while (!stack.empty()) {
    const ExpressionNode* n = stack.back();
    stack.pop_back();
    if (n->NodeKind() == ExpressionNode::kTerm) continue;
    if (n->NodeKind() == ExpressionNode::kConstant) {
      if (!n->IsPlainNode()) return false;
      continue;
    }
    if (!IsNumericType(n->ValueType()) || !IsTapeOperator(n->Operator())) return false;
    if (n->Operator() == opDiv && n->ValueType() != TQValue::kReal) return false;
    if (n->Operator() == opNOP && n->ValueType() == TQValue::kSpec) return false;
    if (const auto* v = dynamic_cast<const VectorExpressionNode*>(n)) {
      for (const ExpressionNode* e : v->Elements()) stack.push_back(e);
      continue;
    }
    if (!n->IsPlainNode()) return false;
    for (const ExpressionNode* c : {n->Left(), n->Right()}) {
      if (c == nullptr) continue;
      if (!IsNumericType(c->ValueType())) return false;
      stack.push_back(c);
    }
  }
  return true;
}

ExpressionTape* ExpressionTape::Compile(ExpressionNode* root) {
  if (root == nullptr || root->NodeKind() != ExpressionNode::kOperator || root->RootLists() == nullptr ||
      !Supported(root))
    return nullptr;
  TapeBuilder b;
  b.Emit(root);
  const auto& terms = root->RootLists()->terms;
  const size_t n = b.code.size();
  const size_t header = AlignUp(sizeof(ExpressionTape));
  const size_t codeBytes = n * sizeof(Instruction);
  const size_t valueBytes = (2 * n + b.scratch) * sizeof(double);
  const size_t nodeBytes = n * sizeof(ExpressionNode*);
  const size_t indexBytes = (b.elements.size() + terms.size()) * sizeof(int32_t);
  char* block = static_cast<char*>(MyAllocate(header + codeBytes + valueBytes + nodeBytes + indexBytes));
  if (block == nullptr) return nullptr;
  auto* tape = new (block) ExpressionTape();
  char* p = block + header;
  tape->m_count = static_cast<uint32_t>(n);
  tape->m_code = reinterpret_cast<Instruction*>(p);
  std::memcpy(static_cast<void*>(tape->m_code), b.code.data(), codeBytes);
  p += codeBytes;
  tape->m_value = reinterpret_cast<double*>(p);
  tape->m_adjoint = tape->m_value + n;
  tape->m_scratch = tape->m_adjoint + n;
  tape->m_scratchCount = static_cast<uint32_t>(b.scratch);
  // Constants are written once, here; evaluation leaves their slots alone.
  for (size_t i = 0; i < n; ++i) tape->m_value[i] = b.constants[i];
  for (size_t i = n; i < 2 * n + b.scratch; ++i) tape->m_value[i] = 0.0;
  p += valueBytes;
  tape->m_nodes = reinterpret_cast<ExpressionNode**>(p);
  std::memcpy(static_cast<void*>(tape->m_nodes), b.nodes.data(), nodeBytes);
  p += nodeBytes;
  tape->m_elements = reinterpret_cast<int32_t*>(p);
  tape->m_elementCount = static_cast<uint32_t>(b.elements.size());
  if (!b.elements.empty()) std::memcpy(tape->m_elements, b.elements.data(), b.elements.size() * sizeof(int32_t));
  tape->m_termSlots = tape->m_elements + b.elements.size();
  tape->m_termCount = static_cast<uint32_t>(terms.size());
  for (size_t i = 0; i < terms.size(); ++i) tape->m_termSlots[i] = terms[i]->DerivativeSlot();
  return tape;
}

void ExpressionTape::Destroy(ExpressionTape* tape) noexcept {
  if (tape == nullptr) return;
  tape->~ExpressionTape();
  MyFree(tape);
}

void ExpressionTape::RefreshTerms() noexcept {
  for (uint32_t i = 0; i < m_count; ++i)
    if (m_code[i].kind == Kind::kTerm) m_code[i].a = m_nodes[i]->UnknownIndex();
}

double ExpressionTape::TermValue(const Instruction& in, size_t index, const double* x) const noexcept {
  // An indexed Integer or Real term reads the unknowns directly; the rest
  // reads its object as the node walk does.
  if (x != nullptr && in.a >= 0 && in.extra != 0) return x[in.a];
  return m_nodes[index]->EvaluateRealTerm(x);
}

double ExpressionTape::EvaluateReal(const double* x) {
  const uint32_t n = m_count;
  const Instruction* code = m_code;
  double* value = m_value;
  for (uint32_t i = 0; i < n; ++i) {
    const Instruction& in = code[i];
    MathError error = MathError::kNone;
    switch (in.kind) {
      case Kind::kConstant: continue;
      case Kind::kTerm: value[i] = TermValue(in, i, x); break;
      case Kind::kUnary: value[i] = velt::rules::Unary(in.op, in.a >= 0 ? value[in.a] : 0.0, error); break;
      case Kind::kToInteger: value[i] = velt::rules::TruncateReal(value[in.a]); break;
      case Kind::kToLogical: value[i] = value[in.a] != 0.0 ? 1.0 : 0.0; break;
      case Kind::kBinary:
        value[i] = velt::rules::Binary(in.op, in.a >= 0 ? value[in.a] : 0.0, in.b >= 0 ? value[in.b] : 0.0, error);
        break;
      case Kind::kDivGuard:
        if (value[in.a] == 0.0) {
          value[in.b] = kNaN;
          velt::ReportMathError(MathError::kDivisionByZero);
          i = static_cast<uint32_t>(in.extra) - 1;
        }
        continue;
      case Kind::kTime: value[i] = velt::SimulationTime(); break;
      case Kind::kRunMode: value[i] = velt::ExpressionState().runMode; break;
      case Kind::kCopy: value[i] = value[in.a]; continue;
      case Kind::kNeg: value[i] = -value[in.a]; continue;
      case Kind::kSqr: value[i] = value[in.a] * value[in.a]; continue;
      case Kind::kSqrt: value[i] = std::sqrt(value[in.a]); continue;
      case Kind::kSin: value[i] = std::sin(value[in.a]); continue;
      case Kind::kCos: value[i] = std::cos(value[in.a]); continue;
      case Kind::kAdd: value[i] = value[in.a] + value[in.b]; continue;
      case Kind::kSub: value[i] = value[in.a] - value[in.b]; continue;
      case Kind::kMul: value[i] = value[in.a] * value[in.b]; continue;
      case Kind::kDivide: value[i] = value[in.a] / value[in.b]; continue;
      case Kind::kPow: value[i] = std::pow(value[in.a], value[in.b]); continue;
      case Kind::kExp: {
        const double a = value[in.a];
        if (a > velt::rules::kMaxExpArgument) {
          value[i] = kNaN;
          error = MathError::kExpOverflow;
        } else {
          value[i] = std::exp(a);
        }
        break;
      }
      case Kind::kLog: {
        const double a = value[in.a];
        if (a == 0.0) {
          value[i] = kNaN;
          error = MathError::kLogeOfZero;
        } else {
          value[i] = std::log(a);
        }
        break;
      }
      case Kind::kVector: {
        const int32_t* e = m_elements + in.a;
        double r = in.op == opProd ? 1.0 : 0.0;
        for (int32_t k = 0; k < in.extra; ++k) {
          const double v = value[e[k]];
          switch (in.op) {
            case opSigma: r += v; break;
            case opProd: r *= v; break;
            case opMax: if (k == 0 || v > r) r = v; break;
            default: if (k == 0 || v < r) r = v; break;
          }
        }
        value[i] = r;
        break;
      }
    }
    if (error != MathError::kNone) velt::ReportMathError(error);
  }
  return n > 0 ? value[n - 1] : kNaN;
}

void ExpressionTape::Propagate(int32_t child, double w, double d, double* grad) noexcept {
  if (child < 0) return;
  const Instruction& c = m_code[child];
  if (c.kind == Kind::kConstant) return;
  if (c.kind == Kind::kTerm) {
    if (c.b >= 0) grad[c.b] += w * d;
    return;
  }
  m_adjoint[child] = w * d;
}

void ExpressionTape::VectorStep(const Instruction& in, size_t index, double w, double* grad) noexcept {
  const int32_t* e = m_elements + in.a;
  const int32_t count = in.extra;
  if (in.op == opProd) {
    // d/de of the product is the product of the other elements, also when
    // some element is zero.
    double prefix = 1.0;
    for (int32_t k = 0; k < count; ++k) {
      m_scratch[k] = prefix;
      prefix *= m_value[e[k]];
    }
    double suffix = 1.0;
    for (int32_t k = count; k-- > 0;) {
      Propagate(e[k], w, m_scratch[k] * suffix, grad);
      suffix *= m_value[e[k]];
    }
    return;
  }
  const double v = m_value[index];
  for (int32_t k = 0; k < count; ++k) {
    double d = 1.0;
    if ((in.op == opMax || in.op == opMin) && m_value[e[k]] != v) d = 0.0;
    Propagate(e[k], w, d, grad);
  }
}

bool ExpressionTape::Derivatives2(const double*, double* grad, bool active, int* slotList, int* slotCount) {
  for (uint32_t t = 0; t < m_termCount; ++t) {
    const int32_t slot = m_termSlots[t];
    if (slot < 0) continue;
    grad[slot] = 0.0;
    if (slotList != nullptr && slotCount != nullptr) slotList[(*slotCount)++] = slot;
  }
  if (!active || m_count == 0) return true;
  m_adjoint[m_count - 1] = 1.0;
  for (uint32_t i = m_count; i-- > 0;) {
    const Instruction& in = m_code[i];
    const double w = m_adjoint[i];
    switch (in.kind) {
      case Kind::kConstant: case Kind::kTerm: case Kind::kDivGuard: case Kind::kTime: case Kind::kRunMode:
        continue;
      case Kind::kVector:
        VectorStep(in, i, w, grad);
        continue;
      case Kind::kCopy: Propagate(in.a, w, 1.0, grad); continue;
      case Kind::kNeg: Propagate(in.a, w, -1.0, grad); continue;
      case Kind::kSqr: Propagate(in.a, w, 2.0 * m_value[in.a], grad); continue;
      case Kind::kExp: Propagate(in.a, w, m_value[i], grad); continue;
      case Kind::kSin: Propagate(in.a, w, std::cos(m_value[in.a]), grad); continue;
      case Kind::kCos: Propagate(in.a, w, -std::sin(m_value[in.a]), grad); continue;
      case Kind::kAdd:
        Propagate(in.a, w, 1.0, grad);
        Propagate(in.b, w, 1.0, grad);
        continue;
      case Kind::kSub:
        Propagate(in.a, w, 1.0, grad);
        Propagate(in.b, w, -1.0, grad);
        continue;
      case Kind::kMul:
        Propagate(in.a, w, m_value[in.b], grad);
        Propagate(in.b, w, m_value[in.a], grad);
        continue;
      case Kind::kDivide: {
        const double a = m_value[in.a];
        const double b = m_value[in.b];
        Propagate(in.a, w, 1.0 / b, grad);
        Propagate(in.b, w, -a / (b * b), grad);
        continue;
      }
      default:
        break;  // the shared rules (logarithms, roots, powers and the rest)
    }
    const double a = in.a >= 0 ? m_value[in.a] : 0.0;
    const double b = in.b >= 0 ? m_value[in.b] : 0.0;
    double dl = 1.0;
    double dr = 1.0;
    ExpressionNode* node = m_nodes[i];
    const velt::rules::Partial outcome =
        velt::rules::Partials(in.op, a, b, m_value[i], [node] { return node->IndexUnknowns(); }, dl, dr);
    if (outcome != velt::rules::Partial::kOk) {
      velt::ReportPartial(outcome, true, a, b);
      if (velt::rules::Fails(outcome)) return false;
    }
    Propagate(in.a, w, dl, grad);
    Propagate(in.b, w, dr, grad);
  }
  return true;
}
