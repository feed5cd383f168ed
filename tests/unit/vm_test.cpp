#include "vm/vm.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "code/code.h"
#include "compiler/compiler.h"
#include "eval/eval.h"
#include "eval/gil.h"
#include "eval/native.h"
#include "eval/output.h"
#include "eval/runtime.h"
#include "eval/source.h"
#include "object/compiled.h"
#include "object/gc.h"
#include "vm/verify.h"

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
      // Every opcode with a jump target has it checked.
      {"conditional jump into an operand",
       Assemble({{OpTrue}, {OpJumpNotTruthy, 2}, {OpHalt}}),
       {},
       "is not an instruction"},
      {"loop exit past the end",
       Assemble({{OpIterNext, 900}, {OpHalt}}),
       {},
       "is not an instruction"},
      {"catch target past the end",
       Assemble({{OpTryBegin, 900}, {OpHalt}}),
       {},
       "is not an instruction"},
      {"finally target into an operand",
       Assemble({{OpFinallyBegin, 1}, {OpHalt}}),
       {},
       "is not an instruction"},
      // Only OpJump goes back: every loop then passes the safe point an interrupt needs.
      {"conditional jump back",
       Assemble({{OpTrue}, {OpJumpTruthy, 0}, {OpHalt}}),
       {},
       "is not after the jump"},
      {"loop exit back to itself",
       Assemble({{OpIterNext, 0}, {OpHalt}}),
       {},
       "is not after the jump"},
      {"catch target back", Assemble({{OpTryBegin, 0}, {OpHalt}}), {}, "is not after the jump"},
      {"no final halt", Assemble({{OpTrue}, {OpPop}}), {}, "runs past the last instruction"},
      {"pop from an empty stack", Assemble({{OpPop}, {OpHalt}}), {}, "stack underflow"},
      {"call without a callee", Assemble({{OpNull}, {OpCall, 3}, {OpHalt}}), {}, "stack underflow"},
      {"local in the main program", Assemble({{OpGetLocal, 0}, {OpHalt}}), {}, "outside the frame"},
      {"built-in outside the list", Assemble({{OpGetBuiltin, 50}, {OpHalt}}), {}, "no built-in 50"},
      {"operator outside the table",
       Assemble({{OpTrue}, {OpTrue}, {OpBinary, 11}, {OpHalt}}),
       {},
       "no binary operator 11"},
      {"closure of an integer",
       Assemble({{OpClosure, 0, 0}, {OpHalt}}),
       {Value::Int(1)},
       "not a function constant: INTEGER"},
      {"property name not a string",
       Assemble({{OpNull}, {OpGetProperty, 0}, {OpHalt}}),
       {Value::Int(1)},
       "is not a string"},
      {"heights differ where paths meet",
       Assemble({{OpNull}, {OpTrue}, {OpJumpTruthy, 6}, {OpPop}, {OpHalt}}),
       {},
       "stack height differs"},
      {"captured value the closure lacks",
       Assemble({{OpClosure, 0, 0}, {OpHalt}}),
       {reads_free},
       "reads more captured values"},
      {"local outside the function's frame",
       Assemble({{OpClosure, 0, 0}, {OpTrue}, {OpCall, 1}, {OpHalt}}),
       {reads_local},
       "outside the frame"},
      {"end of try without a handler", Assemble({{OpTryEnd}, {OpHalt}}), {}, "without a handler"},
      {"loop step without an iterator, inside a try",
       Assemble({{OpTryBegin, 8}, {OpTrue}, {OpIterNext, 8}, {OpPop}, {OpHalt}}),
       {},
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

// A machine allocates only the global slots its program names; the check before a sequence
// first runs is what keeps every global operand inside them.
TEST(VmTest, GlobalOperandsStayInsideTheGlobals) {
  using namespace code;
  eval::LockGIL();
  {
    Value pool = object::NewConstantPool({});
    for (int64_t slot : {0, 1, 2}) {
      Value fn = Function(Assemble({{OpGetGlobal, slot}, {OpSetGlobal, 0}, {OpHalt}}));
      std::string err =
          Verify(*fn.As<object::CompiledFunction>(), *pool.As<object::ConstantPool>(), 0, 2);
      EXPECT_EQ(err.find("global slot 2 is outside the globals") != std::string::npos, slot == 2)
          << slot << ": " << err;
    }
  }
  eval::UnlockGIL();
  // A program that names no global runs with none.
  EXPECT_EQ(RunBytecode(Assemble({{OpHalt}})), "");
}

// Labels an assembled row may use as an operand.
constexpr int64_t kNextOffset = -2;  // the offset just after this instruction
constexpr int64_t kEndOffset = -3;   // the offset of the sequence's last instruction

// Instructions assembled from rows whose operands may be the labels above.
code::Instructions AssembleLabelled(const std::vector<std::vector<int64_t>>& rows) {
  size_t size = 0;
  for (const auto& row : rows) size += static_cast<size_t>(code::Def(code::Opcode(row[0])).length);
  code::Instructions out;
  for (const auto& row : rows) {
    size_t next = out.size() + static_cast<size_t>(code::Def(code::Opcode(row[0])).length);
    std::vector<int64_t> operands(row.begin() + 1, row.end());
    for (int64_t& o : operands) {
      if (o == kNextOffset) o = static_cast<int64_t>(next);
      if (o == kEndOffset) o = static_cast<int64_t>(size - 1);
    }
    code::AppendInstruction(out, static_cast<uint8_t>(row[0]), operands);
  }
  return out;
}

// Every opcode's row in the table says how many values its instruction takes from the stack
// and leaves there, and the check before a sequence runs trusts it. For each opcode, the
// machine runs the instruction with exactly the values the row asks for above two markers and
// then gathers what it left into a list: the list must be the lower marker's neighbour and
// the results, nothing taken from below and nothing left over. With one value fewer, the
// check refuses the sequence.
TEST(VmTest, EveryOpcodeUsesTheStackAsItsRowSays) {
  using namespace code;
  enum : int64_t {
    kSentinel,
    kBottom,
    kOne,
    kZero,
    kPush,
    kModule,
    kPi,
    kX,
    kP,
    kNullFn,
    kIdFn,
    kMethod,
    kTested
  };
  struct Case {
    Opcode op;
    std::vector<int64_t> operands;
    std::vector<std::vector<int64_t>> setup;  // pushes the values the instruction takes
    int pops = -1;                            // for rows whose count an operand gives
    bool ends = false;                        // leaves the sequence: only the count is checked
    int kept = 0;  // values of the setup the instruction reads and leaves in place
  };
  const std::vector<Case> cases = {
      {OpConstant, {kOne}, {}},
      {OpPop, {}, {{OpNull}}},
      {OpTrue, {}, {}},
      {OpFalse, {}, {}},
      {OpNull, {}, {}},
      {OpBinary, {0}, {{OpConstant, kOne}, {OpConstant, kOne}}},
      {OpBinary, {7}, {{OpConstant, kOne}, {OpSetLocal, 0}, {OpConstant, kOne}, {OpGetLocal, 0}}},
      {OpPrefix, {0}, {{OpConstant, kOne}}},
      {OpDup, {}, {{OpNull}}},
      {OpJump, {kNextOffset}, {}},
      {OpJumpNotTruthy, {kNextOffset}, {{OpTrue}}},
      {OpJumpTruthy, {kNextOffset}, {{OpFalse}}},
      {OpSetGlobal, {2}, {{OpNull}}},
      {OpGetGlobal, {2}, {}},
      {OpSetLocal, {0}, {{OpNull}}},
      {OpGetLocal, {0}, {}},
      {OpGetBuiltin, {0}, {}},
      {OpClosure, {kNullFn, 0}, {}, 0},
      {OpClosure, {kNullFn, 1}, {{OpNull}}, 1},
      {OpGetFree, {0}, {}},
      {OpSetFree, {0}, {{OpNull}}},
      {OpCurrentClosure, {}, {}},
      {OpList, {2}, {{OpNull}, {OpNull}}, 2},
      {OpDict, {2}, {{OpConstant, kOne}, {OpNull}}, 2},
      {OpIndex, {}, {{OpNull}, {OpList, 1}, {OpConstant, kZero}}},
      {OpSetIndex, {}, {{OpNull}, {OpList, 1}, {OpConstant, kZero}, {OpTrue}}},
      {OpCall, {0}, {{OpClosure, kNullFn, 0}}, 1},
      {OpCall, {1}, {{OpClosure, kIdFn, 0}, {OpTrue}}, 2},
      {OpCall, {1}, {{OpGetBuiltin, 1}, {OpList, 0}}, 2},
      {OpReturnValue, {}, {{OpNull}}, -1, true},
      {OpReturn, {}, {}, -1, true},
      {OpMethodCall, {kPush, 1}, {{OpList, 0}, {OpNull}}, 2},
      {OpIterNew, {}, {{OpList, 0}}},
      {OpIterNext, {kEndOffset}, {{OpNull}, {OpList, 1}, {OpIterNew}}, -1, false, 1},
      {OpTryBegin, {kEndOffset}, {}},
      {OpTryEnd, {}, {{OpTryBegin, kEndOffset}}},
      {OpThrow, {}, {{OpNull}}, -1, true},
      {OpStruct, {kP, 1}, {{OpClosure, kMethod, 0}}, 1},
      {OpGetProperty, {kPi}, {{OpImport, kModule}}},
      {OpSetProperty, {kX}, {{OpStruct, kP, 0}, {OpCall, 0}, {OpConstant, kOne}}},
      {OpFinallyBegin, {kEndOffset}, {}},
      {OpEndFinally, {}, {{OpNull}}},
      {OpImport, {kModule}, {}},
      {OpHalt, {}, {}, -1, true},
      {OpAwait, {}, {{OpList, 0}}},
      {OpLocalConstBin, {0, kOne, 0}, {{OpConstant, kOne}, {OpSetLocal, 0}}},
  };
  eval::RegisterNativeModule("stack_probe", [] {
    return eval::MakeNativeModule("stack_probe", {{"pi", Value::Int(3)}});
  });
  std::vector<bool> covered(kOpcodeCount, false);
  for (const Case& c : cases) covered[c.op] = true;
  for (int op = 0; op < kOpcodeCount; ++op) {
    EXPECT_TRUE(covered[static_cast<size_t>(op)]) << Def(Opcode(op)).name << " has no case";
  }

  for (const Case& c : cases) {
    const Definition& def = Def(c.op);
    std::vector<int64_t> insn{c.op};
    insn.insert(insn.end(), c.operands.begin(), c.operands.end());
    // The table's count of values taken, against the case's own for counted rows.
    auto pops = static_cast<int>(PopCount(def, c.operands));
    if (def.counted >= 0) {
      EXPECT_EQ(pops, c.pops) << def.name;
    }
    // Runs `body` as a function of one local and one captured value, called by the main
    // program; the run's error text, and the two globals the body sets.
    auto run = [&](std::vector<std::vector<int64_t>> body, Value* got, Value* bottom) {
      body.push_back({OpReturn});  // kEndOffset: reached only through the instruction's target
      eval::LockGIL();
      std::string text;
      {
        std::vector<Value> pool = {
            object::NewString("sentinel"),
            object::NewString("bottom"),
            Value::Int(1),
            Value::Int(0),
            object::NewString("push"),
            object::NewString("stack_probe"),
            object::NewString("pi"),
            object::NewString("x"),
            object::NewString("P"),
            Function(Assemble({{OpNull}, {OpReturnValue}})),
            Function(Assemble({{OpGetLocal, 0}, {OpReturnValue}}), 1, 1),
            Function(Assemble({{OpNull}, {OpReturnValue}}), 1, 1),
            Function(AssembleLabelled(body), 1, 0),
        };
        compiler::Bytecode bc;
        bc.instructions =
            Assemble({{OpNull}, {OpClosure, kTested, 1}, {OpCall, 0}, {OpPop}, {OpHalt}});
        bc.lines = {{0, 1}};
        bc.constants = std::move(pool);
        VM machine(bc, eval::DiscardOutput());
        Value r = machine.Run();
        if (r.IsError()) text = r.As<object::Error>()->message;
        *got = machine.Global(0);
        *bottom = machine.Global(1);
      }
      eval::UnlockGIL();
      return text;
    };
    Value got, bottom;
    std::vector<std::vector<int64_t>> body = {{OpConstant, kBottom}, {OpConstant, kSentinel}};
    body.insert(body.end(), c.setup.begin(), c.setup.end());
    if (!c.ends) {
      body.push_back(insn);
      body.push_back({OpList, def.pushes + c.kept + 1});
      body.push_back({OpSetGlobal, 0});
      body.push_back({OpSetGlobal, 1});
      body.push_back({OpReturn});
      std::string err = run(body, &got, &bottom);
      EXPECT_EQ(err, "") << def.name;
      eval::LockGIL();
      EXPECT_TRUE(got.Is(object::Tag::kList)) << def.name << ": " << got.Inspect();
      static const std::vector<Value> kNothing;
      const auto& left = got.Is(object::Tag::kList) ? got.As<object::List>()->elements : kNothing;
      EXPECT_EQ(static_cast<int>(left.size()), def.pushes + c.kept + 1)
          << def.name << ": " << got.Inspect();
      EXPECT_EQ(left.empty() ? "" : left[0].Inspect(), "sentinel")
          << def.name << ": " << got.Inspect();
      EXPECT_EQ(bottom.Inspect(), "bottom") << def.name;
      got = bottom = Value();
      eval::UnlockGIL();
    }
    if (pops > 0) {
      body.assign(c.setup.begin(), c.setup.end());
      body.push_back({OpPop});
      body.push_back(insn);
      body.push_back({OpReturn});
      std::string err = run(body, &got, &bottom);
      EXPECT_NE(err.find("stack underflow"), std::string::npos) << def.name << ": " << err;
    }
  }
}

// The marker that a finally handler starts with, carrying the pending error, is for
// OpEndFinally alone: a sequence that would store it, copy it, return it, throw it or gather
// it into a list never runs.
TEST(VmTest, FinallyMarkerNeverReachesTheScript) {
  using namespace code;
  // Enters the handler with the marker on the stack, then `use`.
  auto through = [](std::vector<std::vector<int64_t>> use) {
    std::vector<std::vector<int64_t>> rows = {
        {OpFinallyBegin, 7}, {OpConstant, 0}, {OpThrow}};  // the handler starts at offset 7
    rows.insert(rows.end(), use.begin(), use.end());
    return AssembleLabelled(rows);
  };
  struct Case {
    const char* name;
    code::Instructions ins;
    std::string want;  // "" for a run that ends normally
  } cases[] = {
      {"stored in a global", through({{OpSetGlobal, 0}, {OpHalt}}), "pending-exception marker"},
      {"copied", through({{OpDup}, {OpEndFinally}, {OpHalt}}), "pending-exception marker"},
      {"gathered below a value", through({{OpNull}, {OpList, 2}, {OpHalt}}),
       "pending-exception marker"},
      {"returned", through({{OpReturnValue}}), "pending-exception marker"},
      {"thrown", through({{OpThrow}}), "pending-exception marker"},
      {"printed",
       Assemble({{OpGetBuiltin, 0},
                 {OpFinallyBegin, 9},
                 {OpConstant, 0},
                 {OpThrow},
                 {OpCall, 1},
                 {OpHalt}}),
       "pending-exception marker"},
      // A path with a value where the other has the marker: the compiler's own layout, and one
      // where the value's path is looked at first.
      {"met by the normal path",
       Assemble({{OpFinallyBegin, 5}, {OpTryEnd}, {OpNull}, {OpSetGlobal, 0}, {OpHalt}}),
       "pending-exception marker"},
      {"met after the normal path",
       Assemble({{OpTrue},
                 {OpJumpTruthy, 8},
                 {OpNull},
                 {OpJump, 13},
                 {OpFinallyBegin, 13},
                 {OpTryEnd},
                 {OpNull},
                 {OpSetGlobal, 0},
                 {OpHalt}}),
       "pending-exception marker"},
      // What the compiler makes: a value above the marker, and the marker raised again.
      {"raised again", through({{OpNull}, {OpPop}, {OpEndFinally}, {OpHalt}}),
       "uncaught throw: \"boom\""},
      {"normal path",
       AssembleLabelled({{OpFinallyBegin, 5}, {OpTryEnd}, {OpNull}, {OpEndFinally}, {OpHalt}}), ""},
  };
  for (auto& c : cases) {
    std::string got = RunBytecode(c.ins, {object::NewString("boom")});
    if (c.want.empty()) {
      EXPECT_EQ(got, "") << c.name;
    } else {
      EXPECT_NE(got.find(c.want), std::string::npos) << c.name << ": " << got;
    }
  }
}

// A struct method runs with the instance as its first parameter: one that declares none is
// refused when the struct is made, before a call could count its arguments.
TEST(VmTest, StructMethodWithoutAParameterIsRefused) {
  using namespace code;
  for (const char* name : {"m", "init"}) {
    eval::LockGIL();
    Value no_self =
        object::NewCompiledFunction(name, Assemble({{OpNull}, {OpReturnValue}}), {}, 0, 0, false);
    std::vector<Value> pool = {no_self, object::NewString(name), object::NewString("P")};
    no_self = Value();
    eval::UnlockGIL();
    std::string got = RunBytecode(
        Assemble(
            {{OpClosure, 0, 0}, {OpStruct, 2, 1}, {OpCall, 0}, {OpMethodCall, 1, 0}, {OpHalt}}),
        std::move(pool));
    EXPECT_NE(got.find("takes no parameter for the instance"), std::string::npos) << got;
  }
}

// Compiles and runs a program on a fresh machine whose globals and stack are dropped at the
// end; returns what it printed (and the error, if any).
std::string RunSource(const std::string& source) {
  eval::ParsedSource parsed = eval::ParseSource(source);
  EXPECT_TRUE(parsed.errors.empty());
  compiler::Bytecode bc;
  std::optional<std::string> err = compiler::CompileProgram(*parsed.program, &bc);
  EXPECT_FALSE(err.has_value()) << *err;
  std::ostringstream text;
  eval::LockGIL();
  {
    eval::Output out(text);
    {
      VM machine(bc, out);
      Value r = machine.Run();
      if (r.IsError()) text << "error: " << r.As<object::Error>()->message << "\n";
      bc = compiler::Bytecode();
    }
    out.Flush();
  }
  eval::UnlockGIL();
  return text.str();
}

// Cycles made only of bytecode closures and containers, dropped as the loop goes; and the
// program's own globals, which its functions point back to.
constexpr const char* kCyclicProgram = R"(
def make(i)
  let box = [i]
  def get()
    return box
  end
  box.push(get)
  return len(box)
end
struct Node
  def init(v)
    self.v = v
    self.me = self
  end
end
let keep = make
let total = 0
let i = 0
while i < 3000
  let d = {"i": i}
  d["self"] = d
  let n = Node(i)
  total = total + make(i) + len(d) + n.v
  i = i + 1
end
print(total)
)";

TEST(VmTest, CollectorReclaimsCyclesOfClosuresAndTheProgramsGlobals) {
  bool was_enabled = object::SetCollectorEnabled(true);
  bool was_stress = object::SetCollectorStress(false);
  auto settle = [] {
    while (object::CollectCycles() > 0) {
    }
    return object::LiveObjectCount();
  };
  int64_t start = settle();
  int64_t collections = object::GetGcStats().collections;
  EXPECT_EQ(RunSource(kCyclicProgram), "4510500\n");
  // The loop reached safe points: the collector ran while it made its garbage.
  EXPECT_GT(object::GetGcStats().collections, collections);
  EXPECT_EQ(settle(), start);
  // Collecting at every safe point changes nothing the program sees.
  object::SetCollectorStress(true);
  EXPECT_EQ(RunSource(kCyclicProgram), "4510500\n");
  object::SetCollectorStress(false);
  EXPECT_EQ(settle(), start);
  object::SetCollectorStress(was_stress);
  object::SetCollectorEnabled(was_enabled);
}

// Native code calls a bytecode closure through the callable hook, on a machine of its own;
// errors come back as values with the thrown value kept.
TEST(VmTest, NativeCodeCallsClosuresThroughTheHook) {
  eval::ParsedSource parsed = eval::ParseSource(R"(
let calls = []
def add(a, b)
  calls.push(a)
  return a + b
end
def fail(v)
  throw v
end
struct Box
  def init(v)
    self.v = v
  end
end
)");
  ASSERT_TRUE(parsed.errors.empty());
  compiler::Compiler c;
  ASSERT_FALSE(c.Compile(*parsed.program).has_value());
  auto globals = c.GlobalSymbols();
  eval::LockGIL();
  {
    VM machine(c.Bytecode(), eval::DiscardOutput());
    ASSERT_TRUE(machine.Run().IsNull());
    Value add = machine.Global(static_cast<size_t>(globals["add"]));
    Value fail = machine.Global(static_cast<size_t>(globals["fail"]));
    Value box = machine.Global(static_cast<size_t>(globals["Box"]));
    Value args[] = {Value::Int(2), Value::Int(3)};
    EXPECT_EQ(eval::CallCallable(add, args).Inspect(), "5");
    // The callback changed the program's globals.
    EXPECT_EQ(machine.Global(static_cast<size_t>(globals["calls"])).Inspect(), "[2]");
    Value wrong = eval::CallCallable(add, std::span<const Value>(args, 1));
    ASSERT_TRUE(wrong.IsError());
    EXPECT_EQ(wrong.As<object::Error>()->message,
              "wrong number of arguments to add: want=2, got=1");
    Value d = object::NewList({});
    Value thrown = eval::CallCallable(fail, std::span<const Value>(&d, 1));
    ASSERT_TRUE(thrown.IsError());
    EXPECT_EQ(thrown.As<object::Error>()->message, "line 8: uncaught throw: []");
    EXPECT_TRUE(thrown.As<object::Error>()->value.SameAs(d));
    EXPECT_EQ(eval::CallCallable(box, std::span<const Value>(args, 1)).Inspect(), "Box{v: 2}");
  }
  eval::UnlockGIL();
}

// The same call of a tree-walking function names "line 0" in its argument-count message.
TEST(VmTest, NativeCallOfATreeWalkingFunctionWithWrongArgumentsNamesLineZero) {
  eval::ParsedSource parsed = eval::ParseSource("def add(a, b)\n  return a + b\nend\n");
  ASSERT_TRUE(parsed.errors.empty());
  eval::LockGIL();
  {
    Value env = eval::NewGlobalEnv(eval::DiscardOutput());
    ASSERT_FALSE(eval::Eval(*parsed.program, env.As<object::Environment>()).IsError());
    Value add = *env.As<object::Environment>()->Get(util::Intern("add"));
    Value one = Value::Int(1);
    Value wrong = eval::CallCallable(add, std::span<const Value>(&one, 1));
    ASSERT_TRUE(wrong.IsError());
    EXPECT_EQ(wrong.As<object::Error>()->message,
              "line 0: wrong number of arguments to add: want=2, got=1");
  }
  eval::UnlockGIL();
}

}  // namespace
}  // namespace roriv::vm
