// Sigma, Prod, Max and Min over a list of element expressions.
#include <algorithm>
#include <cmath>

#include "equations/expressionmessages.h"
#include "equations/expressionnode.h"
#include "equations/expressionrules.h"

// Holds the operands of a sum, product, maximum or minimum in one list, and infers types, folds,
// evaluates and differentiates over that list. While the tree is built, the Add methods append
// elements until opNOP closes the list and hands building back to the parent. InferSelf then
// settles a common type and sizes the scratch array. The evaluation step combines results the
// elements already hold, and the derivative step reads those same results to pass this node's
// adjoint down to the elements.
VectorExpressionNode::VectorExpressionNode(EOp op, ExpressionNode* parent) : ExpressionNode(op, parent) {
  m_shape = kVectorShape;
}

// The elements go with the rest of the subtree, without recursion.
VectorExpressionNode::~VectorExpressionNode() {
  DestroyChildren();
  m_shape = kPlainShape;  // what is left of the node is a plain one
}

ExpressionNode* VectorExpressionNode::Append(ExpressionNode* element) {
  if (element != nullptr) m_elements.push_back(element);
  return element;
}

// Answers where the next insertion belongs: inside a new operator element, or at the parent once
// opNOP has closed this list. Apart from opForEach, which changes nothing, a closed list or an
// invalid operator answers null.
ExpressionNode* VectorExpressionNode::AddOp(EOp op) {
  if (op == opForEach) return this;
  if (m_closed || !velt::IsValidOperator(op)) return nullptr;
  if (op == opNOP) {
    m_closed = true;
    return m_parent != nullptr ? m_parent->NextInsertionPoint() : nullptr;
  }
  ExpressionNode* element =
      Append(velt::IsVectorOperator(op) ? new VectorExpressionNode(op, this) : new ExpressionNode(op, this));
  return element != nullptr ? element->NextInsertionPoint() : this;
}

ExpressionNode* VectorExpressionNode::AddConstant(const TQValue& value) {
  if (m_closed) return nullptr;
  Append(new ExpressionNode(value, this));
  return this;
}

ExpressionNode* VectorExpressionNode::AddTermNode(ExpressionTerm* term, int32_t derivativeSlot) {
  if (m_closed) return nullptr;
  Append(new ExpressionNode(term, derivativeSlot, this));
  return this;
}

ExpressionNode* VectorExpressionNode::AddEmptyConstant() {
  if (m_closed) return nullptr;
  Append(new ExpressionNode(this));
  return this;
}

void VectorExpressionNode::InferSelf() {
  for (ExpressionNode*& e : m_elements) ReplaceByFolded(e);
  // Real wins in either order: for Integer, Real, Integer the type turns Real at the second
  // element, and the third cannot turn it back.
  uint16_t type = m_elements.empty() ? 0 : m_elements.front()->ValueType();
  for (size_t i = 1; i < m_elements.size(); ++i) {
    const uint16_t t = m_elements[i]->ValueType();
    if (t == TQValue::kReal) {
      type = TQValue::kReal;
    } else if ((t == TQValue::kInteger || t == TQValue::kLogical || t == TQValue::kSpec) && type != TQValue::kReal) {
      type = TQValue::kInteger;
    }
  }
  m_valueType = type;
  for (ExpressionNode*& e : m_elements) Coerce(e, type);
  // The value is Real unless every element is an integer kind.
  m_value.ResetType(type == TQValue::kInteger ? TQValue::kInteger : TQValue::kReal);
  m_scratch.assign(m_elements.size(), 0.0);
  m_depends = DependsOnOperands() ? 1 : 0;
  m_dependsKnown = 1;
  if (m_parent == nullptr) BuildRootLists();
}

// The constant gets this node's parent, but this node is neither unlinked nor destroyed here.
ExpressionNode* VectorExpressionNode::FoldConstant() {
  if (DependsOnUnknowns()) return this;
  EvaluateCurrent();
  ExpressionNode* constant = new ExpressionNode(m_value, m_parent);
  if (constant == nullptr) return this;
  // A copied value reads as defined; a folded fault must stay one.
  if (m_value.StatusCode() == TQValue::kIndeterminate) constant->m_value.Indeterminate();
  return constant;
}

// The elements' results of this pass (EvaluateWalk evaluated them first).
void VectorExpressionNode::EvaluateStep(const double*, bool real, bool) {
  if (real) {
    EvaluateRealStep();
    return;
  }
  if (m_value.ValueType() == 0) m_value.ResetType(TQValue::kReal);
  // An empty Sigma, Max or Min keeps this zero; an empty Prod keeps its starting value of one.
  m_value = 0;
  bool indeterminate = false;
  auto note = [&indeterminate](const TQValue* v) {
    if (v->StatusCode() == TQValue::kIndeterminate) indeterminate = true;
    return v;
  };
  switch (m_op) {
    case opSigma:
      for (ExpressionNode* e : m_elements) m_value += *note(&e->m_value);
      break;
    case opProd:
      m_value = 1;
      for (ExpressionNode* e : m_elements) m_value *= *note(&e->m_value);
      break;
    default: {
      if (m_elements.empty()) break;
      m_value = *note(&m_elements.front()->m_value);
      for (size_t i = 1; i < m_elements.size(); ++i) {
        const TQValue& e = *note(&m_elements[i]->m_value);
        // The comparison is strict, so among equal elements the earliest one stays.
        const bool replace = m_op == opMax ? m_value < e : m_value > e;
        if (replace) m_value = e;
      }
      break;
    }
  }
  // One indeterminate element marks the whole result, even when Max or Min passed over its value.
  if (indeterminate) m_value.Indeterminate();
}

void VectorExpressionNode::EvaluateRealStep() {
  switch (m_op) {
    case opSigma:
      m_real = 0.0;
      for (ExpressionNode* e : m_elements) m_real += e->m_real;
      break;
    case opProd:
      m_real = 1.0;
      for (ExpressionNode* e : m_elements) m_real *= e->m_real;
      break;
    default:
      m_real = 0.0;
      if (m_elements.empty()) break;
      m_real = m_elements.front()->m_real;
      for (size_t i = 1; i < m_elements.size(); ++i) {
        const double e = m_elements[i]->m_real;
        if (m_op == opMax ? e > m_real : e < m_real) m_real = e;
      }
      break;
  }
}

bool VectorExpressionNode::DerivativeStep(const double* x, double* grad, bool realValues) {
  const size_t n = m_elements.size();
  if (m_scratch.size() < n) m_scratch.resize(n);
  auto query = [&](ExpressionNode* e, int& slot, double*& adjoint, double& value) {
    if (realValues) {
      e->QueryTerm(x, &slot, &adjoint, &value);
    } else {
      e->QueryConstant(&slot, &adjoint, &value);
    }
  };
  // Sends m_adjoint * d to element i and returns the element's value for the product pass. An
  // adjoint is assigned, while a gradient slot is added to, because the same unknown may stand in
  // several elements. An element that offers neither takes nothing.
  auto hand = [&](size_t i, double d) {
    int slot = -1;
    double* adjoint = nullptr;
    double value = 0.0;
    query(m_elements[i], slot, adjoint, value);
    if (adjoint != nullptr) {
      *adjoint = m_adjoint * d;
    } else if (slot >= 0) {
      grad[slot] += m_adjoint * d;
    }
    return value;
  };
  if (m_op == opProd) {
    // d/de of the product is the product of the other elements, also when
    // some element is zero.
    double prefix = 1.0;
    // Forward, m_scratch[i] gets the product of the elements before i; backward, suffix holds the
    // product of those after it. For 2, 0, 5 the prefixes are 1, 2, 0 and the derivatives come out
    // as 0, 10, 0, with no division by the zero element.
    for (size_t i = 0; i < n; ++i) {
      int slot = -1;
      double* adjoint = nullptr;
      double value = 0.0;
      query(m_elements[i], slot, adjoint, value);
      m_scratch[i] = prefix;
      prefix *= value;
    }
    double suffix = 1.0;
    for (size_t i = n; i-- > 0;) suffix *= hand(i, m_scratch[i] * suffix);
    return true;
  }
  const double v = realValues ? m_real : m_value.Real();
  for (size_t i = 0; i < n; ++i) {
    double d = 1.0;
    if (m_op == opMax || m_op == opMin) {
      int slot = -1;
      double* adjoint = nullptr;
      double value = 0.0;
      query(m_elements[i], slot, adjoint, value);
      // For Max over 3, 7, 5 the factors are 0, 1, 0. The zero is still handed on, so that an
      // element's adjoint is overwritten and does not keep an older value.
      if (value != v) d = 0.0;
    }
    hand(i, d);
  }
  return true;
}
