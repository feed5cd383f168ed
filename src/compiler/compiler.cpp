/*
 * Turns a syntax tree into bytecode. A recursive compile dispatches on node kind and emits into
 * the innermost compilation scope, while a chain of symbol tables resolves names to global, local,
 * builtin, free or current-function slots. Each function body gets its own scope and table,
 * becomes a constant in the shared pool, and leaves its captured values on the stack for
 * OpClosure. Forward jumps carry a placeholder operand and are patched once their target is known.
 * Loops collect break jumps, and a stack of handlers lets break, continue and return run copies of
 * finally blocks. Every step returns false after the first recorded error.
 */
#include "compiler/compiler.h"

#include <utility>

#include "object/compiled.h"
#include "object/object.h"
#include "util/line_prefix.h"

namespace roriv::compiler {

using ast::NodeKind;
using code::Opcode;
using object::Value;

namespace {

// Operand of a forward jump until patchJump writes the target.
constexpr int64_t kPlaceholder = 9999;

// What one-byte and two-byte operand fields hold.
constexpr int64_t kMaxByte = code::kMaxUint8;
constexpr int64_t kMaxWord = code::kMaxUint16;

}  // namespace

Compiler::Compiler() : Compiler(NewGlobalSymbolTable(), {}) {}

// Starts from the given global table and constant pool, whose existing slots and positions are
// kept. symbol_table_ does not own anything: it points at the globals that globals_ keeps alive.
Compiler::Compiler(std::shared_ptr<SymbolTable> symbol_table, std::vector<Value> constants)
    : constants_(std::move(constants)),
      globals_(std::move(symbol_table)),
      symbol_table_(globals_.get()) {
  // The main program's scope always stays at the bottom of scopes_; Bytecode, TakeBytecode and
  // finish all read scopes_.front().
  scopes_.emplace_back();
  scopes_.back().name = "the main program";
}

Compiler::~Compiler() = default;

std::optional<std::string> Compiler::Compile(const ast::Program& program) {
  // fail keeps only the first message, so it is cleared for each public call.
  error_.clear();
  bool ok = true;
  for (const ast::Statement* s : program.statements) {
    // Stops at the first failing statement; code emitted for the statements before it stays.
    if (!(ok = compile(s))) break;
  }
  return finish(ok);
}

std::optional<std::string> Compiler::Compile(const ast::Node* node) {
  error_.clear();
  return finish(compile(node));
}

// The result of a public Compile. After an error, the compiler goes back to the main program's
// scope, so that it can take the next piece of source (what was emitted and defined stays).
std::optional<std::string> Compiler::finish(bool ok) {
  // ok alone does not show every error, because emit records a failure without returning false to
  // its caller.
  if (ok && error_.empty()) return std::nullopt;  // error_ set: an operand did not fit
  while (scopes_.size() > 1) leaveScope();
  loops_.clear();
  handlers_.clear();
  return error_;
}

// Copies the main scope and appends OpHalt only to the copy, so it can be called again after more
// compilation without halts piling up in the scope.
Bytecode Compiler::Bytecode() const {
  struct Bytecode b;
  b.instructions = scopes_.front().instructions;
  b.instructions.push_back(code::OpHalt);
  b.lines = scopes_.front().lines;
  b.constants = constants_;
  return b;
}

std::vector<std::string> Compiler::GlobalNames() const {
  std::vector<std::string> names;
  for (util::Name n : globals_->SlotNames()) names.emplace_back(n->text);
  return names;
}

// Moves the code, lines and pool out instead of copying them, which leaves the compiler's own
// copies in moved-from state.
Bytecode Compiler::TakeBytecode() {
  struct Bytecode b;
  b.instructions = std::move(scopes_.front().instructions);
  b.instructions.push_back(code::OpHalt);
  b.lines = std::move(scopes_.front().lines);
  b.constants = std::move(constants_);
  return b;
}

std::unordered_map<std::string, int64_t> Compiler::GlobalSymbols() const {
  return symbol_table_->GlobalSymbols();
}

// Uses a fresh compiler for each program; out may be null when only success matters.
std::optional<std::string> CompileProgram(const ast::Program& program, struct Bytecode* out) {
  Compiler c;
  if (auto err = c.Compile(program)) return err;
  if (out != nullptr) *out = c.Bytecode();
  return std::nullopt;
}

// ---- errors ----

bool Compiler::fail(std::string message) {
  // Keeps the earliest message and returns false, so callers can write return fail(...).
  if (error_.empty()) error_ = std::move(message);
  return false;
}

// Refuses a count that its operand field cannot hold.
bool Compiler::checkCount(size_t count, int64_t limit, const char* what) {
  // Compares as signed; for example, 256 arguments against the limit of 255 fail.
  if (static_cast<int64_t>(count) <= limit) return true;
  return fail(util::WithLinePrefix(cur_line_, std::string("too many ") + what + " (the limit is " +
                                                  std::to_string(limit) + ")"));
}

// ---- emitting ----

size_t Compiler::emit(Opcode op, std::initializer_list<int64_t> operands) {
  CompilationScope& scope = scopes_.back();
  // Returns the opcode byte's offset, which jump patching needs later.
  size_t pos = scope.instructions.size();
  // Adds a line entry only when the line changes, so a run of instructions from one line shares
  // one entry; a line of 0 adds none.
  if (cur_line_ > 0 && (scope.lines.empty() || scope.lines.back().line != cur_line_)) {
    scope.lines.push_back({static_cast<int64_t>(pos), cur_line_});
  }
  // Every caller checks its operands against their fields first; this keeps a missed case
  // from ever writing a cut operand.
  const code::Definition& def = code::Def(op);
  size_t i = 0;
  for (int64_t v : operands) {
    // Checks each operand against its own field: the limit is 255 for a 1-byte field and 65535 for
    // a 2-byte one.
    int64_t max = def.widths[i++] == 2 ? kMaxWord : kMaxByte;
    if (v < 0 || v > max) {
      fail(util::WithLinePrefix(cur_line_, "operand " + std::to_string(v) + " of " +
                                               std::string(def.name) + " does not fit its field"));
    }
  }
  // The instruction is written in any case; a failure recorded above reaches the caller through
  // finish.
  code::AppendInstruction(scope.instructions, op,
                          std::span<const int64_t>(operands.begin(), operands.size()));
  return pos;
}

bool Compiler::addConstant(Value v, int64_t* pos) {
  // Positions 0 to 65535 fit a 2-byte operand, so this refuses only when 65536 constants already
  // exist.
  if (constants_.size() > static_cast<size_t>(kMaxWord)) {
    return fail(util::WithLinePrefix(cur_line_, "too many constants (the limit is 65536)"));
  }
  *pos = static_cast<int64_t>(constants_.size());
  constants_.push_back(std::move(v));
  return true;
}

bool Compiler::emitConstant(Value v) {
  int64_t pos;
  if (!addConstant(std::move(v), &pos)) return false;
  emit(code::OpConstant, {pos});
  return true;
}

// A jump target must fit the two-byte operand.
bool Compiler::jumpTarget(size_t target) {
  // A target of 65535 is accepted and 65536 is refused.
  if (target <= static_cast<size_t>(kMaxWord)) return true;
  return fail(util::WithLinePrefix(
      cur_line_, "code too long: a jump target beyond byte 65535 in " + scopes_.back().name));
}

// Writes the current end of the scope's code, high byte first, into the two bytes after the opcode
// at pos; the instruction there must have a 2-byte first operand.
bool Compiler::patchJump(size_t pos) {
  code::Instructions& ins = currentInstructions();
  size_t target = ins.size();
  if (!jumpTarget(target)) return false;
  ins[pos + 1] = static_cast<uint8_t>(target >> 8);
  ins[pos + 2] = static_cast<uint8_t>(target);
  return true;
}

void Compiler::loadSymbol(const Symbol& s) {
  switch (s.scope) {
    case SymbolScope::kGlobal:
      emit(code::OpGetGlobal, {s.index});
      break;
    case SymbolScope::kLocal:
      emit(code::OpGetLocal, {s.index});
      break;
    case SymbolScope::kBuiltin:
      emit(code::OpGetBuiltin, {s.index});
      break;
    case SymbolScope::kFree:
      emit(code::OpGetFree, {s.index});
      break;
    case SymbolScope::kFunction:
      // The running closure is loaded, so a function's own name needs no slot inside its body.
      emit(code::OpCurrentClosure);
      break;
  }
}

void Compiler::emitSet(const Symbol& s) {
  switch (s.scope) {
    case SymbolScope::kGlobal:
      emit(code::OpSetGlobal, {s.index});
      break;
    case SymbolScope::kLocal:
      emit(code::OpSetLocal, {s.index});
      break;
    case SymbolScope::kFree:
      emit(code::OpSetFree, {s.index});
      break;
    // Builtins and a function's own name have no slot to store into; compileAssign refuses them
    // before it gets here.
    case SymbolScope::kBuiltin:
    case SymbolScope::kFunction:
      break;
  }
}

// A new slot for `name`, refused when the slot number would not fit its operand.
bool Compiler::define(util::Name name, Symbol* out) {
  *out = symbol_table_->Define(name);
  // A global's index goes in a 2-byte operand (up to 65535), and any other slot's index in a
  // 1-byte one (up to 255).
  if (out->scope == SymbolScope::kGlobal) {
    if (out->index > kMaxWord) {
      return fail(
          util::WithLinePrefix(cur_line_, "too many global variables (the limit is 65536)"));
    }
  } else if (out->index > kMaxByte) {
    return fail(util::WithLinePrefix(cur_line_, "too many local variables in " +
                                                    scopes_.back().name +
                                                    " (the limit is 256, parameters included)"));
  }
  return true;
}

// The slot for a definition (let, def, struct, import, the variable of for and catch): a name
// that already is a variable of this function (or a global at the outermost level) keeps its
// slot, so that code compiled earlier, in a branch or in a function, reads what the new
// definition stores. Other names get a new slot.
bool Compiler::defineOrReuse(util::Name name, Symbol* out) {
  // A name that resolves as free, builtin or the function's own gets a new slot in the current
  // table instead of reusing one.
  if (symbol_table_->ResolveCurrent(name, out) &&
      (out->scope == SymbolScope::kGlobal || out->scope == SymbolScope::kLocal)) {
    return true;
  }
  return define(name, out);
}

void Compiler::enterScope(std::string name) {
  scopes_.emplace_back();
  scopes_.back().name = std::move(name);
  // inner_tables_ owns the new table, whose outer table is the current one, and symbol_table_
  // points at it.
  inner_tables_.push_back(std::make_unique<SymbolTable>(symbol_table_));
  symbol_table_ = inner_tables_.back().get();
}

// Moves symbol_table_ back to the outer table before the inner table is destroyed.
Compiler::CompilationScope Compiler::leaveScope() {
  CompilationScope scope = std::move(scopes_.back());
  scopes_.pop_back();
  symbol_table_ = symbol_table_->Outer();
  inner_tables_.pop_back();
  return scope;
}

// ---- nodes ----

bool Compiler::compileBlock(const ast::BlockStatement* block) {
  // A missing block goes through compile(nullptr), which records "cannot compile nil".
  if (block == nullptr) return compile(nullptr);
  for (const ast::Statement* s : block->statements) {
    if (!compile(s)) return false;
  }
  return true;
}

bool Compiler::compile(const ast::Node* node) {
  if (node == nullptr) return fail("cannot compile nil");
  switch (node->kind) {
    case NodeKind::kBlockStatement:
      return compileBlock(node->As<ast::BlockStatement>());

    case NodeKind::kExpressionStatement: {
      auto* n = node->As<ast::ExpressionStatement>();
      setLine(n->line);
      // An assignment used as a statement needs neither the OpDup of an assignment expression nor
      // the OpPop of a statement.
      if (n->expression != nullptr && n->expression->Is<ast::AssignExpression>()) {
        return compileAssign(n->expression->As<ast::AssignExpression>(), false);
      }
      if (!compile(n->expression)) return false;
      // Drops the expression's value, so no value is left on the stack from one statement to the
      // next.
      emit(code::OpPop);
      return true;
    }

    case NodeKind::kLetStatement: {
      auto* n = node->As<ast::LetStatement>();
      setLine(n->line);
      // The value is compiled before the name is defined, so in let x = x the right side resolves
      // x as it was before this statement.
      if (!compile(n->value)) return false;
      if (n->name == nullptr) return compile(nullptr);
      Symbol sym;
      if (!defineOrReuse(n->name->name, &sym)) return false;
      emitSet(sym);
      return true;
    }

    case NodeKind::kAssignExpression:
      return compileAssign(node->As<ast::AssignExpression>(), true);

    case NodeKind::kIdentifier: {
      auto* n = node->As<ast::Identifier>();
      Symbol sym;
      if (!symbol_table_->Resolve(n->name, &sym)) {
        return fail(util::WithLinePrefix(n->line, "undefined variable: " + std::string(n->Text())));
      }
      loadSymbol(sym);
      return true;
    }

    case NodeKind::kIntegerLiteral:
      return emitConstant(Value::Int(node->As<ast::IntegerLiteral>()->value));
    case NodeKind::kFloatLiteral:
      return emitConstant(Value::Float(node->As<ast::FloatLiteral>()->value));
    case NodeKind::kStringLiteral:
      return emitConstant(object::NewString(node->As<ast::StringLiteral>()->value));
    case NodeKind::kBooleanLiteral:
      emit(node->As<ast::BooleanLiteral>()->value ? code::OpTrue : code::OpFalse);
      return true;
    case NodeKind::kNullLiteral:
      emit(code::OpNull);
      return true;

    case NodeKind::kListLiteral: {
      auto* n = node->As<ast::ListLiteral>();
      for (const ast::Expression* e : n->elements) {
        if (!compile(e)) return false;
      }
      // The operand counts the values that OpList takes; the elements are compiled before that
      // count is checked.
      if (!checkCount(n->elements.size(), kMaxWord, "elements in a list literal")) return false;
      emit(code::OpList, {static_cast<int64_t>(n->elements.size())});
      return true;
    }

    case NodeKind::kDictLiteral: {
      auto* n = node->As<ast::DictLiteral>();
      for (const ast::DictPair& p : n->pairs) {
        if (!compile(p.key) || !compile(p.value)) return false;
      }
      setLine(n->line);
      // The operand counts keys and values, twice the pairs, so at most 32767 pairs are allowed,
      // giving 65534.
      if (!checkCount(n->pairs.size(), kMaxWord / 2, "pairs in a dict literal")) return false;
      emit(code::OpDict, {static_cast<int64_t>(2 * n->pairs.size())});
      return true;
    }

    case NodeKind::kPrefixExpression: {
      auto* n = node->As<ast::PrefixExpression>();
      if (!compile(n->right)) return false;
      setLine(n->line);
      switch (n->op) {
        case token::Kind::kMinus:
          // Operand 0 is Neg's position in the prefix table and 1 is Not's; both ! and not compile
          // to Not.
          emit(code::OpPrefix, {0});
          return true;
        case token::Kind::kBang:
        case token::Kind::kNot:
          emit(code::OpPrefix, {1});
          return true;
        default:
          return fail("unknown prefix operator " + std::string(n->op_text));
      }
    }

    case NodeKind::kInfixExpression:
      return compileInfix(node->As<ast::InfixExpression>());

    case NodeKind::kIndexExpression: {
      auto* n = node->As<ast::IndexExpression>();
      if (!compile(n->left) || !compile(n->index)) return false;
      setLine(n->line);
      emit(code::OpIndex);
      return true;
    }

    case NodeKind::kIndexAssignExpression: {
      auto* n = node->As<ast::IndexAssignExpression>();
      if (!compile(n->left) || !compile(n->index) || !compile(n->value)) return false;
      setLine(n->line);
      emit(code::OpSetIndex);
      return true;
    }

    case NodeKind::kPropertyExpression: {
      auto* n = node->As<ast::PropertyExpression>();
      if (!compile(n->receiver)) return false;
      if (n->name == nullptr) return compile(nullptr);
      setLine(n->line);
      int64_t pos;
      // Each use adds a new string constant for the name; constants are not reused.
      if (!addConstant(object::NewString(n->name->Text()), &pos)) return false;
      emit(code::OpGetProperty, {pos});
      return true;
    }

    case NodeKind::kPropertyAssignExpression: {
      auto* n = node->As<ast::PropertyAssignExpression>();
      if (!compile(n->receiver) || !compile(n->value)) return false;
      if (n->name == nullptr) return compile(nullptr);
      setLine(n->line);
      int64_t pos;
      if (!addConstant(object::NewString(n->name->Text()), &pos)) return false;
      emit(code::OpSetProperty, {pos});
      return true;
    }

    case NodeKind::kCallExpression: {
      auto* n = node->As<ast::CallExpression>();
      return compileCall(n->function, n->args, n->line);
    }

    case NodeKind::kMethodCallExpression: {
      auto* n = node->As<ast::MethodCallExpression>();
      // Emits the receiver first, then the arguments, then one instruction that names the method
      // by pool position and carries the argument count.
      if (!compile(n->receiver)) return false;
      for (const ast::Expression* a : n->args) {
        if (!compile(a)) return false;
      }
      if (n->method == nullptr) return compile(nullptr);
      int64_t pos;
      if (!addConstant(object::NewString(n->method->Text()), &pos)) return false;
      setLine(n->line);
      if (!checkCount(n->args.size(), kMaxByte, "arguments in a call")) return false;
      emit(code::OpMethodCall, {pos, static_cast<int64_t>(n->args.size())});
      return true;
    }

    case NodeKind::kAwaitExpression: {
      auto* n = node->As<ast::AwaitExpression>();
      if (!compile(n->value)) return false;
      setLine(n->line);
      emit(code::OpAwait);
      return true;
    }

    case NodeKind::kImportStatement: {
      auto* n = node->As<ast::ImportStatement>();
      setLine(n->line);
      int64_t pos;
      if (!addConstant(object::NewString(n->path), &pos)) return false;
      emit(code::OpImport, {pos});
      Symbol sym;
      // Stores the import's value under the name from Bind(), interned and given a slot like any
      // definition.
      if (!defineOrReuse(util::Intern(n->Bind()), &sym)) return false;
      emitSet(sym);
      return true;
    }

    case NodeKind::kIfStatement:
      return compileIf(node->As<ast::IfStatement>());
    case NodeKind::kWhileStatement:
      return compileWhile(node->As<ast::WhileStatement>());
    case NodeKind::kForStatement:
      return compileFor(node->As<ast::ForStatement>());
    case NodeKind::kBreakStatement:
      return compileBreakContinue(node, true);
    case NodeKind::kContinueStatement:
      return compileBreakContinue(node, false);
    case NodeKind::kReturnStatement:
      return compileReturn(node->As<ast::ReturnStatement>());

    case NodeKind::kThrowStatement: {
      auto* n = node->As<ast::ThrowStatement>();
      setLine(n->line);
      if (!compile(n->value)) return false;
      setLine(n->line);
      emit(code::OpThrow);
      return true;
    }

    case NodeKind::kTryStatement:
      return compileTry(node->As<ast::TryStatement>());
    case NodeKind::kDefStatement:
      return compileDef(node->As<ast::DefStatement>());
    case NodeKind::kStructStatement:
      return compileStruct(node->As<ast::StructStatement>());

    case NodeKind::kCount:
      break;
  }
  // Reached for kCount and for any kind that has no case above.
  return fail("cannot compile " + std::string(ast::NodeKindName(node->kind)));
}

bool Compiler::compileCall(const ast::Expression* function, ast::List<ast::Expression> args,
                           int line) {
  if (!compile(function)) return false;
  for (const ast::Expression* a : args) {
    if (!compile(a)) return false;
  }
  setLine(line);
  // 256 arguments fail against the 1-byte limit of 255.
  if (!checkCount(args.size(), kMaxByte, "arguments in a call")) return false;
  emit(code::OpCall, {static_cast<int64_t>(args.size())});
  return true;
}

bool Compiler::compileInfix(const ast::InfixExpression* n) {
  // and/or get short-circuit code instead of OpBinary.
  if (n->op == token::Kind::kAnd || n->op == token::Kind::kOr) return compileAndOr(n);
  // -1 means the text is not a binary operator; that error is reported only after both operands
  // compile.
  int op = code::BinaryOpIndex(n->op_text);

  // local OP integer-literal: one fused instruction instead of three.
  if (op >= 0 && n->left != nullptr && n->left->Is<ast::Identifier>() && n->right != nullptr &&
      n->right->Is<ast::IntegerLiteral>()) {
    Symbol sym;
    // Only a local left operand takes the fused path. For example, i < 10 becomes OpLocalConstBin
    // with i's slot, the new constant's position and 7, the index of <.
    if (symbol_table_->Resolve(n->left->As<ast::Identifier>()->name, &sym) &&
        sym.scope == SymbolScope::kLocal) {
      setLine(n->line);
      int64_t pos;
      if (!addConstant(Value::Int(n->right->As<ast::IntegerLiteral>()->value), &pos)) return false;
      emit(code::OpLocalConstBin, {sym.index, pos, op});
      return true;
    }
  }

  if (!compile(n->left) || !compile(n->right)) return false;
  if (op < 0) return fail("unknown operator " + std::string(n->op_text));
  setLine(n->line);
  emit(code::OpBinary, {op});
  return true;
}

// The left value is duplicated before the conditional jump tests it. When the jump is taken, the
// left value is the result. Otherwise OpPop drops it, and the right side's value takes its place.
bool Compiler::compileAndOr(const ast::InfixExpression* n) {
  if (!compile(n->left)) return false;
  emit(code::OpDup);
  size_t j =
      emit(n->op == token::Kind::kAnd ? code::OpJumpNotTruthy : code::OpJumpTruthy, {kPlaceholder});
  emit(code::OpPop);
  if (!compile(n->right)) return false;
  // Both paths meet at the end of the right side.
  return patchJump(j);
}

bool Compiler::compileAssign(const ast::AssignExpression* n, bool keep) {
  if (n->name == nullptr) return compile(nullptr);
  Symbol sym;
  if (!symbol_table_->Resolve(n->name->name, &sym)) {
    return fail(util::WithLinePrefix(
        n->line,
        "undefined variable: " + std::string(n->name->Text()) + " (use let to define it)"));
  }
  // Builtins and a function's own name have no slot, so assigning to them is refused.
  if (sym.scope == SymbolScope::kBuiltin || sym.scope == SymbolScope::kFunction) {
    return fail(util::WithLinePrefix(n->line, "cannot assign to " + std::string(n->name->Text())));
  }
  if (!compile(n->value)) return false;
  setLine(n->line);
  // As an expression, the assignment keeps a copy of its value for the enclosing expression.
  if (keep) emit(code::OpDup);
  emitSet(sym);
  return true;
}

// The layout is: condition, OpJumpNotTruthy, consequence, OpJump, alternative. Without an
// alternative there is no OpJump, and the first jump goes to the end.
bool Compiler::compileIf(const ast::IfStatement* n) {
  setLine(n->line);
  if (!compile(n->condition)) return false;
  size_t j1 = emit(code::OpJumpNotTruthy, {kPlaceholder});
  if (!compileBlock(n->consequence)) return false;
  if (n->alternative == nullptr) return patchJump(j1);
  size_t j2 = emit(code::OpJump, {kPlaceholder});
  // The alternative starts after the OpJump, so j1 is patched only once j2 is emitted.
  if (!patchJump(j1)) return false;
  if (!compile(n->alternative)) return false;
  return patchJump(j2);
}

bool Compiler::compileWhile(const ast::WhileStatement* n) {
  setLine(n->line);
  // The start comes before the condition, so every pass evaluates it again; the back jump and
  // continue both target it, so it must fit a jump operand.
  size_t start = currentInstructions().size();
  if (!jumpTarget(start)) return false;
  if (!compile(n->condition)) return false;
  size_t j = emit(code::OpJumpNotTruthy, {kPlaceholder});
  // Records the handler depth at loop entry, so break and continue leave only the handlers opened
  // inside the body.
  loops_.push_back(LoopContext{start, {}, handlers_.size()});
  if (!compileBlock(n->body)) return false;
  emit(code::OpJump, {static_cast<int64_t>(start)});
  // Patched after the back jump, so a false condition exits past it.
  if (!patchJump(j)) return false;
  LoopContext loop = std::move(loops_.back());
  loops_.pop_back();
  // Every break lands at the end of the loop, the same place as the exit.
  for (size_t b : loop.break_jumps) {
    if (!patchJump(b)) return false;
  }
  return true;
}

// The layout is: iterable, OpIterNew, then at the start OpIterNext with a forward target, a store
// into the loop variable, the body and a jump back. The exit and every break land on the final
// OpPop.
bool Compiler::compileFor(const ast::ForStatement* n) {
  setLine(n->line);
  if (!compile(n->iterable)) return false;
  setLine(n->line);
  emit(code::OpIterNew);
  size_t start = currentInstructions().size();
  if (!jumpTarget(start)) return false;
  size_t j = emit(code::OpIterNext, {kPlaceholder});
  if (n->var == nullptr) return compile(nullptr);
  Symbol sym;
  if (!defineOrReuse(n->var->name, &sym)) return false;
  emitSet(sym);
  loops_.push_back(LoopContext{start, {}, handlers_.size()});
  if (!compileBlock(n->body)) return false;
  emit(code::OpJump, {static_cast<int64_t>(start)});
  if (!patchJump(j)) return false;
  LoopContext loop = std::move(loops_.back());
  loops_.pop_back();
  for (size_t b : loop.break_jumps) {
    if (!patchJump(b)) return false;
  }
  emit(code::OpPop);  // the iterator
  return true;
}

// Compiles a copy of the finally block of handler `handler_index`, to run on a way out of its
// try statement. While the copy runs, the handlers below it are still registered, so the
// copy is compiled with only those open. Names the copy defines or captures are forgotten
// afterwards; their slots and captured positions stay taken.
bool Compiler::compileFinallyCopy(size_t handler_index) {
  const ast::BlockStatement* block = handlers_[handler_index].finally_block;
  // Handlers from handler_index upward are set aside, so a break, continue or return inside the
  // copy unwinds only the handlers still around it; they are then put back in their old order.
  std::vector<Handler> saved(handlers_.begin() + static_cast<ptrdiff_t>(handler_index),
                             handlers_.end());
  handlers_.resize(handler_index);
  // The snapshot undoes names the copy defines, so the same block can be compiled at every exit
  // and once more by compileTry.
  SymbolTable::Snapshot snap = symbol_table_->snapshot();
  bool ok = compileBlock(block);
  symbol_table_->restore(std::move(snap));
  handlers_.insert(handlers_.end(), saved.begin(), saved.end());
  return ok;
}

// Leaves every handler above `depth`, newest first: each is removed, and a finally handler's
// block runs right after its removal, while the handlers around it still catch what it throws.
bool Compiler::unwindHandlers(size_t depth) {
  // Goes from the top down to depth. With three handlers and depth 1, it emits OpTryEnd for
  // handlers 2 and then 1, each followed by a copy of that handler's finally block if it has one.
  for (size_t i = handlers_.size(); i > depth; --i) {
    emit(code::OpTryEnd);
    if (handlers_[i - 1].finally_block != nullptr && !compileFinallyCopy(i - 1)) return false;
  }
  return true;
}

bool Compiler::compileBreakContinue(const ast::Node* n, bool is_break) {
  if (loops_.empty()) {
    return fail(util::WithLinePrefix(
        n->line, is_break ? "'break' outside loop" : "'continue' outside loop"));
  }
  // Handlers opened inside the loop body are left before control jumps out of it.
  if (!unwindHandlers(loops_.back().handler_depth)) return false;
  // The copies above may have pushed and popped loops of their own; this one is still last.
  LoopContext& loop = loops_.back();
  if (is_break) {
    // A break is patched when its loop ends; a continue jumps back to the loop start, which is the
    // condition or OpIterNext.
    loop.break_jumps.push_back(emit(code::OpJump, {kPlaceholder}));
  } else {
    emit(code::OpJump, {static_cast<int64_t>(loop.continue_pos)});
  }
  return true;
}

bool Compiler::compileReturn(const ast::ReturnStatement* n) {
  setLine(n->line);
  if (n->value != nullptr) {
    if (!compile(n->value)) return false;
  } else {
    emit(code::OpNull);
  }
  // Without a finally block to run, the machine drops the frame's handlers as it returns.
  bool any_finally = false;
  // With a finally block open, every handler is left explicitly, so each finally copy runs before
  // OpReturnValue.
  for (const Handler& h : handlers_) any_finally |= h.finally_block != nullptr;
  if (any_finally && !unwindHandlers(0)) return false;
  emit(code::OpReturnValue);
  return true;
}

// With both clauses, the layout is: OpFinallyBegin, OpTryBegin, try block, OpTryEnd, a jump over
// the catch, catch entry, catch block, then OpTryEnd, OpNull and the finally block. OpFinallyBegin
// targets the finally block just after OpNull, and OpTryBegin targets the catch entry.
bool Compiler::compileTry(const ast::TryStatement* n) {
  setLine(n->line);
  size_t f = 0;
  if (n->finally_block != nullptr) {
    f = emit(code::OpFinallyBegin, {kPlaceholder});
    // Pushed first, so it sits below the catch handler, and a break or return in the try block
    // unwinds both, newest first.
    handlers_.push_back(Handler{n->finally_block});
  }
  if (n->catch_block != nullptr) {
    size_t c = emit(code::OpTryBegin, {kPlaceholder});
    // A catch handler has no finally block; unwinding it only emits OpTryEnd.
    handlers_.push_back(Handler{nullptr});
    if (!compileBlock(n->try_block)) return false;
    // Popped before the catch block, so a break or return inside the catch does not leave this
    // handler again.
    handlers_.pop_back();
    emit(code::OpTryEnd);
    size_t e = emit(code::OpJump, {kPlaceholder});
    if (!patchJump(c)) return false;
    // The caught value is on the stack.
    if (n->catch_var != nullptr) {
      Symbol sym;
      if (!defineOrReuse(n->catch_var->name, &sym)) return false;
      emitSet(sym);
    } else {
      emit(code::OpPop);
    }
    if (!compileBlock(n->catch_block)) return false;
    if (!patchJump(e)) return false;
  } else {
    if (!compileBlock(n->try_block)) return false;
  }
  if (n->finally_block != nullptr) {
    handlers_.pop_back();
    emit(code::OpTryEnd);
    emit(code::OpNull);  // no exception pending
    if (!patchJump(f)) return false;
    if (!compileBlock(n->finally_block)) return false;
    emit(code::OpEndFinally);
  }
  return true;
}

// Compiles a function or method body in a scope of its own and adds the compiled function to
// the pool. Leaves the values to capture on the stack, loaded in the enclosing scope, and
// reports the function's pool position and their number.
bool Compiler::compileFunctionBody(const ast::DefStatement* def, bool is_method, int64_t* pos,
                                   size_t* num_free) {
  if (def->name == nullptr || def->body == nullptr) return compile(nullptr);
  // Each body starts with no open handlers or loops, so its break, continue or return never
  // unwinds the enclosing function's handlers; they are restored after the body.
  FunctionState saved{std::move(handlers_), std::move(loops_)};
  handlers_.clear();
  loops_.clear();

  enterScope("function " + std::string(def->name->Text()));
  Symbol sym;
  // A method defines self before its parameters and counts it as one; a plain function binds its
  // own name to the running closure instead.
  if (is_method) {
    if (!define(util::Intern("self"), &sym)) return false;
  } else {
    symbol_table_->DefineFunctionName(def->name->name);
  }
  for (const ast::Identifier* p : def->params) {
    if (!define(p->name, &sym)) return false;
  }
  if (!compileBlock(def->body)) return false;
  // Every body ends with OpReturn, even one that already returned on all paths.
  emit(code::OpReturn);

  // The free symbols, local count and slot names are read before leaveScope destroys this table.
  std::vector<Symbol> free = symbol_table_->FreeSymbols();
  int64_t num_locals = symbol_table_->NumDefinitions();
  SlotNames slot_names;
  for (util::Name n : symbol_table_->SlotNames()) slot_names.locals.emplace_back(n->text);
  for (const Symbol& f : free) slot_names.captured.emplace_back(f.Name());
  std::string name = scopes_.back().name;
  if (!checkCount(free.size(), kMaxByte, ("captured variables in " + name).c_str())) return false;
  CompilationScope scope = leaveScope();
  handlers_ = std::move(saved.handlers);
  loops_ = std::move(saved.loops);

  // Each captured value is loaded in the enclosing scope, where it may itself resolve to a free
  // slot.
  for (const Symbol& s : free) loadSymbol(s);
  int64_t num_params = static_cast<int64_t>(def->params.size()) + (is_method ? 1 : 0);
  // The async flag is dropped for methods.
  Value fn = object::NewCompiledFunction(
      std::string(def->name->Text()), std::move(scope.instructions), std::move(scope.lines),
      static_cast<int>(num_locals), static_cast<int>(num_params), is_method ? false : def->async);
  if (!addConstant(std::move(fn), pos)) return false;
  // Slot names are keyed by the function's pool position.
  function_names_[*pos] = std::move(slot_names);
  *num_free = free.size();
  return true;
}

bool Compiler::compileDef(const ast::DefStatement* n) {
  setLine(n->line);
  if (n->name == nullptr) return compile(nullptr);
  Symbol sym;
  // The name gets its slot before the body is compiled, and the closure is stored into that slot
  // afterwards.
  if (!defineOrReuse(n->name->name, &sym)) return false;
  int64_t pos;
  size_t num_free;
  if (!compileFunctionBody(n, false, &pos, &num_free)) return false;
  emit(code::OpClosure, {pos, static_cast<int64_t>(num_free)});
  emitSet(sym);
  return true;
}

bool Compiler::compileMethod(const ast::DefStatement* def) {
  int64_t pos;
  size_t num_free;
  if (!compileFunctionBody(def, true, &pos, &num_free)) return false;
  emit(code::OpClosure, {pos, static_cast<int64_t>(num_free)});
  return true;
}

bool Compiler::compileStruct(const ast::StructStatement* n) {
  setLine(n->line);
  if (n->name == nullptr) return compile(nullptr);
  Symbol sym;
  if (!defineOrReuse(n->name->name, &sym)) return false;
  // Each method leaves its closure on the stack in declaration order; OpStruct then takes the name
  // constant and that count.
  for (const ast::DefStatement* m : n->methods) {
    if (!compileMethod(m)) return false;
  }
  setLine(n->line);
  if (!checkCount(n->methods.size(), kMaxByte,
                  ("methods in struct " + std::string(n->name->Text())).c_str())) {
    return false;
  }
  int64_t pos;
  if (!addConstant(object::NewString(n->name->Text()), &pos)) return false;
  emit(code::OpStruct, {pos, static_cast<int64_t>(n->methods.size())});
  emitSet(sym);
  return true;
}

}  // namespace roriv::compiler
