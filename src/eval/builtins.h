// The thirteen built-in functions, shared by both engines.
#pragma once

#include <vector>

#include "eval/builtin_names.h"
#include "eval/output.h"
#include "object/object.h"

namespace roriv::eval {

// A fresh list of the built-ins, always in this order (the compiler and the virtual machine
// refer to them by position): print, len, push, pop, keys, values, has, int, float, range,
// del, type, str. `print` writes its lines to `out`, which must outlive the list; give
// DiscardOutput() when only the names and their order are needed.
std::vector<object::Value> Builtins(Output& out);

}  // namespace roriv::eval
