// The textual form of expressions, for diagnostics.
#include <charconv>
#include <string>

#include "equations/expressionnode.h"
#include "equations/expressionwalk.h"

namespace {

// The callers ask for 15 or 6 significant digits, which fit the buffer with room to spare, so the
// result code is not examined. to_chars writes no terminating zero, hence the append by range.
void AppendNumber(std::string& out, double v, int precision) {
  char buffer[128];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, precision).ptr;
  out.append(buffer, end);
}

void AppendInteger(std::string& out, int n) {
  char buffer[16];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, n).ptr;
  out.append(buffer, end);
}

// Each joiner closes the left operand's parenthesis and opens the right one's; Print adds the
// outer pair, so a sum comes out as "(a)+(b)". Null means the operator is not infix and Print
// tries the next form.
const char* InfixJoiner(uint32_t op) {
  switch (op) {
    case opAnd: return ")&&(";
    case opOr: return ")||(";
    case opXor: return ")^(";
    case opEq: return ")==(";
    case opGt: return ")>(";
    case opLt: return ")<(";
    case opGe: return ")>=(";
    case opLe: return ")<=(";
    case opNe: return ")!=(";
    case opAdd: return ")+(";
    case opSub: return ")-(";
    case opMul: return ")*(";
    case opDiv: return ")/(";
    case opMod: return ")%(";
    default: return nullptr;
  }
}

// The text ends with an open parenthesis that Print closes after the left child, the only operand
// printed for these operators.
const char* FunctionText(uint32_t op) {
  switch (op) {
    case opTerm: return "(";
    case opPlus: return "(+)(";
    case opMinus: return "-(";
    case opNot: return "!(";
    case opFloat: return "float(";
    case opRound: return "round(";
    case opTruncate: return "trunc(";
    case opSin: return "sin(";
    case opCos: return "cos(";
    case opTan: return "tan(";
    case opASin: return "asin(";
    case opACos: return "acos(";
    case opATan: return "atan(";
    case opSinh: return "sinh(";
    case opCosh: return "cosh(";
    case opTanh: return "tanh(";
    case opSqrt: return "sqrt(";
    case opExp: return "exp(";
    case opLoge: return "ln(";
    case opLog10: return "log10(";
    case opAbs: return "fabs(";
    case opSqr: return "sqr(";
    case opSign: return "sign_of(";
    case opSize: return "size(";
    case opConv2: case opConv2R: case opConv2S: case opConv2I: return "convert(";
    default: return nullptr;
  }
}

// The range tests rely on the set operators being numbered consecutively in EOp.
bool PrintsNothing(uint32_t op) {
  return op == opSlice || (op >= opUnion && op <= opSymDiff) || op == opConcat || (op >= opUnionFn && op <= opSymDiffFn);
}

}  // namespace

// The explicit stack keeps deep trees of plain and vector nodes off the call stack. x may be null,
// in which case unknowns are printed without their values.
void ExpressionNode::Print(std::string& out, const double* x) const {
  // Each node appends its own text and pushes what follows it, last first:
  // a node, or a text between its operands.
  struct Item {
    const ExpressionNode* node;
    const char* text;
  };
  velt::WalkStack<Item> stack(Item{this, nullptr});
  auto then = [&stack](const char* text) { stack.Push({nullptr, text}); };
  auto operand = [&stack](const ExpressionNode* n) {
    // A missing operand is skipped but its parentheses stay, so an unfinished sum prints as
    // "(a)+()".
    if (n != nullptr) stack.Push({n, nullptr});
  };
  while (!stack.Empty()) {
    const Item item = stack.Pop();
    if (item.text != nullptr) {
      out += item.text;
      continue;
    }
    const ExpressionNode* n = item.node;
    // Vector nodes are also of kind kOperator, so they must be caught before the operator tables,
    // which don't know them.
    if (const VectorExpressionNode* v = n->AsVectorNode()) {
      switch (n->m_op) {
        case opSigma: out += "sigma("; break;
        case opProd: out += "product("; break;
        case opMax: out += "max("; break;
        default: out += "min("; break;
      }
      then(")");
      const std::vector<ExpressionNode*>& e = v->Elements();
      // Going backwards puts element 0 on top of the stack: two elements under opSigma give
      // "sigma((a),(b))", none gives "sigma()".
      for (size_t i = e.size(); i-- > 0;) {
        then(")");
        operand(e[i]);
        then(i == 0 ? "(" : ",(");
      }
      continue;
    }
    if (n->AnswersForItself()) {
      // The virtual call reaches the override of the conditional or procedural kind; the text
      // before it is already in out, so it lands in the right place.
      n->Print(out, x);
      continue;
    }
    if (n->m_kind == kConstant) {
      if (n->m_value.HasStringValue()) {
        if (n->m_value.String() != nullptr) out += n->m_value.String();
      } else {
        AppendNumber(out, n->m_value.Real(), 15);
      }
      continue;
    }
    // Terms must be handled before any child is read, because the term fields share storage with
    // the child pointers.
    if (n->m_kind == kTerm) {
      if (n->m_termFields.object != nullptr) n->m_termFields.object->AppendFullName(out);
      // A negative index means no unknown is assigned. With index 3 and x[3] = 0.5 the suffix is
      // "[3,0.5]", or "[3]" without x; x must reach up to the largest index in the tree.
      if (n->m_termFields.unknown >= 0) {
        out += '[';
        AppendInteger(out, n->m_termFields.unknown);
        if (x != nullptr) {
          out += ',';
          AppendNumber(out, x[n->m_termFields.unknown], 6);
        }
        out += ']';
      }
      continue;
    }
    if (const char* joiner = InfixJoiner(n->m_op)) {
      out += '(';
      then(")");
      operand(n->m_children.right);
      then(joiner);
      operand(n->m_children.left);
      continue;
    }
    if (const char* text = FunctionText(n->m_op)) {
      out += text;
      then(")");
      operand(n->m_children.left);
      continue;
    }
    switch (n->m_op) {
      case opPow: case opMax2: case opMin2:
        out += n->m_op == opPow ? "pow((" : (n->m_op == opMax2 ? "max((" : "min((");
        then("))");
        operand(n->m_children.right);
        then("),(");
        operand(n->m_children.left);
        continue;
      case opIn:
        out += "((";
        then("))");
        // The left child is pushed first here, so the right child is printed before "in".
        operand(n->m_children.left);
        then(")in(");
        operand(n->m_children.right);
        continue;
      case opTime: out += "time"; continue;
      case opRunMode: out += "run_mode"; continue;
      default: break;
    }
    // The operands are not pushed either, so the whole subtree leaves no text.
    if (PrintsNothing(n->m_op)) continue;
    out += "no-op";
  }
}
