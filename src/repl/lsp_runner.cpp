// "roriv lsp": the language server on the given streams.
#include <istream>
#include <ostream>

#include "lsp/server.h"
#include "repl/runners.h"

namespace roriv::repl {

int runLanguageServer(std::istream& in, std::ostream& out, std::ostream& err) {
  if (std::optional<std::string> e = lsp::Run(in, out)) {
    err << "roriv lsp: " << *e << "\n";
    return 1;
  }
  return 0;
}

}  // namespace roriv::repl
