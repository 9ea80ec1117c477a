// The model class of a generated library: one real variable per unknown of
// its layout, its equations sent through the equation builder in the order
// of the layout's SendEquations (the chain's or the cascade's, found with
// the layout).  Compiled into the generated model library, which fixes the
// layout.
#pragma once

#include <string>
#include <vector>

#include "equations/krmodelsystem.h"
#include "equations/krmodeltype.h"
#include "model/krvariable.h"
#include "models/generator/cascadeequations.h"
#include "models/generator/chainequations.h"

namespace velt::generated {

template <class Layout>
class EquationModel : public KR_ModelTypeEx {
 public:
  explicit EquationModel(const Layout& layout) : m_layout(layout) {
    std::vector<double> x(static_cast<size_t>(layout.Unknowns()));
    StartingPoint(layout, x.data());
    m_unknowns.reserve(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
      auto* v = new KR_REALVARIABLE(true);
      const std::string name = "X" + std::to_string(i + 1);
      v->AddProperty(this, name.c_str(), nullptr, KR_DirectionNone, true);
      KR_Value start(x[i], 0u);
      v->Assign(&start);
      m_unknowns.push_back(v);
    }
  }

  // A container does not destroy its contents: the model code that made
  // them does.
  ~EquationModel() override {
    for (KR_REALVARIABLE* v : m_unknowns) v->Destroy();
  }

  int SetUpEquations() override {
    velt::eqsys::SetUpEquations(*this);
    SetLocalEqnCount(m_layout.Equations());
    SetNonZeroCount(static_cast<int>(RawEntries(m_layout)));
    return 0;
  }

  int JacPattern(int64_t*& rowsIn, int64_t*& columnsIn, KR_EquationType** equations) override {
    int64_t* rows = rowsIn;
    int64_t* columns = columnsIn;
    velt::eqsys::JacPattern(*this, rows, columns, equations);
    int index = 0;
    for (int row = 0; row < m_layout.Equations(); ++row) AddEquation("CHAIN", index, 0);
    ResetExpressions();
    BuilderSink sink{*this, rows, columns};
    SendEquations(m_layout, sink);
    rowsIn = rows;
    columnsIn = columns;
    return 0;
  }

  const Layout& ModelLayout() const noexcept { return m_layout; }
  KR_REALVARIABLE* Unknown(int i) const { return m_unknowns[static_cast<size_t>(i)]; }

 private:
  struct BuilderSink {
    EquationModel& model;
    int64_t*& rows;
    int64_t*& columns;
    int eq = 0;
    void Begin(int row) { eq = row - 1; }
    void Op(int code) { model.AddOp(static_cast<EOp>(code), eq); }
    void Var(int unknown) { model.AddTerm(*model.m_unknowns[static_cast<size_t>(unknown)], rows, columns, eq); }
    void Const(double value) { model.AddTerm(value, eq); }
    void End() {}
  };

  Layout m_layout;
  std::vector<KR_REALVARIABLE*> m_unknowns;  // owned
};

}  // namespace velt::generated

namespace velt::chain {
using ChainModel = generated::EquationModel<Layout>;
}  // namespace velt::chain

namespace velt::cascade {
using CascadeModel = generated::EquationModel<Layout>;
}  // namespace velt::cascade
