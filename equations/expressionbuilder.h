// The equation builder: what the builder calls of a model, port or structure
// type do to its expression trees and to the Jacobian non-zero records.
//
// A model library sends each equation as one expression in prefix order.
// The builder checks the protocol: a call out of order, an equation number
// out of range, an operator outside the table, a non-zero past the arrays,
// an unbalanced condition, a procedure call whose arguments are not one per
// input, or more conditions over one equation than kMaxConditionsPerEquation
// is refused with a message and marks the builder failed; a failed builder ignores further calls until it is reset, and its
// owner must not evaluate its trees.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "equations/eop.h"
#include "equations/expressionterm.h"
#include "equations/expresstree.h"
#include "foundation/krsetvalue.h"
#include "foundation/krvalue.h"
#include "foundation/tqvalue.h"
#include "foundation/veltexp_api.h"

// What the builder needs from the type that owns it.
class VELTEXP_CLASS ExpressionBuilderHost {
 public:
  // Global number of the type's first equation, and of its first non-zero.
  virtual uint32_t EquationBase() const = 0;
  virtual uint32_t NonZeroBase() const = 0;
  // The type's own equation count.
  virtual int EquationCount() const = 0;
  // The name of equation eq in the current equation context; null when the
  // equation object is missing.
  virtual const char* EquationName(int eq) const = 0;
  // Appends the non-zero of variable in local row (eq + 1) and advances both
  // cursors; false when the arrays have no room.
  virtual bool AddNonZero(ExpressionTerm& variable, int64_t*& rows, int64_t*& cols, int64_t row) = 0;
  // Writes a placeholder non-zero (the given global row, column 0) and
  // advances both cursors; false when the arrays have no room.
  virtual bool AddPlaceholderNonZero(int64_t*& rows, int64_t*& cols, int64_t row) = 0;
  // A variable met inside a condition (its column in the current update
  // context is asked for, which registers it there).
  virtual void RegisterConditionTerm(ExpressionTerm& variable);
  // One more placeholder for the conditional non-zero count being kept.
  virtual void CountConditionalNonZero();

 protected:
  ~ExpressionBuilderHost() = default;
};

class VELTEXP_CLASS ExpressionBuilder {
 public:
  // Model types flag their condition trees and nest elseif chains; port and
  // structure types wrap their equations without nesting.
  enum class Kind : uint8_t { kModelType, kPortOrStructure };

  // The process-wide print code of the builder's messages.
  static constexpr int kErrorCode = static_cast<int>(0x8000FFFFu);
  // The conditions one equation may be built from.  The conditional trees
  // of an equation nest one inside the other, and their evaluation,
  // derivatives, analyses, printing and destruction go down the nesting by
  // calls; the bound keeps that within any thread's stack.
  static constexpr uint32_t kMaxConditionsPerEquation = 4096;

  ExpressionBuilder(ExpressionBuilderHost& host, Kind kind);
  ~ExpressionBuilder();
  ExpressionBuilder(const ExpressionBuilder&) = delete;
  ExpressionBuilder& operator=(const ExpressionBuilder&) = delete;

  void ResetExpressions();
  void AddOp(uint32_t op, int eq);
  // Constants: a copy of a value (sets included), a text ("true" and "false"
  // in any case give a Logical, any other text a String), a double, an
  // integer and a spec.
  void AddTerm(const TQValue& value, int eq);
  void AddTerm(const char* text, int eq);
  void AddTerm(double value, int eq);
  void AddTerm(int value, int eq);
  void AddTerm(KR_SpecType spec, int eq);
  // A variable or parameter, with its non-zero outside conditions.
  void AddTerm(ExpressionTerm& object, int64_t*& rows, int64_t*& cols, int eq);
  // The current element of a set iterator as a constant, with a placeholder
  // non-zero outside conditions.
  void AddTerm(KR_IntegerSetIter& iterator, int64_t*& rows, int64_t*& cols, int eq);
  void AddTerm(KR_StringSetIter& iterator, int64_t*& rows, int64_t*& cols, int eq);
  void AddCondExpress(int eq, const char* name, int level);
  void EndCondExpress(int eqEnd);
  // Makes equation eq (or the free branch of its conditional tree) one
  // output of a call of procedure; the arguments follow as variable terms.
  void AddProcExpression(ExpressionProcedure* procedure, int output, int eq, const char* name);
  // Copies the equation trees into all[base...] (all holds allCount entries)
  // and appends the condition trees to conditions.  False, with nothing
  // copied, when the builder failed (a condition left open fails it) or the
  // trees do not fit: the caller then fails every evaluation of the type.
  bool ConcatLists(ExpressTree** all, size_t allCount, std::vector<ExpressTree*>& conditions);

  bool Failed() const noexcept { return m_failed; }
  int TreeCount() const noexcept { return static_cast<int>(m_trees.size()); }
  ExpressTree* Tree(int eq) const noexcept;
  const std::vector<ExpressTree*>& Conditions() const noexcept { return m_conditions; }
  int CurrentCondition() const noexcept { return m_current; }
  bool ConditionOpen() const noexcept { return m_open; }
  uint32_t TermCounter() const noexcept { return m_termCounter; }

 private:
  bool Refuse(const char* what, int eq);
  bool EquationInRange(int eq, const char* call);
  // Ends the argument list of the last procedure call; false (refused)
  // when it does not hold one argument per input.
  bool CloseProcedureArguments();
  bool RoomForArgument(const ExpressTree& tree, int eq);
  bool EnsureTrees();
  // The tree a constant or term goes to; null (after a refusal) when none.
  ExpressTree* OperandTarget(int eq, const char* call);
  void AddConstant(const TQValue& value, int eq);
  void DestroyTrees() noexcept;

  // The end of an equation's else chain, kept so that content, conditions
  // and procedure outputs of a long elseif chain reach it without walking
  // the chain: tail is the last conditional tree on the chain (null when
  // the equation is not conditional), tailParent the node whose else tree
  // it is (null for the top tree), and the trees above the tail have the
  // highest nesting level maxAbove; clean when each of them has a nesting
  // level and a then tree, so that the rules of NestBranch and
  // AttachBranch pass them by.
  struct Chain {
    ExpressTree* tail = nullptr;
    CondExpressionNode* tailParent = nullptr;
    uint32_t maxAbove = 0;
    bool clean = true;
    uint32_t conditions = 0;  // closed over the equation
  };
  // The tree that receives equation eq's content: its chain's tail, or the
  // equation's tree; null when it has none.
  ExpressTree* ContentTree(int eq) const noexcept;
  // The chain of a tree, found by walking it (after a change the fast
  // paths do not cover).
  static Chain WalkChain(ExpressTree* top);
  // NestBranch (t, w) of equation eq, from the chain's tail when the rule
  // passes every tree above it.
  void Nest(int eq, ExpressTree* w);

  ExpressionBuilderHost& m_host;
  Kind m_kind;
  std::vector<ExpressTree*> m_trees;       // owned; null until named
  // The chains of the equations that have closed conditions over them (an
  // equation without one has none: a model keeps no entry per equation).
  std::unordered_map<size_t, Chain> m_chains;
  // Equation eq's chain; an empty one when it has none.
  const Chain& ChainOf(int eq) const noexcept;
  bool m_treesAllocated = false;
  std::vector<ExpressTree*> m_conditions;  // owned
  int m_current = -1;
  bool m_open = false;
  uint32_t m_termCounter = 0;
  bool m_failed = false;
  ExpressTree* m_procedureTree = nullptr;  // receives the arguments of the last procedure call
  int m_procedureEq = -1;
};
