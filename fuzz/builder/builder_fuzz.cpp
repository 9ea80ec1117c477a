// Equation-builder call sequences, as a model library's factory makes them on
// a model type: the input is decoded as builder calls with their arguments
// (operators, constants, variable terms, conditions), sent in order; the
// trees the builder accepts are then gathered, evaluated with derivatives
// and printed.  A builder that refused a call must not hand out trees.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "equations/expressionbuilder.h"
#include "equations/expressioncontext.h"
#include "equations/expressiontape.h"
#include "equations/krmodeltype.h"
#include "equations/krprocedure.h"
#include "fuzz/common/fuzzcheck.h"
#include "fuzz/common/knownlimits.h"
#include "fuzz/common/inputreader.h"
#include "fuzz/common/quietprint.h"
#include "model/krincrementalupdate.h"
#include "model/krmodelstate.h"
#include "model/krparameter.h"
#include "model/krstandalonecontroller.h"
#include "model/krvariable.h"

namespace {

// Bounds on one input's time and memory.  Calls stay enough for trees past
// the depth the tape compiles (one level an operator call), which are walked
// node by node, and conditions one past what an equation may hold, so both
// refusals are reached; scripts/fuzz lets builder inputs grow long enough.
constexpr int kMaxCalls = 3 * static_cast<int>(ExpressionTape::kMaxCompiledDepth);
// A slice builds its whole range (up to TQValue::kMaxSetElements integers,
// 2 GiB, past the fuzzer's malloc limit) and every node along the tree keeps
// its value: the slice operator is left out for the fuzzer's memory.
constexpr EOp kLeftOut = opSlice;
constexpr int kMaxConditions = static_cast<int>(ExpressionBuilder::kMaxConditionsPerEquation) + 1;
constexpr int kMaxEquations = 4;
constexpr uint8_t kProcedureCall = 0xF8;
constexpr size_t kPatternSize = 64;
constexpr size_t kRawSize = 4 * kMaxCalls + kPatternSize;

class FuzzModel : public KR_ModelTypeEx {
 public:
  FuzzModel() {
    SetName("FUZZ", false);
    x.AddProperty(this, "X", "", KR_DirectionNone, false);
    y.AddProperty(this, "Y", "", KR_DirectionNone, false);
    k.AddProperty(this, "K", "", KR_DirectionNone, false);
  }
  KR_REALVARIABLE x{true};
  KR_REALVARIABLE y{true};
  KR_REALPARAMETER k{true};
};

// A user procedure computed in the process, without a library: two
// outputs of its two inputs, fixed values and derivatives, or a failed call
// when the input says so.
class FuzzProcedure final : public KR_ProcedureType_C {
 public:
  FuzzProcedure() { FinalizeConstruction(2, 4); }
  const char* ProcedureName() const override { return "CALC"; }
  const char* LibraryName() const override { return "inprocess"; }
  void SetUpArguments() override {}
  int CallEvaluate(double* outputs, int*) override {
    if (fail) return -1;
    outputs[0] = 1.5;
    outputs[1] = -2.0;
    return 0;
  }
  int CallDerivatives(double* matrix, int*) override {
    if (fail) return -1;
    for (int i = 0; i < 4; ++i) matrix[i] = 0.5 * (i + 1);
    return 0;
  }
  bool fail = false;
};

struct ProcedureRelease {
  void operator()(FuzzProcedure* p) const { p->Release(); }
};

void SetValue(KR_VarParam& node, double v) {
  KR_Value value(v, 0x3E000000u);
  node.Assign(&value);
}

using veltfuzz::InputReader;

struct Pattern {
  Pattern() : rows(kPatternSize, -1), cols(kPatternSize, -1) {
    KR_ModelType::SetPatternArrays(rows.data(), cols.data(), rows.size());
    r = rows.data();
    c = cols.data();
  }
  ~Pattern() { KR_ModelType::ClearPatternArrays(); }
  std::vector<int64_t> rows, cols;
  int64_t* r;
  int64_t* c;
};

void SendCalls(InputReader& in, FuzzModel& model, Pattern& p, int equations, FuzzProcedure& procedure) {
  int conditions = 0;
  for (int call = 0; call < kMaxCalls && in.More(); ++call) {
    const uint8_t what = in.Byte();
    // Equations from one below the first to one past the last.
    const int eq = static_cast<int>(in.Byte() % (equations + 2)) - 1;
    // Procedure calls came last: the top bytes, so that older inputs decode
    // as they did.
    switch (what >= kProcedureCall ? 11 : what % 11) {
      case 0: {
        const auto op = static_cast<EOp>(in.Byte());
        if (op != kLeftOut) model.AddOp(op, eq);
        break;
      }
      case 1: model.AddTerm(in.Raw<int32_t>(), eq); break;
      case 2: model.AddTerm(in.Raw<double>(), eq); break;
      case 3: model.AddTerm(in.Text().c_str(), eq); break;
      case 4: {
        KR_VarParam* const nodes[] = {&model.x, &model.y, &model.k};
        model.AddTerm(*nodes[in.Byte() % 3], p.r, p.c, eq);
        break;
      }
      case 5: model.AddTerm(static_cast<KR_SpecType>(in.Byte() % 40), eq); break;
      case 6:
        if (++conditions > kMaxConditions) return;
        model.AddCondExpress(eq, in.Text().c_str(), in.Byte() % 4);
        break;
      case 7: model.EndCondExpress(eq); break;
      case 8: model.ResetExpressions(); break;
      case 9: {
        const std::string text = in.Text();
        if (!veltfuzz::IntegerSetTextWithinBounds(text)) break;
        KR_IntSetValue set(text.c_str());
        if (set.SetSize() <= 64) model.AddTerm(set, eq);
        break;
      }
      case 10: {
        KR_StrSetValue set(in.Text().c_str());
        model.AddTerm(set, eq);
        break;
      }
      case 11: {
        // Outputs from one below the first to one past the last.
        const uint8_t output = in.Byte();
        if (output & 0x80) procedure.fail = !procedure.fail;
        model.AddProcExpression(&procedure, static_cast<int>(output % 4) - 1, eq, "OUT");
        break;
      }
    }
  }
}

void Evaluate(FuzzModel& model, int equations) {
  std::vector<double> residuals(static_cast<size_t>(equations) + 2, 0.0);
  std::vector<double> raw(kRawSize, 0.0);
  for (int row = 0; row <= equations; ++row) model.Evaluate(residuals.data(), raw.data(), 3, row);
  const double at[2] = {1.5, -0.5};
  std::string printed;
  for (ExpressTree* tree : model.RowTrees()) {
    if (tree == nullptr) continue;
    tree->EvaluateReal(at, false);
    tree->Print(printed, nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputReader in(data, size);
  const int equations = 1 + in.Byte() % kMaxEquations;
  velt::ResetExpressionStateForTests();
  velt::ResetModelStateForTests();
  KR_ModelType::ResetProcessStateForTests();
  veltfuzz::DropMessages();
  {
    velt::StandaloneController controller;
    FuzzModel model;
    model.SetUpdateController(&controller, true);
    SetValue(model.x, 2.0);
    SetValue(model.y, 3.0);
    SetValue(model.k, 0.5);
    const velt::CurrentContextScope context(&controller);
    std::vector<KR_EquationType*> entries(static_cast<size_t>(equations) + 1, nullptr);
    model.SetEquationBase(1);
    model.SetLocalEqnCount(equations);
    model.SetLocalEquationBase(entries.data() + 1, equations);
    int index = 0;
    for (int i = 0; i < equations; ++i) model.AddEquation("E", index, 0);
    model.SetNonZeroBase(0);
    model.ResetConditionalCounts(kMaxConditions + 1, 0);
    const std::unique_ptr<FuzzProcedure, ProcedureRelease> procedure(new FuzzProcedure());
    {
      Pattern pattern;
      SendCalls(in, model, pattern, equations, *procedure);
    }
    const bool failed = model.TreeBuilder().Builder().Failed();
    const bool built = model.BuildLists(equations + 1);
    if (failed) VELT_FUZZ_CHECK(!built);
    if (built) Evaluate(model, equations);
    for (KR_EquationType* e : entries)
      if (e != nullptr) e->Release();
  }
  KR_ModelType::ResetProcessStateForTests();
  velt::ResetModelStateForTests();
  velt::ResetExpressionStateForTests();
  return 0;
}
