// The messages of evaluation and derivative passes.  Internal.
#pragma once

#include "equations/expressionrules.h"

namespace velt {

// Prints the EvaluateReal message of a math error (nothing for kNone).
void ReportMathError(rules::MathError error);
// Prints the message of a derivative rule's outcome (nothing for kOk);
// realValues selects the wording of Derivatives2 over that of Derivatives.
void ReportPartial(rules::Partial outcome, bool realValues, double a, double b);

}  // namespace velt
