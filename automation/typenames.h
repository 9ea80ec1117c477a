// The type names scripts pass to IsKindOf, and the type texts they stand for.
#pragma once

#include <string>

#include "foundation/veltexp_api.h"

// The type text of a script type name (ignoring case); empty when the name
// is unknown or stands for no exported type.
VELTEXP_API void ObjectTypeName(const char* scriptType, std::string& text);
