/*
 * Tells a usable value from a null or empty one.
 */
#include "framework/utils/rtovalue.h"

bool value_okay(const value_t* v) { return v != nullptr && v->kind != VALUE_EMPTY; }
