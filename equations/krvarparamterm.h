// The bridge between the model tree and expression trees: a term of an
// expression that reads a variable or parameter of the model.
//
// Model values are KR_Value records; trees read TQValue.  Each adapter keeps
// one TQValue that it refreshes from the node's current value record (the
// equation-oriented one while that form is served) whenever it is read, so
// that numbers are copied in place and nothing is allocated unless a text or
// set value changes.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "equations/expressionterm.h"
#include "foundation/tqvalue.h"
#include "foundation/veltexp_api.h"

class KR_VarParam;
class KR_Variable;
class KR_VarParamTermCache;

class VELTEXP_CLASS KR_VarParamTerm final : public ExpressionTerm {
 public:
  KR_VarParamTerm(KR_VarParam& node, KR_VarParamTermCache& cache);
  ~KR_VarParamTerm() override;
  KR_VarParamTerm(const KR_VarParamTerm&) = delete;
  KR_VarParamTerm& operator=(const KR_VarParamTerm&) = delete;

  const TQValue& CurrentValue() const override;
  int CurrentInteger() const override;
  double CurrentReal() const override;
  bool IsVariable() const override { return m_variable != nullptr; }
  bool IsSolverVariable() const override;
  bool IsActive() const override;
  int ActiveVarNumber() const override;
  int CurrSpec() const override;
  bool IsState() const override;
  ExpressionTerm* DerivativeVariable() const override;
  void AppendFullName(std::string& out) const override;
  bool AssignTrialValue(double value, uint32_t precedenceWord) override;

  KR_VarParam& VarParam() const noexcept { return m_node; }

 private:
  KR_VarParam& m_node;
  KR_Variable* m_variable;  // the node as a variable, null for a parameter
  KR_VarParamTermCache& m_cache;
  mutable TQValue m_value;
};

// The adapters of one model type, one per node, made on first use and kept
// until the cache is destroyed (after the trees that point at them).
class VELTEXP_CLASS KR_VarParamTermCache {
 public:
  KR_VarParamTermCache();
  ~KR_VarParamTermCache();
  KR_VarParamTermCache(const KR_VarParamTermCache&) = delete;
  KR_VarParamTermCache& operator=(const KR_VarParamTermCache&) = delete;

  KR_VarParamTerm& TermFor(KR_VarParam& node);
  // Null when the node has no adapter yet.
  KR_VarParamTerm* Find(const KR_VarParam& node) const;
  size_t Size() const noexcept { return m_terms.size(); }
  void Clear() noexcept { m_terms.clear(); }

 private:
  std::unordered_map<const KR_VarParam*, std::unique_ptr<KR_VarParamTerm>> m_terms;
};
