// Conversion of a value into the type another value already has; used by
// coercion of constants and by the conversion operators.
#pragma once

#include "foundation/tqvalue.h"
#include "foundation/veltexp_api.h"

// Converts source into destination's type.  A destination without a type,
// or a pair of types without a rule, keeps its content.  A Real that no
// 32-bit integer holds (NaN, out of range) converted to Integer marks the
// destination indeterminate (status -4), as does the conversion of an
// indeterminate source.
VELTEXP_API void ConvertValue(TQValue* destination, const TQValue* source);
