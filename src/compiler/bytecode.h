// A compiled program: what the compiler produces, the compiled-file writer stores and the
// virtual machine runs.
#pragma once

#include <vector>

#include "code/code.h"
#include "object/value.h"

namespace roriv::compiler {

struct Bytecode {
  // The main program's instructions, ending with OpHalt.
  code::Instructions instructions;
  // The main program's line table.
  code::LineTable lines;
  // The constant pool shared by the main program and every function compiled with it. It
  // holds only integers, floats, strings and compiled functions; an instruction names a
  // constant by its position.
  std::vector<object::Value> constants;
};

}  // namespace roriv::compiler
