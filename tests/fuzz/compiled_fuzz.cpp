// Compiled files through the reader, and what it accepts through the virtual machine.
//
// An input without the 8-byte header gets it put in front, so that mutations are spent on the
// stream. The reader must accept it or refuse it with one of its two messages; what it accepts
// must write back to a file that reads back the same; and the program must then run on the
// machine to its end or to an error, never to a crash or a sanitizer report.
//
// Besides libFuzzer's byte mutations, a third of the mutations decode the file and insert one
// instruction of any opcode, with small operands, at an instruction boundary of the main
// program or of a function, moving jump targets and line entries behind it so that the rest
// of the code still holds together; then the machine meets every opcode in every context.
//
// Programs are run only when they stay inside the process and the call: no imports (they
// reach the file system), no await and no async functions (their tasks outlive the call), no
// `range` and no `*` (a few of them make lists and strings too large to hold). The machine's
// step budget ends loops and runaway recursion. Print output is discarded.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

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
  for (const roriv::code::Instruction& in : roriv::code::InstructionReader(ins)) {
    if (!in.whole()) return true;
    const roriv::code::Operands& ops = in.operands;
    switch (in.op) {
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

// Inserts `op` with `operands` at instruction boundary number `at` of `ins` (0 = the front,
// past the end = the end), moving jump targets and line entries behind the boundary.
void insertInstruction(std::vector<uint8_t>& ins, std::vector<roriv::code::LineEntry>& lines,
                       size_t at, uint8_t op, const std::vector<int64_t>& operands) {
  namespace code = roriv::code;
  std::vector<size_t> starts;
  for (const code::Instruction& in : code::InstructionReader(ins)) {
    if (!in.whole()) break;
    starts.push_back(in.pos);
  }
  size_t where = at < starts.size() ? starts[at] : ins.size();
  code::Instructions one = code::Make(op, operands);
  auto shift = static_cast<int64_t>(one.size());
  for (size_t pos : starts) {
    if (!code::HasJumpTarget(ins[pos])) continue;
    int64_t t = code::ReadUint16(&ins[pos + 1]);
    if (t > static_cast<int64_t>(where) && t + shift <= code::kMaxUint16) {
      ins[pos + 1] = static_cast<uint8_t>((t + shift) >> 8);
      ins[pos + 2] = static_cast<uint8_t>(t + shift);
    }
  }
  for (auto& e : lines) {
    if (e.pos > static_cast<int64_t>(where)) e.pos += shift;
  }
  ins.insert(ins.begin() + static_cast<std::ptrdiff_t>(where), one.begin(), one.end());
}

// Decodes `file`, inserts one random instruction and writes it back; false when the file does
// not decode.
bool insertRandomInstruction(std::string* file, unsigned seed) {
  namespace compiler = roriv::compiler;
  namespace code = roriv::code;
  std::minstd_rand rng(seed);
  bool done = false;
  roriv::platform::RunWithStack(roriv::platform::kMainStackSize, [&] {
    roriv::eval::LockGIL();
    {
      compiler::Bytecode bc;
      if (!compiler::DecodeBytecode(*file, &bc)) {
        std::vector<roriv::object::CompiledFunction*> fns;
        for (const auto& c : bc.constants) {
          if (c.Is(roriv::object::Tag::kCompiledFunction)) {
            fns.push_back(c.As<roriv::object::CompiledFunction>());
          }
        }
        size_t which = rng() % (fns.size() + 1);
        auto op = static_cast<uint8_t>(rng() % code::kOpcodeCount);
        // Mostly operands that name something (a constant, a slot, a count of a few values),
        // now and then any value.
        std::vector<int64_t> operands;
        for (int k = 0; k < code::kMaxOperands; ++k) {
          operands.push_back(rng() % 8 == 0 ? static_cast<int64_t>(rng() % 65536)
                                            : static_cast<int64_t>(rng() % 4));
        }
        size_t at = rng() % 64;
        if (which == fns.size()) {
          insertInstruction(bc.instructions, bc.lines, at, op, operands);
        } else {
          insertInstruction(fns[which]->instructions, fns[which]->lines, at, op, operands);
        }
        std::string out;
        if (!compiler::Encode(bc, &out)) {
          *file = std::move(out);
          done = true;
        }
      }
    }
    roriv::eval::UnlockGIL();
  });
  return done;
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
  if (seed % 3 == 0) {
    std::string file(reinterpret_cast<const char*>(data), size);
    if (!roriv::compiler::IsCompiled(file)) file.insert(0, roriv::compiler::kCompiledMagic);
    if (insertRandomInstruction(&file, seed / 3) && file.size() <= max_size) {
      std::copy(file.begin(), file.end(), data);
      return file.size();
    }
  }
  return LLVMFuzzerMutate(data, size, max_size);
}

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
          roriv::vm::StepBudget budget(kStepBudget);
          roriv::vm::VM machine(bc, eval::DiscardOutput());
          roriv::object::Value result = machine.Run();
        }
      }
    }
    eval::UnlockGIL();
  });
  return 0;
}
