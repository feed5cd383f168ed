// The bytecode runners: the source-file runner and the interactive loop of the virtual machine.
//
// Like the tree-walking runners they work on a thread with a large stack (the compiler
// recurses over the syntax tree) and hold the interpreter lock exactly while a machine runs.
// In the interactive loop every piece gets a machine of its own; what carries over from piece
// to piece is the symbol table, the constant pool and the global slots.
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "compiler/compiler.h"
#include "eval/gil.h"
#include "eval/output.h"
#include "object/compiled.h"
#include "platform/thread.h"
#include "repl/repl.h"
#include "repl/runners.h"
#include "vm/vm.h"

namespace roriv::repl {

namespace {

constexpr std::string_view kBanner = "Roriv v0.1 (VM) \u2014 type Roriv code, Ctrl-D to exit\n";

bool endsWithExpression(const ast::Program& program) {
  return !program.statements.empty() &&
         program.statements.back()->kind == ast::NodeKind::kExpressionStatement;
}

}  // namespace

int StartVM(std::istream& in, std::ostream& out) {
  platform::RunWithStack(platform::kMainStackSize, [&] {
    eval::LockGIL();
    eval::Output* output = newOutput(out);
    // Kept for the whole loop (and the process: functions made by one piece live on in the
    // globals and may run in tasks after the loop returned).
    std::shared_ptr<compiler::SymbolTable> symbols = compiler::NewGlobalSymbolTable();
    auto* constants = new std::vector<object::Value>();
    auto* globals = new object::Value(vm::NewGlobals());
    eval::UnlockGIL();
    LineReader reader(in);
    const ast::Program* program = nullptr;
    while (nextProgram(reader, out, &program)) {
      std::string echo;
      eval::LockGIL();
      {
        compiler::Compiler c(symbols, *constants);
        if (std::optional<std::string> err = c.Compile(*program)) {
          echo = "compile error: " + *err + "\n";
        } else {
          compiler::Bytecode bytecode = c.Bytecode();
          *constants = c.constants();
          vm::VM machine(bytecode, *output, *globals);
          object::Value result = machine.Run();
          if (result.IsError()) {
            echo = "runtime error: " + result.As<object::Error>()->message + "\n";
          } else if (endsWithExpression(*program) && !machine.LastPopped().IsNull()) {
            echo = machine.LastPopped().Inspect() + "\n";
          }
        }
      }
      if (reader.Interactive()) {
        std::vector<std::pair<std::string, object::Value>> named;
        const auto& slots = globals->As<object::Slots>()->values;
        for (const auto& [name, slot] : symbols->GlobalSymbols()) {
          named.emplace_back(name, slots[static_cast<size_t>(slot)]);
        }
        reader.SetNames(NamesOf(named));
      }
      eval::UnlockGIL();
      out << echo;
      out.flush();
    }
    // As in the tree-walking loop: the lock is not taken again, so a task that never hands it
    // over cannot keep the process from ending.
  });
  return 0;
}

int StartVMWithBanner(std::istream& in, std::ostream& out) {
  out << kBanner;
  return StartVM(in, out);
}

int RunVM(std::ostream& out, std::ostream& err, std::string_view source, const std::string& dir) {
  eval::ParsedSource parsed = parse(std::string(source));
  if (!parsed.errors.empty()) {
    for (const std::string& e : parsed.errors) err << "parse error: " << e << "\n";
    return 1;
  }
  int status = 0;
  platform::RunWithStack(platform::kMainStackSize, [&] {
    eval::LockGIL();
    compiler::Compiler c;
    if (std::optional<std::string> cerr = c.Compile(*parsed.program)) {
      err << "compile error: " << *cerr << "\n";
      err.flush();
      status = 1;
      return;  // the lock stays taken, as below
    }
    eval::Output* output = newOutput(out);
    // The machine lives as long as the process: tasks may still run its functions.
    auto* machine = new vm::VM(c.Bytecode(), *output);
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
