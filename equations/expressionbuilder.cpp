/*
 * Builds one expression tree per equation from a sequence of calls that send operators, operands,
 * conditions and procedure calls. An equation starts with an operator or a procedure call, and
 * operands then go to the open condition, the pending procedure call or the equation's current
 * content tree. Closing a condition wraps every equation in its range in a conditional node, and
 * m_chains remembers where each chain of conditions ends. The first refusal sets m_failed, after
 * which building calls do nothing and ConcatLists hands out no trees until ResetExpressions.
 */
#include "equations/expressionbuilder.h"

#include <algorithm>
#include <utility>

#include "foundation/tqprint.h"

namespace {

bool EqualsIgnoringCase(const char* text, const char* word) { return TQValue::CompareCI(text, word) == 0; }

}  // namespace

void ExpressionBuilderHost::RegisterConditionTerm(ExpressionTerm&) {}
void ExpressionBuilderHost::CountConditionalNonZero() {}

ExpressionBuilder::ExpressionBuilder(ExpressionBuilderHost& host, Kind kind) : m_host(host), m_kind(kind) {}

ExpressionBuilder::~ExpressionBuilder() { DestroyTrees(); }

// Conditional nodes only point at their conditions, and several equations may share one, so the
// conditions are deleted here once each, after the trees that refer to them. The chains point into
// the trees and must go with them. Clearing m_treesAllocated makes EnsureTrees size the list again
// from the host's current count.
void ExpressionBuilder::DestroyTrees() noexcept {
  for (ExpressTree* t : m_trees) delete t;
  m_trees.clear();
  m_chains.clear();
  m_treesAllocated = false;
  for (ExpressTree* c : m_conditions) delete c;
  m_conditions.clear();
}

// Clearing m_failed lets the builder accept calls again after a refusal.
void ExpressionBuilder::ResetExpressions() {
  DestroyTrees();
  m_procedureTree = nullptr;
  m_procedureEq = -1;
  m_current = -1;
  m_open = false;
  m_termCounter = 0;
  m_failed = false;
}

// Null stands for a number out of range, for a list not yet allocated and for an equation that has
// received nothing so far.
ExpressTree* ExpressionBuilder::Tree(int eq) const noexcept {
  return (eq >= 0 && static_cast<size_t>(eq) < m_trees.size()) ? m_trees[static_cast<size_t>(eq)] : nullptr;
}

namespace {

CondExpressionNode* CondRoot(const ExpressTree* t) {
  return t != nullptr ? dynamic_cast<CondExpressionNode*>(t->Root()) : nullptr;
}

}  // namespace

// An equation without conditions gets a shared empty chain, so a lookup never adds an entry to the
// map.
const ExpressionBuilder::Chain& ExpressionBuilder::ChainOf(int eq) const noexcept {
  static const Chain kNone;
  if (m_chains.empty()) return kNone;
  const auto it = m_chains.find(static_cast<size_t>(eq));
  return it != m_chains.end() ? it->second : kNone;
}

// Content sent after a condition has been closed belongs to the last conditional tree, whose root
// puts it into its else branch. Without conditions the top tree takes it.
ExpressTree* ExpressionBuilder::ContentTree(int eq) const noexcept {
  ExpressTree* top = Tree(eq);
  if (top == nullptr) return nullptr;
  ExpressTree* tail = ChainOf(eq).tail;
  return tail != nullptr ? tail : top;
}

// Follows the else links from the top to the last conditional tree. maxAbove is the highest
// nesting level above the tail, and clean holds only while each tree above it has a nonzero level
// and a then branch. Levels 1, 2, 3 give the third tree as tail and maxAbove 2. The conditions
// count is not worked out here; EndCondExpress sets it afterwards.
ExpressionBuilder::Chain ExpressionBuilder::WalkChain(ExpressTree* top) {
  Chain chain;
  ExpressTree* t = top;
  CondExpressionNode* parent = nullptr;
  while (CondExpressionNode* r = CondRoot(t)) {
    if (chain.tail != nullptr) {
      chain.maxAbove = std::max(chain.maxAbove, chain.tail->NestingLevel());
      chain.clean = chain.clean && chain.tail->NestingLevel() != 0 && CondRoot(chain.tail)->ThenTree() != nullptr;
    }
    chain.tail = t;
    chain.tailParent = parent;
    if (r->ElseTree() == nullptr) break;
    parent = r;
    t = r->ElseTree();
  }
  return chain;
}

// Places w using the remembered tail, so that a long chain need not be walked for each new
// condition. For a tail of level 1 with a then branch and no else branch, a w of level 2 becomes
// its else tree and the new tail, and maxAbove rises to 1. With a tail of level 2 and maxAbove 0,
// a w of level 1 wraps the tail instead.
void ExpressionBuilder::Nest(int eq, ExpressTree* w) {
  ExpressTree*& top = m_trees[static_cast<size_t>(eq)];
  Chain& chain = m_chains[static_cast<size_t>(eq)];
  const uint32_t level = w->NestingLevel();
  ExpressTree* tail = chain.tail;
  if (tail == nullptr || !chain.clean || level < chain.maxAbove) {
    // Not conditional yet (w wraps the tree), or a rule may stop above the
    // tail: the general walk.
    top = ExpressTree::NestBranch(top, w);
    chain = WalkChain(top);
    return;
  }
  CondExpressionNode* r = CondRoot(tail);
  auto* wroot = CondRoot(w);
  // The old tail now counts as one of the trees above, so its level and branches are folded into
  // the chain before w replaces it.
  const auto passTail = [&] {
    chain.maxAbove = std::max(chain.maxAbove, tail->NestingLevel());
    chain.clean = chain.clean && tail->NestingLevel() != 0 && r->ThenTree() != nullptr;
    chain.tailParent = r;
    chain.tail = w;
  };
  if (tail->NestingLevel() == 0 || level < tail->NestingLevel()) {
    // w wraps the tail and takes its place.
    if (wroot->ThenTree() != nullptr) return;
    wroot->SetThenTree(tail);
    // The tail was reached either through its parent's else link or as the top tree, and that same
    // link must now lead to w. The old tail hangs in w's then branch, off the else links, so
    // tailParent and maxAbove stay valid.
    if (chain.tailParent != nullptr) {
      chain.tailParent->SetElseTree(w);
    } else {
      top = w;
    }
    chain.tail = w;
    return;
  }
  if (r->ThenTree() == nullptr) {
    r->SetThenTree(w);  // the chain's end stays where it was
    return;
  }
  if (r->ElseTree() == nullptr) {
    r->SetElseTree(w);
    passTail();
    return;
  }
  // The tail's else tree is the content sent after its condition (not
  // conditional itself): w wraps it.
  if (wroot->ThenTree() != nullptr) return;
  // The content moves into w before w takes over the else link, since that link is how the content
  // is found.
  wroot->SetThenTree(r->ElseTree());
  r->SetElseTree(w);
  passTail();
}

// Only the first refusal is printed; later ones would mostly be its consequences. The result is
// false so that a caller can return it directly.
bool ExpressionBuilder::Refuse(const char* what, int eq) {
  if (!m_failed) TqPrint(kErrorCode, "Equation builder: %s (equation %d); the equations are not used", what, eq);
  m_failed = true;
  return false;
}

bool ExpressionBuilder::EquationInRange(int eq, const char* call) {
  if (eq >= 0 && eq < m_host.EquationCount()) return true;
  return Refuse(call, eq);
}

// The list is sized once, with null entries, and a negative count is taken as zero. A count that
// changes later has no effect until the trees are destroyed.
bool ExpressionBuilder::EnsureTrees() {
  if (m_treesAllocated) return true;
  const int count = m_host.EquationCount();
  m_trees.assign(static_cast<size_t>(count > 0 ? count : 0), nullptr);
  m_chains.clear();
  m_treesAllocated = true;
  return true;
}

// An operator ends a pending procedure argument list, so that check comes first. While a condition
// is open the operator goes to it and eq serves only for messages. Otherwise the first operator
// for an equation creates its tree, numbered from the host's base: base 10 and eq 2 give index 12.
void ExpressionBuilder::AddOp(uint32_t op, int eq) {
  if (m_failed || !CloseProcedureArguments()) return;
  if (!velt::IsValidOperator(op)) {
    Refuse("operator code outside the operator table", eq);
    return;
  }
  if (m_open) {
    if (!m_conditions[static_cast<size_t>(m_current)]->AddOp(static_cast<EOp>(op)))
      Refuse("operator after the condition was complete", eq);
    return;
  }
  if (!EquationInRange(eq, "equation number out of range")) return;
  EnsureTrees();
  ExpressTree*& tree = m_trees[static_cast<size_t>(eq)];
  if (tree == nullptr) {
    const char* name = m_host.EquationName(eq);
    if (name == nullptr) {
      Refuse("equation without an equation object", eq);
      return;
    }
    tree = new ExpressTree(name, m_host.EquationBase() + static_cast<uint32_t>(eq));
    if (tree == nullptr) {
      Refuse("out of memory", eq);
      return;
    }
  }
  if (!ContentTree(eq)->AddOp(static_cast<EOp>(op))) Refuse("operator after the equation was complete", eq);
}

// The argument list of a procedure call ends with the next call that is
// not one of its arguments: it must then hold one term per input.
bool ExpressionBuilder::CloseProcedureArguments() {
  // The pending call is cleared before it is checked, so one argument list is closed only once,
  // whatever the outcome.
  ExpressTree* tree = std::exchange(m_procedureTree, nullptr);
  if (tree == nullptr) return true;
  const auto* node = dynamic_cast<const ProceduralExpressionNode*>(tree->Root());
  if (node != nullptr && node->ArgumentsMatchInputs()) return true;
  return Refuse("procedure call with fewer arguments than the procedure has inputs", m_procedureEq);
}

// An argument past the procedure's inputs has no column in its derivative
// matrix.
bool ExpressionBuilder::RoomForArgument(const ExpressTree& tree, int eq) {
  // With 3 inputs, a call holding 2 arguments takes another, and one holding 3 refuses. The max
  // keeps a negative input count from turning into a huge unsigned limit. A tree whose root is not
  // a procedure node has no limit here.
  const auto* node = dynamic_cast<const ProceduralExpressionNode*>(tree.Root());
  if (node == nullptr || node->Procedure() == nullptr ||
      node->Arguments().size() < static_cast<size_t>(std::max(node->Procedure()->InputCount(), 0)))
    return true;
  return Refuse("procedure call with more arguments than the procedure has inputs", eq);
}

// The order matters: an open condition takes operands whatever their equation number, and a
// pending procedure call takes only those of its own equation. Otherwise the equation must already
// have a tree, so an operand before its first operator is refused.
ExpressTree* ExpressionBuilder::OperandTarget(int eq, const char* call) {
  if (m_open) return m_conditions[static_cast<size_t>(m_current)];
  if (m_procedureTree != nullptr && eq == m_procedureEq) return m_procedureTree;
  if (!EquationInRange(eq, "equation number out of range")) return nullptr;
  ExpressTree* tree = ContentTree(eq);
  if (tree == nullptr) Refuse(call, eq);
  return tree;
}

void ExpressionBuilder::AddConstant(const TQValue& value, int eq) {
  if (m_failed) return;
  ExpressTree* tree = OperandTarget(eq, "operand before the equation's first operator");
  if (tree != nullptr && !tree->AddConstant(value)) Refuse("operand without a place in the expression", eq);
}

void ExpressionBuilder::AddTerm(const TQValue& value, int eq) { AddConstant(value, eq); }

// The words true and false, in any letter case, become Logical constants; other text stays a
// String.
void ExpressionBuilder::AddTerm(const char* text, int eq) {
  if (text != nullptr && EqualsIgnoringCase(text, "true")) {
    AddConstant(TQValue(1, TQValue::kLogical), eq);
  } else if (text != nullptr && EqualsIgnoringCase(text, "false")) {
    AddConstant(TQValue(0, TQValue::kLogical), eq);
  } else {
    AddConstant(TQValue(text, TQValue::kString), eq);
  }
}

void ExpressionBuilder::AddTerm(double value, int eq) { AddConstant(TQValue(value), eq); }

void ExpressionBuilder::AddTerm(int value, int eq) { AddConstant(TQValue(value, TQValue::kInteger), eq); }

void ExpressionBuilder::AddTerm(KR_SpecType spec, int eq) {
  AddConstant(TQValue(static_cast<int>(spec), TQValue::kSpec), eq);
}

void ExpressionBuilder::AddTerm(ExpressionTerm& object, int64_t*& rows, int64_t*& cols, int eq) {
  if (m_failed) return;
  ExpressTree* tree = OperandTarget(eq, "operand before the equation's first operator");
  if (tree == nullptr) return;
  if (m_open) {
    // A term in a condition takes no place in the Jacobian pattern and leaves the counter alone,
    // so its slot is simply 0.
    if (m_kind == Kind::kModelType) m_host.RegisterConditionTerm(object);
    if (!tree->AddTermNode(&object, 0)) Refuse("operand without a place in the condition", eq);
    return;
  }
  // The argument limit is tested before the pattern is touched, so a refused argument leaves no
  // entry behind.
  if (tree == m_procedureTree && !RoomForArgument(*tree, eq)) return;
  const uint32_t n = m_termCounter;
  if (!m_host.AddNonZero(object, rows, cols, eq + 1)) {
    Refuse("more non-zeros than the Jacobian pattern holds", eq);
    return;
  }
  ++m_termCounter;
  // The slot is the counter's value before this term plus the host's base: counter 5 and base 100
  // give slot 105, and the next term gets 106. The counter moves only once the host has accepted
  // the entry, which keeps slots and pattern in step.
  if (!tree->AddTermNode(&object, static_cast<int32_t>(n + m_host.NonZeroBase())))
    Refuse("operand without a place in the expression", eq);
}

// The iterator's present value is stored as a constant, yet outside a condition it still takes a
// placeholder in the pattern and a step of the counter, so the slots of later terms stay aligned.
// The row passed here includes the equation base, unlike the one given to AddNonZero.
void ExpressionBuilder::AddTerm(KR_IntegerSetIter& iterator, int64_t*& rows, int64_t*& cols, int eq) {
  if (m_failed) return;
  if (!m_open && EquationInRange(eq, "equation number out of range")) {
    m_host.CountConditionalNonZero();
    if (!m_host.AddPlaceholderNonZero(rows, cols, static_cast<int64_t>(m_host.EquationBase()) + eq + 1)) {
      Refuse("more non-zeros than the Jacobian pattern holds", eq);
      return;
    }
    ++m_termCounter;
  }
  AddConstant(TQValue(iterator.Integer(), TQValue::kInteger), eq);
}

void ExpressionBuilder::AddTerm(KR_StringSetIter& iterator, int64_t*& rows, int64_t*& cols, int eq) {
  if (m_failed) return;
  if (!m_open && EquationInRange(eq, "equation number out of range")) {
    m_host.CountConditionalNonZero();
    if (!m_host.AddPlaceholderNonZero(rows, cols, static_cast<int64_t>(m_host.EquationBase()) + eq + 1)) {
      Refuse("more non-zeros than the Jacobian pattern holds", eq);
      return;
    }
    ++m_termCounter;
  }
  AddConstant(TQValue(iterator.String(), TQValue::kString), eq);
}

// eq is the first equation the condition will cover, and it is kept as the tree's equation index
// until EndCondExpress reads it back. Operators and operands go to this tree until then. A
// negative level is stored as 0.
void ExpressionBuilder::AddCondExpress(int eq, const char* name, int level) {
  if (m_failed || !CloseProcedureArguments()) return;
  if (m_open) {
    Refuse("condition opened inside a condition", eq);
    return;
  }
  if (!EquationInRange(eq, "condition for an equation number out of range")) return;
  auto* tree = new ExpressTree(name, m_host.EquationBase() + static_cast<uint32_t>(eq));
  if (tree == nullptr) {
    Refuse("out of memory", eq);
    return;
  }
  if (m_kind == Kind::kModelType) {
    tree->SetCondition(true);
    tree->SetNestingLevel(level > 0 ? static_cast<uint32_t>(level) : 0u);
  }
  // From here on the list owns the tree, so DestroyTrees frees it even if the condition is refused
  // later.
  m_conditions.push_back(tree);
  m_current = static_cast<int>(m_conditions.size()) - 1;
  m_open = true;
}

void ExpressionBuilder::EndCondExpress(int eqEnd) {
  if (m_failed || !CloseProcedureArguments()) return;
  if (!m_open || m_current < 0) {
    Refuse("condition closed without being opened", eqEnd);
    return;
  }
  m_open = false;
  ExpressTree* condition = m_conditions[static_cast<size_t>(m_current)];
  if (condition->Root() == nullptr || !condition->Root()->IsComplete()) {
    Refuse("condition closed before it was complete", eqEnd);
    return;
  }
  // The index stored on opening is turned back into an equation number: index 12 with base 10
  // gives 2.
  const int first = static_cast<int>(condition->EquationIndex() - m_host.EquationBase());
  if (first > eqEnd) return;  // only closes the condition
  if (!EquationInRange(eqEnd, "condition closed over an equation number out of range")) return;
  // The whole range is checked before any tree is changed, so a refusal here leaves no equation
  // wrapped while its neighbours are not.
  for (int eq = first; eq <= eqEnd; ++eq) {
    const ExpressTree* t = Tree(eq);
    if (t == nullptr || t->Root() == nullptr) {
      Refuse("condition closed over an equation without a then-branch", eq);
      return;
    }
    if (ChainOf(eq).conditions >= kMaxConditionsPerEquation) {
      Refuse("more conditions closed over one equation than the 4096 allowed", eq);
      return;
    }
  }
  for (int eq = first; eq <= eqEnd; ++eq) {
    ExpressTree*& t = m_trees[static_cast<size_t>(eq)];
    // The count is read before nesting because Nest may replace the whole chain with a fresh walk
    // that does not carry it; it is written back at the end of the loop.
    const uint32_t conditions = ChainOf(eq).conditions + 1;
    // Each equation gets its own node and wrapper tree, but all the nodes point at the same
    // condition.
    auto* node = new CondExpressionNode(condition, nullptr, nullptr);
    auto* w = node != nullptr ? new ExpressTree(node, t->Name().c_str(), t->EquationIndex()) : nullptr;
    if (w == nullptr) {
      delete node;
      Refuse("out of memory", eq);
      return;
    }
    if (m_kind == Kind::kModelType) {
      w->SetNestingLevel(condition->NestingLevel());
      Nest(eq, w);
    } else {
      // The wrapped equation is an equation, not a condition: it keeps its
      // residual and its derivatives.
      node->SetThenTree(t);
      t = w;
      m_chains[static_cast<size_t>(eq)] = Chain{w, nullptr, 0, true, 0};
    }
    m_chains[static_cast<size_t>(eq)].conditions = conditions;
  }
}

// Outputs are numbered from 1. The new tree becomes the equation itself when there is none yet,
// and otherwise goes into a free branch of the existing conditional tree.
void ExpressionBuilder::AddProcExpression(ExpressionProcedure* procedure, int output, int eq, const char* name) {
  if (m_failed || !CloseProcedureArguments()) return;
  if (m_open) {
    Refuse("procedure equation inside a condition", eq);
    return;
  }
  if (!EquationInRange(eq, "equation number out of range")) return;
  if (procedure == nullptr || output < 1 || output > procedure->OutputCount()) {
    Refuse("procedure output out of range", eq);
    return;
  }
  EnsureTrees();
  auto* tree = new ExpressTree(name, m_host.EquationBase() + static_cast<uint32_t>(eq));
  if (tree == nullptr || !tree->AddProcedureNode(procedure, static_cast<uint32_t>(output))) {
    delete tree;
    Refuse("out of memory", eq);
    return;
  }
  ExpressTree*& entry = m_trees[static_cast<size_t>(eq)];
  const Chain& chain = ChainOf(eq);
  // Every tree above a clean chain's tail has both branches: the walk from
  // the top would pass them by.
  ExpressTree* from = chain.tail != nullptr && chain.clean ? chain.tail : entry;
  if (entry == nullptr) {
    entry = tree;
  } else if (!ExpressTree::AttachBranch(from, tree)) {
    delete tree;
    Refuse("procedure equation without a free branch to take it", eq);
    return;
  }
  // Set only after the tree has found its place; from now on operands for this equation are taken
  // as the procedure's arguments, until a call that closes the list.
  m_procedureTree = tree;
  m_procedureEq = eq;
}

// Copies pointers only: the builder still owns the trees and conditions and deletes them on reset
// or destruction, so the receiver must neither delete them nor use them after that. Equations that
// received nothing are handed over as null.
bool ExpressionBuilder::ConcatLists(ExpressTree** all, size_t allCount, std::vector<ExpressTree*>& conditions) {
  // No further call may follow to end the last procedure's argument list, so it is checked here.
  if (!m_failed) CloseProcedureArguments();
  if (m_open) Refuse("condition opened and never closed", m_current);
  if (m_failed) return false;  // a damaged set of trees is never handed out
  const size_t base = m_host.EquationBase();
  // base is compared first so that the unsigned subtraction cannot wrap. With base 10 and room for
  // 15, at most 5 trees fit.
  if (!m_trees.empty() && (all == nullptr || base > allCount || m_trees.size() > allCount - base)) {
    Refuse("more equations than the model's equation list holds", static_cast<int>(m_trees.size()));
    return false;
  }
  for (size_t i = 0; i < m_trees.size(); ++i) all[base + i] = m_trees[i];
  conditions.insert(conditions.end(), m_conditions.begin(), m_conditions.end());
  return true;
}
