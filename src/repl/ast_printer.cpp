// The "--ast" printer: the program's text form, or its parse errors (on standard output).
#include <ostream>
#include <string>

#include "parser/parser.h"
#include "platform/thread.h"
#include "repl/runners.h"

namespace roriv::repl {

namespace {

void printProgram(std::ostream& out, std::string_view source) {
  parser::ParseResult r = parser::Parse(source);
  if (!r.errors.empty()) {
    std::string text;
    for (const std::string& e : r.errors) {
      text += "parse error: ";
      text += e;
      text += '\n';
    }
    out << text;
    return;
  }
  std::string text = r.program->String();
  if (text.empty()) return;
  text += '\n';
  out << text;
}

}  // namespace

void PrintProgram(std::ostream& out, std::string_view source) {
  // The parser, the printer and the tree's destructor recurse with the nesting of the source:
  // they run on the large stack, as the runners do.
  platform::RunWithStack(platform::kMainStackSize, [&] { printProgram(out, source); });
}

}  // namespace roriv::repl
