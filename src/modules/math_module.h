// The math module: two constants and the usual numeric functions.
#pragma once

#include "object/value.h"

namespace roriv::modules {

// Builds the module (members pi, e, sqrt, sin, cos, tan, log, exp, floor, ceil, round, abs,
// pow, min, max, random).
object::Value NewMathModule();

}  // namespace roriv::modules
