// The text listing of a compiled program, for `roriv --dis` and for reading compiled layouts
// in tests.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "compiler/bytecode.h"
#include "compiler/compiler.h"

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

// The same listing with a comment column beside each instruction that says what it means:
// the constant's value, the global's, local's or captured value's name (when `names` knows
// it), the operator, the jump's target, the count of arguments or elements, and the source
// line where it changes:
//
//   0000 OpConstant 0              ; [line 1] 2
//   0003 OpSetGlobal 0             ; x
struct ListingNames {
  std::vector<std::string> globals;                  // by slot
  std::map<int64_t, Compiler::SlotNames> functions;  // by the function's constant position
};
std::string AnnotatedListing(const Bytecode& bytecode, const ListingNames& names);

}  // namespace roriv::compiler
