// The bridge between the model tree and expression trees: a term of an
// expression that reads a variable or parameter of the model.
//
// Model values are KR_Value records; trees read TQValue.  Each adapter keeps
// one TQValue that it refreshes from the node's current value record (the
// equation-oriented one while that form is served) whenever it is read, so
// that numbers are copied in place and nothing is allocated unless a text or
// set value changes.
//
// A term is linked to its node both ways: when the node goes first, the
// term is cut (it then reads as an unset value, NaN as a number, of no
// variable, and its
// cache tells its owner that its trees read something gone); when the term
// goes first, the node forgets it.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "equations/expressionterm.h"
#include "foundation/lifetimelink.h"
#include "foundation/tqvalue.h"
#include "foundation/veltexp_api.h"

class KR_VarParam;
class KR_Variable;
class KR_VarParamTermCache;

class VELTEXP_CLASS KR_VarParamTerm final : public ExpressionTerm, private velt::LinkWatcher {
 public:
  KR_VarParamTerm(KR_VarParam& node, KR_VarParamTermCache& cache);
  ~KR_VarParamTerm() override;
  KR_VarParamTerm(const KR_VarParamTerm&) = delete;
  KR_VarParamTerm& operator=(const KR_VarParamTerm&) = delete;

  const TQValue& CurrentValue() const override;
  int CurrentInteger() const override;
  double CurrentReal() const override;
  // Null once the node went (CurrentReal is then NaN, not a record's).
  const KR_Value* CurrentRecord() const override;
  bool IsVariable() const override { return m_variable != nullptr; }
  bool IsSolverVariable() const override;
  bool IsActive() const override;
  int ActiveVarNumber() const override;
  int CurrSpec() const override;
  bool IsState() const override;
  ExpressionTerm* DerivativeVariable() const override;
  // The node read; the term itself once the node went.
  const void* Identity() const override;
  void AppendFullName(std::string& out) const override;
  bool AssignTrialValue(double value, uint32_t precedenceWord) override;

  // The node read, null once it has gone.
  KR_VarParam* VarParam() const noexcept { return m_node; }

 private:
  void SubjectChanged(velt::LinkSubject& subject, bool gone) override;

  KR_VarParam* m_node;
  KR_Variable* m_variable;  // the node as a variable, null for a parameter
  KR_VarParamTermCache& m_cache;
  mutable TQValue m_value;
};

// The adapters of one model type, one per node, made on first use and kept
// until the cache is destroyed (after the trees that point at them).  The
// adapter of a node that went is kept too, cut, but no longer found by its
// node's address, which a new node may take.
class VELTEXP_CLASS KR_VarParamTermCache {
 public:
  // termsCut, when given, is told whenever a node of an adapter goes.
  explicit KR_VarParamTermCache(velt::LinkSubject* termsCut = nullptr);
  ~KR_VarParamTermCache();
  KR_VarParamTermCache(const KR_VarParamTermCache&) = delete;
  KR_VarParamTermCache& operator=(const KR_VarParamTermCache&) = delete;

  KR_VarParamTerm& TermFor(KR_VarParam& node);
  // Null when the node has no adapter yet.
  KR_VarParamTerm* Find(const KR_VarParam& node) const;
  // Adapters whose node is alive.
  size_t Size() const noexcept { return m_terms.size(); }
  size_t CutCount() const noexcept { return m_cut.size(); }

 private:
  friend class KR_VarParamTerm;
  // The node of term went: the term leaves the lookup for the cut ones.
  void NodeGone(KR_VarParamTerm& term, const KR_VarParam* node);

  std::unordered_map<const KR_VarParam*, std::unique_ptr<KR_VarParamTerm>> m_terms;
  std::vector<std::unique_ptr<KR_VarParamTerm>> m_cut;
  velt::LinkSubject* m_termsCut;
};
