// The chain's equations as expression trees over unknowns of its own, for
// the benchmarks and tests that set the trees against the plain code
// without a model around them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "equations/eop.h"
#include "equations/expressionterm.h"
#include "equations/expresstree.h"
#include "foundation/tqvalue.h"
#include "models/generator/chainequations.h"

namespace velt::chain {

// An unknown of the chain: a free solver variable read from x.
class Unknown final : public ExpressionTerm {
 public:
  explicit Unknown(int position) : m_number(position + 1), m_value(0.0) {}
  const TQValue& CurrentValue() const override { return m_value; }
  bool IsVariable() const override { return true; }
  bool IsSolverVariable() const override { return true; }
  bool IsActive() const override { return true; }
  int ActiveVarNumber() const override { return m_number; }
  int CurrSpec() const override { return TQValue::kSpecFree; }
  void AppendFullName(std::string& out) const override {
    out += "X(";
    out += std::to_string(m_number);
    out += ')';
  }
  void Set(double v) { m_value = v; }

 private:
  int m_number;
  TQValue m_value;
};

// The trees of a chain; term slots are the raw entries in send order.
struct Trees {
  std::vector<std::unique_ptr<Unknown>> unknowns;
  std::vector<std::unique_ptr<ExpressTree>> trees;
  std::vector<int64_t> rawRows;
  std::vector<int64_t> rawColumns;  // the unknown's number (from 1)
  bool ok = true;

  std::vector<ExpressTree*> Rows() const {
    std::vector<ExpressTree*> rows;
    rows.reserve(trees.size());
    for (const auto& t : trees) rows.push_back(t.get());
    return rows;
  }
};

class TreeSink {
 public:
  explicit TreeSink(Trees& out) : m_out(out) {}
  void Begin(int row) {
    m_row = row;
    m_out.trees.push_back(std::make_unique<ExpressTree>("CHAIN", static_cast<uint32_t>(row)));
  }
  void Op(int code) { m_out.ok = m_out.trees.back()->AddOp(static_cast<EOp>(code)) && m_out.ok; }
  void Var(int unknown) {
    const int32_t slot = static_cast<int32_t>(m_out.rawRows.size());
    m_out.ok = m_out.trees.back()->AddTermNode(m_out.unknowns[static_cast<size_t>(unknown)].get(), slot) && m_out.ok;
    m_out.rawRows.push_back(m_row);
    m_out.rawColumns.push_back(unknown + 1);
  }
  void Const(double value) { m_out.ok = m_out.trees.back()->AddConstant(TQValue(value)) && m_out.ok; }
  void End() {}

 private:
  Trees& m_out;
  int m_row = 0;
};

inline void BuildTrees(const Layout& l, Trees& out) {
  out.unknowns.clear();
  for (int i = 0; i < l.Unknowns(); ++i) out.unknowns.push_back(std::make_unique<Unknown>(i));
  TreeSink sink(out);
  SendEquations(l, sink);
}

}  // namespace velt::chain
