// "--dis FILE": the bytecode listing of a program, with a comment column that says what each
// instruction means.
#include <ostream>

#include "compiler/compiled_file.h"
#include "compiler/compiler.h"
#include "compiler/listing.h"
#include "parser/parser.h"
#include "platform/thread.h"
#include "repl/runners.h"

namespace roriv::repl {

namespace {

int printListing(std::ostream& out, std::ostream& err, std::string_view data, bool compiled) {
  compiler::Bytecode bytecode;
  if (compiled) {
    if (auto e = compiler::DecodeBytecode(data, &bytecode)) {
      err << "roriv: " << *e << "\n";
      return 1;
    }
    // A compiled file keeps no names: its slots show as numbers only.
    out << compiler::AnnotatedListing(bytecode, compiler::ListingNames{});
    return 0;
  }
  parser::ParseResult parsed = parser::Parse(data);
  if (!parsed.errors.empty()) {
    for (const std::string& e : parsed.errors) err << "parse error: " << e << "\n";
    return 1;
  }
  compiler::Compiler c;
  if (auto e = c.Compile(*parsed.program)) {
    err << "compile error: " << *e << "\n";
    return 1;
  }
  out << compiler::AnnotatedListing(c.Bytecode(), {c.GlobalNames(), c.FunctionSlotNames()});
  return 0;
}

}  // namespace

int PrintListing(std::ostream& out, std::ostream& err, std::string_view data, bool compiled) {
  // The parser, the compiler and the tree's destructor recurse with the nesting of the
  // source: they run on the large stack, as the runners do.
  int status = 0;
  platform::RunWithStack(platform::kMainStackSize,
                         [&] { status = printListing(out, err, data, compiled); });
  return status;
}

}  // namespace roriv::repl
