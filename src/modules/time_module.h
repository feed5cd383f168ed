// The time module: wall clock, monotonic clock, sleeping, and UTC calendar conversion with
// strftime-style formats.
#pragma once

#include "object/value.h"

namespace roriv::modules {

// Builds the module (members now, clock, sleep, format, parse, parts). The origin of clock()
// is the moment of this call.
object::Value NewTimeModule();

}  // namespace roriv::modules
