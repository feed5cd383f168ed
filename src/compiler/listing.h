// The text listing of a compiled program, for `roriv --dis` and for reading compiled layouts
// in tests.
#pragma once

#include <string>

#include "compiler/bytecode.h"

namespace roriv::compiler {

// The main program's instructions, line table and constant pool, then each compiled function
// of the pool in pool order, headed by its name, parameter and local counts:
//
//   == main ==
//   0000 OpConstant 0
//   ...
//   lines: 0000:1 0007:2
//   constants: 0=1 1="text" 2=fn add
//   == fn add (constant 2): 2 params, 3 locals ==
//   ...
std::string Listing(const Bytecode& bytecode);

}  // namespace roriv::compiler
