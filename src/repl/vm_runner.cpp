// The bytecode runners: the source-file runner and the interactive loop of the virtual
// machine, in the frame that repl.cpp gives the runners of both engines (the compiler recurses
// over the syntax tree, so it too works on the thread with the large stack).
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "compiler/compiler.h"
#include "eval/output.h"
#include "object/compiled.h"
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

// The machine's side of the interactive loop. Every piece gets a machine of its own; what
// carries over from piece to piece is the symbol table, the constant pool, the global slots and
// the built-ins. The pieces share one pool, which each extends at its end: the closures a piece
// makes keep only that pool and that table of built-ins alive, and no piece copies what came
// before it.
class MachineLoop final : public LoopEngine {
 public:
  explicit MachineLoop(eval::Output& output)
      : symbols_(compiler::NewGlobalSymbolTable()),
        globals_(vm::NewGlobals()),
        pool_(object::NewConstantPool({})),
        builtins_(vm::NewBuiltins(output)) {
    // Room for every constant the compiler allows, so the pool's array never moves while
    // code of an earlier piece may be running (a task that waits, for one).
    pool_.As<object::ConstantPool>()->values.reserve(kPoolRoom);
  }

  std::string RunPiece(const ast::Program& program, std::string* traceback) override {
    std::vector<object::Value>& pool = pool_.As<object::ConstantPool>()->values;
    size_t before = pool.size();
    compiler::Compiler c(symbols_, std::move(pool));
    std::optional<std::string> err = c.Compile(program);
    compiler::Bytecode bytecode = c.TakeBytecode();
    pool = std::move(bytecode.constants);
    if (err) {
      pool.resize(before);  // what a failed piece added is never used
      return "compile error: " + *err + "\n";
    }
    vm::VM machine(bytecode, globals_, pool_, builtins_);
    object::Value result = machine.Run();
    if (!result.IsError() && endsWithExpression(program)) result = machine.LastPopped();
    return echoOf(result, traceback);
  }

  std::vector<std::pair<std::string, object::Value>> Globals() override {
    std::vector<std::pair<std::string, object::Value>> named;
    const auto& slots = globals_.As<object::GlobalSlots>()->values;
    for (const auto& [name, slot] : symbols_->GlobalSymbols()) {
      named.emplace_back(name, slots[static_cast<size_t>(slot)]);
    }
    return named;
  }

 private:
  static constexpr size_t kPoolRoom = 65536;

  std::shared_ptr<compiler::SymbolTable> symbols_;
  object::Value globals_;
  object::Value pool_;  // a ConstantPool
  object::Value builtins_;
};

}  // namespace

int StartVM(std::istream& in, std::ostream& out) {
  return runLoop(in, out, [](eval::Output& output) { return new MachineLoop(output); });
}

int StartVMWithBanner(std::istream& in, std::ostream& out) {
  out << kBanner;
  return StartVM(in, out);
}

int runBytecode(std::ostream& out, std::ostream& err, const compiler::Bytecode& bytecode,
                const std::string& dir) {
  auto* machine = new vm::VM(bytecode, *newOutput(out));
  machine->SetImportBase(dir);
  return finishRun(machine->Run(), err);
}

int RunVM(std::ostream& out, std::ostream& err, std::string_view source, const std::string& dir) {
  return runHoldingLock([&] {
    const ast::Program* program = parseFile(source, err);
    if (program == nullptr) return 1;
    compiler::Compiler c;
    if (std::optional<std::string> cerr = c.Compile(*program)) {
      err << "compile error: " << *cerr << "\n";
      err.flush();
      return 1;
    }
    return runBytecode(out, err, c.Bytecode(), dir);
  });
}

}  // namespace roriv::repl
