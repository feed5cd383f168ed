// Source text through the lexer, the parser and the text form. Any input must parse without
// a crash, a sanitizer report or a runaway stack; a clean parse must print.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "parser/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view source(reinterpret_cast<const char*>(data), size);
  roriv::parser::ParseResult r = roriv::parser::Parse(source);
  std::string text = r.program->String();
  // Statements the parser kept print even when there were errors (the language server
  // reads such trees), so walk them too.
  for (const roriv::ast::Statement* s : r.program->statements) {
    if (s != nullptr) text += s->TokenLiteral();
  }
  if (r.errors.empty() && r.incomplete) __builtin_trap();  // incomplete implies an error
  for (const std::string& e : r.errors) {
    if (e.rfind("line ", 0) != 0) __builtin_trap();  // every message names its line
  }
  return 0;
}
