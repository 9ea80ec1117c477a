// The root of a conditional equation.
#include <algorithm>
#include <vector>

#include "equations/expressionnode.h"
#include "equations/expresstree.h"

namespace {

// A missing tree counts as complete, while a tree that exists must have a complete root.
bool TreeComplete(const ExpressTree* t) {
  return t == nullptr || (t->Root() != nullptr && t->Root()->IsComplete());
}

}  // namespace

// The condition is borrowed: one condition tree can serve the nodes of several equations, so the
// destructor deletes the two branches and leaves the condition to its owner.
CondExpressionNode::CondExpressionNode(ExpressTree* condition, ExpressTree* thenTree, ExpressionNode* parent)
    : ExpressionNode(parent), m_then(thenTree), m_condition(condition) {
  m_shape = kOwnShape;
}

CondExpressionNode::~CondExpressionNode() {
  delete m_then;
  delete m_else;
}

// Until the else tree exists only an operator fits, because an operator is what creates that tree.
// Afterwards the else tree's insertion point decides.
bool CondExpressionNode::AcceptsOperand(Operand operand) const {
  if (m_else == nullptr) return operand == kOperatorOperand;
  const ExpressionNode* point = m_else->InsertionPoint();
  return m_else->Root() != nullptr && point != nullptr && point->AcceptsOperand(operand);
}

// The first operator sent here starts the else branch, which takes its name and equation index
// from the then branch, or an empty name and 0 without one. The node answers itself because the
// else tree keeps its own insertion point.
ExpressionNode* CondExpressionNode::AddOp(EOp op) {
  if (m_else == nullptr) {
    m_else = m_then != nullptr ? new ExpressTree(m_then->Name().c_str(), m_then->EquationIndex())
                               : new ExpressTree("", 0);
    if (m_else == nullptr) return nullptr;
  }
  return m_else->AddOp(op) ? this : nullptr;
}

ExpressionNode* CondExpressionNode::AddConstant(const TQValue& value) {
  return (m_else != nullptr && m_else->AddConstant(value)) ? this : nullptr;
}

ExpressionNode* CondExpressionNode::AddTermNode(ExpressionTerm* term, int32_t derivativeSlot) {
  return (m_else != nullptr && m_else->AddTermNode(term, derivativeSlot)) ? this : nullptr;
}

ExpressionNode* CondExpressionNode::AddEmptyConstant() {
  return (m_else != nullptr && m_else->AddEmptyConstant()) ? this : nullptr;
}

// The condition is required, whereas either branch may be absent.
bool CondExpressionNode::IsCompleteSelf() const {
  return m_condition != nullptr && TreeComplete(m_condition) && m_condition->Root() != nullptr &&
         TreeComplete(m_then) && TreeComplete(m_else);
}

void CondExpressionNode::InferType() {
  if (m_condition != nullptr) m_condition->Prepare();
}

// The condition is evaluated on each call and the branch taken is stored in m_branch, which the
// derivative pass reads later, so evaluation has to come first. If the chosen branch is absent,
// the node's own m_value is the result and m_branch is not written.
const TQValue* CondExpressionNode::Evaluate(const double* x) {
  const bool truth = m_condition != nullptr && m_condition->Evaluate(x)->Boolean();
  if (truth && m_then != nullptr) {
    m_branch = 1;
    return m_then->Evaluate(x);
  }
  if (!truth && m_else != nullptr) {
    m_branch = 0;
    return m_else->Evaluate(x);
  }
  return &m_value;
}

double CondExpressionNode::EvaluateReal(const double* x, bool force) {
  const bool truth = m_condition != nullptr && m_condition->Evaluate(x)->Boolean();
  if (truth && m_then != nullptr) {
    m_branch = 1;
    return m_real = m_then->EvaluateReal(x, force);
  }
  if (!truth && m_else != nullptr) {
    m_branch = 0;
    return m_real = m_else->EvaluateReal(x, force);
  }
  return m_real = m_value.Real();
}

// As an operand (a node of another tree's walk) the node leaves its result
// as its own.
void CondExpressionNode::EvaluateStep(const double* x, bool real, bool force) {
  if (real) {
    EvaluateReal(x, force);
    return;
  }
  const TQValue* v = Evaluate(x);
  // The result may belong to a branch tree, so it is copied into this node; the fallback already
  // is m_value.
  if (v != &m_value) m_value = *v;
}

// Both branches are walked on each pass, but only the one last evaluated is passed as active. With
// active true and m_branch 1, the then tree gets true and the else tree false; with active false
// both get false.
bool CondExpressionNode::BranchDerivatives(const double* x, double* grad, bool active, int* slotList,
                                           int* slotCount, bool force, bool realValues) {
  auto pass = [&](ExpressTree* t, bool on) {
    if (t == nullptr) return true;
    return realValues ? t->Derivatives2(x, grad, on, slotList, slotCount, force)
                      : t->Derivatives(grad, on, slotList, slotCount, force);
  };
  // The two results are taken before they are combined, so a failing then tree does not keep the
  // else tree from being walked.
  const bool thenOk = pass(m_then, active && m_branch == 1);
  const bool elseOk = pass(m_else, active && m_branch == 0);
  return thenOk && elseOk;
}

bool CondExpressionNode::Derivatives2(const double* x, double* grad, bool active, int* slotList, int* slotCount,
                                      bool force) {
  return BranchDerivatives(x, grad, active, slotList, slotCount, force, true);
}

bool CondExpressionNode::Derivatives(double* grad, bool active, int* slotList, int* slotCount, bool force) {
  return BranchDerivatives(nullptr, grad, active, slotList, slotCount, force, false);
}

// Switching off reaches both branches without evaluating anything. Switching on evaluates the
// condition at x and activates one side; a missing condition counts as false and selects the else
// tree.
void CondExpressionNode::SetActive(bool flag, const double* x) {
  if (m_condition != nullptr) m_condition->SetActive(flag, x);
  auto activate = [x](ExpressTree* t, bool on) {
    if (t != nullptr) t->SetActive(on, x);
  };
  if (!flag) {
    activate(m_then, false);
    activate(m_else, false);
    return;
  }
  const bool truth = m_condition != nullptr && m_condition->Evaluate(x)->Boolean();
  m_branch = truth ? 1 : 0;
  activate(m_then, truth);
  activate(m_else, !truth);
}

// Without unknowns every evaluation reads the variables, which is the form
// above with no vector.
void CondExpressionNode::SetActive(bool flag) { SetActive(flag, nullptr); }

// The class is the larger of the two branches' classes and at least kLinear. The condition's terms
// are not added to the lists; its tree is only given kLinear.
int CondExpressionNode::CollectTerms(std::vector<ExpressionTerm*>& objects, std::vector<int>& slots,
                                     std::vector<int>& classes) {
  int c = kLinear;
  if (m_then != nullptr) c = std::max(c, m_then->CollectTerms(objects, slots, classes));
  if (m_else != nullptr) c = std::max(c, m_else->CollectTerms(objects, slots, classes));
  if (m_condition != nullptr) m_condition->PropagateLinearity(kLinear);
  return c;
}

// The union is built once and kept, without the condition's variables. A then tree with {a, b} and
// an else tree with {b, c} give {a, b, c}.
const ExpressionVariableSet& CondExpressionNode::VariableSet() {
  if (!m_lists) m_lists = ExpressionRootLists::Make({}, {});
  if (!m_lists->variablesFilled) {
    for (ExpressTree* t : {m_then, m_else}) {
      if (t == nullptr) continue;
      for (ExpressionTerm* v : t->VariableSet())
        if (std::find(m_lists->variables.begin(), m_lists->variables.end(), v) == m_lists->variables.end())
          m_lists->variables.push_back(v);
    }
    m_lists->variablesFilled = true;
  }
  return m_lists->variables;
}

// Each branch fills its own zeroed buffer, and the larger entry wins: {1, 0} and {0, 2} give {1,
// 2}. The pattern is written even when a branch reports failure.
bool CondExpressionNode::ActivityPattern(bool mapStates, bool flag, int n, ExpressionTerm** vars, uint8_t* pattern) {
  if (n < 0 || (n > 0 && pattern == nullptr)) return false;
  std::vector<uint8_t> a(static_cast<size_t>(n), 0);
  std::vector<uint8_t> b(static_cast<size_t>(n), 0);
  const bool thenOk = m_then == nullptr || m_then->ActivityPattern(mapStates, flag, n, vars, a.data());
  const bool elseOk = m_else == nullptr || m_else->ActivityPattern(mapStates, flag, n, vars, b.data());
  for (int j = 0; j < n; ++j) pattern[j] = std::max(a[static_cast<size_t>(j)], b[static_cast<size_t>(j)]);
  return thenOk && elseOk;
}

void CondExpressionNode::Print(std::string& out, const double* x) const {
  out += "if(";
  if (m_condition != nullptr) m_condition->Print(out, x);
  out += ")then(";
  if (m_then != nullptr) m_then->Print(out, x);
  if (m_else != nullptr) {
    out += ")else(";
    m_else->Print(out, x);
  }
  out += ")";
}
