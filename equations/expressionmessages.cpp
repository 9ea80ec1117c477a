/*
 * Prints the messages of expression evaluation and differentiation, and gives access to the state
 * they share: the one ExpressionRuntime, the current update context, the simulation time and the
 * diagnostic level. The report functions choose a text by outcome code and add the current
 * context's name, so a message names the model that is current when it is printed. The context
 * must therefore be set before an expression is evaluated.
 */
#include "equations/expressionmessages.h"

#include "equations/expressioncontext.h"
#include "foundation/tqprint.h"
#include "model/krincrementalupdate.h"
#include "model/krmodelstate.h"
#include "model/krvariable.h"

namespace velt {

namespace {

// Built on the first call, so code that runs during static initialization still gets a constructed
// object.
ExpressionRuntime& Runtime() noexcept {
  static ExpressionRuntime runtime;
  return runtime;
}

}  // namespace

ExpressionRuntime& ExpressionState() noexcept { return Runtime(); }

// Gives an empty string in place of null, because the result goes straight to a %s of TqPrint.
const char* CurrentContextName() noexcept {
  KR_IncrementalUpdate* context = KR_IncrementalUpdate::m_pCurrentContext;
  if (context == nullptr) return "";
  const char* name = context->Context();
  return name != nullptr ? name : "";
}

const void* CurrentContextObject() noexcept { return KR_IncrementalUpdate::m_pCurrentContext; }

uint64_t CurrentContextSerial() noexcept {
  const KR_IncrementalUpdate* context = KR_IncrementalUpdate::m_pCurrentContext;
  return context != nullptr ? context->Serial() : 0;
}

double SimulationTime() noexcept { return KR_Variable::m_Time; }

int BranchDiagnosticLevel() noexcept { return ModelDiagLevel(); }

// Assigns into the existing object, so references handed out by ExpressionState stay valid and see
// the reset values.
void ResetExpressionStateForTests() noexcept { Runtime() = ExpressionRuntime{}; }

// kNone returns before the print, so what is set whenever TqPrint is reached with a listed error.
void ReportMathError(rules::MathError error) {
  const char* what = nullptr;
  switch (error) {
    case rules::MathError::kNone: return;
    case rules::MathError::kDivisionByZero: what = "Division by Zero"; break;
    case rules::MathError::kExpOverflow: what = "Exp() Overflow"; break;
    case rules::MathError::kLogeOfZero: what = "Loge() of zero"; break;
    case rules::MathError::kLog10OfZero: what = "Log10() of zero"; break;
    case rules::MathError::kModuloByZero: what = "Modulo by Zero"; break;
  }
  TqPrint(0, "Math Error in Evaluating Expression for VELT Model %s, %s", CurrentContextName(), what);
}

// The operands a and b appear only in the pow overflow message; realValues matters only for the
// indeterminate case.
void ReportPartial(rules::Partial outcome, bool realValues, double a, double b) {
  using rules::Partial;
  const char* name = CurrentContextName();
  switch (outcome) {
    case Partial::kOk: return;
    case Partial::kWarnTan: TqPrint(0, "Derivative of tan of pi/2, VELT Model %s", name); return;
    case Partial::kWarnASin: TqPrint(0, "Derivative of asin of 1.0, VELT Model %s", name); return;
    case Partial::kWarnACos: TqPrint(0, "Derivative of acos of 1.0, VELT Model %s", name); return;
    case Partial::kWarnTanh: TqPrint(0, "Derivative of tanh of 0.0, VELT Model %s", name); return;
    case Partial::kFailIndeterminate:
      TqPrint(0, realValues ? "Indeterminate derivative, VELT Model %s"
                            : "Indeterminate derivative found in expression for VELT Model %s",
              name);
      return;
    case Partial::kFailSqrtZero: TqPrint(0, "Derivative of sqrt of 0.0, VELT Model %s", name); return;
    case Partial::kFailSqrtNegative: TqPrint(0, "Derivative of sqrt of negative number, VELT Model %s", name); return;
    case Partial::kFailLogZero: TqPrint(0, "Derivative of log of 0.0, VELT Model %s", name); return;
    case Partial::kFailLog10Zero: TqPrint(0, "Derivative of log10 of 0.0, VELT Model %s", name); return;
    case Partial::kFailPowOverflow:
      TqPrint(0, "Floating point overflow in pow(%g, %g) derivative calcualtion for VELT Model %s", a, b, name);
      return;
  }
}

}  // namespace velt
