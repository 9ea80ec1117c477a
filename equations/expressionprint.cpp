// The textual form of expressions, for diagnostics.
#include <charconv>
#include <string>

#include "equations/expressionnode.h"

namespace {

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

bool PrintsNothing(uint32_t op) {
  return op == opSlice || (op >= opUnion && op <= opSymDiff) || op == opConcat || (op >= opUnionFn && op <= opSymDiffFn);
}

}  // namespace

void ExpressionNode::Print(std::string& out, const double* x) const {
  auto child = [&](const ExpressionNode* n) {
    if (n != nullptr) n->Print(out, x);
  };
  if (m_kind == kConstant) {
    if (m_value.HasStringValue()) {
      if (m_value.String() != nullptr) out += m_value.String();
    } else {
      AppendNumber(out, m_value.Real(), 15);
    }
    return;
  }
  if (m_kind == kTerm) {
    if (m_term != nullptr) m_term->AppendFullName(out);
    if (m_unknown >= 0) {
      out += '[';
      AppendInteger(out, m_unknown);
      if (x != nullptr) {
        out += ',';
        AppendNumber(out, x[m_unknown], 6);
      }
      out += ']';
    }
    return;
  }
  if (const char* joiner = InfixJoiner(m_op)) {
    out += '(';
    child(m_left);
    out += joiner;
    child(m_right);
    out += ')';
    return;
  }
  if (const char* text = FunctionText(m_op)) {
    out += text;
    child(m_left);
    out += ')';
    return;
  }
  switch (m_op) {
    case opPow: case opMax2: case opMin2:
      out += m_op == opPow ? "pow((" : (m_op == opMax2 ? "max((" : "min((");
      child(m_left);
      out += "),(";
      child(m_right);
      out += "))";
      return;
    case opIn:
      out += "((";
      child(m_right);
      out += ")in(";
      child(m_left);
      out += "))";
      return;
    case opTime: out += "time"; return;
    case opRunMode: out += "run_mode"; return;
    default: break;
  }
  if (PrintsNothing(m_op)) return;
  out += "no-op";
}

void VectorExpressionNode::Print(std::string& out, const double* x) const {
  switch (m_op) {
    case opSigma: out += "sigma("; break;
    case opProd: out += "product("; break;
    case opMax: out += "max("; break;
    default: out += "min("; break;
  }
  for (size_t i = 0; i < m_elements.size(); ++i) {
    out += i == 0 ? "(" : ",(";
    m_elements[i]->Print(out, x);
    out += ')';
  }
  out += ')';
}
