// Source text through the parser and the bytecode compiler. Any program that parses must
// compile to bytecode or to a compile error without a crash or a sanitizer report, and the
// bytecode must hold together: defined opcodes with whole operands, constants and locals
// that exist, jumps onto instruction starts, line tables in order. The raw input is listed
// as instructions too, so the listing is tried on arbitrary byte sequences.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "code/code.h"
#include "compiler/compiler.h"
#include "compiler/listing.h"
#include "object/compiled.h"
#include "parser/parser.h"
#include "platform/thread.h"

namespace {

namespace code = roriv::code;
using roriv::object::Value;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool isConstantOperand(uint8_t op) {
  switch (op) {
    case code::OpConstant:
    case code::OpClosure:
    case code::OpMethodCall:
    case code::OpStruct:
    case code::OpGetProperty:
    case code::OpSetProperty:
    case code::OpImport:
      return true;
    default:
      return false;
  }
}

void checkSequence(std::span<const uint8_t> ins, std::span<const code::LineEntry> lines,
                   const std::vector<Value>& pool, int64_t num_locals) {
  std::vector<bool> starts(ins.size() + 1, false);
  std::vector<size_t> targets;
  size_t i = 0;
  while (i < ins.size()) {
    starts[i] = true;
    const code::Definition* def = code::Lookup(ins[i]);
    check(def != nullptr);
    check(i + static_cast<size_t>(def->length) <= ins.size());
    code::Operands ops = code::ReadOperands(*def, ins.subspan(i + 1));
    uint8_t op = ins[i];
    if (isConstantOperand(op)) check(ops.values[0] < static_cast<int64_t>(pool.size()));
    if (op == code::OpClosure) {
      check(pool[static_cast<size_t>(ops.values[0])].Is(roriv::object::Tag::kCompiledFunction));
    }
    if (op == code::OpGetLocal || op == code::OpSetLocal || op == code::OpLocalConstBin) {
      check(ops.values[0] < num_locals);
    }
    if (op == code::OpLocalConstBin) {
      check(ops.values[1] < static_cast<int64_t>(pool.size()));
      check(pool[static_cast<size_t>(ops.values[1])].IsInt());
    }
    if (def->jump) targets.push_back(static_cast<size_t>(ops.values[0]));
    i += static_cast<size_t>(def->length);
  }
  starts[ins.size()] = true;
  for (size_t t : targets) check(t <= ins.size() && starts[t]);
  for (size_t k = 0; k < lines.size(); ++k) {
    check(lines[k].line >= 1 && lines[k].pos >= 0 &&
          lines[k].pos < static_cast<int64_t>(ins.size()) && starts[lines[k].pos]);
    if (k > 0) check(lines[k].pos > lines[k - 1].pos && lines[k].line != lines[k - 1].line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> raw(data, data + size);  // exactly sized: reads past it are reported
  std::string listing = code::InstructionsString(raw);

  std::string_view source(reinterpret_cast<const char*>(data), size);
  roriv::parser::ParseResult parsed = roriv::parser::Parse(source);
  if (!parsed.errors.empty()) return 0;
  roriv::platform::RunWithStack(roriv::platform::kMainStackSize, [&] {
    roriv::compiler::Bytecode bytecode;
    if (auto error = roriv::compiler::CompileProgram(*parsed.program, &bytecode)) {
      check(!error->empty());
      return;
    }
    check(!bytecode.instructions.empty() && bytecode.instructions.back() == code::OpHalt);
    checkSequence(bytecode.instructions, bytecode.lines, bytecode.constants, 0);
    for (const Value& c : bytecode.constants) {
      if (!c.Is(roriv::object::Tag::kCompiledFunction)) continue;
      const auto* fn = c.As<roriv::object::CompiledFunction>();
      check(fn->num_params <= fn->num_locals);
      check(!fn->instructions.empty() && fn->instructions.back() == code::OpReturn);
      checkSequence(fn->instructions, fn->lines, bytecode.constants, fn->num_locals);
    }
    listing = roriv::compiler::Listing(bytecode);
  });
  return 0;
}
