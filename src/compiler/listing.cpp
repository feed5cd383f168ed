/*
 * Turns compiled bytecode into a text listing: the main program's instructions, its line table, a
 * one-line summary of the constants, then one section for each function constant. Listing gives
 * only the plain instruction dump from InstructionsString. AnnotatedListing adds a comment column
 * with source lines and operand meanings, taken from the constants, the global names and the
 * per-function slot names in ListingNames. Function bodies are annotated against the same constant
 * list as the main program. Every function name or bare string that reaches the output passes
 * through shown.
 */
#include "compiler/listing.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "eval/builtin_names.h"
#include "object/compiled.h"
#include "util/utf8.h"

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

// The source line of the instruction at `pos`: that of the last entry at or before it, 0
// when there is none.
int64_t lineAt(const code::LineTable& lines, int64_t pos) {
  auto it = std::upper_bound(lines.begin(), lines.end(), pos,
                             [](int64_t p, const code::LineEntry& e) { return p < e.pos; });
  return it == lines.begin() ? 0 : std::prev(it)->line;
}

// A name or text as the listing shows it: as it is when it is all printable characters,
// otherwise quoted with escapes, so that a name read from a compiled file cannot send control
// sequences to the terminal of whoever lists it.
std::string shown(std::string_view name) {
  bool plain = true;
  for (size_t i = 0; i < name.size() && plain;) {
    int len;
    int32_t r = util::DecodeRune(name, i, &len);
    // An invalid sequence, a quote or a backslash also ends the scan, so a name shown plain never
    // holds the characters that the quoted form relies on.
    plain = r >= 0 && util::IsPrintable(r) && r != '"' && r != '\\';
    i += static_cast<size_t>(len);
  }
  if (plain) return std::string(name);
  std::string out;
  util::AppendQuoted(out, name);
  return out;
}

// What a listing knows about the sequence it annotates.
struct Context {
  // The fields are references, so a Context must not outlive the bytecode and names it was built
  // from.
  const std::vector<object::Value>& constants;
  const std::vector<std::string>& globals;
  const Compiler::SlotNames* slots;  // null for the main program or when unknown
  std::string function;              // the function's name; empty for the main program
};

std::string nameAt(const std::vector<std::string>& names, int64_t i) {
  // A negative or out-of-range index gives an empty name, which meaning treats as having no
  // comment.
  return i >= 0 && static_cast<size_t>(i) < names.size() ? names[static_cast<size_t>(i)] : "";
}

std::string plural(int64_t n, const char* word) {
  // For example, 1 gives "1 argument" and 0 gives "0 arguments".
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// A constant as the comment shows it: its printed form, cut to a readable length.
std::string constantText(const Context& ctx, int64_t i, bool bare_string) {
  if (i < 0 || static_cast<size_t>(i) >= ctx.constants.size()) return "?";
  const object::Value& c = ctx.constants[static_cast<size_t>(i)];
  std::string text;
  // A function is shown by its name, not by Repr. With bare_string set, a string is shown without
  // its quotes, which suits property and method names.
  if (c.Is(object::Tag::kCompiledFunction)) {
    text = "fn " + shown(c.As<object::CompiledFunction>()->name);
  } else if (bare_string && c.Is(object::Tag::kString)) {
    text = shown(c.As<object::String>()->value());
  } else {
    text = c.Repr();
  }
  constexpr size_t kMax = 40;
  // Longer text becomes its first 37 bytes plus "...", which is 40 bytes in total.
  if (text.size() > kMax) text = text.substr(0, kMax - 3) + "...";
  return text;
}

// Four zero-padded digits, matching the positions in the listing; larger numbers print wider.
std::string targetText(int64_t target) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(target));
  return buf;
}

// Gives the comment text for one instruction from its opcode and operands. An empty result means
// the instruction gets no meaning.
std::string meaning(const Context& ctx, code::Opcode op, std::span<const int64_t> a) {
  using code::Opcode;
  // With no slot names known, this gives empty.
  auto slotName = [&](const std::vector<std::string>* names, int64_t i) {
    std::string n = names == nullptr ? "" : nameAt(*names, i);
    return n;
  };
  switch (op) {
    case Opcode::OpConstant:
      return constantText(ctx, a[0], false);
    case Opcode::OpBinary:
      return a[0] < static_cast<int64_t>(code::BinaryOps.size())
                 ? std::string(code::BinaryOps[static_cast<size_t>(a[0])])
                 : "";
    case Opcode::OpPrefix:
      return a[0] < static_cast<int64_t>(code::PrefixOps.size())
                 ? std::string(code::PrefixOps[static_cast<size_t>(a[0])])
                 : "";
    case Opcode::OpJump:
    case Opcode::OpJumpNotTruthy:
    case Opcode::OpJumpTruthy:
      return "to " + targetText(a[0]);
    case Opcode::OpIterNext:
      return "done: to " + targetText(a[0]);
    case Opcode::OpTryBegin:
      return "catch at " + targetText(a[0]);
    case Opcode::OpFinallyBegin:
      return "finally at " + targetText(a[0]);
    case Opcode::OpGetGlobal:
    case Opcode::OpSetGlobal:
      return nameAt(ctx.globals, a[0]);
    case Opcode::OpGetLocal:
    case Opcode::OpSetLocal:
      return slotName(ctx.slots == nullptr ? nullptr : &ctx.slots->locals, a[0]);
    case Opcode::OpGetFree:
    case Opcode::OpSetFree:
      return slotName(ctx.slots == nullptr ? nullptr : &ctx.slots->captured, a[0]);
    case Opcode::OpGetBuiltin:
      return a[0] < static_cast<int64_t>(std::size(eval::kBuiltinNames))
                 ? eval::kBuiltinNames[static_cast<size_t>(a[0])]
                 : "";
    case Opcode::OpCurrentClosure:
      return ctx.function;
    case Opcode::OpClosure:
      return constantText(ctx, a[0], false) +
             (a[1] > 0 ? ", " + plural(a[1], "captured value") : "");
    case Opcode::OpList:
      return plural(a[0], "element");
    case Opcode::OpDict:
      // The operand is halved to count pairs, so 6 gives "3 pairs".
      return plural(a[0] / 2, "pair");
    case Opcode::OpCall:
      return plural(a[0], "argument");
    case Opcode::OpMethodCall:
      return "." + constantText(ctx, a[0], true) + ", " + plural(a[1], "argument");
    case Opcode::OpGetProperty:
    case Opcode::OpSetProperty:
      return "." + constantText(ctx, a[0], true);
    case Opcode::OpStruct:
      return "struct " + constantText(ctx, a[0], true) + ", " + plural(a[1], "method");
    case Opcode::OpImport:
      return "import " + constantText(ctx, a[0], false);
    case Opcode::OpLocalConstBin: {
      std::string local = slotName(ctx.slots == nullptr ? nullptr : &ctx.slots->locals, a[0]);
      // An unnamed local falls back to its slot number, so the comment still names it: slot 2
      // gives "local 2" followed by the operator and the constant.
      if (local.empty()) local = "local " + std::to_string(a[0]);
      std::string oper = a[2] < static_cast<int64_t>(code::BinaryOps.size())
                             ? std::string(code::BinaryOps[static_cast<size_t>(a[2])])
                             : "?";
      return local + " " + oper + " " + constantText(ctx, a[1], false);
    }
    default:
      return "";
  }
}

// The instructions as InstructionsString lists them, each followed by its comment.
std::string annotated(std::span<const uint8_t> ins, const code::LineTable& lines,
                      const Context& ctx) {
  // Text shorter than this is padded so that comments line up; longer text is not padded.
  constexpr size_t kColumn = 30;
  std::string out;
  int64_t last_line = -1;
  for (const code::Instruction& in : code::InstructionReader(ins)) {
    size_t i = in.pos;
    // From a broken instruction onward, the plain listing of the rest is appended and the loop
    // stops.
    if (!in.whole()) {
      // Damaged code: the plain listing from here on says what is wrong.
      out += code::InstructionsString(ins.subspan(i));
      break;
    }
    std::span<const int64_t> operands = in.operands.span();
    std::string text =
        targetText(static_cast<int64_t>(i)) + " " + code::fmtInstruction(*in.def, operands);
    std::string comment;
    int64_t line = lineAt(lines, static_cast<int64_t>(i));
    // The line is shown only when it changes and is positive. lineAt gives 0 before the first
    // entry, and starting last_line at -1 lets the first known line show.
    if (line != last_line && line > 0) comment = "[line " + std::to_string(line) + "]";
    last_line = line;
    std::string m = meaning(ctx, static_cast<code::Opcode>(in.op), operands);
    if (!m.empty()) comment += (comment.empty() ? "" : " ") + m;
    if (!comment.empty()) {
      if (text.size() < kColumn) text.resize(kColumn, ' ');
      text += " ; " + comment;
    }
    out += text + '\n';
  }
  return out;
}

// The listing, plain or with the comment column (`names` given).
std::string listing(const Bytecode& bytecode, const ListingNames* names) {
  static const std::vector<std::string> kNoGlobals;
  // Without names, the plain dump is used; otherwise a Context is built for each body with the
  // global names.
  auto body = [&](std::span<const uint8_t> ins, const code::LineTable& lines,
                  const Compiler::SlotNames* slots, std::string function) {
    if (names == nullptr) return code::InstructionsString(ins);
    Context ctx{bytecode.constants, names->globals, slots, std::move(function)};
    return annotated(ins, lines, ctx);
  };
  std::string out = "== main ==\n";
  // The main program has no slot names and an empty function name, so its OpCurrentClosure gets no
  // comment.
  out += body(bytecode.instructions, bytecode.lines, nullptr, "");
  appendLines(out, bytecode.lines);
  out += "constants:";
  for (size_t i = 0; i < bytecode.constants.size(); ++i) {
    const object::Value& c = bytecode.constants[i];
    // Each constant shows as index=text, for example " 0=1 1=fn add".
    out += ' ' + std::to_string(i) + '=';
    if (c.Is(object::Tag::kCompiledFunction)) {
      out += "fn " + shown(c.As<object::CompiledFunction>()->name);
    } else {
      out += c.Repr();
    }
  }
  out += '\n';
  for (size_t i = 0; i < bytecode.constants.size(); ++i) {
    const object::Value& c = bytecode.constants[i];
    if (!c.Is(object::Tag::kCompiledFunction)) continue;
    const auto* fn = c.As<object::CompiledFunction>();
    // For example, "== fn add (constant 1): 2 params, 3 locals ==".
    out += "== " + std::string(fn->async ? "async fn " : "fn ") + shown(fn->name) + " (constant " +
           std::to_string(i) + "): " + std::to_string(fn->num_params) + " params, " +
           std::to_string(fn->num_locals) + " locals ==\n";
    const Compiler::SlotNames* slots = nullptr;
    if (names != nullptr) {
      // Slot names are keyed by constant index. A missing entry leaves slots null, so local and
      // free operands get no comment.
      auto found = names->functions.find(static_cast<int64_t>(i));
      if (found != names->functions.end()) slots = &found->second;
    }
    out += body(fn->instructions, fn->lines, slots, shown(fn->name));
    appendLines(out, fn->lines);
  }
  return out;
}

}  // namespace

std::string Listing(const Bytecode& bytecode) { return listing(bytecode, nullptr); }

std::string AnnotatedListing(const Bytecode& bytecode, const ListingNames& names) {
  return listing(bytecode, &names);
}

}  // namespace roriv::compiler
