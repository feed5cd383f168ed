// The bytecode compiler: a syntax tree in, instructions for the virtual machine out.
//
// One walk over the tree emits instructions as it goes: one sequence for the main program
// and one for each function and method, a constant pool shared by all of them, and a line
// table per sequence. Forward jumps are written with a placeholder and patched once their
// target is known. Names are resolved at compile time through the symbol tables; the machine
// never sees a name except as a string constant (properties, methods, struct names, imports).
//
// Compilation stops at the first error, which Compile returns as its message. Whatever was
// emitted or defined before the error stays in the compiler's state.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ast/ast.h"
#include "code/code.h"
#include "compiler/bytecode.h"
#include "compiler/symbol_table.h"
#include "object/value.h"

namespace roriv::compiler {

class Compiler {
 public:
  // A fresh compilation: an empty pool and an outermost table holding the built-ins.
  Compiler();
  // Continues earlier compilations (the machine's interactive loop): their outermost table
  // and constant pool.
  Compiler(std::shared_ptr<SymbolTable> symbol_table, std::vector<object::Value> constants);
  ~Compiler();
  Compiler(const Compiler&) = delete;
  Compiler& operator=(const Compiler&) = delete;

  // Compiles the statements into the main sequence. Returns the first error, or nothing.
  std::optional<std::string> Compile(const ast::Program& program);
  // Compiles one node into the current sequence.
  std::optional<std::string> Compile(const ast::Node* node);

  // The main sequence with OpHalt appended, its line table and the constant pool.
  struct Bytecode Bytecode() const;
  // The same, moved out of the compiler (which is done with afterwards): the pool keeps its
  // buffer, so a pool reserved for later pieces is not copied.
  struct Bytecode TakeBytecode();
  // Name to slot of the globals defined so far.
  std::unordered_map<std::string, int64_t> GlobalSymbols() const;

  // The names behind the slots of a compiled function, for listings: its locals' by slot and
  // its captured values' by position.
  struct SlotNames {
    std::vector<std::string> locals;
    std::vector<std::string> captured;
  };
  // The globals' names by slot, and the slot names of each function compiled so far, by the
  // function's position in the constant pool.
  std::vector<std::string> GlobalNames() const;
  const std::map<int64_t, SlotNames>& FunctionSlotNames() const { return function_names_; }
  const std::vector<object::Value>& constants() const { return constants_; }

 private:
  struct CompilationScope {
    code::Instructions instructions;
    code::LineTable lines;
    std::string name;  // the function's name, for messages
  };
  // A handler that the code at the current point has registered and not yet removed.
  struct Handler {
    const ast::BlockStatement* finally_block;  // null for a catch handler
  };
  struct LoopContext {
    size_t continue_pos;
    std::vector<size_t> break_jumps;
    size_t handler_depth;  // handlers open when the loop began
  };
  // What a function body starts without and gets back afterwards.
  struct FunctionState {
    std::vector<Handler> handlers;
    std::vector<LoopContext> loops;
  };

  std::optional<std::string> finish(bool ok);
  bool compile(const ast::Node* node);
  bool compileBlock(const ast::BlockStatement* block);
  bool compileInfix(const ast::InfixExpression* n);
  bool compileAssign(const ast::AssignExpression* n, bool keep);
  bool compileAndOr(const ast::InfixExpression* n);
  bool compileIf(const ast::IfStatement* n);
  bool compileWhile(const ast::WhileStatement* n);
  bool compileFor(const ast::ForStatement* n);
  bool compileBreakContinue(const ast::Node* n, bool is_break);
  bool compileReturn(const ast::ReturnStatement* n);
  bool compileTry(const ast::TryStatement* n);
  bool compileDef(const ast::DefStatement* n);
  bool compileStruct(const ast::StructStatement* n);
  bool compileMethod(const ast::DefStatement* def);
  bool compileFunctionBody(const ast::DefStatement* def, bool is_method, int64_t* pos,
                           size_t* num_free);
  bool compileFinallyCopy(size_t handler_index);
  bool unwindHandlers(size_t depth);
  bool compileCall(const ast::Expression* function, ast::List<ast::Expression> args, int line);

  size_t emit(code::Opcode op, std::initializer_list<int64_t> operands = {});
  void setLine(int line) {
    if (line > 0) cur_line_ = line;
  }
  bool addConstant(object::Value v, int64_t* pos);
  bool emitConstant(object::Value v);
  bool patchJump(size_t pos);
  bool jumpTarget(size_t target);
  void loadSymbol(const Symbol& s);
  void emitSet(const Symbol& s);
  bool define(util::Name name, Symbol* out);
  bool defineOrReuse(util::Name name, Symbol* out);
  bool checkCount(size_t count, int64_t limit, const char* what);

  void enterScope(std::string name);
  CompilationScope leaveScope();
  code::Instructions& currentInstructions() { return scopes_.back().instructions; }

  bool fail(std::string message);

  std::vector<object::Value> constants_;
  std::shared_ptr<SymbolTable> globals_;
  SymbolTable* symbol_table_;
  std::vector<std::unique_ptr<SymbolTable>> inner_tables_;
  std::vector<CompilationScope> scopes_;
  std::vector<LoopContext> loops_;
  std::vector<Handler> handlers_;
  int cur_line_ = 0;
  std::string error_;
  std::map<int64_t, SlotNames> function_names_;
};

// Compiles a parsed program in a fresh compiler: the first compile error, or nothing and the
// bytecode in `out` (which may be null when only the check is wanted).
std::optional<std::string> CompileProgram(const ast::Program& program,
                                          struct Bytecode* out = nullptr);

}  // namespace roriv::compiler
