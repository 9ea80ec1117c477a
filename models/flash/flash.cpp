// An isothermal flash drum over four light hydrocarbons (propane, n-butane,
// n-pentane, n-hexane), written as the modelling tool writes a model library
// of compatibility 6: the object tree built through the exported classes, the
// equations sent through the equation builder in prefix order.
//
// The feed port FEED (flow F, mole fractions Z_c, temperature T, pressure P)
// is flashed at its own temperature and pressure into the outlet ports VAPOR
// (F, Y_c, T, P) and LIQUID (F, X_c, T, P); VFRAC is the molar vapour fraction
// and K_c the K-values, from Antoine vapour pressures and Raoult's law:
//
//   KVALUE_c        K_c - 10^(A_c - B_c / (FEED.T + C_c)) / (kMmHgPerBar * FEED.P) = 0
//   EQUILIBRIUM_c   VAPOR.Y_c - K_c * LIQUID.X_c = 0
//   BALANCE_c       FEED.F * FEED.Z_c - VAPOR.F * VAPOR.Y_c - LIQUID.F * LIQUID.X_c = 0
//   SUMMATION       (Y_C3 + ... + Y_NC6) - (X_C3 + ... + X_NC6) = 0
//   TOTAL           FEED.F - VAPOR.F - LIQUID.F = 0
//   VAPOUR_FRACTION VAPOR.F - VFRAC * FEED.F = 0
//   VAPOR_T, VAPOR_P, LIQUID_T, LIQUID_P   outlet T and P equal the feed's
//
// With the feed's composition summing to 1 the balances and the summation
// give the Rachford-Rice equation sum_c Z_c (K_c - 1) / (1 + VFRAC (K_c - 1))
// = 0, so the solution is the textbook flash.  The feed's seven variables are
// fixed by the model; the other 19 are solved from the 19 equations.  From
// its start (60 C, 4 bar, half the feed in each phase, the vapour richer in
// the lights) Newton's method converges in four steps to a vapour fraction
// near 0.30.
#include <array>
#include <cstdint>

#include "block/modellibrary.h"
#include "equations/eop.h"
#include "equations/krmodelsystem.h"
#include "equations/krmodeltype.h"
#include "framework/qarnformats.h"
#include "model/krvariable.h"

namespace {

constexpr int kComponents = 4;

// Antoine constants: log10(p / mmHg) = A - B / (t + C), with t the
// temperature in degrees Celsius and B and C in degrees Celsius (the values
// of the usual chemical-engineering data tables).
struct Component {
  double feedFraction;
  // Starting guesses: lights enriched in the vapour, and K-values their
  // ratio.  With both phases of one composition the split between them is
  // undetermined, and with every K-value 1 the summation is the sum of the
  // equilibrium rows: the Jacobian would be singular at either start.
  double vaporStart;
  double liquidStart;
  double A;
  double B;
  double C;
};
constexpr std::array<Component, kComponents> kComponentData = {{
    {0.15, 0.35, 0.06, 6.82973, 813.200, 248.000},   // C3, propane
    {0.30, 0.40, 0.26, 6.82485, 943.453, 239.711},   // NC4, n-butane
    {0.30, 0.17, 0.36, 6.84471, 1060.793, 231.541},  // NC5, n-pentane
    {0.25, 0.08, 0.32, 6.88555, 1175.817, 224.867},  // NC6, n-hexane
}};

// Pressures are held in bar; the Antoine constants give mmHg.
constexpr double kPascalPerMmHg = 133.322387415;
constexpr double kMmHgPerBar = 1e5 / kPascalPerMmHg;

constexpr double kFeedFlow = 100.0;         // kmol/hr
constexpr double kFeedTemperature = 60.0;   // C
constexpr double kFeedPressure = 4.0;       // bar

// Rows: K-value, equilibrium and balance per component, then summation,
// total, vapour fraction and the four outlet conditions.
constexpr int kEquations = 3 * kComponents + 3 + 4;
// One raw non-zero per variable occurrence, in the order the terms are sent.
constexpr int kNonZeros = kComponents * 3    // KVALUE: K, T, P
                          + kComponents * 3  // EQUILIBRIUM: Y, K, X
                          + kComponents * 6  // BALANCE: F, Z, V, Y, L, X
                          + 2 * kComponents  // SUMMATION
                          + 3                // TOTAL
                          + 3                // VAPOUR_FRACTION
                          + 4 * 2;           // outlet T and P

// The units of a variable as the modelling tool declares them: the host's
// physical quantity and the unit its values are held in.
template <int Quantity, int BaseUnit>
class QuantityVariable final : public KR_REALVARIABLE {
 public:
  QuantityVariable() : KR_REALVARIABLE(true) {}
  int KR_PQRow() const override { return Quantity; }
  int KR_PQCol() const override { return BaseUnit; }
};
using Temperature = QuantityVariable<qarn::kPqTemperature, 2>;  // C
using Pressure = QuantityVariable<qarn::kPqPressure, 4>;        // bar
using MoleFlow = QuantityVariable<qarn::kPqMoleFlow, 5>;        // kmol/hr
using MoleFraction = QuantityVariable<qarn::kPqMoleFraction, 1>;
using Ratio = QuantityVariable<qarn::kPqDimensionless, 1>;

template <class Variable>
Variable* NewVariable(KR_Containable* owner, const char* name, const char* description, double value) {
  auto* v = new Variable();
  v->AddProperty(owner, name, description, KR_DirectionNone, true);
  KR_Value initial(value, 0u);
  v->Assign(&initial);
  return v;
}

void Fix(KR_Variable* v) {
  KR_Value fixed(KR_SpecFixed, 0u);
  v->SPEC().Assign(&fixed);
}

// The names of per-component variables, "Z_C3" and so on.
using ComponentNames = std::array<const char*, kComponents>;
constexpr ComponentNames kZNames = {"Z_C3", "Z_NC4", "Z_NC5", "Z_NC6"};
constexpr ComponentNames kYNames = {"Y_C3", "Y_NC4", "Y_NC5", "Y_NC6"};
constexpr ComponentNames kXNames = {"X_C3", "X_NC4", "X_NC5", "X_NC6"};
constexpr ComponentNames kKNames = {"K_C3", "K_NC4", "K_NC5", "K_NC6"};

// A material port: flow, mole fractions, temperature and pressure.  A
// container does not destroy its contents: the model code that made them
// does.
class MaterialPort final : public KR_PortTypeEx {
 public:
  MaterialPort(double flow, const ComponentNames& fractionNames, const char* fractionDescription,
               double Component::*start) {
    F = NewVariable<MoleFlow>(this, "F", "Molar flow", flow);
    for (int c = 0; c < kComponents; ++c)
      z[c] = NewVariable<MoleFraction>(this, fractionNames[c], fractionDescription, kComponentData[c].*start);
    T = NewVariable<Temperature>(this, "T", "Temperature", kFeedTemperature);
    P = NewVariable<Pressure>(this, "P", "Pressure", kFeedPressure);
  }
  ~MaterialPort() override {
    for (KR_REALVARIABLE* v : {F, T, P}) v->Destroy();
    for (KR_REALVARIABLE* v : z) v->Destroy();
  }

  KR_REALVARIABLE* F;
  std::array<KR_REALVARIABLE*, kComponents> z{};
  KR_REALVARIABLE* T;
  KR_REALVARIABLE* P;
};

constexpr velt::modellib::PublishedScript kFlashScripts[] = {
    {L"PRESOLVE",
     L"' The feed composition is scaled to sum to 1 before each solve.\n"
     L"Dim total\n"
     L"total = FEED.Z_C3.Value + FEED.Z_NC4.Value + FEED.Z_NC5.Value + FEED.Z_NC6.Value\n"
     L"If total > 0 And Abs(total - 1) > 1E-12 Then\n"
     L"  FEED.Z_C3.Value = FEED.Z_C3.Value / total\n"
     L"  FEED.Z_NC4.Value = FEED.Z_NC4.Value / total\n"
     L"  FEED.Z_NC5.Value = FEED.Z_NC5.Value / total\n"
     L"  FEED.Z_NC6.Value = FEED.Z_NC6.Value / total\n"
     L"End If\n"},
    {L"SETFEED",
     L"' Design specification: a vapour product of 40 kmol/hr.\n"
     L"Const VaporTarget = 40\n"
     L"If VFRAC.Value > 0 Then\n"
     L"  FEED.F.Value = VaporTarget / VFRAC.Value\n"
     L"  MsgBox \"Feed set to \" & Round(FEED.F.Value, 2) & \" kmol/hr for \" & VaporTarget & \" kmol/hr of vapour\"\n"
     L"Else\n"
     L"  MsgBox \"No vapour at the last solve: the feed is left as it is\"\n"
     L"End If\n"},
    {L"REPORTVFRAC",
     L"MsgBox \"Vapour fraction \" & Round(VFRAC.Value, 4) & \": vapour \" & Round(VAPOR.F.Value, 2) & _\n"
     L"       \" kmol/hr, liquid \" & Round(LIQUID.F.Value, 2) & \" kmol/hr\"\n"},
    {L"EBSOLVE", L"PRINT design specification and report\nMETHOD SETFEED\nMETHOD REPORTVFRAC\n"},
};

class Flash final : public KR_ModelTypeEx2 {
 public:
  Flash() {
    feed = new MaterialPort(kFeedFlow, kZNames, "Feed mole fraction", &Component::feedFraction);
    feed->AddProperty(this, "FEED", "Feed", KR_DirectionInlet, true);
    vapor = new MaterialPort(kFeedFlow / 2, kYNames, "Vapour mole fraction", &Component::vaporStart);
    vapor->AddProperty(this, "VAPOR", "Vapour product", KR_DirectionOutlet, true);
    liquid = new MaterialPort(kFeedFlow / 2, kXNames, "Liquid mole fraction", &Component::liquidStart);
    liquid->AddProperty(this, "LIQUID", "Liquid product", KR_DirectionOutlet, true);
    for (int c = 0; c < kComponents; ++c) {
      const Component& data = kComponentData[c];
      K[c] = NewVariable<Ratio>(this, kKNames[c], "K-value y/x", data.vaporStart / data.liquidStart);
    }
    vfrac = NewVariable<MoleFraction>(this, "VFRAC", "Molar vapour fraction V/F", 0.5);

    // The feed is given: its flow, composition and conditions are fixed.
    for (KR_REALVARIABLE* v : {feed->F, feed->T, feed->P}) Fix(v);
    for (KR_REALVARIABLE* v : feed->z) Fix(v);
  }

  ~Flash() override {
    for (KR_REALVARIABLE* v : K) v->Destroy();
    vfrac->Destroy();
    for (MaterialPort* port : {feed, vapor, liquid}) port->Destroy();
  }

  // Index 0: the text of the named script; 1, 2, ...: the names in order.
  const wchar_t* Script(const wchar_t* name, int index) override {
    return velt::modellib::FindPublishedScript(kFlashScripts, name, index);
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
    RegisterEquations();
    ResetExpressions();
    int eq = 0;
    for (int c = 0; c < kComponents; ++c) SendKValue(c, eq++, rows, columns);
    for (int c = 0; c < kComponents; ++c) SendEquilibrium(c, eq++, rows, columns);
    for (int c = 0; c < kComponents; ++c) SendBalance(c, eq++, rows, columns);
    SendSummation(eq++, rows, columns);
    // TOTAL
    AddOp(opSub, eq);
    AddOp(opSub, eq);
    AddTerm(*feed->F, rows, columns, eq);
    AddTerm(*vapor->F, rows, columns, eq);
    AddTerm(*liquid->F, rows, columns, eq);
    ++eq;
    // VAPOUR_FRACTION
    AddOp(opSub, eq);
    AddTerm(*vapor->F, rows, columns, eq);
    AddOp(opMul, eq);
    AddTerm(*vfrac, rows, columns, eq);
    AddTerm(*feed->F, rows, columns, eq);
    ++eq;
    for (MaterialPort* outlet : {vapor, liquid}) {
      SendEqual(*outlet->T, *feed->T, eq++, rows, columns);
      SendEqual(*outlet->P, *feed->P, eq++, rows, columns);
    }
    rowsIn = rows;
    columnsIn = columns;
    return 0;
  }

 private:
  // The equation objects, in row order.
  void RegisterEquations() {
    static const ComponentNames kKValue = {"KVALUE_C3", "KVALUE_NC4", "KVALUE_NC5", "KVALUE_NC6"};
    static const ComponentNames kEquilibrium = {"EQUILIBRIUM_C3", "EQUILIBRIUM_NC4", "EQUILIBRIUM_NC5",
                                                "EQUILIBRIUM_NC6"};
    static const ComponentNames kBalance = {"BALANCE_C3", "BALANCE_NC4", "BALANCE_NC5", "BALANCE_NC6"};
    int index = 0;
    for (const ComponentNames* names : {&kKValue, &kEquilibrium, &kBalance})
      for (const char* name : *names) AddEquation(name, index, 0);
    for (const char* name : {"SUMMATION", "TOTAL", "VAPOUR_FRACTION", "VAPOR_T", "VAPOR_P", "LIQUID_T", "LIQUID_P"})
      AddEquation(name, index, 0);
  }

  // K_c - 10^(A - B / (T + C)) / (kMmHgPerBar * P)
  void SendKValue(int c, int eq, int64_t*& rows, int64_t*& columns) {
    const Component& data = kComponentData[c];
    AddOp(opSub, eq);
    AddTerm(*K[c], rows, columns, eq);
    AddOp(opDiv, eq);
    AddOp(opPow, eq);
    AddTerm(10.0, eq);
    AddOp(opSub, eq);
    AddTerm(data.A, eq);
    AddOp(opDiv, eq);
    AddTerm(data.B, eq);
    AddOp(opAdd, eq);
    AddTerm(*feed->T, rows, columns, eq);
    AddTerm(data.C, eq);
    AddOp(opMul, eq);
    AddTerm(kMmHgPerBar, eq);
    AddTerm(*feed->P, rows, columns, eq);
  }

  // Y_c - K_c * X_c
  void SendEquilibrium(int c, int eq, int64_t*& rows, int64_t*& columns) {
    AddOp(opSub, eq);
    AddTerm(*vapor->z[c], rows, columns, eq);
    AddOp(opMul, eq);
    AddTerm(*K[c], rows, columns, eq);
    AddTerm(*liquid->z[c], rows, columns, eq);
  }

  // F * Z_c - V * Y_c - L * X_c
  void SendBalance(int c, int eq, int64_t*& rows, int64_t*& columns) {
    AddOp(opSub, eq);
    AddOp(opSub, eq);
    AddOp(opMul, eq);
    AddTerm(*feed->F, rows, columns, eq);
    AddTerm(*feed->z[c], rows, columns, eq);
    AddOp(opMul, eq);
    AddTerm(*vapor->F, rows, columns, eq);
    AddTerm(*vapor->z[c], rows, columns, eq);
    AddOp(opMul, eq);
    AddTerm(*liquid->F, rows, columns, eq);
    AddTerm(*liquid->z[c], rows, columns, eq);
  }

  // (Y_1 + ... + Y_n) - (X_1 + ... + X_n): each sum a left-leaning chain of
  // additions, sent as n - 1 operators and then the n terms.
  void SendSummation(int eq, int64_t*& rows, int64_t*& columns) {
    AddOp(opSub, eq);
    for (const MaterialPort* phase : {vapor, liquid}) {
      for (int c = 1; c < kComponents; ++c) AddOp(opAdd, eq);
      for (KR_REALVARIABLE* v : phase->z) AddTerm(*v, rows, columns, eq);
    }
  }

  // a - b
  void SendEqual(KR_REALVARIABLE& a, KR_REALVARIABLE& b, int eq, int64_t*& rows, int64_t*& columns) {
    AddOp(opSub, eq);
    AddTerm(a, rows, columns, eq);
    AddTerm(b, rows, columns, eq);
  }

  MaterialPort* feed;
  MaterialPort* vapor;
  MaterialPort* liquid;
  std::array<KR_REALVARIABLE*, kComponents> K{};
  KR_REALVARIABLE* vfrac;
};

}  // namespace

VELT_MODEL_COMPATIBILITY(6)
VELT_MODEL_MARKER()
VELT_MODEL_FACTORY(Flash)
