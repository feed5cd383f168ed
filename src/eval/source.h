// Parsing a whole source text into a program that stays valid for the rest of the process.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ast/ast.h"

namespace roriv::eval {

struct ParsedSource {
  const ast::Program* program = nullptr;  // never null
  std::vector<std::string> errors;        // the parser's messages, in order
  bool incomplete = false;                // the errors came from running out of input
};

// Lexes and parses `source`. The program (with the text it points into) is kept until the
// process exits: functions made from it refer to their bodies for as long as they live.
// Only a program without errors may be evaluated.
ParsedSource ParseSource(std::string source);

}  // namespace roriv::eval
