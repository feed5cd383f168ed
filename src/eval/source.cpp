#include "eval/source.h"

#include "parser/parser.h"

namespace roriv::eval {

ParsedSource ParseSource(std::string source) {
  parser::ParseResult r = parser::Parse(source);
  ParsedSource out;
  out.errors = std::move(r.errors);
  out.incomplete = r.incomplete;
  // Kept for the rest of the process: functions made from it point into the tree.
  out.program = r.program.release();
  return out;
}

}  // namespace roriv::eval
