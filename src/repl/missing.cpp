// Modes whose engines are not part of this build yet answer with a clear message.
#include <istream>
#include <ostream>

#include "repl/runners.h"

namespace roriv::repl {

namespace {
int missing(std::ostream& err, std::string_view what) {
  err << "roriv: " << what << " is not available in this build\n";
  return 1;
}
}  // namespace

int RunCompiled(std::ostream&, std::ostream& err, std::string_view, const std::string&) {
  return missing(err, "the virtual machine");
}

}  // namespace roriv::repl
