// The runner of compiled files: the decoded program runs on the virtual machine, with the
// file's directory as the base of its imports.
#include <optional>
#include <ostream>
#include <string>

#include "compiler/compiled_file.h"
#include "eval/gil.h"
#include "eval/output.h"
#include "platform/thread.h"
#include "repl/repl.h"
#include "repl/runners.h"
#include "vm/vm.h"

namespace roriv::repl {

int RunCompiled(std::ostream& out, std::ostream& err, std::string_view data,
                const std::string& dir) {
  int status = 0;
  platform::RunWithStack(platform::kMainStackSize, [&] {
    eval::LockGIL();
    compiler::Bytecode bytecode;
    if (std::optional<std::string> derr = compiler::DecodeBytecode(data, &bytecode)) {
      err << "roriv: " << *derr << "\n";
      err.flush();
      status = 1;
      return;  // the lock stays taken: the process is about to exit
    }
    eval::Output* output = newOutput(out);
    // The machine lives as long as the process: tasks may still run its functions.
    auto* machine = new vm::VM(bytecode, *output);
    machine->SetImportBase(dir);
    object::Value result = machine->Run();
    eval::FlushAllOutputs();
    if (result.IsError()) {
      err << "runtime error: " << result.As<object::Error>()->message << "\n";
      err.flush();
      status = 1;
    }
    // The lock stays taken: the process is about to exit, and tasks still running must not
    // add output after the program's end.
  });
  return status;
}

}  // namespace roriv::repl
