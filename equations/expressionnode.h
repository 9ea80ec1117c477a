// The nodes of expression trees: operators, constants and terms, and the
// conditional, vector and procedural kinds.
//
// A node owns its children (a vector node its elements, a procedural node
// its arguments); parent pointers and term objects are not owned.  The
// operator and term lists that the derivative passes walk, and the variable
// set, are kept once per root (RootLists), not in every node.
//
// Derivatives are taken at the point of the last evaluation: Derivatives2
// reads the real values left by the last EvaluateReal, Derivatives the values
// left by the last Evaluate.  Callers evaluate first.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "equations/eop.h"
#include "equations/expressionterm.h"
#include "foundation/allocation.h"
#include "foundation/tqvalue.h"
#include "foundation/veltexp_api.h"

class ExpressTree;
class ExpressionNode;
class ExpressionProcedure;
class VectorExpressionNode;

// Variables an equation touches, in order of first occurrence.
using ExpressionVariableSet = std::vector<ExpressionTerm*>;

// Per-root data: the lists filled at type inference, the set on first
// request.  The lists live in the same block as this header, right after
// it, in exactly their size: a model holds one per equation.
class VELTEXP_CLASS ExpressionRootLists {
 public:
  // The lists of a root in one block (throws std::bad_alloc without memory,
  // as the containers do).
  static std::unique_ptr<ExpressionRootLists> Make(const std::vector<ExpressionNode*>& operatorList,
                                                   const std::vector<ExpressionNode*>& termList);
  ~ExpressionRootLists() = default;
  ExpressionRootLists(const ExpressionRootLists&) = delete;
  ExpressionRootLists& operator=(const ExpressionRootLists&) = delete;
  // The block came from MyAllocate.
  static void operator delete(void* p) noexcept { MyFree(p); }

  // Post-order, root last.
  std::span<ExpressionNode* const> operators() const noexcept { return {Nodes(), m_operatorCount}; }
  std::span<ExpressionNode* const> terms() const noexcept { return {Nodes() + m_operatorCount, m_termCount}; }

  ExpressionVariableSet variables;
  bool variablesFilled = false;

 private:
  ExpressionRootLists(uint32_t operatorCount, uint32_t termCount) noexcept
      : m_operatorCount(operatorCount), m_termCount(termCount) {}
  ExpressionNode** Nodes() const noexcept {
    return reinterpret_cast<ExpressionNode**>(const_cast<ExpressionRootLists*>(this) + 1);
  }

  uint32_t m_operatorCount;
  uint32_t m_termCount;
};

namespace velt {

// Counts the changes of any term's unknown index in the process: a copy of
// the indices (a compiled form) that noted the count when it took them
// knows at a glance whether to take them again.
VELTEXP_API uint64_t UnknownIndexGeneration() noexcept;

}  // namespace velt

// Linearity classes.
inline constexpr int kLinear = 1;
inline constexpr int kNonLinear = 3;
inline constexpr int kDiscontinuous = 4;

class VELTEXP_CLASS ExpressionNode : public velt::MyAllocated {
 public:
  enum Kind : uint32_t { kOperator = 0, kConstant = 1, kTerm = 2 };

  ExpressionNode(EOp op, ExpressionNode* parent);
  ExpressionNode(const TQValue& value, ExpressionNode* parent);
  explicit ExpressionNode(ExpressionNode* parent);  // an empty constant
  ExpressionNode(ExpressionTerm* term, int32_t derivativeSlot, ExpressionNode* parent);
  virtual ~ExpressionNode();
  ExpressionNode(const ExpressionNode&) = delete;
  ExpressionNode& operator=(const ExpressionNode&) = delete;

  // --- building: each answers the new insertion point (null when the
  // expression is complete or the operand has no place) -------------------
  virtual ExpressionNode* AddOp(EOp op);
  virtual ExpressionNode* AddConstant(const TQValue& value);
  virtual ExpressionNode* AddTermNode(ExpressionTerm* term, int32_t derivativeSlot);
  virtual ExpressionNode* AddEmptyConstant();
  // The nearest node from this one up that waits for an operand.
  ExpressionNode* NextInsertionPoint();

  // --- typing --------------------------------------------------------------
  // Types the subtree children first, folding constant operands.
  virtual void InferType();
  virtual ExpressionNode* FoldConstant();
  virtual ExpressionNode* CoerceTo(uint32_t conversionOperator, ExpressionNode* child, uint16_t type);
  virtual bool DependsOnUnknowns() const;

  // --- evaluation ----------------------------------------------------------
  // The plain and vector nodes of a subtree are evaluated children first by
  // one loop, each node by its EvaluateStep from its operands' results.
  virtual const TQValue* Evaluate(const double* x);
  virtual const TQValue* EvaluateCurrent();
  virtual double EvaluateReal(const double* x, bool force);

  // --- derivatives and analyses ---------------------------------------------
  virtual bool Derivatives2(const double* x, double* grad, bool active, int* slotList, int* slotCount, bool force);
  virtual bool Derivatives(double* grad, bool active, int* slotList, int* slotCount, bool force);
  virtual bool IndexUnknowns();
  virtual void PropagateLinearity(int linearityClass);
  virtual int CollectTerms(std::vector<ExpressionTerm*>& objects, std::vector<int>& slots, std::vector<int>& classes);
  virtual void BuildLists(std::vector<ExpressionNode*>& operators, std::vector<ExpressionNode*>& terms);
  virtual void QueryTerm(const double* x, int* slot, double** adjoint, double* value);
  virtual void QueryConstant(int* slot, double** adjoint, double* value);
  virtual const ExpressionVariableSet& VariableSet();
  virtual bool ActivityPattern(bool mapStates, bool flag, int n, ExpressionTerm** vars, uint8_t* pattern);
  virtual void SetActive(bool flag, const double* x);
  virtual void SetActive(bool flag);

  virtual void Print(std::string& out, const double* x) const;

  // --- fields ----------------------------------------------------------------
  ExpressionNode* Left() const noexcept { return HoldsChildren() ? m_children.left : nullptr; }
  ExpressionNode* Right() const noexcept { return HoldsChildren() ? m_children.right : nullptr; }
  ExpressionNode* Parent() const noexcept { return m_parent; }
  EOp Operator() const noexcept { return static_cast<EOp>(m_op); }
  Kind NodeKind() const noexcept { return static_cast<Kind>(m_kind); }
  ExpressionTerm* TermObject() const noexcept { return HoldsChildren() ? nullptr : m_termFields.object; }
  int32_t DerivativeSlot() const noexcept { return HoldsChildren() ? 0 : m_termFields.slot; }
  int32_t UnknownIndex() const noexcept { return HoldsChildren() ? -1 : m_termFields.unknown; }
  uint16_t ValueType() const noexcept { return m_valueType; }
  const TQValue& Value() const noexcept { return m_value; }
  double RealValue() const noexcept { return m_real; }
  int LinearityClass() const noexcept { return m_linearity; }
  double Adjoint() const noexcept { return m_adjoint; }
  bool Selected() const noexcept { return m_selected != 0; }
  // Whether an operand depends on unknowns, from what typing cached.
  static bool OperandDepends(const ExpressionNode* operand);
  // Whether this node depends on unknowns once its operands are typed.
  bool DependsOnOperands() const;
  // The lists of a typed root; null before type inference and below a root.
  const ExpressionRootLists* RootLists() const noexcept { return m_lists.get(); }

  // A node that only passes values through to its parent (plain operator,
  // constant and term nodes) as opposed to the conditional, vector and
  // procedural kinds.
  virtual bool IsPlainNode() const noexcept { return true; }
  // The vector kind, whose elements the walks over a subtree visit as its
  // operands; null for the other kinds.
  VectorExpressionNode* AsVectorNode() noexcept;
  const VectorExpressionNode* AsVectorNode() const noexcept {
    return const_cast<ExpressionNode*>(this)->AsVectorNode();
  }
  // Whether the walks over a subtree go below this node: a plain operator
  // or a vector node.
  bool HasWalkedOperands() const noexcept {
    return m_shape == kVectorShape || (m_shape == kPlainShape && m_kind == kOperator);
  }
  // A node the walks visit as a leaf that answers for itself (the
  // conditional and procedural kinds).
  bool AnswersForItself() const noexcept { return m_shape == kOwnShape; }

  // Takes child's place among this node's children by replacement; the old
  // child is neither destroyed nor re-parented.
  void ReplaceChild(ExpressionNode* child, ExpressionNode* replacement) noexcept;

  // What a builder call adds to the insertion point.
  enum Operand : uint8_t { kOperatorOperand, kConstantOperand, kTermOperand };
  // Whether this node, as the insertion point, takes the operand.
  virtual bool AcceptsOperand(Operand operand) const;
  // Every operator below has all its operands and every vector is closed.
  bool IsComplete() const;

 protected:
  // Completeness of a node of another kind, for IsComplete.
  virtual bool IsCompleteSelf() const { return true; }
  // Whether this node, as its expression's insertion point, still waits
  // for an operand.
  virtual bool WaitsForOperand() const;
  // The typing of this node once its operands are typed.
  virtual void InferSelf();
  // This node's value (real: its real value) from its operands' results of
  // the same pass; other kinds evaluate themselves.
  virtual void EvaluateStep(const double* x, bool real, bool force);
  // Whether the real-valued step of this operator reads its operands as
  // values (their Evaluate results) rather than as real numbers.
  bool RealStepReadsValues() const noexcept;
  // The walk of Evaluate (real false) and EvaluateReal (real true).
  void EvaluateWalk(const double* x, bool real, bool force);
  // Indexes a term node among the unknowns; whether it is a free unknown.
  bool IndexTerm();
  // Marks each plain and vector node of the subtree that holds a free
  // unknown (m_freeMark), indexing every term.
  void MarkFreeUnknowns();
  // Child replaced by its folded constant when it depends on no unknown.
  void ReplaceByFolded(ExpressionNode*& child);
  // Child replaced by its coercion to type when its type differs.
  void Coerce(ExpressionNode*& child, uint16_t type);
  void InferTwoOperandType();
  // Makes node the left child, else the right; answers the next insertion
  // point (null when node is).
  ExpressionNode* PlaceOperand(ExpressionNode* node);
  void BuildRootLists();
  // Whether the node's own subtree holds a free unknown (IndexUnknowns),
  // for the derivative rules that depend on it.
  bool HasFreeUnknown() { return IndexUnknowns(); }
  // The reverse pass over a root's operator list; real values (Derivatives2)
  // or values (Derivatives).
  bool ReversePass(const double* x, double* grad, bool active, int* slotList, int* slotCount, bool realValues);
  void EnsureLists();
  // The derivative step of this operator node during the reverse pass.
  virtual bool DerivativeStep(const double* x, double* grad, bool realValues);

  const TQValue* EvaluateOperator(const double* x);
  double EvaluateRealOperator(const double* x, bool force);
  void EvaluateTerm(const double* x);
  double EvaluateRealTerm(const double* x);
  void DestroyChildren() noexcept;
  // An operator kept in the node's field: one beyond the table (which no
  // builder call makes) stays beyond it.
  static constexpr uint16_t kOutsideTable = UINT16_MAX;
  static uint16_t StoredOperator(EOp op) noexcept {
    return op < kOutsideTable ? static_cast<uint16_t>(op) : kOutsideTable;
  }
  // Linearity classes are small; a class given from outside beyond the
  // field's range is kept at its bound.
  void StoreLinearity(int linearityClass) noexcept {
    m_linearity = static_cast<int8_t>(linearityClass < INT8_MIN ? INT8_MIN
                                      : linearityClass > INT8_MAX ? INT8_MAX
                                                                  : linearityClass);
  }

  // The fields are laid out in 88 bytes, so that with the C library's size
  // word a node takes a 96-byte chunk: a node holds children (operators;
  // constants have none) or a term (term nodes) in the same 16 bytes, the
  // operator, kind and linearity class are kept narrower than the types they
  // are answered as, and the marks of the analyses share one byte.
  struct Children {
    ExpressionNode* left;
    ExpressionNode* right;
  };
  struct TermFields {
    ExpressionTerm* object;
    int32_t slot;
    int32_t unknown;
  };
  // Whether the node holds children rather than a term: the kind of a term
  // node never changes.
  bool HoldsChildren() const noexcept { return m_kind != kTerm; }
  // Whether a building call may place an operand below this node.
  bool HasFreeChild() const noexcept {
    return HoldsChildren() && (m_children.left == nullptr || m_children.right == nullptr);
  }
  union {
    Children m_children{nullptr, nullptr};  // when HoldsChildren()
    TermFields m_termFields;                // otherwise
  };
  ExpressionNode* m_parent = nullptr;
  uint16_t m_valueType = 0;
  uint16_t m_op = opNOP;  // an EOp (any beyond the table is kept as kOutsideTable)
  uint8_t m_kind = kOperator;
  // How the walks treat the node; set by the constructors of the kinds.
  enum Shape : uint8_t { kPlainShape, kVectorShape, kOwnShape };
  uint8_t m_shape = kPlainShape;
  uint8_t m_selected : 1 = 1;
  // Whether the subtree depends on unknowns, cached by typing.
  uint8_t m_dependsKnown : 1 = 0;
  uint8_t m_depends : 1 = 0;
  // Whether the subtree holds a free unknown, marked by each linearity pass.
  uint8_t m_freeMark : 1 = 0;
  int8_t m_linearity = kLinear;  // see StoreLinearity
  TQValue m_value;
  double m_real = 0.0;
  double m_adjoint = 0.0;
  std::unique_ptr<ExpressionRootLists> m_lists;

  friend class ExpressTree;
  friend class VectorExpressionNode;
  friend class ExpressionTape;
};

// The root of a conditional equation: the condition tree chooses whether the
// then tree or the else tree gives the value.
class VELTEXP_CLASS CondExpressionNode : public ExpressionNode {
 public:
  // Takes over thenTree; the condition tree stays with its owner.
  CondExpressionNode(ExpressTree* condition, ExpressTree* thenTree, ExpressionNode* parent);
  ~CondExpressionNode() override;

  ExpressionNode* AddOp(EOp op) override;
  ExpressionNode* AddConstant(const TQValue& value) override;
  ExpressionNode* AddTermNode(ExpressionTerm* term, int32_t derivativeSlot) override;
  ExpressionNode* AddEmptyConstant() override;
  void InferType() override;
  bool DependsOnUnknowns() const override { return false; }
  const TQValue* Evaluate(const double* x) override;
  double EvaluateReal(const double* x, bool force) override;
  bool Derivatives2(const double* x, double* grad, bool active, int* slotList, int* slotCount, bool force) override;
  bool Derivatives(double* grad, bool active, int* slotList, int* slotCount, bool force) override;
  bool IndexUnknowns() override { return false; }
  void PropagateLinearity(int) override {}
  int CollectTerms(std::vector<ExpressionTerm*>& objects, std::vector<int>& slots, std::vector<int>& classes) override;
  void BuildLists(std::vector<ExpressionNode*>&, std::vector<ExpressionNode*>&) override {}
  const ExpressionVariableSet& VariableSet() override;
  bool ActivityPattern(bool mapStates, bool flag, int n, ExpressionTerm** vars, uint8_t* pattern) override;
  void SetActive(bool flag, const double* x) override;
  void SetActive(bool flag) override;
  void Print(std::string& out, const double* x) const override;
  bool IsPlainNode() const noexcept override { return false; }

  bool AcceptsOperand(Operand operand) const override;
  void EvaluateStep(const double* x, bool real, bool force) override;

  ExpressTree* ThenTree() const noexcept { return m_then; }
  ExpressTree* ElseTree() const noexcept { return m_else; }
  ExpressTree* ConditionTree() const noexcept { return m_condition; }
  int32_t BranchTaken() const noexcept { return m_branch; }
  // Hands over a tree to become the then or else tree (when that is empty).
  void SetThenTree(ExpressTree* tree) noexcept { m_then = tree; }
  void SetElseTree(ExpressTree* tree) noexcept { m_else = tree; }

 private:
  bool IsCompleteSelf() const override;
  bool BranchDerivatives(const double* x, double* grad, bool active, int* slotList, int* slotCount, bool force,
                         bool realValues);

  ExpressTree* m_then = nullptr;
  ExpressTree* m_else = nullptr;
  ExpressTree* m_condition = nullptr;
  int32_t m_branch = -1;
};

// Sigma, Prod, Max or Min over a list of element expressions.
class VELTEXP_CLASS VectorExpressionNode : public ExpressionNode {
 public:
  VectorExpressionNode(EOp op, ExpressionNode* parent);
  ~VectorExpressionNode() override;

  ExpressionNode* AddOp(EOp op) override;
  ExpressionNode* AddConstant(const TQValue& value) override;
  ExpressionNode* AddTermNode(ExpressionTerm* term, int32_t derivativeSlot) override;
  ExpressionNode* AddEmptyConstant() override;
  ExpressionNode* FoldConstant() override;

  const std::vector<ExpressionNode*>& Elements() const noexcept { return m_elements; }
  bool IsPlainNode() const noexcept override { return false; }
  bool AcceptsOperand(Operand) const override { return !m_closed; }
  bool Closed() const noexcept { return m_closed; }

 protected:
  bool DerivativeStep(const double* x, double* grad, bool realValues) override;
  bool WaitsForOperand() const override { return !m_closed; }
  void InferSelf() override;
  void EvaluateStep(const double* x, bool real, bool force) override;

 private:
  void EvaluateRealStep();
  ExpressionNode* Append(ExpressionNode* element);
  void ReplaceElement(size_t i, ExpressionNode* replacement) noexcept { m_elements[i] = replacement; }

  std::vector<ExpressionNode*> m_elements;
  std::vector<double> m_scratch;  // prefix products of the derivative step
  bool m_closed = false;

  friend class ExpressionNode;
  friend class ExpressionTape;
};

inline VectorExpressionNode* ExpressionNode::AsVectorNode() noexcept {
  return m_shape == kVectorShape ? static_cast<VectorExpressionNode*>(this) : nullptr;
}

// What a procedural node needs from a user procedure.  Reference-counted.
class VELTEXP_CLASS ExpressionProcedure {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  virtual int OutputCount() const = 0;
  // The inputs, one column each in a row of the derivative matrix: a call
  // sends one argument term per input.
  virtual int InputCount() const = 0;
  virtual const char* Name() const = 0;
  // Fills outputs (one per output); negative on failure.
  virtual int CallEvaluate(double* outputs, int* status) = 0;
  // Fills the derivative matrix, row per output; negative on failure.
  virtual int CallDerivatives(double* matrix, int* status) = 0;
  // The object the procedure searches for its variables (the current update
  // controller), when one is set.
  virtual void SetLookupContext(const void* context);

 protected:
  ~ExpressionProcedure() = default;
};

// One output of a call of a user procedure.  The nodes of the outputs of one
// call are made one after the other, output 1 first; a later output reads
// the outputs and derivatives of output 1's call as long as the arguments
// are those of that call, and calls again when they are not.
class VELTEXP_CLASS ProceduralExpressionNode : public ExpressionNode {
 public:
  // Holds a reference to procedure.
  ProceduralExpressionNode(ExpressionProcedure* procedure, uint32_t output, ExpressionNode* parent);
  ~ProceduralExpressionNode() override;

  ExpressionNode* AddTermNode(ExpressionTerm* term, int32_t derivativeSlot) override;
  bool AcceptsOperand(Operand operand) const override { return operand == kTermOperand; }
  void InferType() override;
  bool DependsOnUnknowns() const override { return true; }
  const TQValue* Evaluate(const double* x) override;
  double EvaluateReal(const double* x, bool force) override;
  bool Derivatives2(const double* x, double* grad, bool active, int* slotList, int* slotCount, bool force) override;
  bool Derivatives(double* grad, bool active, int* slotList, int* slotCount, bool force) override;
  bool IndexUnknowns() override { return true; }
  void PropagateLinearity(int linearityClass) override;
  int CollectTerms(std::vector<ExpressionTerm*>& objects, std::vector<int>& slots, std::vector<int>& classes) override;
  void BuildLists(std::vector<ExpressionNode*>&, std::vector<ExpressionNode*>& terms) override;
  void Print(std::string& out, const double* x) const override;
  bool IsPlainNode() const noexcept override { return false; }
  void EvaluateStep(const double* x, bool real, bool force) override;

  ExpressionProcedure* Procedure() const noexcept { return m_procedure; }
  ProceduralExpressionNode* FirstNode() const noexcept { return m_first; }
  uint32_t OutputNumber() const noexcept { return m_output; }
  const std::vector<ExpressionNode*>& Arguments() const noexcept { return m_arguments; }
  const double* Outputs() const noexcept { return m_outputs; }
  const double* DerivativeMatrix() const noexcept { return m_matrix; }

  // Forgets the process-wide node of the last output 1 (tests).
  static void ResetLastFirstNodeForTests() noexcept;

  // Whether the arguments are one per input of the procedure: the
  // procedure fills a derivative matrix row of its inputs per output.
  bool ArgumentsMatchInputs() const noexcept;

 private:
  // A call whose arguments do not match the procedure's inputs is never
  // complete, so its tree is never typed or evaluated (reported once).
  bool IsCompleteSelf() const override;
  // The node whose arrays hold this call: the first node, or this node when
  // it has none or it does not fit.
  ProceduralExpressionNode* CallOwner() noexcept;
  // Stops reading the first node's arrays (and it stops knowing this node).
  void LeaveFirstNode() noexcept;
  bool Usable() const noexcept;
  void SetInputs(const double* x);
  // The arguments' values as the procedure sees them at x.
  bool SameArguments(const double* x) const;
  void RememberArguments(const double* x);
  bool Call(const double* x);
  bool CallDerivatives(const double* x);
  bool ArgumentDerivatives(double* grad, bool active, int* slotList, int* slotCount, bool force, const double* x);

  ExpressionProcedure* m_procedure;
  ProceduralExpressionNode* m_first = nullptr;
  uint32_t m_output;
  double* m_outputs = nullptr;
  double* m_matrix = nullptr;
  int m_outputCount = 0;
  std::vector<ExpressionNode*> m_arguments;
  std::vector<double> m_callPoint;  // argument values of the last call
  std::vector<double> m_derivativePoint;
  bool m_called = false;
  bool m_derived = false;
  mutable bool m_mismatchReported = false;
  // The later outputs that read this node's arrays; unlinked when either
  // side is destroyed.
  std::vector<ProceduralExpressionNode*> m_followers;
};
