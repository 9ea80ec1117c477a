// One equation or one condition: the holder of an expression tree, with the
// condition state that branch switching keeps.
//
// A tree is prepared once, before its first evaluation, derivative or
// analysis, whatever reaches it first: typed and folded, its operator and
// term lists built, every term indexed among the unknowns, and compiled into
// an instruction array that EvaluateReal and Derivatives2 run without
// recursion or allocation.  A tree that is not complete (an operator still
// waiting for operands) is never evaluated: its evaluations answer NaN or an
// indeterminate value and its derivative passes fail.
//
// Derivatives are taken at the point of the last evaluation of the same
// kind: Derivatives2 after EvaluateReal, Derivatives after Evaluate.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "equations/expressionnode.h"
#include "foundation/allocation.h"
#include "foundation/tqvalue.h"
#include "foundation/veltexp_api.h"

class ExpressionTape;

class VELTEXP_CLASS ExpressTree : public velt::MyAllocated {
 public:
  ExpressTree(const char* name, uint32_t equationIndex);
  // Takes over root, which also becomes the insertion point.
  ExpressTree(ExpressionNode* root, const char* name, uint32_t equationIndex);
  ~ExpressTree();
  ExpressTree(const ExpressTree&) = delete;
  ExpressTree& operator=(const ExpressTree&) = delete;

  // --- building: each answers false when the call is refused (no place for
  // the operand, an operator outside the table, a tree already prepared) -----
  bool AddOp(EOp op);
  bool AddConstant(const TQValue& value);
  bool AddTermNode(ExpressionTerm* term, int32_t derivativeSlot);
  bool AddEmptyConstant();
  // Makes a node for one output of a call of procedure the root and
  // insertion point of an empty tree.
  bool AddProcedureNode(ExpressionProcedure* procedure, uint32_t output);
  // Combine conditional trees; each answers the tree that takes t's place.
  static ExpressTree* NestBranch(ExpressTree* t, ExpressTree* w);
  // Attaches w to t's conditional root; false (w untouched) when t's root is
  // not conditional or has no free branch along its else chain.
  static bool AttachBranch(ExpressTree* t, ExpressTree* w);

  // --- preparation -----------------------------------------------------------
  // Types, folds, builds the lists and indexes the unknowns; false when the
  // tree cannot be evaluated (no root, or incomplete).  The tree is
  // compiled on its first own EvaluateReal.
  bool Prepare();
  bool IsPrepared() const noexcept { return m_state == State::kReady; }
  // Whether the tree has its own compiled form (trees deeper than the
  // compiler goes, and trees of other than numbers, keep to their node
  // walks).
  bool IsCompiled() const noexcept { return m_tape != nullptr; }
  // Indexes every term again in the current update context (after the
  // active variables changed), those of a conditional root's branches and
  // condition too.  The compiled forms take the new indices before they
  // next run.
  void IndexAllUnknowns();
  // Whether EvaluateReal and Derivatives2 run the compiled form (default) or
  // walk the nodes; both give the same results.
  void UseCompiledForm(bool on) noexcept { m_useTape = on; }
  // Frees the tree's own compiled form, for a compiled set that holds the
  // tree in its own arrays: the tree is compiled again only if it is next
  // evaluated on its own.
  void ReleaseCompiledForm() noexcept;

  // --- evaluation ---------------------------------------------------------------
  const TQValue* Evaluate(const double* x);
  const TQValue* EvaluateCurrent() { return Evaluate(nullptr); }
  double EvaluateReal(const double* x, bool force);

  // Asks the processor to fetch the compiled form ahead of its use; a loop
  // over many trees calls it a few trees ahead (the trees of a large model
  // do not fit the caches, and evaluation is bound by memory latency).
  void Prefetch() const noexcept;

  // --- derivatives and analyses ----------------------------------------------------
  bool Derivatives2(const double* x, double* grad, bool active, int* slotList, int* slotCount, bool force);
  bool Derivatives(double* grad, bool active, int* slotList, int* slotCount, bool force);
  void PropagateLinearity(int linearityClass);
  int CollectTerms(std::vector<ExpressionTerm*>& objects, std::vector<int>& slots, std::vector<int>& classes);
  const ExpressionVariableSet& VariableSet();
  bool ActivityPattern(bool mapStates, bool flag, int n, ExpressionTerm** vars, uint8_t* pattern);

  // --- conditions -----------------------------------------------------------------
  void SetActive(bool flag);
  void SetActive(bool flag, const double* x);
  bool Changed(const double* x);
  bool Changed() { return Changed(nullptr); }
  void CommitBranch();
  bool Tripped() const noexcept { return m_isCondition != 0 && m_switched != 0; }

  void Print(std::string& out, const double* x);

  // --- fields -----------------------------------------------------------------------
  ExpressionNode* Root() const noexcept { return m_root; }
  ExpressionNode* InsertionPoint() const noexcept { return m_insertion; }
  uint32_t EquationIndex() const noexcept { return m_equationIndex; }
  const std::string& Name() const noexcept { return m_name; }
  bool IsCondition() const noexcept { return m_isCondition != 0; }
  void SetCondition(bool on) noexcept { m_isCondition = on ? 1 : 0; }
  const TQValue& Result() const noexcept { return m_result; }
  bool Switched() const noexcept { return m_switched != 0; }
  int32_t CommittedBranch() const noexcept { return m_committed; }
  bool ConditionValue() const noexcept { return m_conditionValue != 0; }
  bool Active() const noexcept { return m_active != 0; }
  uint32_t NestingLevel() const noexcept { return m_nesting; }
  void SetNestingLevel(uint32_t level) noexcept { m_nesting = level; }

 private:
  enum class State : uint8_t { kNew, kReady, kBroken };
  bool Ready() { return m_state == State::kReady || Prepare(); }
  // Whether the tree and every tree of its conditional branches are
  // complete; found complete once, a tree is not walked again when its
  // own turn to be prepared comes (a building call forgets it), so that
  // an elseif chain is checked in one walk, without recursion.
  bool CheckComplete();
  // The condition bookkeeping of one evaluation of a condition tree.
  void NoteTruth(bool truth) noexcept;

  // What every evaluation reads comes first, in one cache line; the fields
  // are ordered so that a tree takes 104 bytes (a 112-byte chunk of the C
  // library with its size word).
  ExpressionTape* m_tape = nullptr;  // owned (one block, see expressiontape.h)
  ExpressionNode* m_root = nullptr;
  State m_state = State::kNew;
  bool m_useTape = true;
  bool m_compilePending = false;  // compile on the next own evaluation
  uint8_t m_isCondition = 0;
  uint8_t m_switched = 0;
  uint8_t m_conditionValue = 1;
  uint8_t m_active = 0;
  uint8_t m_knownComplete = 0;
  int32_t m_committed = -1;
  uint32_t m_equationIndex = 0;
  uint32_t m_nesting = 0;
  ExpressionNode* m_insertion = nullptr;
  TQValue m_result;
  std::string m_name;
};
