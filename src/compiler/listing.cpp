#include "compiler/listing.h"

#include <cstdio>

#include "object/compiled.h"

namespace roriv::compiler {

namespace {

void appendLines(std::string& out, const code::LineTable& lines) {
  out += "lines:";
  char buf[48];
  for (const code::LineEntry& e : lines) {
    std::snprintf(buf, sizeof buf, " %04lld:%lld", static_cast<long long>(e.pos),
                  static_cast<long long>(e.line));
    out += buf;
  }
  out += '\n';
}

}  // namespace

std::string Listing(const Bytecode& bytecode) {
  std::string out = "== main ==\n";
  out += code::InstructionsString(bytecode.instructions);
  appendLines(out, bytecode.lines);
  out += "constants:";
  for (size_t i = 0; i < bytecode.constants.size(); ++i) {
    const object::Value& c = bytecode.constants[i];
    out += ' ' + std::to_string(i) + '=';
    if (c.Is(object::Tag::kCompiledFunction)) {
      out += "fn " + c.As<object::CompiledFunction>()->name;
    } else {
      out += c.Repr();
    }
  }
  out += '\n';
  for (size_t i = 0; i < bytecode.constants.size(); ++i) {
    const object::Value& c = bytecode.constants[i];
    if (!c.Is(object::Tag::kCompiledFunction)) continue;
    const auto* fn = c.As<object::CompiledFunction>();
    out += "== " + std::string(fn->async ? "async fn " : "fn ") + fn->name + " (constant " +
           std::to_string(i) + "): " + std::to_string(fn->num_params) + " params, " +
           std::to_string(fn->num_locals) + " locals ==\n";
    out += code::InstructionsString(fn->instructions);
    appendLines(out, fn->lines);
  }
  return out;
}

}  // namespace roriv::compiler
