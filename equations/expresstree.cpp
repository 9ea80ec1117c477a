/*
 * Builds an expression tree operand by operand, prepares it once, then answers values, derivatives
 * and branch decisions from it. The adding methods work only in state kNew and move m_insertion
 * along; Prepare checks, types and indexes the tree and sets kReady, without which the evaluating
 * methods give NaN, false or an empty answer. Real values of a plain tree come from its tape, made
 * at the first EvaluateReal, or else from its nodes. A condition is evaluated through its nodes,
 * and its truth waits in m_conditionValue until CommitBranch makes it the branch in force.
 */
#include "equations/expresstree.h"

#include "equations/expressioncontext.h"
#include "equations/expressionrules.h"
#include "equations/expressiontape.h"
#include "foundation/tqprint.h"

namespace {

// Only a value of type kReal is compared as a double, so 0.5 is true rather than cut to 0; a NaN
// is true as well, since it differs from 0.0.
bool Truth(const TQValue& v) { return v.ValueType() == TQValue::kReal ? v.Real() != 0.0 : v.Integer() != 0; }

// One shared value that lives as long as the program, because Evaluate hands out its address.
const TQValue& Indeterminate() {
  static const TQValue value = [] {
    TQValue v;
    v.Indeterminate();
    return v;
  }();
  return value;
}

}  // namespace

static_assert(sizeof(ExpressTree) == 104, "a tree fills a 112-byte chunk of the C library");

ExpressTree::ExpressTree(const char* name, uint32_t equationIndex)
    : m_equationIndex(equationIndex), m_name(name != nullptr ? name : "") {}

ExpressTree::ExpressTree(ExpressionNode* root, const char* name, uint32_t equationIndex)
    : m_root(root), m_equationIndex(equationIndex), m_insertion(root), m_name(name != nullptr ? name : "") {}

ExpressTree::~ExpressTree() {
  // The tape keeps pointers to the tree's nodes, so it goes before they do.
  ExpressionTape::Destroy(m_tape);
  delete m_root;
}

// ---------------------------------------------------------------------------
// Building

bool ExpressTree::AddOp(EOp op) {
  if (m_state != State::kNew || !velt::IsValidOperator(op)) return false;
  if (m_root == nullptr) {
    // The first operator becomes the root. Constants and terms cannot start a tree, as they need
    // an insertion point.
    m_root = new ExpressionNode(op, nullptr);
    if (m_root == nullptr) return false;
    m_insertion = m_root->NextInsertionPoint();
    return true;
  }
  if (m_insertion == nullptr) return false;
  // Accepted without adding a node: the insertion point stays, and the next operand goes where
  // this operator would have gone.
  if (op == opForEach) return true;
  if (!m_insertion->AcceptsOperand(ExpressionNode::kOperatorOperand)) return false;
  m_knownComplete = 0;
  // The node answers where the next operand belongs; once that is null, further additions are
  // refused.
  m_insertion = m_insertion->AddOp(op);
  return true;
}

bool ExpressTree::AddConstant(const TQValue& value) {
  if (m_state != State::kNew || m_insertion == nullptr) return false;
  if (!m_insertion->AcceptsOperand(ExpressionNode::kConstantOperand)) return false;
  m_knownComplete = 0;
  m_insertion = m_insertion->AddConstant(value);
  return true;
}

bool ExpressTree::AddTermNode(ExpressionTerm* term, int32_t derivativeSlot) {
  if (m_state != State::kNew || m_insertion == nullptr) return false;
  if (!m_insertion->AcceptsOperand(ExpressionNode::kTermOperand)) return false;
  m_knownComplete = 0;
  m_insertion = m_insertion->AddTermNode(term, derivativeSlot);
  return true;
}

bool ExpressTree::AddEmptyConstant() {
  if (m_state != State::kNew || m_insertion == nullptr) return false;
  if (!m_insertion->AcceptsOperand(ExpressionNode::kConstantOperand)) return false;
  m_knownComplete = 0;
  m_insertion = m_insertion->AddEmptyConstant();
  return true;
}

bool ExpressTree::AddProcedureNode(ExpressionProcedure* procedure, uint32_t output) {
  // A procedure's output can only be the root, never an operand added to an existing tree.
  if (m_state != State::kNew || m_root != nullptr || procedure == nullptr) return false;
  m_root = new ProceduralExpressionNode(procedure, output, nullptr);
  m_insertion = m_root;
  return m_root != nullptr;
}

// Both walk the else chain in a loop: a chain is as long as the elseif
// branches of its equation.
ExpressTree* ExpressTree::NestBranch(ExpressTree* t, ExpressTree* w) {
  // Puts w into the chain of t by nesting level and answers the tree now on top. The loop goes
  // down the else trees while w is nested at least as deep, filling the first free then or else
  // place. If it meets a deeper tree, w takes that tree as its then branch and its place in the
  // chain. With levels 1 and, as its else tree, 3, both places of the first filled, a w of level 2
  // ends up as the else tree of 1 and holds 3.
  auto* wroot = w != nullptr ? dynamic_cast<CondExpressionNode*>(w->m_root) : nullptr;
  if (t == nullptr) return w;
  if (wroot == nullptr) return t;
  ExpressTree* top = t;
  CondExpressionNode* parent = nullptr;  // whose else tree t is; null for the top
  for (;;) {
    auto* r = dynamic_cast<CondExpressionNode*>(t->m_root);
    if (r == nullptr || t->m_nesting == 0 || w->m_nesting < t->m_nesting) break;
    if (r->ThenTree() == nullptr) {
      r->SetThenTree(w);
      return top;
    }
    if (r->ElseTree() == nullptr) {
      r->SetElseTree(w);
      return top;
    }
    parent = r;
    t = r->ElseTree();
  }
  if (wroot->ThenTree() != nullptr) return top;  // w already holds a branch: refuse rather than lose it
  wroot->SetThenTree(t);
  if (parent == nullptr) return w;
  parent->SetElseTree(w);
  return top;
}

// Unlike NestBranch this ignores nesting levels: w takes the first free place down the else chain.
// On false w is attached nowhere and stays with the caller.
bool ExpressTree::AttachBranch(ExpressTree* t, ExpressTree* w) {
  if (w == nullptr) return false;
  for (; t != nullptr;) {
    auto* r = dynamic_cast<CondExpressionNode*>(t->m_root);
    if (r == nullptr) return false;
    if (r->ThenTree() == nullptr) {
      r->SetThenTree(w);
      return true;
    }
    if (r->ElseTree() == nullptr) {
      r->SetElseTree(w);
      return true;
    }
    t = r->ElseTree();
  }
  return false;
}

// ---------------------------------------------------------------------------
// Preparation

bool ExpressTree::CheckComplete() {
  if (m_knownComplete != 0) return true;
  // The common tree holds no further trees: nothing to list.
  if (m_root != nullptr && !m_root->AnswersForItself()) {
    if (!m_root->IsComplete()) return false;
    m_knownComplete = 1;
    return true;
  }
  std::vector<ExpressTree*> visited;
  std::vector<ExpressTree*> pending{this};
  while (!pending.empty()) {
    ExpressTree* t = pending.back();
    pending.pop_back();
    if (t->m_knownComplete != 0) continue;
    if (t->m_root == nullptr) return false;
    visited.push_back(t);
    const auto* c = dynamic_cast<const CondExpressionNode*>(t->m_root);
    if (c == nullptr) {
      if (!t->m_root->IsComplete()) return false;
      continue;
    }
    // A conditional must have its condition, while a missing then or else branch is allowed.
    if (c->ConditionTree() == nullptr) return false;
    for (ExpressTree* branch : {c->ConditionTree(), c->ThenTree(), c->ElseTree()})
      if (branch != nullptr) pending.push_back(branch);
  }
  // Marked only after the whole list passed, so a failure leaves no tree wrongly known as
  // complete.
  for (ExpressTree* t : visited) t->m_knownComplete = 1;
  return true;
}

bool ExpressTree::Prepare() {
  if (m_state == State::kReady) return true;
  if (m_root == nullptr || !CheckComplete()) return false;
  m_root->InferType();
  // The lists must exist before IndexAllUnknowns, which finds the terms through them.
  if (m_root->IsPlainNode()) m_root->EnsureLists();
  IndexAllUnknowns();
  m_state = State::kReady;
  // Compiled on its first own evaluation: a tree that a compiled set takes
  // over is never compiled on its own.
  m_compilePending = m_root->IsPlainNode();
  return true;
}

void ExpressTree::IndexAllUnknowns() {
  // The common tree holds no further trees: its own terms are all.
  if (m_root != nullptr && !m_root->AnswersForItself()) {
    if (const ExpressionRootLists* lists = m_root->RootLists())
      for (ExpressionNode* t : lists->terms()) t->IndexUnknowns();
    return;
  }
  // A conditional root holds further trees (its branches and condition),
  // which are indexed too; by a list rather than recursion, as elseif
  // chains may be long.  Trees not yet prepared are indexed when they are.
  std::vector<ExpressTree*> pending{this};
  while (!pending.empty()) {
    ExpressTree* tree = pending.back();
    pending.pop_back();
    if (tree == nullptr || tree->m_root == nullptr) continue;
    if (const auto* conditional = dynamic_cast<const CondExpressionNode*>(tree->m_root)) {
      pending.insert(pending.end(), {conditional->ThenTree(), conditional->ElseTree(), conditional->ConditionTree()});
      continue;
    }
    if (const ExpressionRootLists* lists = tree->m_root->RootLists())
      for (ExpressionNode* t : lists->terms()) t->IndexUnknowns();
  }
}

// ---------------------------------------------------------------------------
// Evaluation

void ExpressTree::NoteTruth(bool truth) noexcept {
  // m_committed is -1 until the first commit, when there is nothing to switch from. m_switched
  // stays set until CommitBranch: with true committed, evaluating false and then true again leaves
  // it at 1.
  if (m_committed != -1 && truth != (m_committed == 1)) m_switched = 1;
  m_conditionValue = truth ? 1 : 0;
}

const TQValue* ExpressTree::Evaluate(const double* x) {
  if (!Ready()) return &Indeterminate();
  if (m_isCondition == 0) return m_root->Evaluate(x);
  // Copied into the tree, so the pointer returned shows the latest evaluation and changes with the
  // next one.
  m_result = *m_root->Evaluate(x);
  NoteTruth(Truth(m_result));
  return &m_result;
}

double ExpressTree::EvaluateReal(const double* x, bool force) {
  if (!Ready()) return velt::rules::kNaN;
  if (m_isCondition != 0) {
    m_result = *m_root->Evaluate(x);
    const bool truth = Truth(m_result);
    NoteTruth(truth);
    return truth ? 1.0 : 0.0;
  }
  if (m_compilePending) {
    // Cleared before compiling, so that a tree the tape cannot express (a null result) is not
    // tried again at each evaluation.
    m_compilePending = false;
    m_tape = ExpressionTape::Compile(m_root);
  }
  if (m_tape != nullptr && m_useTape) return m_tape->EvaluateReal(x);
  return m_root->EvaluateReal(x, force);
}

void ExpressTree::ReleaseCompiledForm() noexcept {
  if (m_tape == nullptr) return;
  ExpressionTape::Destroy(m_tape);
  m_tape = nullptr;
  // The next EvaluateReal of the tree itself compiles it anew. A tree without a tape returned
  // above, so one that was refused is not retried.
  m_compilePending = true;
}

void ExpressTree::Prefetch() const noexcept {
  if (m_tape != nullptr) m_tape->Prefetch();
}

// ---------------------------------------------------------------------------
// Derivatives and analyses

bool ExpressTree::Derivatives2(const double* x, double* grad, bool active, int* slotList, int* slotCount,
                               bool force) {
  if (!Ready()) return false;
  // Nothing is compiled here: before the first EvaluateReal, or after ReleaseCompiledForm, the
  // pass goes through the nodes.
  if (m_tape != nullptr && m_useTape) return m_tape->Derivatives2(x, grad, active, slotList, slotCount);
  return m_root->Derivatives2(x, grad, active, slotList, slotCount, force);
}

bool ExpressTree::Derivatives(double* grad, bool active, int* slotList, int* slotCount, bool force) {
  if (!Ready()) return false;
  return m_root->Derivatives(grad, active, slotList, slotCount, force);
}

void ExpressTree::PropagateLinearity(int linearityClass) {
  if (!Ready()) return;
  m_root->PropagateLinearity(linearityClass);
}

int ExpressTree::CollectTerms(std::vector<ExpressionTerm*>& objects, std::vector<int>& slots,
                              std::vector<int>& classes) {
  if (!Ready()) return kLinear;
  // Starts again from kLinear at the root, whatever class an earlier caller passed down.
  PropagateLinearity(kLinear);
  return m_root->CollectTerms(objects, slots, classes);
}

const ExpressionVariableSet& ExpressTree::VariableSet() {
  static const ExpressionVariableSet empty;
  if (!Ready()) return empty;
  return m_root->VariableSet();
}

bool ExpressTree::ActivityPattern(bool mapStates, bool flag, int n, ExpressionTerm** vars, uint8_t* pattern) {
  if (!Ready()) return false;
  return m_root->ActivityPattern(mapStates, flag, n, vars, pattern);
}

// ---------------------------------------------------------------------------
// Conditions

void ExpressTree::SetActive(bool flag) {
  m_active = flag ? 1 : 0;
  // A condition keeps the flag to itself, for Changed and CommitBranch; its nodes are not told.
  if (m_isCondition == 0 && m_root != nullptr) m_root->SetActive(flag);
}

void ExpressTree::SetActive(bool flag, const double* x) {
  m_active = flag ? 1 : 0;
  if (m_isCondition == 0 && m_root != nullptr) m_root->SetActive(flag, x);
}

bool ExpressTree::Changed(const double* x) {
  if (m_isCondition == 0 || m_active == 0 || m_committed == -1 || !Ready()) return false;
  // Asks without recording: NoteTruth is not called, so the value waiting for CommitBranch and
  // m_switched stay as they were.
  return Truth(*m_root->Evaluate(x)) != (m_committed == 1);
}

void ExpressTree::CommitBranch() {
  m_switched = 0;
  const bool value = m_conditionValue != 0;
  // A first commit, or one that keeps the branch, prints nothing. Leaving the true branch is
  // reported only while the condition is active, taking it in either case.
  const bool printed = (m_active != 0 && m_committed == 1 && !value) || (m_committed == 0 && value);
  if (velt::BranchDiagnosticLevel() > 6 && printed)
    TqPrint(0, "Conditional %s switched from %s branch to %s branch", m_name.c_str(),
            m_committed == 1 ? "true" : "false", value ? "true" : "false");
  // Set last, since the message above names the branch being left.
  m_committed = value ? 1 : 0;
}

void ExpressTree::Print(std::string& out, const double* x) {
  if (m_isCondition == 0) {
    out += m_name;
    out += ": ";
  }
  if (m_root != nullptr) m_root->Print(out, x);
}
