#include "vm/vm.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "code/code.h"
#include "eval/gil.h"
#include "eval/output.h"
#include "object/compiled.h"

namespace roriv::vm {
namespace {

using object::Value;

// Instructions assembled from (opcode, operands) rows.
code::Instructions Assemble(std::initializer_list<std::vector<int64_t>> rows) {
  code::Instructions out;
  for (const auto& row : rows) {
    std::vector<int64_t> operands(row.begin() + 1, row.end());
    code::AppendInstruction(out, static_cast<uint8_t>(row[0]), operands);
  }
  return out;
}

// Runs hand-made bytecode on a fresh machine; the error text, or "" when it ran to the end.
std::string RunBytecode(code::Instructions ins, std::vector<Value> constants = {}) {
  compiler::Bytecode bc;
  bc.instructions = std::move(ins);
  bc.lines = {{0, 1}};
  bc.constants = std::move(constants);
  eval::LockGIL();
  std::string text;
  {
    VM machine(bc, eval::DiscardOutput());
    Value r = machine.Run();
    if (r.IsError()) text = r.As<object::Error>()->message;
  }
  eval::UnlockGIL();
  return text;
}

Value Function(code::Instructions ins, int locals = 0, int params = 0) {
  return object::NewCompiledFunction("f", std::move(ins), {}, locals, params, false);
}

// Damaged bytecode (as a compiled file may hold) stops the machine with a plain error naming
// what is wrong, before anything reads or writes outside the machine's tables.
TEST(VmTest, DamagedBytecodeIsRefusedBeforeItRuns) {
  using namespace code;
  eval::LockGIL();
  Value reads_free = Function(Assemble({{OpGetFree, 0}, {OpReturnValue}}));
  Value reads_local = Function(Assemble({{OpGetLocal, 3}, {OpReturnValue}}), 1, 1);
  eval::UnlockGIL();
  struct Case {
    const char* name;
    code::Instructions ins;
    std::vector<Value> constants;
    std::string want;  // a part of the message
  } cases[] = {
      {"undefined opcode", {200, OpHalt}, {}, "unhandled opcode 200"},
      {"cut operand", {OpConstant, 0}, {}, "instruction cut off"},
      {"constant outside the pool", Assemble({{OpConstant, 5}, {OpHalt}}), {}, "outside the pool"},
      {"jump into an operand", Assemble({{OpJump, 1}, {OpHalt}}), {}, "is not an instruction"},
      {"jump past the end", Assemble({{OpJump, 900}, {OpHalt}}), {}, "is not an instruction"},
      {"no final halt", Assemble({{OpTrue}, {OpPop}}), {}, "runs past the last instruction"},
      {"pop from an empty stack", Assemble({{OpPop}, {OpHalt}}), {}, "stack underflow"},
      {"call without a callee", Assemble({{OpNull}, {OpCall, 3}, {OpHalt}}), {}, "stack underflow"},
      {"local in the main program", Assemble({{OpGetLocal, 0}, {OpHalt}}), {}, "outside the frame"},
      {"built-in outside the list", Assemble({{OpGetBuiltin, 50}, {OpHalt}}), {}, "no built-in 50"},
      {"operator outside the table", Assemble({{OpTrue}, {OpTrue}, {OpBinary, 11}, {OpHalt}}),
       {}, "no binary operator 11"},
      {"closure of an integer", Assemble({{OpClosure, 0, 0}, {OpHalt}}), {Value::Int(1)},
       "not a function constant: INTEGER"},
      {"property name not a string", Assemble({{OpNull}, {OpGetProperty, 0}, {OpHalt}}),
       {Value::Int(1)}, "is not a string"},
      {"heights differ where paths meet",
       Assemble({{OpNull}, {OpTrue}, {OpJumpTruthy, 6}, {OpPop}, {OpHalt}}), {},
       "stack height differs"},
      {"captured value the closure lacks", Assemble({{OpClosure, 0, 0}, {OpHalt}}), {reads_free},
       "reads more captured values"},
      {"local outside the function's frame",
       Assemble({{OpClosure, 0, 0}, {OpTrue}, {OpCall, 1}, {OpHalt}}), {reads_local},
       "outside the frame"},
      {"end of try without a handler", Assemble({{OpTryEnd}, {OpHalt}}), {},
       "without a handler"},
      {"loop step without an iterator, inside a try",
       Assemble({{OpTryBegin, 8}, {OpTrue}, {OpIterNext, 8}, {OpPop}, {OpHalt}}), {},
       "without an iterator"},
  };
  for (auto& c : cases) {
    std::string got = RunBytecode(c.ins, c.constants);
    EXPECT_NE(got.find(c.want), std::string::npos) << c.name << ": " << got;
    EXPECT_EQ(got.find("line "), std::string::npos) << c.name << ": plain errors have no line";
  }
  eval::LockGIL();
  reads_free = Value();
  reads_local = Value();
  eval::UnlockGIL();
}

}  // namespace
}  // namespace roriv::vm
