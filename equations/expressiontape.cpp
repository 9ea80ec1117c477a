#include "equations/expressiontape.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <unordered_map>
#include <utility>

#include "equations/expressioncontext.h"
#include "equations/expressionmessages.h"
#include "equations/expressionrules.h"
#include "equations/expresstree.h"
#include "foundation/allocation.h"
#include "foundation/krvalue.h"
#include "model/krvarparamprop.h"

using velt::rules::kNaN;
using velt::rules::MathError;
using velt::tape::Instruction;
using velt::tape::Kind;
using velt::tape::Program;

namespace {

// The parent of a term that is itself the root's value (its adjoint is the
// root's 1).
constexpr uint32_t kRootParent = std::numeric_limits<uint32_t>::max();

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

constexpr size_t kMaxCompiledDepth = ExpressionTape::kMaxCompiledDepth;

// The pending nodes of Supported with their depths; one serves a whole set.
using SupportStack = std::vector<std::pair<const ExpressionNode*, size_t>>;

// Whether every node below root has a compiled form.
bool Supported(const ExpressionNode* root, SupportStack& stack) {
  stack.assign(1, {root, 1});
  while (!stack.empty()) {
    const auto [n, depth] = stack.back();
    stack.pop_back();
    if (depth > kMaxCompiledDepth) return false;
    if (n->NodeKind() == ExpressionNode::kTerm) continue;
    if (n->NodeKind() == ExpressionNode::kConstant) {
      if (!n->IsPlainNode()) return false;
      continue;
    }
    if (!IsNumericType(n->ValueType()) || !IsTapeOperator(n->Operator())) return false;
    if (n->Operator() == opDiv && n->ValueType() != TQValue::kReal) return false;
    if (n->Operator() == opNOP && n->ValueType() == TQValue::kSpec) return false;
    if (const VectorExpressionNode* v = n->AsVectorNode()) {
      for (const ExpressionNode* e : v->Elements()) stack.emplace_back(e, depth + 1);
      continue;
    }
    if (!n->IsPlainNode()) return false;
    for (const ExpressionNode* c : {n->Left(), n->Right()}) {
      if (c == nullptr) continue;
      if (!IsNumericType(c->ValueType())) return false;
      stack.emplace_back(c, depth + 1);
    }
  }
  return true;
}

bool Compilable(const ExpressionNode* root, SupportStack& stack) {
  return root != nullptr && root->NodeKind() == ExpressionNode::kOperator && root->IsPlainNode() &&
         root->RootLists() != nullptr && Supported(root, stack);
}

bool Compilable(const ExpressionNode* root) {
  SupportStack stack;
  return Compilable(root, stack);
}

// The x index a term reads when x is given, or -1 when it reads its object
// (not indexed) or holds no number.
int32_t TermUnknown(const ExpressionNode* term) {
  const uint16_t t = term->ValueType();
  const bool numeric = t == TQValue::kReal || t == TQValue::kInteger || t == TQValue::kLogical || t == TQValue::kSpec;
  return numeric && term->UnknownIndex() >= 0 ? term->UnknownIndex() : -1;
}

size_t AlignUp(size_t n) { return (n + 7) & ~size_t{7}; }

// Whether none of the values is infinite or NaN: an exponent of all ones
// carries into the top bit when one is added to it.  (One pass the
// compiler vectorises, over values still in the nearest cache.)
bool AllFinite(const double* values, size_t count) noexcept {
  constexpr uint64_t kExponent = 0x7FF0000000000000u;
  constexpr uint64_t kExponentOne = 0x0010000000000000u;
  uint64_t carried = 0;
  for (size_t i = 0; i < count; ++i) carried |= (std::bit_cast<uint64_t>(values[i]) & kExponent) + kExponentOne;
  return (carried >> 63) == 0;
}

// Whether the reverse step of a kind has a rule of its own, which neither
// fails nor reports (the others take the shared rules).
bool ReversesPlainly(Kind kind) {
  switch (kind) {
    case Kind::kUnary: case Kind::kBinary: case Kind::kToInteger: case Kind::kToLogical:
    case Kind::kLog: case Kind::kSqrt: case Kind::kPow:
      return false;
    default:
      return true;
  }
}

}  // namespace

// The compiled form of one root before it is laid out: slots 0 to the term
// count are the terms in term-list order, later slots constants and
// results.
struct TapeBuilder {
  std::vector<Instruction> code;
  std::vector<ExpressionNode*> nodes;
  std::vector<int32_t> elements;
  std::vector<double> slotValues;  // initial values of the slots after the terms
  std::vector<ExpressionNode*> terms;
  std::vector<uint32_t> termParent;
  // The terms by node, sorted, for those met out of list order (the
  // operands a power or a division emits right first); filled on the first.
  std::vector<std::pair<const ExpressionNode*, int32_t>> termIndex;
  size_t nextTerm = 0;  // the term expected next in list order
  std::vector<uint8_t> termSeen;
  size_t scratch = 0;
  int32_t root = -1;
  bool failed = false;

  // Empties the builder for the next root, keeping what it allocated.
  void Reset() noexcept {
    code.clear();
    nodes.clear();
    elements.clear();
    slotValues.clear();
    terms.clear();
    termParent.clear();
    termIndex.clear();
    nextTerm = 0;
    termSeen.clear();
    scratch = 0;
    root = -1;
    failed = false;
  }

  // Compiles root, a compilable root; false when its term list does not
  // match its nodes.
  bool Build(ExpressionNode* r) {
    const std::span<ExpressionNode* const> rootTerms = r->RootLists()->terms();
    terms.assign(rootTerms.begin(), rootTerms.end());
    termParent.assign(terms.size(), kRootParent);
    termSeen.assign(terms.size(), 0);
    root = Emit(r);
    return !failed && std::all_of(termSeen.begin(), termSeen.end(), [](uint8_t s) { return s != 0; });
  }

  int32_t TermCount() const { return static_cast<int32_t>(terms.size()); }

  static bool ByNode(const std::pair<const ExpressionNode*, int32_t>& a,
                     const std::pair<const ExpressionNode*, int32_t>& b) {
    const std::less<const ExpressionNode*> before;
    return before(a.first, b.first) || (a.first == b.first && a.second < b.second);
  }
  // The place of a term node in the root's term list (its first place),
  // or -1.  The walk mostly meets the terms in list order.
  int32_t TermPlace(const ExpressionNode* n) {
    if (nextTerm < terms.size() && terms[nextTerm] == n) return static_cast<int32_t>(nextTerm++);
    if (termIndex.empty()) {
      termIndex.reserve(terms.size());
      for (size_t k = 0; k < terms.size(); ++k) termIndex.emplace_back(terms[k], static_cast<int32_t>(k));
      std::sort(termIndex.begin(), termIndex.end(), ByNode);
    }
    const auto it = std::lower_bound(termIndex.begin(), termIndex.end(), std::make_pair(n, int32_t{-1}), ByNode);
    if (it == termIndex.end() || it->first != n) return -1;
    nextTerm = static_cast<size_t>(it->second) + 1;
    return it->second;
  }
  int32_t SlotCount() const { return TermCount() + static_cast<int32_t>(slotValues.size()); }

  int32_t NewSlot(double initial) {
    slotValues.push_back(initial);
    return SlotCount() - 1;
  }
  // Notes the instruction that hands a term operand its adjoint.
  void Use(int32_t slot, size_t instruction) {
    if (slot >= 0 && slot < TermCount()) termParent[static_cast<size_t>(slot)] = static_cast<uint32_t>(instruction);
  }
  int32_t Push(Kind kind, uint32_t op, int32_t a, int32_t b, ExpressionNode* node, int32_t dest = -1) {
    if (dest < 0 && Fuse(kind, a, b, node, dest)) return dest;
    if (dest < 0) dest = NewSlot(0.0);
    code.push_back({kind, 0, static_cast<uint16_t>(op), a, b, -1, dest});
    nodes.push_back(node);
    // A guard's divisor is the division's operand, and a vector's fields
    // are no slots (its elements are noted by the caller).
    if (kind != Kind::kDivGuard && !IsVector(kind)) {
      Use(a, code.size() - 1);
      Use(b, code.size() - 1);
    }
    return dest;
  }

  // Folds the last instruction into the one about to be pushed where that
  // computed one of its operands and the pair has a fused kind: the last
  // instruction is taken back and the fused one takes its place (and its
  // result slot, when that was the last slot made).
  bool Fuse(Kind kind, int32_t a, int32_t b, ExpressionNode* node, int32_t& dest) {
    if (code.empty() || code.back().c >= 0) return false;
    const Instruction last = code.back();
    Kind fused = kind;
    int32_t fa = -1;
    int32_t fb = -1;
    int32_t fc = -1;
    const bool right = b >= 0 && b == last.dest;
    const bool left = a >= 0 && a == last.dest;
    if ((kind == Kind::kAdd || kind == Kind::kSub) && last.kind == Kind::kMul && (right || left)) {
      fused = right ? (kind == Kind::kAdd ? Kind::kAddMul : Kind::kSubMul)
                    : (kind == Kind::kAdd ? Kind::kMulAdd : Kind::kMulSub);
      fa = right ? a : b;
      fb = last.a;
      fc = last.b;
    } else if ((kind == Kind::kAdd || kind == Kind::kSub) && last.kind == Kind::kAdd && left) {
      fused = kind == Kind::kAdd ? Kind::kAddAdd : Kind::kAddSub;
      fa = last.a;
      fb = last.b;
      fc = b;
    } else if (kind == Kind::kExp && left &&
               (last.kind == Kind::kAdd || last.kind == Kind::kSub || last.kind == Kind::kMul)) {
      fused = last.kind == Kind::kAdd ? Kind::kExpAdd : last.kind == Kind::kSub ? Kind::kExpSub : Kind::kExpMul;
      fa = last.a;
      fb = last.b;
    } else {
      return false;
    }
    if (fa < 0 || fb < 0 || (fc < 0 && fused != Kind::kExpAdd && fused != Kind::kExpSub && fused != Kind::kExpMul))
      return false;
    code.pop_back();
    nodes.pop_back();
    if (last.dest == SlotCount() - 1 && last.dest >= TermCount()) slotValues.pop_back();
    dest = NewSlot(0.0);
    code.push_back({fused, 0, static_cast<uint16_t>(node->Operator()), fa, fb, fc, dest});
    nodes.push_back(node);
    for (const int32_t s : {fa, fb, fc}) Use(s, code.size() - 1);
    return true;
  }

  static bool IsVector(Kind kind) {
    return kind == Kind::kSigma || kind == Kind::kProd || kind == Kind::kVectorMax || kind == Kind::kVectorMin;
  }
  static Kind UnaryKind(uint32_t op, uint16_t type, bool& copy) {
    copy = false;
    switch (op) {
      case opNOP:
        if (type == TQValue::kInteger) return Kind::kToInteger;
        if (type == TQValue::kLogical) return Kind::kToLogical;
        copy = true;
        return Kind::kUnary;
      case opTerm: case opPlus: case opSigma: case opProd: case opMax: case opMin:
        copy = true;  // a plain node over one operand passes it on
        return Kind::kUnary;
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
      case opPow: return Kind::kPow;
      default: return Kind::kBinary;
    }
  }
  static Kind VectorKind(uint32_t op) {
    switch (op) {
      case opSigma: return Kind::kSigma;
      case opProd: return Kind::kProd;
      case opMax: return Kind::kVectorMax;
      default: return Kind::kVectorMin;
    }
  }

  // Emits the node's subtree in the order EvaluateReal evaluates it and
  // answers the slot of its value.  Constants and terms emit no
  // instruction, nor do operators that only pass their operand on.
  int32_t Emit(ExpressionNode* n) {
    if (n->NodeKind() == ExpressionNode::kConstant) {
      const TQValue& v = n->Value();
      return NewSlot(v.StatusCode() == TQValue::kIndeterminate ? kNaN : v.Real());
    }
    if (n->NodeKind() == ExpressionNode::kTerm) {
      const int32_t place = TermPlace(n);
      if (place < 0 || termSeen[static_cast<size_t>(place)] != 0) {
        failed = true;
        return 0;
      }
      termSeen[static_cast<size_t>(place)] = 1;
      return place;
    }
    const uint32_t op = n->Operator();
    if (const VectorExpressionNode* v = n->AsVectorNode()) {
      std::vector<int32_t> operands;
      operands.reserve(v->Elements().size());
      for (ExpressionNode* e : v->Elements()) operands.push_back(Emit(e));
      const auto first = static_cast<int32_t>(elements.size());
      elements.insert(elements.end(), operands.begin(), operands.end());
      scratch = std::max(scratch, operands.size());
      const int32_t dest = Push(VectorKind(op), op, first, static_cast<int32_t>(operands.size()), n);
      for (const int32_t e : operands) Use(e, code.size() - 1);
      return dest;
    }
    if (op == opTime) return Push(Kind::kTime, op, -1, -1, n);
    if (op == opRunMode) return Push(Kind::kRunMode, op, -1, -1, n);
    ExpressionNode* left = n->Left();
    ExpressionNode* right = n->Right();
    if (op == opDiv && left != nullptr && right != nullptr) return EmitDivision(n, left, right);
    if (op == opPow) {
      // The exponent first, as the node walk evaluates it.
      const int32_t b = right != nullptr ? Emit(right) : -1;
      const int32_t a = left != nullptr ? Emit(left) : -1;
      return Push(a >= 0 && b >= 0 ? Kind::kPow : Kind::kBinary, op, a, b, n);
    }
    if (velt::IsTwoOperandOperator(op)) {
      const int32_t a = left != nullptr ? Emit(left) : -1;
      const int32_t b = right != nullptr ? Emit(right) : -1;
      return Push(a >= 0 && b >= 0 ? BinaryKind(op) : Kind::kBinary, op, a, b, n);
    }
    const int32_t a = left != nullptr ? Emit(left) : -1;
    bool copy = false;
    const Kind kind = UnaryKind(op, n->ValueType(), copy);
    if (a < 0) return Push(Kind::kUnary, op, a, -1, n);
    if (copy) return a;
    return Push(kind, op, a, -1, n);
  }

  // The divisor first; a zero divisor skips the dividend, which needs a
  // jump only when the dividend has instructions of its own.
  int32_t EmitDivision(ExpressionNode* n, ExpressionNode* left, ExpressionNode* right) {
    const int32_t b = Emit(right);
    // A constant divisor other than 0 never skips the dividend: no guard.
    if (right->NodeKind() == ExpressionNode::kConstant && b >= TermCount() &&
        slotValues[static_cast<size_t>(b - TermCount())] != 0.0) {
      const int32_t a = Emit(left);
      return Push(Kind::kDivide, opDiv, a, b, n);
    }
    const int32_t dest = NewSlot(0.0);
    const size_t guard = code.size();
    Push(Kind::kDivGuard, opDiv, b, -1, n, dest);
    const int32_t a = Emit(left);
    if (code.size() == guard + 1) {
      code.pop_back();
      nodes.pop_back();
      // A divisor that is a sum computed just before: one instruction.
      if (!code.empty() && code.back().kind == Kind::kAdd && code.back().dest == b) {
        const Instruction sum = code.back();
        code.pop_back();
        nodes.pop_back();
        code.push_back({Kind::kDivAddChecked, 0, static_cast<uint16_t>(opDiv), a, sum.a, sum.b, dest});
        nodes.push_back(n);
        for (const int32_t s : {a, sum.a, sum.b}) Use(s, code.size() - 1);
        return dest;
      }
      return Push(Kind::kDivideChecked, opDiv, a, b, n, dest);
    }
    Push(Kind::kDivide, opDiv, a, b, n, dest);
    code[guard].b = static_cast<int32_t>(code.size());
    return dest;
  }
};

// ---------------------------------------------------------------------------
// The loops shared by a tree's tape and a set

[[gnu::always_inline]] inline void ExpressionTape::Gather(const Program& p, uint32_t begin, uint32_t end, const double* x, bool allFromX) noexcept {
  double* value = p.value;
  const int32_t* unknown = p.termUnknown;
  if (x != nullptr && allFromX) {
    for (uint32_t g = begin; g < end; ++g) value[g] = x[unknown[g]];
    return;
  }
  for (uint32_t g = begin; g < end; ++g) {
    const int32_t k = unknown[g];
    value[g] = x != nullptr && k >= 0 ? x[k] : p.termNodes[g]->EvaluateRealTerm(x);
  }
}

// The handlers below are reached through a table of their addresses, in
// the order of Kind, each ending in its own jump to the next (threaded
// dispatch: one predictable indirect jump per handler instead of one shared
// by all).
#define VELT_TAPE_LABELS(L)                                                                                       \
  L(Unary) L(Binary) L(DivGuard) L(Divide) L(DivideChecked) L(Sigma) L(Prod) L(VectorMax) L(VectorMin) L(Time) \
  L(RunMode) L(ToInteger) L(ToLogical) L(Neg) L(Sqr) L(Exp) L(Log) L(Sqrt) L(Sin) L(Cos) L(Add) L(Sub) L(Mul) L(Pow) \
  L(AddMul) L(SubMul) L(MulAdd) L(MulSub) L(AddAdd) L(AddSub) L(ExpAdd) L(ExpSub) L(ExpMul) L(DivAddChecked) \
  L(Stop)
#define VELT_TAPE_CHECK(name) static_assert(static_cast<int>(Kind::k##name) == __COUNTER__ - kCounterBase);
namespace {
constexpr int kCounterBase = __COUNTER__ + 1;
VELT_TAPE_LABELS(VELT_TAPE_CHECK)
constexpr int kKindCount = __COUNTER__ - kCounterBase;
static_assert(kKindCount == static_cast<int>(Kind::kStop) + 1);
}  // namespace

namespace {

// A product or sum rounded to a double before it is used, as when it was
// an instruction's result of its own (never contracted into a fused
// multiply-add).
[[gnu::always_inline]] inline double Rounded(double x) {
#if defined(__x86_64__)
  asm("" : "+x"(x));
#else
  asm volatile("" : "+m"(x));
#endif
  return x;
}

// Makes an instruction a kStop while a run lasts, however it ends.
class StopAt {
 public:
  explicit StopAt(Instruction& at) noexcept : m_at(at), m_kind(at.kind) { at.kind = Kind::kStop; }
  ~StopAt() { m_at.kind = m_kind; }
  StopAt(const StopAt&) = delete;
  StopAt& operator=(const StopAt&) = delete;

 private:
  Instruction& m_at;
  const Kind m_kind;
};

// A division with the node walk's check of its divisor.
[[gnu::always_inline]] inline double CheckedDivide(double a, double b) {
  if (b == 0.0) {
    velt::ReportMathError(MathError::kDivisionByZero);
    return kNaN;
  }
  return a / b;
}

// The exponential with the node walk's overflow check.
[[gnu::always_inline]] inline double CheckedExp(double a) {
  if (a > velt::rules::kMaxExpArgument) {
    velt::ReportMathError(MathError::kExpOverflow);
    return kNaN;
  }
  return std::exp(a);
}

}  // namespace

void ExpressionTape::Forward(const Program& p, uint32_t begin, uint32_t end) {
#define VELT_TAPE_ADDRESS(name) &&forward##name,
  static const void* const kHandlers[] = {VELT_TAPE_LABELS(VELT_TAPE_ADDRESS)};
#undef VELT_TAPE_ADDRESS
  static_assert(sizeof(kHandlers) / sizeof(kHandlers[0]) == kKindCount);
  Instruction* const code = p.code;
  const StopAt stop(code[end]);
  const Instruction* in = code + begin;
  double* const v = p.value;
#define VELT_TAPE_NEXT()                                    \
  do {                                                      \
    ++in;                                                   \
    goto* kHandlers[static_cast<uint8_t>(in->kind)];        \
  } while (0)
  goto* kHandlers[static_cast<uint8_t>(in->kind)];

forwardStop:
  return;
forwardAdd:
  v[in->dest] = v[in->a] + v[in->b];
  VELT_TAPE_NEXT();
forwardSub:
  v[in->dest] = v[in->a] - v[in->b];
  VELT_TAPE_NEXT();
forwardMul:
  v[in->dest] = v[in->a] * v[in->b];
  VELT_TAPE_NEXT();
forwardDivide:
  v[in->dest] = v[in->a] / v[in->b];
  VELT_TAPE_NEXT();
forwardNeg:
  v[in->dest] = -v[in->a];
  VELT_TAPE_NEXT();
forwardSqr:
  v[in->dest] = v[in->a] * v[in->a];
  VELT_TAPE_NEXT();
forwardSqrt:
  v[in->dest] = std::sqrt(v[in->a]);
  VELT_TAPE_NEXT();
forwardSin:
  v[in->dest] = std::sin(v[in->a]);
  VELT_TAPE_NEXT();
forwardCos:
  v[in->dest] = std::cos(v[in->a]);
  VELT_TAPE_NEXT();
forwardPow:
  v[in->dest] = velt::rules::Power(v[in->a], v[in->b]);
  VELT_TAPE_NEXT();
forwardAddMul:
  v[in->dest] = v[in->a] + Rounded(v[in->b] * v[in->c]);
  VELT_TAPE_NEXT();
forwardSubMul:
  v[in->dest] = v[in->a] - Rounded(v[in->b] * v[in->c]);
  VELT_TAPE_NEXT();
forwardMulAdd:
  v[in->dest] = Rounded(v[in->b] * v[in->c]) + v[in->a];
  VELT_TAPE_NEXT();
forwardMulSub:
  v[in->dest] = Rounded(v[in->b] * v[in->c]) - v[in->a];
  VELT_TAPE_NEXT();
forwardAddAdd:
  v[in->dest] = Rounded(v[in->a] + v[in->b]) + v[in->c];
  VELT_TAPE_NEXT();
forwardAddSub:
  v[in->dest] = Rounded(v[in->a] + v[in->b]) - v[in->c];
  VELT_TAPE_NEXT();
forwardExpAdd:
  v[in->dest] = CheckedExp(v[in->a] + v[in->b]);
  VELT_TAPE_NEXT();
forwardExpSub:
  v[in->dest] = CheckedExp(v[in->a] - v[in->b]);
  VELT_TAPE_NEXT();
forwardExpMul:
  v[in->dest] = CheckedExp(v[in->a] * v[in->b]);
  VELT_TAPE_NEXT();
forwardDivideChecked:
  v[in->dest] = CheckedDivide(v[in->a], v[in->b]);
  VELT_TAPE_NEXT();
forwardDivAddChecked:
  v[in->dest] = CheckedDivide(v[in->a], v[in->b] + v[in->c]);
  VELT_TAPE_NEXT();
forwardDivGuard:
  // A zero divisor: the division is NaN and its dividend is skipped.
  if (v[in->a] == 0.0) {
    v[in->dest] = kNaN;
    velt::ReportMathError(MathError::kDivisionByZero);
    in = code + in->b - 1;
  }
  VELT_TAPE_NEXT();
forwardExp:
  v[in->dest] = CheckedExp(v[in->a]);
  VELT_TAPE_NEXT();
forwardLog: {
  const double a = v[in->a];
  if (a == 0.0) {
    v[in->dest] = kNaN;
    velt::ReportMathError(MathError::kLogeOfZero);
  } else {
    v[in->dest] = std::log(a);
  }
  VELT_TAPE_NEXT();
}
forwardSigma: {
  const int32_t* e = p.elements + in->a;
  double r = 0.0;
  for (int32_t k = 0; k < in->b; ++k) r += v[e[k]];
  v[in->dest] = r;
  VELT_TAPE_NEXT();
}
forwardProd: {
  const int32_t* e = p.elements + in->a;
  double r = 1.0;
  for (int32_t k = 0; k < in->b; ++k) r *= v[e[k]];
  v[in->dest] = r;
  VELT_TAPE_NEXT();
}
forwardVectorMax:
forwardVectorMin: {
  const int32_t* e = p.elements + in->a;
  const bool max = in->kind == Kind::kVectorMax;
  double r = 0.0;
  for (int32_t k = 0; k < in->b; ++k) {
    const double x = v[e[k]];
    if (k == 0 || (max ? x > r : x < r)) r = x;
  }
  v[in->dest] = r;
  VELT_TAPE_NEXT();
}
forwardToInteger:
  v[in->dest] = velt::rules::TruncateReal(v[in->a]);
  VELT_TAPE_NEXT();
forwardToLogical:
  v[in->dest] = v[in->a] != 0.0 ? 1.0 : 0.0;
  VELT_TAPE_NEXT();
forwardTime:
  v[in->dest] = velt::SimulationTime();
  VELT_TAPE_NEXT();
forwardRunMode:
  v[in->dest] = velt::ExpressionState().runMode;
  VELT_TAPE_NEXT();
forwardUnary: {
  MathError error = MathError::kNone;
  v[in->dest] = velt::rules::Unary(in->op, in->a >= 0 ? v[in->a] : 0.0, error);
  if (error != MathError::kNone) velt::ReportMathError(error);
  VELT_TAPE_NEXT();
}
forwardBinary: {
  MathError error = MathError::kNone;
  v[in->dest] = velt::rules::Binary(in->op, in->a >= 0 ? v[in->a] : 0.0, in->b >= 0 ? v[in->b] : 0.0, error);
  if (error != MathError::kNone) velt::ReportMathError(error);
  VELT_TAPE_NEXT();
}
#undef VELT_TAPE_NEXT
}

bool ExpressionTape::Reverse(const Program& p, uint32_t begin, uint32_t end, uint32_t& failedAt) {
  return p.operandAdjoint != nullptr ? ReverseSweep<true>(p, begin, end, failedAt)
                                     : ReverseSweep<false>(p, begin, end, failedAt);
}

template <bool kMapped>
bool ExpressionTape::ReverseSweep(const Program& p, uint32_t begin, uint32_t end, uint32_t& failedAt) {
  // Kinds without a rule of their own take the shared rules (logarithms,
  // roots, powers and the rest).
#define VELT_TAPE_ADDRESS(name) &&reverse##name,
  static const void* const kHandlers[] = {VELT_TAPE_LABELS(VELT_TAPE_ADDRESS)};
#undef VELT_TAPE_ADDRESS
  static_assert(sizeof(kHandlers) / sizeof(kHandlers[0]) == kKindCount);
  Instruction* const code = p.code;
  const double* const v = p.value;
  double* const adj = p.adjoint;
  // The adjoints of the operands go to their own slots, which differ from
  // those the values are read from where terms are read from shared
  // sources.
  const int32_t* const operandAdjoint = p.operandAdjoint;
  const int32_t* const elementAdjoint = kMapped ? p.elementAdjoint : p.elements;
  if (end == begin) return true;
  // (Walked down beside the instructions.)
  const int32_t* oa = kMapped ? operandAdjoint + 3 * size_t{end - 1} : nullptr;
#define VELT_ADJ_A (kMapped ? oa[0] : in->a)
#define VELT_ADJ_B (kMapped ? oa[1] : in->b)
#define VELT_ADJ_C (kMapped ? oa[2] : in->c)
  // Each operand has one parent, so its adjoint is assigned, never summed.
  const StopAt stop(code[static_cast<ptrdiff_t>(begin) - 1]);
  const Instruction* in = code + end - 1;
#define VELT_TAPE_NEXT()                                    \
  do {                                                      \
    --in;                                                   \
    if constexpr (kMapped) oa -= 3;                         \
    goto* kHandlers[static_cast<uint8_t>(in->kind)];        \
  } while (0)
  goto* kHandlers[static_cast<uint8_t>(in->kind)];

reverseStop:
  return true;
reverseDivGuard:
reverseTime:
reverseRunMode:
  VELT_TAPE_NEXT();
reverseAdd: {
  const double w = adj[in->dest];
  adj[VELT_ADJ_A] = w;
  adj[VELT_ADJ_B] = w;
  VELT_TAPE_NEXT();
}
reverseSub: {
  const double w = adj[in->dest];
  adj[VELT_ADJ_A] = w;
  adj[VELT_ADJ_B] = -w;
  VELT_TAPE_NEXT();
}
reverseMul: {
  const double w = adj[in->dest];
  const double a = v[in->a];
  const double b = v[in->b];
  adj[VELT_ADJ_A] = w * b;
  adj[VELT_ADJ_B] = w * a;
  VELT_TAPE_NEXT();
}
reverseDivide:
reverseDivideChecked: {
  const double w = adj[in->dest];
  const double a = v[in->a];
  const double b = v[in->b];
  adj[VELT_ADJ_A] = w * (1.0 / b);
  adj[VELT_ADJ_B] = w * (-a / (b * b));
  VELT_TAPE_NEXT();
}
reverseNeg: {
  const double w = adj[in->dest];
  adj[VELT_ADJ_A] = -w;
  VELT_TAPE_NEXT();
}
// The fused kinds: the two instructions' steps, the inner one's adjoint
// never stored.
reverseAddMul:
reverseMulAdd: {
  const double w = adj[in->dest];
  adj[VELT_ADJ_A] = w;
  adj[VELT_ADJ_B] = w * v[in->c];
  adj[VELT_ADJ_C] = w * v[in->b];
  VELT_TAPE_NEXT();
}
reverseSubMul: {
  const double w = adj[in->dest];
  adj[VELT_ADJ_A] = w;
  adj[VELT_ADJ_B] = -w * v[in->c];
  adj[VELT_ADJ_C] = -w * v[in->b];
  VELT_TAPE_NEXT();
}
reverseMulSub: {
  const double w = adj[in->dest];
  adj[VELT_ADJ_A] = -w;
  adj[VELT_ADJ_B] = w * v[in->c];
  adj[VELT_ADJ_C] = w * v[in->b];
  VELT_TAPE_NEXT();
}
reverseAddAdd: {
  const double w = adj[in->dest];
  adj[VELT_ADJ_A] = w;
  adj[VELT_ADJ_B] = w;
  adj[VELT_ADJ_C] = w;
  VELT_TAPE_NEXT();
}
reverseAddSub: {
  const double w = adj[in->dest];
  adj[VELT_ADJ_A] = w;
  adj[VELT_ADJ_B] = w;
  adj[VELT_ADJ_C] = -w;
  VELT_TAPE_NEXT();
}
reverseDivAddChecked: {
  const double w = adj[in->dest];
  const double a = v[in->a];
  const double b = v[in->b] + v[in->c];  // the divisor, as the forward run summed it
  adj[VELT_ADJ_A] = w * (1.0 / b);
  const double t = w * (-a / (b * b));
  adj[VELT_ADJ_B] = t;
  adj[VELT_ADJ_C] = t;
  VELT_TAPE_NEXT();
}
reverseExpAdd: {
  const double w = adj[in->dest];
  const double t = w * v[in->dest];
  adj[VELT_ADJ_A] = t;
  adj[VELT_ADJ_B] = t;
  VELT_TAPE_NEXT();
}
reverseExpSub: {
  const double w = adj[in->dest];
  const double t = w * v[in->dest];
  adj[VELT_ADJ_A] = t;
  adj[VELT_ADJ_B] = -t;
  VELT_TAPE_NEXT();
}
reverseExpMul: {
  const double w = adj[in->dest];
  const double t = w * v[in->dest];
  adj[VELT_ADJ_A] = t * v[in->b];
  adj[VELT_ADJ_B] = t * v[in->a];
  VELT_TAPE_NEXT();
}
reverseSqr: {
  const double w = adj[in->dest];
  adj[VELT_ADJ_A] = w * (2.0 * v[in->a]);
  VELT_TAPE_NEXT();
}
reverseExp: {
  const double w = adj[in->dest];
  adj[VELT_ADJ_A] = w * v[in->dest];
  VELT_TAPE_NEXT();
}
reverseSin: {
  const double w = adj[in->dest];
  adj[VELT_ADJ_A] = w * std::cos(v[in->a]);
  VELT_TAPE_NEXT();
}
reverseCos: {
  const double w = adj[in->dest];
  adj[VELT_ADJ_A] = w * -std::sin(v[in->a]);
  VELT_TAPE_NEXT();
}
reverseSigma: {
  const double w = adj[in->dest];
  const int32_t* ea = elementAdjoint + in->a;
  for (int32_t k = 0; k < in->b; ++k) adj[ea[k]] = w;
  VELT_TAPE_NEXT();
}
reverseProd: {
  const double w = adj[in->dest];
  // d/de of the product is the product of the other elements, also when
  // some element is zero.
  const int32_t* e = p.elements + in->a;
  const int32_t* ea = elementAdjoint + in->a;
  double prefix = 1.0;
  for (int32_t k = 0; k < in->b; ++k) {
    p.scratch[k] = prefix;
    prefix *= v[e[k]];
  }
  double suffix = 1.0;
  for (int32_t k = in->b; k-- > 0;) {
    adj[ea[k]] = w * (p.scratch[k] * suffix);
    suffix *= v[e[k]];
  }
  VELT_TAPE_NEXT();
}
reverseVectorMax:
reverseVectorMin: {
  const double w = adj[in->dest];
  const int32_t* e = p.elements + in->a;
  const int32_t* ea = elementAdjoint + in->a;
  const double r = v[in->dest];
  for (int32_t k = 0; k < in->b; ++k) adj[ea[k]] = w * (v[e[k]] != r ? 0.0 : 1.0);
  VELT_TAPE_NEXT();
}
// Logarithms, roots and powers in the domain where the shared rules give
// these partials without a message; elsewhere the shared rules decide.
reverseLog: {
  const double w = adj[in->dest];
  const double a = v[in->a];
  if (a == 0.0) goto reverseShared;
  adj[VELT_ADJ_A] = w * (1.0 / a);
  VELT_TAPE_NEXT();
}
reverseSqrt: {
  const double w = adj[in->dest];
  if (!(v[in->a] > 0.0)) goto reverseShared;
  adj[VELT_ADJ_A] = w * (0.5 / v[in->dest]);
  VELT_TAPE_NEXT();
}
reversePow: {
  const double w = adj[in->dest];
  const double a = v[in->a];
  if (!(a > 0.0)) goto reverseShared;
  const double value = v[in->dest];
  const double dl = v[in->b] * (value / a);
  const double dr = std::log(a) * value;
  if (!std::isfinite(dl) || !std::isfinite(dr)) goto reverseShared;
  adj[VELT_ADJ_A] = w * dl;
  adj[VELT_ADJ_B] = w * dr;
  VELT_TAPE_NEXT();
}
reverseUnary:
reverseBinary:
reverseToInteger:
reverseToLogical:
reverseShared: {
  const double w = adj[in->dest];
  const double a = in->a >= 0 ? v[in->a] : 0.0;
  const double b = in->b >= 0 ? v[in->b] : 0.0;
  double dl = 1.0;
  double dr = 1.0;
  ExpressionNode* node = p.nodes[in - code];
  const velt::rules::Partial outcome =
      velt::rules::Partials(in->op, a, b, v[in->dest], [node] { return node->IndexUnknowns(); }, dl, dr);
  if (outcome != velt::rules::Partial::kOk) {
    velt::ReportPartial(outcome, true, a, b);
    if (velt::rules::Fails(outcome)) {
      failedAt = static_cast<uint32_t>(in - code);
      return false;
    }
  }
  if (in->a >= 0) adj[VELT_ADJ_A] = w * dl;
  if (in->b >= 0) adj[VELT_ADJ_B] = w * dr;
  VELT_TAPE_NEXT();
}
#undef VELT_TAPE_NEXT
#undef VELT_ADJ_A
#undef VELT_ADJ_B
#undef VELT_ADJ_C
}
#undef VELT_TAPE_CHECK
#undef VELT_TAPE_LABELS

void ExpressionTape::ZeroSlots(const Program& p, uint32_t begin, uint32_t end, double* grad, int* slotList,
                               int* slotCount) noexcept {
  const bool record = slotList != nullptr && slotCount != nullptr;
  for (uint32_t g = begin; g < end; ++g) {
    const int32_t slot = p.termSlot[g];
    if (slot < 0) continue;
    grad[slot] = 0.0;
    if (record) slotList[(*slotCount)++] = slot;
  }
}

bool ExpressionTape::Differentiate(const Program& p, uint32_t codeBegin, uint32_t codeEnd, uint32_t termBegin,
                                   uint32_t termEnd, int32_t root, double* grad) {
  p.adjoint[root] = 1.0;
  uint32_t failedAt = 0;
  const bool ok = Reverse(p, codeBegin, codeEnd, failedAt);
  // After a failure the terms whose parents were done keep their share.
  for (uint32_t g = termBegin; g < termEnd; ++g) {
    const int32_t slot = p.termSlot[g];
    if (slot >= 0 && (ok || p.termParent[g] > failedAt)) grad[slot] += p.adjoint[g];
  }
  return ok;
}

// ---------------------------------------------------------------------------
// One tree

ExpressionTape* ExpressionTape::Compile(ExpressionNode* root) {
  if (!Compilable(root)) return nullptr;
  TapeBuilder b;
  if (!b.Build(root)) return nullptr;
  const size_t n = b.code.size();
  const size_t terms = b.terms.size();
  const size_t slots = static_cast<size_t>(b.SlotCount());
  // Evaluation reads the first sections (up to the values); the rest only
  // derivatives and the slow term reads.
  const size_t codeAt = AlignUp(sizeof(ExpressionTape));
  const size_t elementsAt = codeAt + (n + 2) * sizeof(Instruction);  // between two of kind kStop
  const size_t unknownAt = elementsAt + b.elements.size() * sizeof(int32_t);
  const size_t valueAt = AlignUp(unknownAt + terms * sizeof(int32_t));
  const size_t adjointAt = valueAt + slots * sizeof(double);
  const size_t scratchAt = adjointAt + slots * sizeof(double);
  const size_t nodesAt = scratchAt + b.scratch * sizeof(double);
  const size_t termNodesAt = nodesAt + n * sizeof(ExpressionNode*);
  const size_t termSlotAt = termNodesAt + terms * sizeof(ExpressionNode*);
  const size_t termParentAt = termSlotAt + terms * sizeof(int32_t);
  const size_t total = termParentAt + terms * sizeof(uint32_t);
  if (total > std::numeric_limits<uint32_t>::max()) return nullptr;
  char* block = static_cast<char*>(MyAllocate(total));
  if (block == nullptr) return nullptr;
  auto* tape = new (block) ExpressionTape();
  tape->m_count = static_cast<uint32_t>(n);
  tape->m_termCount = static_cast<uint32_t>(terms);
  tape->m_root = b.root;
  tape->m_elementsAt = static_cast<uint32_t>(elementsAt);
  tape->m_unknownAt = static_cast<uint32_t>(unknownAt);
  tape->m_valueAt = static_cast<uint32_t>(valueAt);
  tape->m_adjointAt = static_cast<uint32_t>(adjointAt);
  tape->m_scratchAt = static_cast<uint32_t>(scratchAt);
  tape->m_nodesAt = static_cast<uint32_t>(nodesAt);
  tape->m_termNodesAt = static_cast<uint32_t>(termNodesAt);
  tape->m_termSlotAt = static_cast<uint32_t>(termSlotAt);
  tape->m_termParentAt = static_cast<uint32_t>(termParentAt);
  // (A kStop reads no slot; the adjoint sweep reads one of its result
  // before it dispatches: slot 0, which a compiled root always has.)
  new (block + codeAt) Instruction{Kind::kStop, 0, 0, -1, -1, -1, 0};
  if (n != 0) std::memcpy(static_cast<void*>(block + codeAt + sizeof(Instruction)), b.code.data(), n * sizeof(Instruction));
  new (block + codeAt + (n + 1) * sizeof(Instruction)) Instruction{Kind::kStop, 0, 0, -1, -1, -1, 0};
  std::copy(b.elements.begin(), b.elements.end(), reinterpret_cast<int32_t*>(block + elementsAt));
  auto* value = reinterpret_cast<double*>(block + valueAt);
  std::fill(value, value + terms, 0.0);
  // Constants are written once, here; evaluation leaves their slots alone.
  std::copy(b.slotValues.begin(), b.slotValues.end(), value + terms);
  std::fill(value + slots, value + 2 * slots, 0.0);  // the adjoints
  std::copy(b.nodes.begin(), b.nodes.end(), reinterpret_cast<ExpressionNode**>(block + nodesAt));
  std::copy(b.terms.begin(), b.terms.end(), reinterpret_cast<ExpressionNode**>(block + termNodesAt));
  auto* termSlot = reinterpret_cast<int32_t*>(block + termSlotAt);
  for (size_t g = 0; g < terms; ++g) termSlot[g] = b.terms[g]->DerivativeSlot();
  std::copy(b.termParent.begin(), b.termParent.end(), reinterpret_cast<uint32_t*>(block + termParentAt));
  tape->RefreshTerms();
  return tape;
}

Program ExpressionTape::View() noexcept {
  char* block = reinterpret_cast<char*>(this);
  Program p;
  p.code = reinterpret_cast<Instruction*>(block + AlignUp(sizeof(ExpressionTape))) + 1;
  p.elements = reinterpret_cast<const int32_t*>(block + m_elementsAt);
  p.termUnknown = reinterpret_cast<int32_t*>(block + m_unknownAt);
  p.value = reinterpret_cast<double*>(block + m_valueAt);
  p.adjoint = reinterpret_cast<double*>(block + m_adjointAt);
  p.scratch = reinterpret_cast<double*>(block + m_scratchAt);
  p.nodes = reinterpret_cast<ExpressionNode* const*>(block + m_nodesAt);
  p.termNodes = reinterpret_cast<ExpressionNode* const*>(block + m_termNodesAt);
  p.termSlot = reinterpret_cast<const int32_t*>(block + m_termSlotAt);
  p.termParent = reinterpret_cast<const uint32_t*>(block + m_termParentAt);
  return p;
}

void ExpressionTape::Destroy(ExpressionTape* tape) noexcept {
  if (tape == nullptr) return;
  tape->~ExpressionTape();
  MyFree(tape);
}

void ExpressionTape::RefreshTerms() noexcept {
  m_generation = velt::UnknownIndexGeneration();
  const Program p = View();
  m_allFromX = true;
  for (uint32_t g = 0; g < m_termCount; ++g) {
    p.termUnknown[g] = TermUnknown(p.termNodes[g]);
    if (p.termUnknown[g] < 0) m_allFromX = false;
  }
}

double ExpressionTape::EvaluateReal(const double* x) {
  RefreshIfStale();
  const Program p = View();
  Gather(p, 0, m_termCount, x, m_allFromX);
  Forward(p, 0, m_count);
  return p.value[m_root];
}

bool ExpressionTape::Derivatives2(const double*, double* grad, bool active, int* slotList, int* slotCount) {
  RefreshIfStale();
  const Program p = View();
  ZeroSlots(p, 0, m_termCount, grad, slotList, slotCount);
  if (!active) return true;
  return Differentiate(p, 0, m_count, 0, m_termCount, m_root, grad);
}

// ---------------------------------------------------------------------------
// A set of trees

ExpressionTapeSet::ExpressionTapeSet(std::vector<ExpressTree*> rows) {
  m_rows.resize(rows.size());
  // The terms of all rows take the first slots, so their count comes first;
  // then each row is compiled in turn (one builder at a time) and laid out
  // after the others.
  size_t termTotal = 0;
  size_t operatorTotal = 0;
  SupportStack support;
  for (size_t r = 0; r < rows.size(); ++r) {
    Row& row = m_rows[r];
    ExpressTree* tree = rows[r];
    row.tree = tree;
    if (tree == nullptr || !tree->Prepare() || tree->IsCondition() || !Compilable(tree->Root(), support)) continue;
    row.compiled = true;
    termTotal += tree->Root()->RootLists()->terms().size();
    operatorTotal += tree->Root()->RootLists()->operators().size();
  }
  // Each operator gives at most one instruction and one result (a guarded
  // division two): the arrays rarely grow past these.
  m_code.reserve(operatorTotal);
  m_nodes.reserve(operatorTotal);
  m_value.reserve(termTotal + operatorTotal);
  m_value.assign(termTotal, 0.0);
  m_termNodes.reserve(termTotal);
  m_termSlot.reserve(termTotal);
  m_termParent.reserve(termTotal);
  size_t scratch = 0;
  // The instructions come between two of kind kStop (see Program).
  m_code.push_back({Kind::kStop, 0, 0, -1, -1, -1, 0});
  m_nodes.push_back(nullptr);
  m_operandSlot.insert(m_operandSlot.end(), {-1, -1, -1});
  // One builder and one list of slots serve every row in turn.
  TapeBuilder b;
  std::vector<int32_t> slots;
  for (size_t r = 0; r < rows.size(); ++r) {
    Row& row = m_rows[r];
    if (!row.compiled) continue;
    const auto termBase = static_cast<int32_t>(m_termNodes.size());
    b.Reset();
    if (!b.Build(row.tree->Root())) {
      // Its terms keep their places, unused: the row is left to its tree.
      row.compiled = false;
      const size_t count = row.tree->Root()->RootLists()->terms().size();
      m_termNodes.insert(m_termNodes.end(), count, nullptr);
      m_termSlot.insert(m_termSlot.end(), count, -1);
      m_termParent.insert(m_termParent.end(), count, kRootParent);
      continue;
    }
    const auto otherBase = static_cast<int32_t>(m_value.size());
    const auto codeBase = static_cast<uint32_t>(m_code.size());
    const auto elementBase = static_cast<int32_t>(m_elements.size());
    const int32_t localTerms = b.TermCount();
    auto slot = [&](int32_t s) { return s < 0 ? s : (s < localTerms ? termBase + s : otherBase + (s - localTerms)); };
    for (Instruction in : b.code) {
      if (TapeBuilder::IsVector(in.kind)) {
        in.a += elementBase;
        m_operandSlot.insert(m_operandSlot.end(), {-1, -1, -1});
      } else if (in.kind == Kind::kDivGuard) {
        in.a = slot(in.a);
        in.b += static_cast<int32_t>(codeBase);
        m_operandSlot.insert(m_operandSlot.end(), {in.a, -1, -1});
      } else {
        in.a = slot(in.a);
        in.b = slot(in.b);
        in.c = slot(in.c);
        m_operandSlot.insert(m_operandSlot.end(), {in.a, in.b, in.c});
      }
      in.dest = slot(in.dest);
      m_code.push_back(in);
    }
    m_nodes.insert(m_nodes.end(), b.nodes.begin(), b.nodes.end());
    for (const int32_t e : b.elements) m_elements.push_back(slot(e));
    for (const int32_t e : b.elements) m_elementSlot.push_back(slot(e));
    m_value.insert(m_value.end(), b.slotValues.begin(), b.slotValues.end());
    for (size_t k = 0; k < b.terms.size(); ++k) {
      m_termNodes.push_back(b.terms[k]);
      m_termSlot.push_back(b.terms[k]->DerivativeSlot());
      m_termParent.push_back(b.termParent[k] == kRootParent ? kRootParent : b.termParent[k] + codeBase);
    }
    // The set's arrays are the row's one compiled form.
    row.tree->ReleaseCompiledForm();
    row.codeBegin = codeBase;
    row.codeEnd = static_cast<uint32_t>(m_code.size());
    row.termBegin = static_cast<uint32_t>(termBase);
    row.termEnd = static_cast<uint32_t>(m_termNodes.size());
    row.root = slot(b.root);
    slots.assign(m_termSlot.begin() + row.termBegin, m_termSlot.end());
    std::sort(slots.begin(), slots.end());
    row.distinctSlots = std::adjacent_find(std::lower_bound(slots.begin(), slots.end(), 0), slots.end()) == slots.end();
    scratch = std::max(scratch, b.scratch);
  }
  m_code.push_back({Kind::kStop, 0, 0, -1, -1, -1, 0});
  m_operandSlot.insert(m_operandSlot.end(), {-1, -1, -1});
  PlaceRoots();
  // The arrays grew row by row: they keep no spare capacity.
  m_code.shrink_to_fit();
  m_nodes.shrink_to_fit();
  m_elements.shrink_to_fit();
  m_operandSlot.shrink_to_fit();
  m_elementSlot.shrink_to_fit();
  m_scratch.assign(std::max<size_t>(scratch, 1), 0.0);
  m_termUnknown.assign(termTotal, -1);
  CollectHostSources();
  // The sources' slots follow the others.
  m_sourceBase = static_cast<uint32_t>(m_value.size());
  m_value.resize(m_value.size() + m_hostTerm.size(), 0.0);
  m_value.shrink_to_fit();
  m_adjoint.assign(m_value.size(), 0.0);
  m_rootSlot.reserve(m_rows.size());
  for (const Row& row : m_rows) m_rootSlot.push_back(row.compiled ? row.root : -1);
  RefreshTerms();
  if (m_sourcesAgree) ReadSourcesDirectly(true);
  // About a thousand terms a piece: their values fill 8 KiB.
  constexpr uint32_t kChunkTerms = 1024;
  for (uint32_t r = 0; r < m_rows.size(); ++r) {
    const Row& row = m_rows[r];
    const bool extend = !m_chunks.empty() && m_chunks.back().compiled == row.compiled &&
                        (!row.compiled || m_chunks.back().termEnd - m_chunks.back().termBegin < kChunkTerms);
    if (!extend) m_chunks.push_back({r, r, row.termBegin, row.termBegin, row.codeBegin, row.codeBegin, row.compiled});
    Chunk& c = m_chunks.back();
    c.rowEnd = r + 1;
    if (row.compiled) {
      c.termEnd = row.termEnd;
      c.codeEnd = row.codeEnd;
    }
  }
  for (Chunk& c : m_chunks) {
    c.plainReverse = c.compiled && std::all_of(m_code.begin() + c.codeBegin, m_code.begin() + c.codeEnd,
                                               [](const Instruction& in) { return ReversesPlainly(in.kind); });
    c.rootsInPlace = true;
    for (uint32_t r = c.rowBegin; r < c.rowEnd; ++r)
      c.rootsInPlace = c.rootsInPlace && m_rows[r].root == static_cast<int32_t>(m_rootBase + r);
  }
}

ExpressionTapeSet::~ExpressionTapeSet() = default;

void ExpressionTapeSet::PlaceRoots() {
  m_rootBase = static_cast<uint32_t>(m_value.size());
  m_value.resize(m_value.size() + m_rows.size(), 0.0);
  for (size_t r = 0; r < m_rows.size(); ++r) {
    Row& row = m_rows[r];
    if (!row.compiled || row.codeEnd == row.codeBegin || m_code[row.codeEnd - 1].dest != row.root) continue;
    // The last instruction's result, and a guard's that skips to it.
    const auto placed = static_cast<int32_t>(m_rootBase + r);
    for (uint32_t i = row.codeBegin; i < row.codeEnd; ++i)
      if (m_code[i].dest == row.root) m_code[i].dest = placed;
    row.root = placed;
  }
}

Program ExpressionTapeSet::MakeProgram() noexcept {
  Program p;
  p.code = m_code.data();
  p.nodes = m_nodes.data();
  p.elements = m_elements.data();
  p.value = m_value.data();
  p.adjoint = m_adjoint.data();
  p.scratch = m_scratch.data();
  p.termUnknown = m_termUnknown.data();
  p.termNodes = m_termNodes.data();
  p.termSlot = m_termSlot.data();
  p.termParent = m_termParent.data();
  p.operandAdjoint = m_operandSlot.data();
  p.elementAdjoint = m_elementSlot.data();
  return p;
}

void ExpressionTapeSet::RefreshTerms() noexcept {
  m_generation = velt::UnknownIndexGeneration();
  m_allFromX = true;
  constexpr int32_t kUnseen = -2;
  std::fill(m_sourceUnknown.begin(), m_sourceUnknown.end(), kUnseen);
  m_sourcesAgree = true;
  for (size_t g = 0; g < m_termNodes.size(); ++g) {
    if (m_termNodes[g] == nullptr) continue;  // a place of a row left to its tree
    const int32_t unknown = TermUnknown(m_termNodes[g]);
    m_termUnknown[g] = unknown;
    if (unknown < 0) m_allFromX = false;
    int32_t& shared = m_sourceUnknown[static_cast<size_t>(m_hostIndex[g])];
    if (shared == kUnseen) shared = unknown;
    m_sourcesAgree = m_sourcesAgree && shared == unknown;
  }
  m_allSourcesFromX = std::all_of(m_sourceUnknown.begin(), m_sourceUnknown.end(), [](int32_t k) { return k >= 0; });
  // Occurrences of one source that read different places of x each read
  // their own slot from now on, holding the point of the last evaluation.
  if (!m_sourcesAgree && m_direct) {
    CopySourcesToOccurrences();
    ReadSourcesDirectly(false);
  }
  TakeRecords();
}

void ExpressionTapeSet::ReadSourcesDirectly(bool direct) noexcept {
  m_direct = direct;
  const auto terms = static_cast<int32_t>(m_termNodes.size());
  auto value = [this, direct, terms](int32_t s) {
    return direct && s >= 0 && s < terms && m_hostIndex[static_cast<size_t>(s)] >= 0
               ? static_cast<int32_t>(m_sourceBase) + m_hostIndex[static_cast<size_t>(s)]
               : s;
  };
  for (size_t i = 0; i < m_code.size(); ++i) {
    Instruction& in = m_code[i];
    if (TapeBuilder::IsVector(in.kind)) continue;
    in.a = value(m_operandSlot[3 * i]);
    if (in.kind == Kind::kDivGuard) continue;
    in.b = value(m_operandSlot[3 * i + 1]);
    in.c = value(m_operandSlot[3 * i + 2]);
  }
  for (size_t e = 0; e < m_elements.size(); ++e) m_elements[e] = value(m_elementSlot[e]);
  for (size_t r = 0; r < m_rows.size(); ++r)
    if (m_rows[r].compiled) m_rootSlot[r] = value(m_rows[r].root);
}

void ExpressionTapeSet::CopySourcesToOccurrences() noexcept {
  for (size_t g = 0; g < m_hostIndex.size(); ++g)
    if (const int32_t k = m_hostIndex[g]; k >= 0) m_value[g] = m_value[m_sourceBase + static_cast<size_t>(k)];
}

void ExpressionTapeSet::CollectHostSources() {
  m_hostIndex.assign(m_termNodes.size(), -1);
  // One source per term object and way of reading it, numbered in order
  // of first occurrence; every occurrence that reads no term shares one
  // source of 0.  A real term indexed among the unknowns (nearly all of
  // them) is found through its index, which the first term met there
  // holds; the others through a map.  (A term whose nodes were indexed at
  // different numbers is one source per number, each reading the term.)
  int32_t unknowns = 0;
  for (const ExpressionNode* node : m_termNodes)
    if (node != nullptr) unknowns = std::max(unknowns, node->UnknownIndex() + 1);
  std::vector<int32_t> byUnknown(static_cast<size_t>(unknowns), -1);
  std::unordered_map<const ExpressionTerm*, int32_t> real;
  std::unordered_map<const ExpressionTerm*, int32_t> integer;
  int32_t zero = -1;
  auto add = [this](const ExpressionTerm* term, HostRead read) {
    m_hostTerm.push_back(term);
    m_hostRead.push_back(read);
    return static_cast<int32_t>(m_hostTerm.size() - 1);
  };
  for (size_t g = 0; g < m_termNodes.size(); ++g) {
    const ExpressionNode* node = m_termNodes[g];
    if (node == nullptr) continue;
    const ExpressionTerm* term = node->TermObject();
    const uint16_t t = node->ValueType();
    const bool isReal = t == TQValue::kReal;
    const bool isInteger = t == TQValue::kInteger || t == TQValue::kLogical || t == TQValue::kSpec;
    if (term == nullptr || (!isReal && !isInteger)) {
      if (zero < 0) zero = add(nullptr, HostRead::kZero);
      m_hostIndex[g] = zero;
      continue;
    }
    if (isReal && node->UnknownIndex() >= 0) {
      int32_t& source = byUnknown[static_cast<size_t>(node->UnknownIndex())];
      if (source < 0) source = add(term, HostRead::kTermReal);
      if (m_hostTerm[static_cast<size_t>(source)] == term) {
        m_hostIndex[g] = source;
        continue;
      }
    }
    auto& sources = isReal ? real : integer;
    const auto [it, added] = sources.try_emplace(term, 0);
    if (added) it->second = add(term, isReal ? HostRead::kTermReal : HostRead::kTermInteger);
    m_hostIndex[g] = it->second;
  }
  m_hostTerm.shrink_to_fit();
  m_hostRead.shrink_to_fit();
  m_hostRecord.assign(m_hostTerm.size(), nullptr);
  m_hostNow.assign(m_hostTerm.size(), HostRead::kZero);
  m_sourceUnknown.assign(m_hostTerm.size(), -1);
}

void ExpressionTapeSet::TakeRecords() noexcept {
  m_recordGeneration = KR_VarParamProp::RecordGeneration();
  m_recordEOAccess = KR_AssignmentPrecedence::m_iEOAccess;
  m_allRealRecords = true;
  for (size_t k = 0; k < m_hostTerm.size(); ++k) {
    const HostRead read = m_hostRead[k];
    const KR_Value* record = read != HostRead::kZero ? m_hostTerm[k]->CurrentRecord() : nullptr;
    m_hostRecord[k] = record;
    HostRead now = read;
    if (record != nullptr) now = read == HostRead::kTermReal ? HostRead::kRecordReal : HostRead::kRecordInteger;
    m_hostNow[k] = now;
    m_allRealRecords = m_allRealRecords && now == HostRead::kRecordReal;
  }
}

void ExpressionTapeSet::TakeRecordsIfStale() noexcept {
  if (m_recordGeneration != KR_VarParamProp::RecordGeneration() ||
      m_recordEOAccess != KR_AssignmentPrecedence::m_iEOAccess)
    TakeRecords();
}

double ExpressionTapeSet::ReadSource(size_t k) const noexcept {
  switch (m_hostNow[k]) {
    case HostRead::kRecordReal: return m_hostRecord[k]->Real();
    case HostRead::kRecordInteger: return static_cast<double>(m_hostRecord[k]->Integer());
    case HostRead::kTermReal: return m_hostTerm[k]->CurrentReal();
    case HostRead::kTermInteger: return static_cast<double>(m_hostTerm[k]->CurrentInteger());
    case HostRead::kZero: break;
  }
  return 0.0;
}

void ExpressionTapeSet::GatherSources(const double* x) noexcept {
  TakeRecordsIfStale();
  double* const value = m_value.data() + m_sourceBase;
  const size_t n = m_hostTerm.size();
  if (x != nullptr && m_allSourcesFromX) {
    const int32_t* const unknown = m_sourceUnknown.data();
    for (size_t k = 0; k < n; ++k) value[k] = x[unknown[k]];
    return;
  }
  if (x == nullptr && m_allRealRecords) {
    // The records lie wherever the variables put them: ask for those a
    // little ahead while the current ones are read.
    const KR_Value* const* const record = m_hostRecord.data();
    constexpr size_t kAhead = 16;
    const size_t stop = n > kAhead ? n - kAhead : 0;
    size_t k = 0;
    for (; k < stop; ++k) {
      __builtin_prefetch(record[k + kAhead]);
      value[k] = record[k]->Real();
    }
    for (; k < n; ++k) value[k] = record[k]->Real();
    return;
  }
  for (size_t k = 0; k < n; ++k) {
    const int32_t unknown = x != nullptr ? m_sourceUnknown[k] : -1;
    value[k] = unknown >= 0 ? x[unknown] : ReadSource(k);
  }
}

void ExpressionTapeSet::GatherRow(const Row& r, const double* x) noexcept {
  TakeRecordsIfStale();
  const int32_t* const source = m_hostIndex.data();
  const int32_t* const unknown = m_termUnknown.data();
  for (uint32_t g = r.termBegin; g < r.termEnd; ++g) {
    const int32_t k = x != nullptr ? unknown[g] : -1;
    m_value[g] = k >= 0 ? x[k] : ReadSource(static_cast<size_t>(source[g]));
  }
}

void ExpressionTapeSet::GatherOccurrences(uint32_t begin, uint32_t end, const double* x) noexcept {
  double* const value = m_value.data();
  const int32_t* const unknown = m_termUnknown.data();
  const int32_t* const source = m_hostIndex.data();
  const double* const gathered = value + m_sourceBase;
  for (uint32_t g = begin; g < end; ++g) {
    const int32_t k = x != nullptr ? unknown[g] : -1;
    value[g] = k >= 0 ? x[k] : gathered[source[g]];
  }
}

bool ExpressionTapeSet::EvaluateReal(const double* x, double* residuals, bool force) {
  RefreshIfStale();
  // Every row evaluated at one point: the instructions may read the
  // sources' slots again.
  if (m_sourcesAgree && !m_direct) ReadSourcesDirectly(true);
  // Each distinct source once (from x where x holds it), before any row;
  // the instructions read the sources' slots, or (not direct) each
  // occurrence takes its value chunk by chunk, from x where x holds its
  // place, else from its source as read from the variables here.
  GatherSources(m_direct ? x : nullptr);
  const Program p = MakeProgram();
  const int32_t* root = m_rootSlot.data();
  const double* value = m_value.data();
  bool allFinite = true;
  for (const Chunk& c : m_chunks) {
    if (!c.compiled) {
      for (uint32_t r = c.rowBegin; r < c.rowEnd; ++r) {
        residuals[r] = m_rows[r].tree != nullptr ? m_rows[r].tree->EvaluateReal(x, force) : kNaN;
        allFinite &= std::isfinite(residuals[r]);
      }
      continue;
    }
    if (!m_direct) GatherOccurrences(c.termBegin, c.termEnd, x);
    ExpressionTape::Forward(p, c.codeBegin, c.codeEnd);
    if (c.rootsInPlace) {
      std::copy(value + m_rootBase + c.rowBegin, value + m_rootBase + c.rowEnd, residuals + c.rowBegin);
    } else {
      for (uint32_t r = c.rowBegin; r < c.rowEnd; ++r) residuals[r] = value[root[r]];
    }
    allFinite &= AllFinite(residuals + c.rowBegin, c.rowEnd - c.rowBegin);
  }
  return allFinite;
}

double ExpressionTapeSet::EvaluateRow(size_t row, const double* x, bool force) {
  if (row >= m_rows.size()) return kNaN;
  const Row& r = m_rows[row];
  if (!r.compiled) return r.tree != nullptr ? r.tree->EvaluateReal(x, force) : kNaN;
  RefreshIfStale();
  // The other rows keep the point of their last evaluation: each
  // occurrence reads its own slot until all rows are evaluated again.
  if (m_direct) {
    CopySourcesToOccurrences();
    ReadSourcesDirectly(false);
  }
  const Program p = MakeProgram();
  // Terms that x does not give read their sources, as the whole set reads
  // them: straight from the value records, not through each term.
  GatherRow(r, x);
  ExpressionTape::Forward(p, r.codeBegin, r.codeEnd);
  return m_value[static_cast<size_t>(m_rootSlot[row])];
}

bool ExpressionTapeSet::Derivatives2(size_t row, const double* x, double* grad, bool active, int* slotList,
                                     int* slotCount, bool force) {
  if (row >= m_rows.size()) return false;
  const Row& r = m_rows[row];
  if (!r.compiled) return r.tree != nullptr && r.tree->Derivatives2(x, grad, active, slotList, slotCount, force);
  RefreshIfStale();
  const Program p = MakeProgram();
  ExpressionTape::ZeroSlots(p, r.termBegin, r.termEnd, grad, slotList, slotCount);
  if (!active) return true;
  return ExpressionTape::Differentiate(p, r.codeBegin, r.codeEnd, r.termBegin, r.termEnd, r.root, grad);
}

bool ExpressionTapeSet::Derivatives2(const double* x, double* grad, int* slotList, int* slotCount, bool force) {
  RefreshIfStale();
  const Program p = MakeProgram();
  for (const Chunk& c : m_chunks) {
    if (c.compiled && c.plainReverse) {
      PlainChunkDerivatives(p, c, grad, slotList, slotCount);
      continue;
    }
    for (uint32_t i = c.rowBegin; i < c.rowEnd; ++i) {
      const Row& r = m_rows[i];
      if (!r.compiled) {
        if (r.tree == nullptr || !r.tree->Derivatives2(x, grad, true, slotList, slotCount, force)) return false;
        continue;
      }
      if (slotList == nullptr && r.distinctSlots) {
        if (!DifferentiateInto(p, r, grad)) return false;
        continue;
      }
      ExpressionTape::ZeroSlots(p, r.termBegin, r.termEnd, grad, slotList, slotCount);
      if (!ExpressionTape::Differentiate(p, r.codeBegin, r.codeEnd, r.termBegin, r.termEnd, r.root, grad))
        return false;
    }
  }
  return true;
}

void ExpressionTapeSet::ReverseChunk(const Program& p, const Chunk& c) const noexcept {
  // The rows' instructions touch only their own slots, so one reverse
  // sweep over the chunk, every root seeded, is each row's own sweep.
  if (c.rootsInPlace) {
    std::fill(p.adjoint + m_rootBase + c.rowBegin, p.adjoint + m_rootBase + c.rowEnd, 1.0);
  } else {
    for (uint32_t i = c.rowBegin; i < c.rowEnd; ++i) p.adjoint[m_rows[i].root] = 1.0;
  }
  uint32_t failedAt = 0;
  ExpressionTape::Reverse(p, c.codeBegin, c.codeEnd, failedAt);
}

void ExpressionTapeSet::PlainChunkDerivatives(const Program& p, const Chunk& c, double* grad, int* slotList,
                                              int* slotCount) const noexcept {
  // The terms' shares are written row by row, in row order.
  ReverseChunk(p, c);
  for (uint32_t i = c.rowBegin; i < c.rowEnd; ++i) {
    const Row& r = m_rows[i];
    if (slotList == nullptr && r.distinctSlots) {
      for (uint32_t g = r.termBegin; g < r.termEnd; ++g)
        if (const int32_t slot = p.termSlot[g]; slot >= 0) grad[slot] = p.adjoint[g];
      continue;
    }
    ExpressionTape::ZeroSlots(p, r.termBegin, r.termEnd, grad, slotList, slotCount);
    for (uint32_t g = r.termBegin; g < r.termEnd; ++g)
      if (const int32_t slot = p.termSlot[g]; slot >= 0) grad[slot] += p.adjoint[g];
  }
}

bool ExpressionTapeSet::DifferentiateInto(const Program& p, const Row& r, double* grad) {
  p.adjoint[r.root] = 1.0;
  uint32_t failedAt = 0;
  const bool ok = ExpressionTape::Reverse(p, r.codeBegin, r.codeEnd, failedAt);
  // As ZeroSlots and Differentiate together: after a failure the terms
  // whose parents were done keep their share, the others are 0.
  for (uint32_t g = r.termBegin; g < r.termEnd; ++g) {
    const int32_t slot = p.termSlot[g];
    if (slot >= 0) grad[slot] = ok || p.termParent[g] > failedAt ? p.adjoint[g] : 0.0;
  }
  return ok;
}

bool ExpressionTapeSet::MapTermsToCompact(size_t which, const int32_t* map, size_t count, size_t size) {
  if (which >= kCompactMaps) return false;
  m_termCompact[which].clear();
  m_compactFixups[which].clear();
  const bool allPlain = std::all_of(m_chunks.begin(), m_chunks.end(),
                                    [](const Chunk& c) { return c.compiled && c.plainReverse; });
  if (!allPlain || map == nullptr) return false;
  std::vector<uint8_t> owners(count, 0);
  // The raw path adds a position's entries in raw order, starting from 0:
  // the sum of its occurrences' adjoints in term order is the same only
  // when term order is raw order for that position.
  constexpr int32_t kNone = -1;
  std::vector<int32_t> lastSlot(size, -1);
  std::vector<int32_t> uses(size, 0);
  std::vector<int32_t> position(m_termSlot.size(), kNone);
  for (size_t g = 0; g < m_termSlot.size(); ++g) {
    const int32_t slot = m_termSlot[g];
    if (slot < 0) continue;
    if (static_cast<size_t>(slot) >= count || owners[static_cast<size_t>(slot)] != 0) return false;
    owners[static_cast<size_t>(slot)] = 1;
    const int32_t p = map[slot];
    if (p < 0 || static_cast<size_t>(p) >= size) continue;
    int32_t& last = lastSlot[static_cast<size_t>(p)];
    if (last >= 0 && last > slot) return false;
    last = slot;
    position[g] = p;
    ++uses[static_cast<size_t>(p)];
  }
  for (size_t i = 0; i < count; ++i) {
    const int32_t p = map[i];
    if (p >= 0 && static_cast<size_t>(p) < size && owners[i] == 0) return false;
  }
  // The occurrences without a position write one that is written again
  // at the end: a shared one, else the first occurrence's own.
  const auto withPosition = std::find_if(position.begin(), position.end(), [](int32_t p) { return p >= 0; });
  if (withPosition == position.end()) return true;  // nothing to write
  int32_t spare = *withPosition;
  for (const int32_t p : position)
    if (p >= 0 && uses[static_cast<size_t>(p)] > 1) {
      spare = p;
      break;
    }
  const bool unplaced = std::find(position.begin(), position.end(), kNone) != position.end();
  if (unplaced && uses[static_cast<size_t>(spare)] == 1) uses[static_cast<size_t>(spare)] = -1;  // fixed up alone
  // The occurrences of each position written again, in term order.
  std::vector<std::pair<int32_t, int32_t>> again;
  for (size_t g = 0; g < position.size(); ++g) {
    const int32_t p = position[g];
    if (p >= 0 && uses[static_cast<size_t>(p)] != 1) again.emplace_back(p, static_cast<int32_t>(g));
  }
  std::stable_sort(again.begin(), again.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
  std::vector<int32_t> fixups;
  for (size_t k = 0; k < again.size();) {
    const int32_t p = again[k].first;
    fixups.push_back(p);
    const size_t countAt = fixups.size();
    fixups.push_back(0);
    for (; k < again.size() && again[k].first == p; ++k) fixups.push_back(again[k].second);
    fixups[countAt] = static_cast<int32_t>(fixups.size() - countAt - 1);
  }
  fixups.shrink_to_fit();
  for (int32_t& p : position)
    if (p < 0) p = spare;
  m_termCompact[which] = std::move(position);
  m_compactFixups[which] = std::move(fixups);
  return true;
}

void ExpressionTapeSet::DerivativesIntoCompact(size_t which, double* out) noexcept {
  RefreshIfStale();
  const Program p = MakeProgram();
  const int32_t* const target = m_termCompact[which].data();
  const bool writes = !m_termCompact[which].empty();
  // 0.0 + keeps the sign of zero the raw path's sum gives.
  for (const Chunk& c : m_chunks) {
    ReverseChunk(p, c);
    if (writes)
      for (uint32_t g = c.termBegin; g < c.termEnd; ++g) out[target[g]] = 0.0 + p.adjoint[g];
  }
  const std::vector<int32_t>& fixups = m_compactFixups[which];
  for (size_t k = 0; k < fixups.size();) {
    const int32_t at = fixups[k];
    const auto n = static_cast<size_t>(fixups[k + 1]);
    double sum = 0.0;
    for (size_t j = 0; j < n; ++j) sum += p.adjoint[fixups[k + 2 + j]];
    out[at] = sum;
    k += 2 + n;
  }
}
