// Compiled files through the reader, and what it accepts through the virtual machine.
//
// An input without the 8-byte header gets it put in front, so that mutations are spent on the
// stream. The reader must accept it or refuse it with one of its two messages; what it accepts
// must write back to a file that reads back the same; and the program must then run on the
// machine to its end or to an error, never to a crash or a sanitizer report.
//
// Programs are run only when they stay inside the process and the call: no imports (they
// reach the file system), no await and no async functions (their tasks outlive the call), no
// `range` and no `*` (a few of them make lists and strings too large to hold). The machine's
// step budget ends loops and runaway recursion. Print output is discarded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "code/code.h"
#include "compiler/compiled_file.h"
#include "eval/gil.h"
#include "eval/output.h"
#include "object/compiled.h"
#include "platform/thread.h"
#include "vm/vm.h"

namespace {

using roriv::code::Opcode;

constexpr int64_t kStepBudget = 2000;
constexpr int64_t kRangeBuiltin = 9;
constexpr int64_t kMultiply = 2;

// True when every instruction of `ins` (read in order, as the machine's check does) is one
// the target may run.
bool runnableCode(const std::vector<uint8_t>& ins) {
  for (size_t pos = 0; pos < ins.size();) {
    const roriv::code::Definition* def = roriv::code::Lookup(ins[pos]);
    if (def == nullptr || pos + static_cast<size_t>(def->length) > ins.size()) return true;
    roriv::code::Operands ops = roriv::code::ReadOperands(
        *def, std::span<const uint8_t>(ins).subspan(pos + 1, def->length - 1));
    switch (ins[pos]) {
      case Opcode::OpImport:
      case Opcode::OpAwait:
        return false;
      case Opcode::OpGetBuiltin:
        if (ops.values[0] == kRangeBuiltin) return false;
        break;
      case Opcode::OpBinary:
        if (ops.values[0] == kMultiply) return false;
        break;
      case Opcode::OpLocalConstBin:
        if (ops.values[2] == kMultiply) return false;
        break;
      default:
        break;
    }
    pos += static_cast<size_t>(def->length);
  }
  return true;
}

bool runnable(const roriv::compiler::Bytecode& bc) {
  if (!runnableCode(bc.instructions)) return false;
  for (const roriv::object::Value& c : bc.constants) {
    if (!c.Is(roriv::object::Tag::kCompiledFunction)) continue;
    const auto* fn = c.As<roriv::object::CompiledFunction>();
    if (fn->async || !runnableCode(fn->instructions)) return false;
  }
  return true;
}

}  // namespace

// Programs may leave reference cycles for the collector; leak reports would stop every run.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace compiler = roriv::compiler;
  std::string file(reinterpret_cast<const char*>(data), size);
  if (!compiler::IsCompiled(file)) file.insert(0, compiler::kCompiledMagic);
  roriv::platform::RunWithStack(roriv::platform::kMainStackSize, [&] {
    namespace eval = roriv::eval;
    eval::LockGIL();
    {
      compiler::Bytecode bc;
      std::optional<std::string> err = compiler::DecodeBytecode(file, &bc);
      if (err) {
        if (err->rfind("corrupt compiled file: ", 0) != 0) std::abort();
      } else {
        std::string again;
        if (compiler::Encode(bc, &again)) std::abort();
        compiler::Bytecode back;
        if (compiler::DecodeBytecode(again, &back)) std::abort();
        std::string third;
        if (compiler::Encode(back, &third) || third != again) std::abort();
        if (runnable(bc)) {
          roriv::vm::step_budget = kStepBudget;
          roriv::vm::VM machine(bc, eval::DiscardOutput());
          roriv::object::Value result = machine.Run();
          roriv::vm::step_budget = roriv::vm::kUnlimitedSteps;
        }
      }
    }
    eval::UnlockGIL();
  });
  return 0;
}
