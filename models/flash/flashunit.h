// The units of the sample hydrocarbon models, shared by the flash drum, the
// heater and the model that holds both: the four components with their
// data, the variable kinds, the material port (flow, mole fractions,
// temperature, pressure) and the equations of each unit, sent through the
// equation builder of whichever model holds the unit.
//
// Included by model libraries only; everything here has internal linkage.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "equations/eop.h"
#include "equations/krmodelsystem.h"
#include "equations/krmodeltype.h"
#include "framework/qarnformats.h"
#include "model/krparameter.h"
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
using Duty = QuantityVariable<qarn::kPqPower, 5>;                     // MJ/hr
using HeatCapacity = QuantityVariable<qarn::kPqMoleHeatCapacity, 4>;  // kJ/kmol-K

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

// A material port: flow, mole fractions, temperature and pressure, in that
// order (the order in which the host lists the port's variables).  A
// container does not destroy its contents: the model code that made them
// does.
class MaterialPort final : public KR_PortTypeEx {
 public:
  MaterialPort(double flow, const ComponentNames& fractionNames, const char* fractionDescription,
               double Component::*start, double temperature = kFeedTemperature, double pressure = kFeedPressure) {
    F = NewVariable<MoleFlow>(this, "F", "Molar flow", flow);
    for (int c = 0; c < kComponents; ++c)
      z[c] = NewVariable<MoleFraction>(this, fractionNames[c], fractionDescription, kComponentData[c].*start);
    T = NewVariable<Temperature>(this, "T", "Temperature", temperature);
    P = NewVariable<Pressure>(this, "P", "Pressure", pressure);
    // No stream until one is connected.
    KR_Value unconnected(false, 0u);
    connected_.Assign(&unconnected);
  }
  ~MaterialPort() override {
    for (KR_REALVARIABLE* v : {F, T, P}) v->Destroy();
    for (KR_REALVARIABLE* v : z) v->Destroy();
  }

  // The flag a port that takes streams keeps: the model hears of a stream
  // connected to it.
  KR_VarParamProp* IsConnected() override { return &connected_; }

  // The port's flow, composition and conditions are given.
  void FixAll() {
    for (KR_REALVARIABLE* v : {F, T, P}) Fix(v);
    for (KR_REALVARIABLE* v : z) Fix(v);
  }

  KR_REALVARIABLE* F;
  std::array<KR_REALVARIABLE*, kComponents> z{};
  KR_REALVARIABLE* T;
  KR_REALVARIABLE* P;

 private:
  KR_LOGICALPARAMETER connected_{true};
};

// A unit of a model: its rows, and the equation objects that name them.
class Unit {
 public:
  virtual ~Unit() = default;
  virtual int Equations() const = 0;
  // One raw non-zero per variable occurrence, in the order the terms are sent.
  virtual int NonZeros() const = 0;
  virtual void Register(KR_ModelType& model, int& index) const = 0;
  // Sends the rows from row eq on; eq ends past them.
  virtual void Send(KR_ModelTypeEx2& model, int& eq, int64_t*& rows, int64_t*& columns) const = 0;
};

// The rows of one unit go through the equation builder of the model that
// holds it, from the row number given on.
class UnitEquations {
 protected:
  UnitEquations(KR_ModelTypeEx2& model, int64_t*& rows, int64_t*& columns) : m_(model), rows_(rows), columns_(columns) {}
  void Op(EOp op, int eq) { m_.AddOp(op, eq); }
  void Term(KR_REALVARIABLE& v, int eq) { m_.AddTerm(v, rows_, columns_, eq); }
  void Term(double constant, int eq) { m_.AddTerm(constant, eq); }
  // a - b
  void Equal(KR_REALVARIABLE& a, KR_REALVARIABLE& b, int eq) {
    Op(opSub, eq);
    Term(a, eq);
    Term(b, eq);
  }

  KR_ModelTypeEx2& m_;
  int64_t*& rows_;
  int64_t*& columns_;
};

// The isothermal flash of its feed at the feed's temperature and pressure
// into a vapour and a liquid product; VFRAC the molar vapour fraction, K_c
// the K-values from Antoine vapour pressures and Raoult's law:
//
//   KVALUE_c        K_c - 10^(A_c - B_c / (FEED.T + C_c)) / (kMmHgPerBar * FEED.P) = 0
//   EQUILIBRIUM_c   VAPOR.Y_c - K_c * LIQUID.X_c = 0
//   BALANCE_c       FEED.F * FEED.Z_c - VAPOR.F * VAPOR.Y_c - LIQUID.F * LIQUID.X_c = 0
//   SUMMATION       (Y_C3 + ... + Y_NC6) - (X_C3 + ... + X_NC6) = 0
//   TOTAL           FEED.F - VAPOR.F - LIQUID.F = 0
//   VAPOUR_FRACTION VAPOR.F - VFRAC * FEED.F = 0
//   VAPOR_T, VAPOR_P, LIQUID_T, LIQUID_P   outlet T and P equal the feed's
struct FlashUnit final : Unit {
  static constexpr int kEquations = 3 * kComponents + 3 + 4;
  static constexpr int kNonZeros = kComponents * 3    // KVALUE: K, T, P
                                   + kComponents * 3  // EQUILIBRIUM: Y, K, X
                                   + kComponents * 6  // BALANCE: F, Z, V, Y, L, X
                                   + 2 * kComponents  // SUMMATION
                                   + 3                // TOTAL
                                   + 3                // VAPOUR_FRACTION
                                   + 4 * 2;           // outlet T and P

  // The products and the unit's own variables are made in the model; the
  // feed is the model's port of that name or a port of another unit.
  FlashUnit(KR_ModelTypeEx2& model, MaterialPort* feedPort) : feed(feedPort) {
    vapor = new MaterialPort(kFeedFlow / 2, kYNames, "Vapour mole fraction", &Component::vaporStart);
    vapor->AddProperty(&model, "VAPOR", "Vapour product", KR_DirectionOutlet, true);
    liquid = new MaterialPort(kFeedFlow / 2, kXNames, "Liquid mole fraction", &Component::liquidStart);
    liquid->AddProperty(&model, "LIQUID", "Liquid product", KR_DirectionOutlet, true);
    for (int c = 0; c < kComponents; ++c) {
      const Component& data = kComponentData[c];
      K[c] = NewVariable<Ratio>(&model, kKNames[c], "K-value y/x", data.vaporStart / data.liquidStart);
    }
    vfrac = NewVariable<MoleFraction>(&model, "VFRAC", "Molar vapour fraction V/F", 0.5);
  }
  FlashUnit(const FlashUnit&) = delete;
  FlashUnit& operator=(const FlashUnit&) = delete;
  ~FlashUnit() override {
    for (KR_REALVARIABLE* v : K) v->Destroy();
    vfrac->Destroy();
    for (MaterialPort* port : {vapor, liquid}) port->Destroy();
  }

  int Equations() const override { return kEquations; }
  int NonZeros() const override { return kNonZeros; }
  // The equation objects, in row order.
  void Register(KR_ModelType& model, int& index) const override {
    static const ComponentNames kKValue = {"KVALUE_C3", "KVALUE_NC4", "KVALUE_NC5", "KVALUE_NC6"};
    static const ComponentNames kEquilibrium = {"EQUILIBRIUM_C3", "EQUILIBRIUM_NC4", "EQUILIBRIUM_NC5",
                                                "EQUILIBRIUM_NC6"};
    static const ComponentNames kBalance = {"BALANCE_C3", "BALANCE_NC4", "BALANCE_NC5", "BALANCE_NC6"};
    for (const ComponentNames* names : {&kKValue, &kEquilibrium, &kBalance})
      for (const char* name : *names) model.AddEquation(name, index, 0);
    for (const char* name : {"SUMMATION", "TOTAL", "VAPOUR_FRACTION", "VAPOR_T", "VAPOR_P", "LIQUID_T", "LIQUID_P"})
      model.AddEquation(name, index, 0);
  }

  void Send(KR_ModelTypeEx2& model, int& eq, int64_t*& rows, int64_t*& columns) const override {
    Sender(*this, model, rows, columns).Send(eq);
  }

  MaterialPort* feed;
  MaterialPort* vapor;
  MaterialPort* liquid;
  std::array<KR_REALVARIABLE*, kComponents> K{};
  KR_REALVARIABLE* vfrac;

 private:
  class Sender : UnitEquations {
   public:
    Sender(const FlashUnit& unit, KR_ModelTypeEx2& model, int64_t*& rows, int64_t*& columns)
        : UnitEquations(model, rows, columns), u_(unit) {}
    void Send(int& eq) {
      for (int c = 0; c < kComponents; ++c) KValue(c, eq++);
      for (int c = 0; c < kComponents; ++c) Equilibrium(c, eq++);
      for (int c = 0; c < kComponents; ++c) Balance(c, eq++);
      Summation(eq++);
      // TOTAL
      Op(opSub, eq);
      Op(opSub, eq);
      Term(*u_.feed->F, eq);
      Term(*u_.vapor->F, eq);
      Term(*u_.liquid->F, eq);
      ++eq;
      // VAPOUR_FRACTION
      Op(opSub, eq);
      Term(*u_.vapor->F, eq);
      Op(opMul, eq);
      Term(*u_.vfrac, eq);
      Term(*u_.feed->F, eq);
      ++eq;
      for (MaterialPort* outlet : {u_.vapor, u_.liquid}) {
        Equal(*outlet->T, *u_.feed->T, eq++);
        Equal(*outlet->P, *u_.feed->P, eq++);
      }
    }

   private:
    // K_c - 10^(A - B / (T + C)) / (kMmHgPerBar * P)
    void KValue(int c, int eq) {
      const Component& data = kComponentData[c];
      Op(opSub, eq);
      Term(*u_.K[c], eq);
      Op(opDiv, eq);
      Op(opPow, eq);
      Term(10.0, eq);
      Op(opSub, eq);
      Term(data.A, eq);
      Op(opDiv, eq);
      Term(data.B, eq);
      Op(opAdd, eq);
      Term(*u_.feed->T, eq);
      Term(data.C, eq);
      Op(opMul, eq);
      Term(kMmHgPerBar, eq);
      Term(*u_.feed->P, eq);
    }
    // Y_c - K_c * X_c
    void Equilibrium(int c, int eq) {
      Op(opSub, eq);
      Term(*u_.vapor->z[c], eq);
      Op(opMul, eq);
      Term(*u_.K[c], eq);
      Term(*u_.liquid->z[c], eq);
    }
    // F * Z_c - V * Y_c - L * X_c
    void Balance(int c, int eq) {
      Op(opSub, eq);
      Op(opSub, eq);
      Op(opMul, eq);
      Term(*u_.feed->F, eq);
      Term(*u_.feed->z[c], eq);
      Op(opMul, eq);
      Term(*u_.vapor->F, eq);
      Term(*u_.vapor->z[c], eq);
      Op(opMul, eq);
      Term(*u_.liquid->F, eq);
      Term(*u_.liquid->z[c], eq);
    }
    // (Y_1 + ... + Y_n) - (X_1 + ... + X_n): each sum a left-leaning chain of
    // additions, sent as n - 1 operators and then the n terms.
    void Summation(int eq) {
      Op(opSub, eq);
      for (const MaterialPort* phase : {u_.vapor, u_.liquid}) {
        for (int c = 1; c < kComponents; ++c) Op(opAdd, eq);
        for (KR_REALVARIABLE* v : phase->z) Term(*v, eq);
      }
    }
    const FlashUnit& u_;
  };
};

// A heater: its product leaves at the feed's flow and composition, the
// pressure lower by DP, and heated by the duty Q through a constant molar
// heat capacity CP:
//
//   FLOW           PRODUCT.F - FEED.F = 0
//   COMPOSITION_c  PRODUCT.Z_c - FEED.Z_c = 0
//   PRESSURE       PRODUCT.P - (FEED.P - DP) = 0
//   DUTY           Q - 0.001 * FEED.F * CP * (PRODUCT.T - FEED.T) = 0   (MJ/hr)
//
// Q, CP and DP are fixed by the unit.
struct HeaterUnit final : Unit {
  static constexpr int kEquations = 1 + kComponents + 2;
  static constexpr int kNonZeros = 2 + 2 * kComponents + 3 + 5;

  // The heater's feed: 100 kmol/hr at 40 C and 4.5 bar; the duty brings it
  // to 60 C and 4 bar, the flash drum's feed.
  static constexpr double kInletTemperature = 40.0;
  static constexpr double kInletPressure = 4.5;
  static constexpr double kHeatCapacity = 150.0;  // kJ/kmol-K
  static constexpr double kPressureDrop = 0.5;    // bar
  static constexpr double kDuty =
      1e-3 * kFeedFlow * kHeatCapacity * (kFeedTemperature - kInletTemperature);  // MJ/hr

  // The product starts from the feed's conditions.
  HeaterUnit(KR_ModelTypeEx2& model, MaterialPort* feedPort, const char* productName) : feed(feedPort) {
    product = new MaterialPort(kFeedFlow, kZNames, "Product mole fraction", &Component::feedFraction,
                               kInletTemperature, kInletPressure);
    product->AddProperty(&model, productName, "Heated product", KR_DirectionOutlet, true);
    Q = NewVariable<Duty>(&model, "Q", "Heat duty", kDuty);
    CP = NewVariable<HeatCapacity>(&model, "CP", "Molar heat capacity", kHeatCapacity);
    DP = NewVariable<Pressure>(&model, "DP", "Pressure drop", kPressureDrop);
    for (KR_REALVARIABLE* v : {Q, CP, DP}) Fix(v);
  }
  HeaterUnit(const HeaterUnit&) = delete;
  HeaterUnit& operator=(const HeaterUnit&) = delete;
  ~HeaterUnit() override {
    for (KR_REALVARIABLE* v : {Q, CP, DP}) v->Destroy();
    product->Destroy();
  }

  int Equations() const override { return kEquations; }
  int NonZeros() const override { return kNonZeros; }
  void Register(KR_ModelType& model, int& index) const override {
    model.AddEquation("FLOW", index, 0);
    for (const char* name : {"COMPOSITION_C3", "COMPOSITION_NC4", "COMPOSITION_NC5", "COMPOSITION_NC6"})
      model.AddEquation(name, index, 0);
    model.AddEquation("PRESSURE", index, 0);
    model.AddEquation("DUTY", index, 0);
  }

  void Send(KR_ModelTypeEx2& model, int& eq, int64_t*& rows, int64_t*& columns) const override {
    Sender(*this, model, rows, columns).Send(eq);
  }

  MaterialPort* feed;
  MaterialPort* product;
  KR_REALVARIABLE* Q;
  KR_REALVARIABLE* CP;
  KR_REALVARIABLE* DP;

 private:
  class Sender : UnitEquations {
   public:
    Sender(const HeaterUnit& unit, KR_ModelTypeEx2& model, int64_t*& rows, int64_t*& columns)
        : UnitEquations(model, rows, columns), u_(unit) {}
    void Send(int& eq) {
      Equal(*u_.product->F, *u_.feed->F, eq++);
      for (int c = 0; c < kComponents; ++c) Equal(*u_.product->z[c], *u_.feed->z[c], eq++);
      // PRESSURE
      Op(opSub, eq);
      Term(*u_.product->P, eq);
      Op(opSub, eq);
      Term(*u_.feed->P, eq);
      Term(*u_.DP, eq);
      ++eq;
      // DUTY
      Op(opSub, eq);
      Term(*u_.Q, eq);
      Op(opMul, eq);
      Op(opMul, eq);
      Op(opMul, eq);
      Term(1e-3, eq);
      Term(*u_.feed->F, eq);
      Term(*u_.CP, eq);
      Op(opSub, eq);
      Term(*u_.product->T, eq);
      Term(*u_.feed->T, eq);
      ++eq;
    }

   private:
    const HeaterUnit& u_;
  };
};

// A model of units whose first takes the model's feed port FEED, fixed at
// the conditions given: the units' rows follow one another in the order the
// derived model adds the units.
class UnitsModel : public KR_ModelTypeEx2 {
 public:
  int SetUpEquations() final {
    velt::eqsys::SetUpEquations(*this);
    int equations = 0, nonZeros = 0;
    for (const Unit* unit : units_) {
      equations += unit->Equations();
      nonZeros += unit->NonZeros();
    }
    SetLocalEqnCount(equations);
    SetNonZeroCount(nonZeros);
    return 0;
  }

  int JacPattern(int64_t*& rowsIn, int64_t*& columnsIn, KR_EquationType** equations) final {
    int64_t* rows = rowsIn;
    int64_t* columns = columnsIn;
    velt::eqsys::JacPattern(*this, rows, columns, equations);
    int index = 0;
    for (const Unit* unit : units_) unit->Register(*this, index);
    ResetExpressions();
    int eq = 0;
    for (const Unit* unit : units_) unit->Send(*this, eq, rows, columns);
    rowsIn = rows;
    columnsIn = columns;
    return 0;
  }

 protected:
  UnitsModel(double temperature, double pressure)
      : feed(new MaterialPort(kFeedFlow, kZNames, "Feed mole fraction", &Component::feedFraction, temperature,
                              pressure)) {
    feed->AddProperty(this, "FEED", "Feed", KR_DirectionInlet, true);
    // The feed is given: its flow, composition and conditions are fixed.
    feed->FixAll();
  }
  ~UnitsModel() override { feed->Destroy(); }
  void Add(const Unit& unit) { units_.push_back(&unit); }

  MaterialPort* const feed;

 private:
  std::vector<const Unit*> units_;
};

}  // namespace
