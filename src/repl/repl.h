// Pieces of the interactive loops shared by both engines.
#pragma once

#include <istream>
#include <ostream>
#include <string>

#include "ast/ast.h"
#include "eval/source.h"

namespace roriv::repl {

// Splits the input at line feeds, dropping one carriage return before a line feed. A line
// longer than kMaxLine bytes (its line feed included) ends the input as if it stopped there.
class LineReader {
 public:
  static constexpr size_t kMaxLine = 65536;
  explicit LineReader(std::istream& in) : in_(in) {}
  // The next line without its line feed; false at the end of the input.
  bool Next(std::string* line);

 private:
  std::istream& in_;
  bool done_ = false;
};

// Lexes and parses a source text (the program is kept for the rest of the process).
eval::ParsedSource parse(std::string source);

// Reads lines, with the prompts ">> " and ".. ", until they form a complete program; parse
// errors of finished pieces are written to `out`. False at the end of the input (after
// writing a line break).
bool nextProgram(LineReader& reader, std::ostream& out, const ast::Program** program);

// The tree-walking interactive loop (no banner); returns at the end of the input.
int Start(std::istream& in, std::ostream& out);

}  // namespace roriv::repl
