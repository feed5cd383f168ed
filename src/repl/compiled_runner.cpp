// The runner of compiled files: the decoded program runs on the virtual machine, with the
// file's directory as the base of its imports.
#include <optional>
#include <ostream>
#include <string>

#include "compiler/compiled_file.h"
#include "repl/repl.h"
#include "repl/runners.h"

namespace roriv::repl {

int RunCompiled(std::ostream& out, std::ostream& err, std::string_view data,
                const std::string& dir) {
  return runHoldingLock([&] {
    compiler::Bytecode bytecode;
    if (std::optional<std::string> derr = compiler::DecodeBytecode(data, &bytecode)) {
      err << "roriv: " << *derr << "\n";
      err.flush();
      return 1;
    }
    return runBytecode(out, err, bytecode, dir);
  });
}

}  // namespace roriv::repl
