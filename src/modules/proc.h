// The proc module: child processes with captured output.
#pragma once

#include "object/value.h"

namespace roriv::modules {

// Builds the module (members run, shell).
object::Value NewProcModule();

}  // namespace roriv::modules
