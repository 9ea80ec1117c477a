// The type names scripts pass to IsKindOf, and the type texts they stand for.
#pragma once

#include <string>

#include "automation/dispatchsupport.h"
#include "foundation/veltexp_api.h"

class KR_Type;

// The type text of a script type name (ignoring case); empty when the name
// is unknown or stands for no exported type.
VELTEXP_API void ObjectTypeName(const char* scriptType, std::string& text);

namespace velt::automation {

// The IsKindOf member: one string argument, VT_BOOL of whether `node`
// derives from the type text the name stands for.
VELTEXP_API HRESULT AnswerIsKindOf(KR_Type& node, WORD flags, const DispArgs& args, VARIANT* result, EXCEPINFO* info);

}  // namespace velt::automation
