// A mixer over a component set of three: the feed port FEED (flow F1 and
// fractions Z1A..Z1C), a second inlet (F2, Z2A..Z2C) and the product (F, ZA..ZC).
//
//   total       F - F1 - F2 = 0
//   component c F * Z_c - F1 * Z1_c - F2 * Z2_c = 0
//
// One source, three model libraries: MIXER_COMPATIBILITY 4 gives the
// equations as compiled Residuals and Jacobian code, 5 as expression trees
// through the equation builder, 6 the same on a KR_ModelTypeEx2.  Every
// occurrence of a variable in an equation is one raw Jacobian entry, in the
// order of the terms below, in all three forms.
#include <array>
#include <cstdint>

#include "block/modellibrary.h"
#include "equations/eop.h"
#include "equations/krmodelsystem.h"
#include "equations/krmodeltype.h"
#include "model/krvariable.h"

#ifndef MIXER_COMPATIBILITY
#error "MIXER_COMPATIBILITY must be 4, 5 or 6"
#endif

namespace {

constexpr int kComponents = 3;
constexpr int kEquations = 1 + kComponents;
constexpr int kNonZeros = 3 + 6 * kComponents;

#if MIXER_COMPATIBILITY >= 6
using Base = KR_ModelTypeEx2;
using PortBase = KR_PortTypeEx;
#elif MIXER_COMPATIBILITY == 5
using Base = KR_ModelTypeEx;
using PortBase = KR_PortTypeEx;
#else
using Base = KR_ModelType;
using PortBase = KR_PortType;
#endif

KR_REALVARIABLE* NewVariable(KR_Containable* owner, const char* name, double value) {
  auto* v = new KR_REALVARIABLE(true);
  v->AddProperty(owner, name, nullptr, KR_DirectionNone, true);
  KR_Value initial(value, 0u);
  v->Assign(&initial);
  return v;
}

class FeedPort : public PortBase {
 public:
  FeedPort() {
    F1 = NewVariable(this, "F1", 2.0);
    static const char* const kNames[kComponents] = {"Z1A", "Z1B", "Z1C"};
    for (int c = 0; c < kComponents; ++c) Z1[c] = NewVariable(this, kNames[c], 0.2 + 0.1 * c);
  }
  // A container does not destroy its contents: the model code that made
  // them does.
  ~FeedPort() override {
    F1->Destroy();
    for (KR_REALVARIABLE* z : Z1) z->Destroy();
  }
  KR_REALVARIABLE* F1;
  std::array<KR_REALVARIABLE*, kComponents> Z1{};
};

class Mixer : public Base {
 public:
  Mixer() {
    feed = new FeedPort();
    feed->AddProperty(this, "FEED", nullptr, KR_DirectionInlet, true);
    F2 = NewVariable(this, "F2", 3.0);
    F = NewVariable(this, "F", 4.5);
    static const char* const kZ2[kComponents] = {"Z2A", "Z2B", "Z2C"};
    static const char* const kZ[kComponents] = {"ZA", "ZB", "ZC"};
    for (int c = 0; c < kComponents; ++c) {
      Z2[c] = NewVariable(this, kZ2[c], 0.5 - 0.1 * c);
      Z[c] = NewVariable(this, kZ[c], 0.3 + 0.05 * c);
    }
  }

  ~Mixer() override {
    for (KR_REALVARIABLE* v : {F2, F}) v->Destroy();
    for (int c = 0; c < kComponents; ++c) {
      Z2[c]->Destroy();
      Z[c]->Destroy();
    }
    feed->Destroy();
  }

  int SetUpEquations() override {
    velt::eqsys::SetUpEquations(*this);
    SetLocalEqnCount(kEquations);
    SetNonZeroCount(kNonZeros);
    return 0;
  }

  int JacPattern(int64_t*& rowsIn, int64_t*& columnsIn, KR_EquationType** equations) override {
    int64_t* rows = rowsIn;
    int64_t* columns = columnsIn;
    velt::eqsys::JacPattern(*this, rows, columns, equations);
    int index = 0;
    AddEquation("TOTAL", index, 0);
    for (int c = 0; c < kComponents; ++c) AddEquation("COMPONENT", index, 0);
#if MIXER_COMPATIBILITY >= 5
    ResetExpressions();
    AddOp(opSub, 0);
    AddOp(opSub, 0);
    AddTerm(*F, rows, columns, 0);
    AddTerm(*feed->F1, rows, columns, 0);
    AddTerm(*F2, rows, columns, 0);
    for (int c = 0; c < kComponents; ++c) {
      const int eq = 1 + c;
      AddOp(opSub, eq);
      AddOp(opSub, eq);
      AddOp(opMul, eq);
      AddTerm(*F, rows, columns, eq);
      AddTerm(*Z[c], rows, columns, eq);
      AddOp(opMul, eq);
      AddTerm(*feed->F1, rows, columns, eq);
      AddTerm(*feed->Z1[c], rows, columns, eq);
      AddOp(opMul, eq);
      AddTerm(*F2, rows, columns, eq);
      AddTerm(*Z2[c], rows, columns, eq);
    }
#else
    AddNonZero(*F, rows, columns, 1);
    AddNonZero(*feed->F1, rows, columns, 1);
    AddNonZero(*F2, rows, columns, 1);
    for (int c = 0; c < kComponents; ++c) {
      const int k = 2 + c;
      for (KR_REALVARIABLE* v : {F, Z[c], feed->F1, feed->Z1[c], F2, Z2[c]}) AddNonZero(*v, rows, columns, k);
    }
#endif
    rowsIn = rows;
    columnsIn = columns;
    return 0;
  }

#if MIXER_COMPATIBILITY < 5
  int Residuals(double* r, int n, int row) override {
    row = velt::eqsys::Residuals(*this, r, n, row);
    if (row < 0) return row;
    r[row++] = F->Real() - feed->F1->Real() - F2->Real();
    for (int c = 0; c < kComponents; ++c)
      r[row++] = F->Real() * Z[c]->Real() - feed->F1->Real() * feed->Z1[c]->Real() - F2->Real() * Z2[c]->Real();
    return row;
  }

  int Jacobian(double* values, int n, int row) override {
    row = velt::eqsys::Jacobian(*this, values, n, row);
    if (row < 0) return row;
    double* v = values + NonZeroBase();
    *v++ = 1.0;
    *v++ = -1.0;
    *v++ = -1.0;
    for (int c = 0; c < kComponents; ++c) {
      *v++ = Z[c]->Real();
      *v++ = F->Real();
      *v++ = -feed->Z1[c]->Real();
      *v++ = -feed->F1->Real();
      *v++ = -Z2[c]->Real();
      *v++ = -F2->Real();
    }
    return row;
  }
#endif

  FeedPort* feed;
  KR_REALVARIABLE* F2;
  KR_REALVARIABLE* F;
  std::array<KR_REALVARIABLE*, kComponents> Z2{};
  std::array<KR_REALVARIABLE*, kComponents> Z{};
};

}  // namespace

#if MIXER_COMPATIBILITY != 4
VELT_MODEL_COMPATIBILITY(MIXER_COMPATIBILITY)
#endif
VELT_MODEL_MARKER()
VELT_MODEL_FACTORY(Mixer)
