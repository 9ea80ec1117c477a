// The message printer: the one routine through which the model side and the
// adapter report messages.  It formats like the printf family (a checked
// subset of conversions plus "%&", which keeps the line open), assembles
// lines of at most 256 characters, wraps long lines at a blank outside
// double quotes, and hands each finished line to the registered PrintSink,
// or writes it to standard output when none is registered.
#pragma once

#include <string_view>

#include "foundation/dllinitdata.h"
#include "foundation/veltexp_api.h"

extern "C" {
// Never fails toward its caller: a faulty format is reported inside the
// printed text.  Codes below 0 mark errors.  Not given the printf format
// attribute on purpose: "%&" and the "I64" size are not printf's.
VELTEXP_API int TqPrint(int code, const char* format, ...);
}

namespace velt {

// The sink that receives finished lines (null: standard output).
VELTEXP_API void SetPrintSink(PrintSink* sink);
VELTEXP_API PrintSink* CurrentPrintSink();

// Every write of the printer to standard output goes through one function;
// tests replace it to capture what a user would see.  Null restores the
// default (fwrite to stdout, flushed).
using StandardOutputWriter = void (*)(std::string_view text);
VELTEXP_API void SetStandardOutputWriter(StandardOutputWriter writer);

// Drops an open line, the sink and the standard-output hook.
VELTEXP_API void ResetPrinterForTests();

}  // namespace velt
