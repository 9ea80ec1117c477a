// Construction, building, typing and the structural analyses of plain
// expression nodes.
#include "equations/expressionnode.h"

#include <algorithm>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "equations/convertvalue.h"
#include "equations/expressioncontext.h"
#include "equations/expressionwalk.h"
#include "equations/expresstree.h"

ExpressionTerm::~ExpressionTerm() = default;
bool ExpressionTerm::AssignTrialValue(double, uint32_t) { return false; }

namespace {

// Relies on the type codes from kInteger to kReal being contiguous; a code inserted between them
// would count as a plain number too.
bool IsPlainNumberType(uint16_t t) { return t >= TQValue::kInteger && t <= TQValue::kReal; }

// One-operand operators whose row gives a Real result.
bool YieldsReal(uint32_t op) { return op == opFloat || (op >= opSin && op <= opLog10); }

// Raised by IndexTerm whenever a term's unknown index changes. It is shared by all trees, so a
// reader that remembers the value can tell that some index has moved, but not which one.
uint64_t g_unknownIndexGeneration = 0;

const ExpressionVariableSet& EmptyVariableSet() {
  static const ExpressionVariableSet empty;
  return empty;
}

}  // namespace

uint64_t velt::UnknownIndexGeneration() noexcept { return g_unknownIndexGeneration; }

// ---------------------------------------------------------------------------
// Construction and destruction

static_assert(sizeof(ExpressionNode) == 88, "a node fills a 96-byte chunk of the C library");

ExpressionNode::ExpressionNode(EOp op, ExpressionNode* parent)
    : m_parent(parent), m_op(StoredOperator(op)), m_kind(kOperator) {}

ExpressionNode::ExpressionNode(const TQValue& value, ExpressionNode* parent)
    : m_parent(parent), m_valueType(value.ValueType()), m_kind(kConstant), m_selected(0), m_value(value) {}

ExpressionNode::ExpressionNode(ExpressionNode* parent) : m_parent(parent), m_kind(kConstant) {}

// The last term field is the index of the unknown; it stays -1 until IndexTerm finds the term
// active and numbered.
ExpressionNode::ExpressionNode(ExpressionTerm* term, int32_t derivativeSlot, ExpressionNode* parent)
    : m_termFields{term, derivativeSlot, -1}, m_parent(parent), m_kind(kTerm) {}

ExpressionNode::~ExpressionNode() { DestroyChildren(); }

// Destroys the subtree without recursion, so that deep trees cannot exhaust
// the stack: children (and a vector node's elements) are detached before
// they are deleted.
void ExpressionNode::DestroyChildren() noexcept {
  if (!HoldsChildren()) return;
  VectorExpressionNode* vector = AsVectorNode();
  if (m_children.left == nullptr && m_children.right == nullptr && (vector == nullptr || vector->m_elements.empty())) return;
  std::vector<ExpressionNode*> stack;
  // Clears the links as it queues the children. The delete below runs each node's destructor,
  // which calls DestroyChildren again; with the links gone that call returns at once, so the call
  // depth stays constant.
  auto detach = [&stack](ExpressionNode* n) {
    if (!n->HoldsChildren()) return;
    if (n->m_children.left != nullptr) stack.push_back(n->m_children.left);
    if (n->m_children.right != nullptr) stack.push_back(n->m_children.right);
    n->m_children.left = n->m_children.right = nullptr;
    if (VectorExpressionNode* v = n->AsVectorNode()) {
      stack.insert(stack.end(), v->m_elements.begin(), v->m_elements.end());
      v->m_elements.clear();
    }
  };
  detach(this);
  while (!stack.empty()) {
    ExpressionNode* n = stack.back();
    stack.pop_back();
    detach(n);
    delete n;
  }
}

// Only relinks: the old child is neither deleted nor changed, so the caller owns it afterwards.
// The left slot is compared first.
void ExpressionNode::ReplaceChild(ExpressionNode* child, ExpressionNode* replacement) noexcept {
  if (!HoldsChildren()) return;
  if (m_children.left == child) {
    m_children.left = replacement;
  } else if (m_children.right == child) {
    m_children.right = replacement;
  }
  if (replacement != nullptr) replacement->m_parent = this;
}

// ---------------------------------------------------------------------------
// Building

ExpressionNode* ExpressionNode::AddOp(EOp op) {
  // opForEach adds no node; what follows is attached to this node.
  if (op == opForEach) return this;
  if (!velt::IsValidOperator(op) || !HasFreeChild()) return nullptr;
  ExpressionNode* node = velt::IsVectorOperator(op) ? new VectorExpressionNode(op, this) : new ExpressionNode(op, this);
  if (node == nullptr) return nullptr;
  (m_children.left == nullptr ? m_children.left : m_children.right) = node;
  // The new node is returned if it waits for an operand itself; otherwise the search climbs to the
  // nearest ancestor that does.
  return node->NextInsertionPoint();
}

// Fills the left slot first, then the right, without checking that one is empty. The callers test
// HasFreeChild before they create the node, since a full node would lose its right operand here.
ExpressionNode* ExpressionNode::PlaceOperand(ExpressionNode* node) {
  if (node == nullptr) return nullptr;
  (m_children.left == nullptr ? m_children.left : m_children.right) = node;
  return NextInsertionPoint();
}

ExpressionNode* ExpressionNode::AddConstant(const TQValue& value) {
  if (!HasFreeChild()) return nullptr;
  return PlaceOperand(new ExpressionNode(value, this));
}

ExpressionNode* ExpressionNode::AddTermNode(ExpressionTerm* term, int32_t derivativeSlot) {
  if (!HasFreeChild()) return nullptr;
  return PlaceOperand(new ExpressionNode(term, derivativeSlot, this));
}

ExpressionNode* ExpressionNode::AddEmptyConstant() {
  if (!HasFreeChild()) return nullptr;
  return PlaceOperand(new ExpressionNode(this));
}

// Lets a tree be built in prefix order. After a two-operand operator is added, the first constant
// fills its left slot and the same operator comes back; the second fills the right slot and the
// nearest waiting ancestor comes back, or null when the whole tree is full.
ExpressionNode* ExpressionNode::NextInsertionPoint() {
  for (ExpressionNode* n = this; n != nullptr; n = n->m_parent)
    if (n->WaitsForOperand()) return n;
  return nullptr;
}

// Operands arrive left first, so an empty left slot means waiting for one- and two-operand
// operators alike; an empty right slot counts only for the latter.
bool ExpressionNode::WaitsForOperand() const {
  return m_kind == kOperator && !velt::IsNoOperandOperator(m_op) &&
         (m_children.left == nullptr || (m_children.right == nullptr && velt::IsTwoOperandOperator(m_op)));
}

bool ExpressionNode::AcceptsOperand(Operand) const { return WaitsForOperand(); }

bool ExpressionNode::IsComplete() const {
  // Plain and vector nodes in one loop; other kinds answer for their parts.
  velt::WalkStack<ExpressionNode*> stack(const_cast<ExpressionNode*>(this));
  while (!stack.Empty()) {
    ExpressionNode* n = stack.Pop();
    if (const VectorExpressionNode* v = n->AsVectorNode()) {
      // A vector node can take elements until it is closed, so their number says nothing about
      // completeness. Once closed, its elements are still walked below.
      if (!v->m_closed) return false;
    } else if (n->AnswersForItself()) {
      if (!n->IsCompleteSelf()) return false;
      continue;
    } else if (n->m_kind != kOperator) {
      continue;
    } else if (n->AcceptsOperand(kOperatorOperand)) {
      return false;
    }
    velt::ForEachOperand(n, [&stack](ExpressionNode* c) { stack.Push(c); });
  }
  return true;
}

// ---------------------------------------------------------------------------
// Typing, coercion and folding

// child is the slot that holds the operand (a child or a vector element);
// the replacement already names this node as its parent.
void ExpressionNode::ReplaceByFolded(ExpressionNode*& child) {
  // An operand that depends on unknowns must stay an expression, or its value would be frozen at
  // typing time.
  if (child == nullptr || child->DependsOnUnknowns()) return;
  ExpressionNode* folded = child->FoldConstant();
  // A plain node folds in place and returns itself, so nothing is deleted. If another node comes
  // back, the slot is switched to it before the old one is destroyed.
  if (folded != child) delete std::exchange(child, folded);
}

void ExpressionNode::Coerce(ExpressionNode*& child, uint16_t type) {
  if (child == nullptr || child->m_valueType == type) return;
  // Nothing converts into a set: the operands of the set-valued operators
  // (a slice's bounds, the sets a union joins) keep their own type, where a
  // conversion would empty a constant operand.
  if (TQValue::IsASet(type)) return;
  // The result can be the same pointer, when a constant was converted in place, or a new
  // conversion node that now owns the child; either way the slot must take it.
  ExpressionNode* replacement = CoerceTo(velt::CoercionOperatorFor(type, child->m_valueType), child, type);
  if (replacement != nullptr) child = replacement;
}

void ExpressionNode::InferType() {
  velt::PostOrder(
      this,
      [](ExpressionNode* n) {
        if (n->AnswersForItself()) {
          n->InferType();  // the other kinds type their own parts
          return false;
        }
        // Returning false skips both the operands and InferSelf, so a typed subtree costs nothing
        // on a repeated call. A change below a typed node is not noticed while its m_valueType
        // stays nonzero.
        return n->m_valueType == 0;  // else typed before
      },
      [](ExpressionNode* n) { n->InferSelf(); });
}

// Needs typed operands, which the post-order walk of InferType provides. Constants already carry
// their type, and terms take theirs from the current value of their object.
void ExpressionNode::InferSelf() {
  if (m_kind == kConstant) return;
  if (m_kind == kTerm) {
    // A term without an object stays untyped at 0, so a later InferType tries it again.
    if (m_termFields.object == nullptr) return;
    m_valueType = m_termFields.object->CurrentValue().ValueType();
    m_value.ResetType(m_valueType);
    return;
  }
  if (velt::IsTwoOperandOperator(m_op)) {
    InferTwoOperandType();
  } else if (m_children.left != nullptr) {
    // Folding may put another node in the slot, so the operand's type is read only afterwards.
    ReplaceByFolded(m_children.left);
    m_valueType = m_children.left->m_valueType;
    // A conversion has the type it converts to, except opConv2, which keeps the type of its
    // operand.
    if (velt::IsConversionOperator(m_op) && m_op != opConv2) m_valueType = velt::OperatorResultType(m_op);
    if (YieldsReal(m_op)) {
      // Functions of Reals (and Float) yield a Real whatever their operand.
      m_valueType = TQValue::kReal;
      // opFloat is itself the conversion to Real; coercing its operand as well would convert
      // twice.
      if (m_op != opFloat) Coerce(m_children.left, TQValue::kReal);
    }
  } else if (m_op == opTime) {
    m_valueType = TQValue::kReal;
  } else if (m_op == opRunMode) {
    m_valueType = TQValue::kString;
  }
  // A Real node keeps Real results, so that integer-valued rules (Round,
  // Sign, Mod, comparisons under arithmetic) combine with Reals as numbers.
  if (m_valueType == TQValue::kReal || velt::IsConversionOperator(m_op)) m_value.ResetType(m_valueType);
  // Stored after folding and coercion have settled the operands. Since these were handled first,
  // their own stored answers are normally enough and the subtree need not be walked again at each
  // level.
  m_depends = DependsOnOperands() ? 1 : 0;
  m_dependsKnown = 1;
  // Only a node without a parent gets lists, so a subtree has to be linked to its parent before it
  // is typed.
  if (m_parent == nullptr) BuildRootLists();
}

// Folds both operands first, then picks a common type. A missing or untyped operand counts as type
// 0.
void ExpressionNode::InferTwoOperandType() {
  uint16_t lt = 0;
  uint16_t rt = 0;
  if (m_children.left != nullptr) {
    ReplaceByFolded(m_children.left);
    lt = m_children.left->m_valueType;
  }
  if (m_children.right != nullptr) {
    ReplaceByFolded(m_children.right);
    rt = m_children.right->m_valueType;
  }
  uint16_t r = velt::OperatorResultType(m_op);
  if (velt::OperatorWantsCommonType(m_op)) {
    // The larger type code wins: Integer with Real gives Real, and the Integer side is converted
    // below. With one operand missing, 0 loses to the other's type.
    if (r == TQValue::kSameType) r = std::max(lt, rt);
    m_valueType = r;
    Coerce(m_children.right, r);
    Coerce(m_children.left, r);
  } else if (lt == rt) {
    m_valueType = lt;
  } else if (lt == TQValue::kReal && rt == TQValue::kInteger) {
    Coerce(m_children.right, TQValue::kReal);
    m_valueType = TQValue::kReal;
  } else if (rt == TQValue::kReal && lt == TQValue::kInteger) {
    Coerce(m_children.left, TQValue::kReal);
    m_valueType = TQValue::kReal;
  } else if (lt == 0) {
    m_valueType = rt;
  } else if (rt == 0) {
    m_valueType = lt;
  } else {
    // Two different types with no rule to join them leave the node untyped.
    m_valueType = 0;
  }
  // Stands after the branches above because they set the type from the operands; the conversions
  // they made to the operands remain in force.
  if (r == TQValue::kLogical) m_valueType = TQValue::kLogical;
  // Size counts its one operand's elements: its result is an Integer.
  if (m_op == opSize) m_valueType = TQValue::kInteger;
}

static_assert(sizeof(ExpressionRootLists) % alignof(ExpressionNode*) == 0, "the lists follow the header");

// Puts the header and both lists in one block, operators first. With 2 operators and 3 terms the
// block holds 5 pointers and the terms start at index 2, which the counts in the header allow a
// reader to work out.
std::unique_ptr<ExpressionRootLists> ExpressionRootLists::Make(const std::vector<ExpressionNode*>& operatorList,
                                                               const std::vector<ExpressionNode*>& termList) {
  const size_t n = operatorList.size() + termList.size();
  // The header stores the counts as 32-bit numbers; a longer list would be cut short by the casts
  // below, so it is refused first.
  if (operatorList.size() > UINT32_MAX || termList.size() > UINT32_MAX) throw std::bad_alloc();
  void* block = MyAllocate(sizeof(ExpressionRootLists) + n * sizeof(ExpressionNode*));
  if (block == nullptr) throw std::bad_alloc();
  std::unique_ptr<ExpressionRootLists> lists(new (block) ExpressionRootLists(
      static_cast<uint32_t>(operatorList.size()), static_cast<uint32_t>(termList.size())));
  ExpressionNode** at = lists->Nodes();
  std::copy(operatorList.begin(), operatorList.end(), at);
  std::copy(termList.begin(), termList.end(), at + operatorList.size());
  return lists;
}

namespace {

// A root's lists gathered before they are copied at their size, so that
// each list is one block rather than one per doubling.  The gathering of
// a root met while another's is under way uses lists of its own.
struct ListScratch {
  std::vector<ExpressionNode*> operators;
  std::vector<ExpressionNode*> terms;
  bool busy = false;
};

class ScratchLease {
 public:
  // Borrows the thread's shared lists unless a lease further up the call stack holds them.
  // Clearing keeps their capacity, so the next root can usually gather without allocating.
  explicit ScratchLease(ListScratch& shared) : m_lists(shared.busy ? m_own : shared) {
    m_lists.busy = true;
    m_lists.operators.clear();
    m_lists.terms.clear();
  }
  // A very long root's lists are not kept for the rest of the thread.
  ~ScratchLease() {
    constexpr size_t kKept = 4096;
    // Swapping with an empty vector releases the memory, which clear() would keep.
    if (m_lists.operators.capacity() > kKept) std::vector<ExpressionNode*>().swap(m_lists.operators);
    if (m_lists.terms.capacity() > kKept) std::vector<ExpressionNode*>().swap(m_lists.terms);
    m_lists.busy = false;
  }
  // A second lease on the same lists would clear busy while the first still uses them.
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  ListScratch& Lists() noexcept { return m_lists; }

 private:
  ListScratch m_own;
  ListScratch& m_lists;
};

}  // namespace

// Building again replaces m_lists as a whole, so spans over the old lists and references from
// VariableSet become invalid.
void ExpressionNode::BuildRootLists() {
  thread_local ListScratch shared;
  ScratchLease lease(shared);
  ListScratch& gathered = lease.Lists();
  BuildLists(gathered.operators, gathered.terms);
  m_lists = ExpressionRootLists::Make(gathered.operators, gathered.terms);
}

// Converts a plain constant in place and wraps any other operand in a conversion node. The
// parent's slot is not touched here; the caller must store the returned pointer.
ExpressionNode* ExpressionNode::CoerceTo(uint32_t conversionOperator, ExpressionNode* child, uint16_t type) {
  if (child == nullptr) return nullptr;
  if (child->IsPlainNode() && child->m_kind == kConstant) {
    // A copy reads as defined; the conversion of a folded fault (a constant
    // division by zero) must stay a fault.
    const TQValue copy(child->m_value);
    // Read before ResetType and ConvertValue write to the value, and put back after them.
    const bool failed = child->m_value.StatusCode() == TQValue::kIndeterminate;
    child->m_value.ResetType(type);
    ConvertValue(&child->m_value, &copy);
    if (failed) child->m_value.Indeterminate();
    child->m_valueType = type;
    return child;
  }
  auto* node = new ExpressionNode(static_cast<EOp>(conversionOperator), this);
  if (node == nullptr) return child;
  node->m_children.left = child;
  child->m_parent = node;
  // The conversion node yields a value of the type it converts to.
  node->m_valueType = type;
  if (IsPlainNumberType(type) || type == TQValue::kString) node->m_value.ResetType(type);
  return node;
}

// Turns an operator into a constant without moving it, so pointers to the node stay good: 2 * 3
// becomes the constant 6. The order matters. Evaluation reads the operands, so they are destroyed
// after it, and the kind changes last, when no operand is left to own.
ExpressionNode* ExpressionNode::FoldConstant() {
  if (m_kind != kOperator || DependsOnUnknowns()) return this;
  EvaluateCurrent();
  DestroyChildren();
  m_kind = kConstant;
  return this;
}

// Answers from the kind or the stored flag where it can. An operator without a stored answer, such
// as a conversion node just made by CoerceTo, is walked by DependsOnUnknowns.
bool ExpressionNode::OperandDepends(const ExpressionNode* operand) {
  if (operand == nullptr) return false;
  if (!operand->AnswersForItself()) {
    if (operand->m_kind == kTerm) return true;
    if (operand->m_kind == kConstant) return false;
    if (operand->m_dependsKnown != 0) return operand->m_depends != 0;
  }
  return operand->DependsOnUnknowns();
}

bool ExpressionNode::DependsOnOperands() const {
  if (const VectorExpressionNode* v = AsVectorNode())
    return std::any_of(v->m_elements.begin(), v->m_elements.end(), OperandDepends);
  if (m_kind != kOperator) return DependsOnUnknowns();
  // An operator without operands counts as dependent; otherwise it would be folded and keep the
  // value it had at typing time.
  if (velt::IsNoOperandOperator(m_op)) return true;
  return OperandDepends(m_children.left) || OperandDepends(m_children.right);
}

// Asks whether the value may change, not whether the solver varies it: a term counts even when it
// is fixed or inactive. The walk ends at the first dependent node, and a stored flag stands for
// the whole subtree below it.
bool ExpressionNode::DependsOnUnknowns() const {
  velt::WalkStack<ExpressionNode*> stack(const_cast<ExpressionNode*>(this));
  while (!stack.Empty()) {
    ExpressionNode* n = stack.Pop();
    if (n->AnswersForItself()) {
      if (n->DependsOnUnknowns()) return true;
      continue;
    }
    if (n->m_kind == kTerm) return true;
    if (n->m_kind == kConstant) continue;
    if (n->m_dependsKnown != 0) {
      if (n->m_depends != 0) return true;
      continue;
    }
    if (n->AsVectorNode() == nullptr && velt::IsNoOperandOperator(n->m_op)) return true;
    velt::ForEachOperand(n, [&stack](ExpressionNode* c) { stack.Push(c); });
  }
  return false;
}

// ---------------------------------------------------------------------------
// Lists, unknowns, linearity

void ExpressionNode::BuildLists(std::vector<ExpressionNode*>& operators, std::vector<ExpressionNode*>& terms) {
  // Post-order without recursion over plain and vector nodes; other kinds
  // add their own.
  velt::PostOrder(
      this,
      [&](ExpressionNode* n) {
        if (n->AnswersForItself()) {
          n->BuildLists(operators, terms);  // a procedure's arguments
          return false;
        }
        // Constants enter neither list.
        if (n->m_kind == kTerm) terms.push_back(n);
        return n->m_kind == kOperator;
      },
      [&operators](ExpressionNode* n) { operators.push_back(n); });
}

// Refreshes the stored index of the unknown and tells whether the term is free, that is, to be
// treated as varying. The index is updated even when the answer is false.
bool ExpressionNode::IndexTerm() {
  if (HoldsChildren()) return false;
  const bool active = m_termFields.object != nullptr && m_termFields.object->IsSolverVariable() && m_termFields.object->IsActive();
  // Variable numbers start at 1 and the stored index at 0: number 1 becomes 0, while 0 becomes -1,
  // the same as for a term with no index.
  const int32_t unknown = active && m_termFields.object->IsVariable() ? m_termFields.object->ActiveVarNumber() - 1 : -1;
  // The generation moves only on a real change, so repeated indexing does not make readers discard
  // what they hold.
  if (unknown != m_termFields.unknown) {
    m_termFields.unknown = unknown;
    ++g_unknownIndexGeneration;
  }
  if (!active) return false;
  const int spec = m_termFields.object->CurrSpec();
  if (spec == TQValue::kSpecFixed) return false;
  if (spec == TQValue::kSpecInitial && velt::ExpressionState().runMode == 1) return false;
  // An unselected term is treated as held constant. ActivityPattern uses this to limit the
  // analysis to the requested variables.
  return m_selected != 0;
}

// Because it returns at the first free unknown, terms not yet reached keep their earlier index. A
// false answer means that the whole tree was visited.
bool ExpressionNode::IndexUnknowns() {
  // Right operands before left ones, a vector's elements in order, up to
  // the first free unknown.
  velt::WalkStack<ExpressionNode*> stack(this);
  while (!stack.Empty()) {
    ExpressionNode* n = stack.Pop();
    if (n->AnswersForItself()) {
      if (n->IndexUnknowns()) return true;
      continue;
    }
    if (n->m_kind == kConstant) continue;
    if (n->m_kind == kTerm) {
      if (n->IndexTerm()) return true;
      continue;
    }
    if (n->AsVectorNode() != nullptr) {
      // The stack reverses the order of pushing: elements pushed last to first are popped first to
      // last, while left and right pushed in order are popped right first.
      velt::ForEachOperandReversed(n, [&stack](ExpressionNode* c) { stack.Push(c); });
    } else if (!velt::IsNoOperandOperator(n->m_op)) {
      velt::ForEachOperand(n, [&stack](ExpressionNode* c) { stack.Push(c); });
    }
  }
  return false;
}

// Sets m_freeMark to 1 on each node with a free unknown at or below it. PropagateLinearity reads
// the marks, so they must be fresh whenever the selection or a variable's specification has
// changed.
void ExpressionNode::MarkFreeUnknowns() {
  velt::PostOrder(
      this,
      [](ExpressionNode* n) {
        if (n->HasWalkedOperands()) return true;
        if (n->AnswersForItself()) {
          n->m_freeMark = n->IndexUnknowns() ? 1 : 0;
        } else {
          n->m_freeMark = n->m_kind == kTerm && n->IndexTerm() ? 1 : 0;
        }
        return false;
      },
      [](ExpressionNode* n) {
        uint8_t free = 0;
        // An operator without operands has nothing to combine and gets 0.
        if (n->AsVectorNode() != nullptr || !velt::IsNoOperandOperator(n->m_op))
          velt::ForEachOperand(n, [&free](ExpressionNode* c) { free |= c->m_freeMark; });
        n->m_freeMark = free;
      });
}

void ExpressionNode::PropagateLinearity(int linearityClass) {
  // The free unknowns below each node first, then the classes from the top
  // down, so that a deep tree is walked twice rather than once per node.
  MarkFreeUnknowns();
  struct Frame {
    ExpressionNode* node;
    int c;
  };
  velt::WalkStack<Frame> stack(Frame{this, linearityClass});
  while (!stack.Empty()) {
    const auto [n, c] = stack.Pop();
    if (n->AnswersForItself()) {
      n->PropagateLinearity(c);
      continue;
    }
    if (n->m_kind == kTerm) {
      // Whatever class comes down, a term that is not free counts as linear. The rules below can
      // therefore hand a strong class to a constant side without harm.
      n->StoreLinearity(n->m_freeMark != 0 ? c : kLinear);
      continue;
    }
    if (n->m_kind == kConstant) {
      n->m_linearity = kLinear;
      continue;
    }
    if (n->AsVectorNode() != nullptr) {
      int elementClass = c;
      const bool free = n->m_freeMark != 0;
      // One free element is enough to pass the stronger class to all elements, so x in a product
      // of 2 and x is nonlinear here, unlike under opMul.
      if (n->m_op == opProd && c < kNonLinear && free) elementClass = kNonLinear;
      if ((n->m_op == opMax || n->m_op == opMin) && c < kDiscontinuous && free) elementClass = kDiscontinuous;
      velt::ForEachOperandReversed(n, [&stack, elementClass](ExpressionNode* e) { stack.Push({e, elementClass}); });
      continue;
    }
    int cl = c;
    int cr = c;
    const bool leftFree = n->m_children.left != nullptr && n->m_children.left->m_freeMark != 0;
    const bool rightFree = n->m_children.right != nullptr && n->m_children.right->m_freeMark != 0;
    switch (n->m_op) {
      case opNOP: case opTerm: case opPlus: case opMinus: case opFloat: case opAdd: case opSub:
      case opSigma: case opProd:  // a plain (one-operand) node passes its operand through
        break;
      case opNot: case opRound: case opTruncate: case opMax: case opMin:
        // The comparison with c keeps a class from above that is already as strong.
        if (c < kDiscontinuous && leftFree) cl = kDiscontinuous;
        break;
      case opAnd: case opOr: case opXor: case opMod: case opConcat:
        cl = cr = kDiscontinuous;
        break;
      case opEq: case opGt: case opLt: case opGe: case opLe: case opNe:
        // Both sides start again at kLinear whatever class came from above, so x in x * y > 1 is
        // nonlinear because of the product, not the comparison.
        cl = cr = kLinear;
        break;
      case opMul:
        // Each side is judged by the other. In 3 * x only the side of the 3 becomes nonlinear and
        // x keeps c; in x * y both become nonlinear.
        if (c < kNonLinear) {
          if (rightFree) cl = kNonLinear;
          if (leftFree) cr = kNonLinear;
        }
        break;
      case opDiv:
        // x / 3 leaves x at c, because only the divisor's side is raised. A free divisor makes
        // both sides nonlinear, as in 3 / x.
        if (c < kNonLinear) {
          if (rightFree) cl = kNonLinear;
          if (leftFree || rightFree) cr = kNonLinear;
        }
        break;
      case opPow:
        if (c < kNonLinear && (leftFree || rightFree)) cl = cr = kNonLinear;
        break;
      case opDelay: case opMax2: case opMin2:
        cl = cr = kNonLinear;
        break;
      default:
        // Tests a range of operator codes, so an operator placed between opSin and opSqr gets this
        // rule too.
        if (n->m_op >= opSin && n->m_op <= opSqr) {
          if (c < kNonLinear && leftFree) cl = kNonLinear;
          break;
        }
        // Terms below such an operator keep the linearity class they had before.
        continue;  // the operands are not visited
    }
    if (n->m_children.right != nullptr) stack.Push({n->m_children.right, cr});
    if (n->m_children.left != nullptr) stack.Push({n->m_children.left, cl});
  }
}

// Appends to the three vectors in step and does not clear them; a variable used twice appears
// twice. The classes are those stored by PropagateLinearity, which must have run before.
int ExpressionNode::CollectTerms(std::vector<ExpressionTerm*>& objects, std::vector<int>& slots,
                                 std::vector<int>& classes) {
  // The terms from left to right; the answer is the strongest class met.
  int strongest = kLinear;
  velt::WalkStack<ExpressionNode*> stack(this);
  while (!stack.Empty()) {
    ExpressionNode* n = stack.Pop();
    if (n->AnswersForItself()) {
      strongest = std::max(strongest, n->CollectTerms(objects, slots, classes));
      continue;
    }
    strongest = std::max(strongest, static_cast<int>(n->m_linearity));
    if (n->m_kind == kTerm) {
      objects.push_back(n->m_termFields.object);
      slots.push_back(n->m_termFields.slot);
      classes.push_back(n->m_linearity);
      continue;
    }
    velt::ForEachOperandReversed(n, [&stack](ExpressionNode* c) { stack.Push(c); });
  }
  return strongest;
}

void ExpressionNode::QueryTerm(const double*, int* slot, double** adjoint, double* value) {
  *slot = m_kind == kTerm ? m_termFields.slot : -1;
  *adjoint = m_kind == kOperator ? &m_adjoint : nullptr;
  *value = m_real;
}

// Unlike QueryTerm, takes the value from m_value rather than m_real.
void ExpressionNode::QueryConstant(int* slot, double** adjoint, double* value) {
  *slot = m_kind == kTerm ? m_termFields.slot : -1;
  *adjoint = m_kind == kOperator ? &m_adjoint : nullptr;
  const double v = m_value.Real();
  *value = m_valueType == TQValue::kReal ? v : static_cast<double>(velt::TruncateToInt32(v));
}

// Gives each variable once, in the order of its first use: x + y * x yields x, y. The set is
// filled on the first request and kept until the lists are rebuilt. A node without lists gets the
// shared empty set.
const ExpressionVariableSet& ExpressionNode::VariableSet() {
  if (!m_lists) return EmptyVariableSet();
  if (!m_lists->variablesFilled) {
    std::unordered_set<ExpressionTerm*> seen;
    for (ExpressionNode* t : m_lists->terms()) {
      ExpressionTerm* object = t->m_termFields.object;
      if (object != nullptr && object->IsVariable() && seen.insert(object).second) m_lists->variables.push_back(object);
    }
    m_lists->variablesFilled = true;
  }
  return m_lists->variables;
}

namespace {

// Class 0 maps to 128 so that Stronger prefers it to classes 1 to 127: merging 128 with 2 leaves
// 128. Class -1 maps to 0, which never displaces another entry.
uint8_t ActivityCode(int linearityClass) {
  if (linearityClass == -1) return 0;
  if (linearityClass == 0) return 128;
  return static_cast<uint8_t>(linearityClass);
}

uint8_t Stronger(uint8_t a, uint8_t b) { return a > b ? a : b; }

}  // namespace

// Merges one code per requested variable into pattern. Entries are raised and not cleared first,
// so the caller must initialize them and may gather several expressions into one array.
bool ExpressionNode::ActivityPattern(bool mapStates, bool flag, int n, ExpressionTerm** vars, uint8_t* pattern) {
  if (!m_lists || n < 0 || (n > 0 && (vars == nullptr || pattern == nullptr))) return false;
  const std::span<ExpressionNode* const> terms = m_lists->terms();
  // First position of every requested variable, by what the terms stand
  // for: the trees of a contained type hold terms of their own type's.
  const auto identity = [](const ExpressionTerm* t) { return t != nullptr ? t->Identity() : nullptr; };
  std::unordered_map<const void*, int> position;
  position.reserve(static_cast<size_t>(n));
  // Runs downward so that the first of several equal entries wins: for x, y, x the last x stores 2
  // and the first then overwrites it with 0.
  for (int j = n - 1; j >= 0; --j) position[identity(vars[j])] = j;
  std::vector<int> remembered(terms.size(), -1);
  std::vector<uint8_t> found(static_cast<size_t>(n), 0);
  for (size_t i = 0; i < terms.size(); ++i) {
    // Only requested variables stay selected, so the others act as constants: in x * y with only x
    // requested, x is linear.
    terms[i]->m_selected = 0;
    const auto it = position.find(identity(terms[i]->m_termFields.object));
    if (it == position.end()) continue;
    found[static_cast<size_t>(it->second)] = 1;
    remembered[i] = it->second;
    terms[i]->m_selected = 1;
  }
  if (mapStates) {
    bool replaced = false;
    for (int j = 0; j < n; ++j) {
      if (found[static_cast<size_t>(j)] || vars[j] == nullptr || !vars[j]->IsState()) continue;
      ExpressionTerm* derivative = vars[j]->DerivativeVariable();
      if (derivative == nullptr) continue;
      // A state that does not occur in the expression gives way to its derivative, in the caller's
      // own array, so the caller sees the exchange. The repeated call passes false for mapStates
      // and so cannot exchange again.
      vars[j] = derivative;
      replaced = true;
    }
    if (replaced) return ActivityPattern(false, flag, n, vars, pattern);
  }
  PropagateLinearity(kLinear);
  std::vector<ExpressionTerm*> objects;
  std::vector<int> slots;
  std::vector<int> classes;
  CollectTerms(objects, slots, classes);
  for (size_t i = 0; i < terms.size(); ++i) {
    const int j = remembered[i];
    // A variable that occurs in several terms keeps the largest code among them.
    if (j >= 0) pattern[j] = Stronger(pattern[j], ActivityCode(terms[i]->m_linearity));
  }
  // The selection served this request only: later analyses see every term.
  for (ExpressionNode* t : terms) t->m_selected = 1;
  return true;
}

void ExpressionNode::SetActive(bool, const double*) {}
void ExpressionNode::SetActive(bool) {}

// InferSelf returns early for a constant or a term, so a tree made of one such node has no lists
// after typing. Without this call VariableSet would give an empty set and ActivityPattern would
// answer false.
void ExpressionNode::EnsureLists() {
  if (!m_lists) BuildRootLists();
}
