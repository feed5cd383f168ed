/*
 * Builds the one-line text form of syntax-tree nodes, names node and token kinds, derives module
 * names from import paths, allocates tree storage, and lists a node's children. Node::String and
 * Program::String start a buffer and call AppendString, which switches on the node kind to a
 * writer for that kind. Each writer appends fixed text through put and recurses into its children
 * through appendOpt, appendName and appendJoined, which skip absent parts, so trees with parse
 * errors still print. Arena::Allocate hands out pointers from shared 64 KiB chunks, and CopyText
 * plus the header's New and CopyList all draw from it.
 */
#include "ast/ast.h"

#include <array>
#include <cstring>

#include "util/utf8.h"

namespace roriv::ast {

namespace {

// Size of each shared chunk. Requests above a quarter of it (16 KiB) get a chunk of their own in
// Allocate.
constexpr size_t kChunkSize = 64 * 1024;

// Every append of the text form goes through here. Keeping std::string's inline code out of
// the recursive AppendString keeps its frame small (a few hundred bytes even with the
// sanitizers, which give every inlined temporary a slot of its own).
[[gnu::noinline]] void put(std::string& out, std::string_view s) { out.append(s); }

// The separator goes before every item after the first, even a null one, so a null middle item
// leaves an empty slot: items a, null, b give "a, , b".
template <class T>
void appendJoined(std::string& out, std::span<T* const> items, std::string_view sep) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) put(out, sep);
    if (items[i] != nullptr) items[i]->AppendString(out);
  }
}

// An absent part writes nothing, so a missing operand shows only as the surrounding text, e.g. "(a
// + )".
void appendOpt(std::string& out, const Node* node) {
  if (node != nullptr) node->AppendString(out);
}

void appendName(std::string& out, const Identifier* id) {
  if (id != nullptr) put(out, id->Text());
}

}  // namespace

// The table is generated from the same X-macro list as the NodeKind enumerators, so index i is the
// name of kind i. kCount and any value past the table give "Node".
std::string_view NodeKindName(NodeKind kind) {
  static constexpr std::string_view kNames[] = {
#define RORIV_AST_NAME(name) #name,
      RORIV_AST_NODE_KINDS(RORIV_AST_NAME)
#undef RORIV_AST_NAME
  };
  size_t i = static_cast<size_t>(kind);
  return i < std::size(kNames) ? kNames[i] : "Node";
}

// Built once, on the first call; a function-local static is initialized once even when threads
// race. The result depends on token::Kind's order: kinds from kLet on are keywords, kinds before
// kAssign have variable text, and kinds in between are operators that keep KindName's text.
std::string_view TokenText(token::Kind kind) {
  static const auto* table = [] {
    auto* t = new std::array<std::string, static_cast<size_t>(token::Kind::kCount)>;
    for (size_t i = 0; i < t->size(); ++i) {
      auto k = static_cast<token::Kind>(i);
      std::string text(token::KindName(k));
      if (k >= token::Kind::kLet) {
        // Shifts each byte from upper to lower case by arithmetic, so "LET" becomes "let".
        for (char& c : text) c = static_cast<char>(c - 'A' + 'a');
      } else if (k == token::Kind::kNewline) {
        text = "\\n";
      } else if (k < token::Kind::kAssign) {
        text.clear();
      }
      (*t)[i] = std::move(text);
    }
    return t;
  }();
  // The kind must be below kCount; the index is not range-checked here.
  return (*table)[static_cast<size_t>(kind)];
}

std::string Node::String() const {
  std::string out;
  AppendString(out);
  return out;
}

// Names and literals return their stored text; a string literal gives its decoded bytes without
// quotes. Every other node gives the fixed text of the token kind that begins it, which is empty
// for the variable-text kinds.
std::string_view Node::TokenLiteral() const {
  switch (kind) {
    case NodeKind::kIdentifier:
      return As<Identifier>()->Text();
    case NodeKind::kIntegerLiteral:
      return As<IntegerLiteral>()->literal;
    case NodeKind::kFloatLiteral:
      return As<FloatLiteral>()->literal;
    case NodeKind::kStringLiteral:
      return As<StringLiteral>()->value;
    default:
      return TokenText(token_type);
  }
}

// One writer per node kind; AppendString only dispatches. Small separate frames keep the
// recursion over a deep tree cheap on the stack, sanitizer builds included.
namespace {

// Writes e.g. "let x = 5".
[[gnu::noinline]] void writeLetStatement(const LetStatement* n, std::string& out) {
  put(out, "let ");
  appendName(out, n->name);
  put(out, " = ");
  appendOpt(out, n->value);
}

[[gnu::noinline]] void writeReturnStatement(const ReturnStatement* n, std::string& out) {
  put(out, "return");
  if (n->value != nullptr) {
    put(out, " ");
    n->value->AppendString(out);
  }
}

[[gnu::noinline]] void writeExpressionStatement(const ExpressionStatement* n, std::string& out) {
  appendOpt(out, n->expression);
}

[[gnu::noinline]] void writeBlockStatement(const BlockStatement* n, std::string& out) {
  appendJoined(out, n->statements, "; ");
}

// A function with parameters a and b whose body holds "return a" prints as "def f(a, b) return a
// end".
[[gnu::noinline]] void writeDefStatement(const DefStatement* n, std::string& out) {
  if (n->async) put(out, "async ");
  put(out, "def ");
  appendName(out, n->name);
  put(out, "(");
  for (size_t i = 0; i < n->params.size(); ++i) {
    if (i > 0) put(out, ", ");
    appendName(out, n->params[i]);
  }
  put(out, ") ");
  appendOpt(out, n->body);
  put(out, " end");
}

// An elif is stored as a nested IfStatement, so "if a then b elif c then d end" prints as "if a
// then b else if c then d end end".
[[gnu::noinline]] void writeIfStatement(const IfStatement* n, std::string& out) {
  put(out, "if ");
  appendOpt(out, n->condition);
  put(out, " then ");
  appendOpt(out, n->consequence);
  if (n->alternative != nullptr) {
    put(out, " else ");
    n->alternative->AppendString(out);
  }
  put(out, " end");
}

[[gnu::noinline]] void writeWhileStatement(const WhileStatement* n, std::string& out) {
  put(out, "while ");
  appendOpt(out, n->condition);
  put(out, " do ");
  appendOpt(out, n->body);
  put(out, " end");
}

[[gnu::noinline]] void writeForStatement(const ForStatement* n, std::string& out) {
  put(out, "for ");
  appendName(out, n->var);
  put(out, " in ");
  appendOpt(out, n->iterable);
  put(out, " do ");
  appendOpt(out, n->body);
  put(out, " end");
}

// A catch variable is printed only when a catch block exists. A catch block without a variable
// prints as "catch" followed by the block.
[[gnu::noinline]] void writeTryStatement(const TryStatement* n, std::string& out) {
  put(out, "try ");
  appendOpt(out, n->try_block);
  if (n->catch_block != nullptr) {
    put(out, " catch");
    if (n->catch_var != nullptr) {
      put(out, " ");
      put(out, n->catch_var->Text());
    }
    put(out, " ");
    n->catch_block->AppendString(out);
  }
  if (n->finally_block != nullptr) {
    put(out, " finally ");
    n->finally_block->AppendString(out);
  }
  put(out, " end");
}

[[gnu::noinline]] void writeThrowStatement(const ThrowStatement* n, std::string& out) {
  put(out, "throw");
  if (n->value != nullptr) {
    put(out, " ");
    n->value->AppendString(out);
  }
}

// The path is written through util::AppendQuoted, unlike StringLiteral, which puts its decoded
// bytes between plain quotes as they are.
[[gnu::noinline]] void writeImportStatement(const ImportStatement* n, std::string& out) {
  put(out, "import ");
  util::AppendQuoted(out, n->path);
  if (n->alias != nullptr) {
    put(out, " as ");
    put(out, n->alias->Text());
  }
}

[[gnu::noinline]] void writeStructStatement(const StructStatement* n, std::string& out) {
  put(out, "struct ");
  appendName(out, n->name);
  put(out, " ");
  appendJoined(out, n->methods, "; ");
  put(out, " end");
}

[[gnu::noinline]] void writeBreakStatement(const BreakStatement*, std::string& out) {
  put(out, "break");
}

[[gnu::noinline]] void writeContinueStatement(const ContinueStatement*, std::string& out) {
  put(out, "continue");
}

[[gnu::noinline]] void writeIdentifier(const Identifier* n, std::string& out) {
  put(out, n->Text());
}

[[gnu::noinline]] void writeIntegerLiteral(const IntegerLiteral* n, std::string& out) {
  put(out, n->literal);
}

[[gnu::noinline]] void writeFloatLiteral(const FloatLiteral* n, std::string& out) {
  put(out, n->literal);
}

[[gnu::noinline]] void writeStringLiteral(const StringLiteral* n, std::string& out) {
  put(out, "\"");
  put(out, n->value);
  put(out, "\"");
}

[[gnu::noinline]] void writeBooleanLiteral(const BooleanLiteral* n, std::string& out) {
  put(out, n->value ? "true" : "false");
}

[[gnu::noinline]] void writeNullLiteral(const NullLiteral*, std::string& out) { put(out, "null"); }

// A space follows only multi-character operators, so "-x" gives "(-x)" and "not x" gives "(not
// x)".
[[gnu::noinline]] void writePrefixExpression(const PrefixExpression* n, std::string& out) {
  put(out, "(");
  put(out, n->op_text);
  if (n->op_text.size() > 1) put(out, " ");
  appendOpt(out, n->right);
  put(out, ")");
}

// Every infix operation is fully parenthesized, which makes precedence visible: "a + b * c" gives
// "(a + (b * c))".
[[gnu::noinline]] void writeInfixExpression(const InfixExpression* n, std::string& out) {
  put(out, "(");
  appendOpt(out, n->left);
  put(out, " ");
  put(out, n->op_text);
  put(out, " ");
  appendOpt(out, n->right);
  put(out, ")");
}

[[gnu::noinline]] void writeAssignExpression(const AssignExpression* n, std::string& out) {
  put(out, "(");
  appendName(out, n->name);
  put(out, " = ");
  appendOpt(out, n->value);
  put(out, ")");
}

[[gnu::noinline]] void writeIndexExpression(const IndexExpression* n, std::string& out) {
  put(out, "(");
  appendOpt(out, n->left);
  put(out, "[");
  appendOpt(out, n->index);
  put(out, "])");
}

[[gnu::noinline]] void writeIndexAssignExpression(const IndexAssignExpression* n,
                                                  std::string& out) {
  put(out, "(");
  appendOpt(out, n->left);
  put(out, "[");
  appendOpt(out, n->index);
  put(out, "] = ");
  appendOpt(out, n->value);
  put(out, ")");
}

[[gnu::noinline]] void writePropertyExpression(const PropertyExpression* n, std::string& out) {
  put(out, "(");
  appendOpt(out, n->receiver);
  put(out, ".");
  appendName(out, n->name);
  put(out, ")");
}

[[gnu::noinline]] void writePropertyAssignExpression(const PropertyAssignExpression* n,
                                                     std::string& out) {
  put(out, "(");
  appendOpt(out, n->receiver);
  put(out, ".");
  appendName(out, n->name);
  put(out, " = ");
  appendOpt(out, n->value);
  put(out, ")");
}

// Unlike a property access, a method call gets no outer parentheses, e.g. "(a.b)" but "a.m(1, 2)".
[[gnu::noinline]] void writeMethodCallExpression(const MethodCallExpression* n, std::string& out) {
  appendOpt(out, n->receiver);
  put(out, ".");
  appendName(out, n->method);
  put(out, "(");
  appendJoined(out, n->args, ", ");
  put(out, ")");
}

[[gnu::noinline]] void writeCallExpression(const CallExpression* n, std::string& out) {
  appendOpt(out, n->function);
  put(out, "(");
  appendJoined(out, n->args, ", ");
  put(out, ")");
}

[[gnu::noinline]] void writeListLiteral(const ListLiteral* n, std::string& out) {
  put(out, "[");
  appendJoined(out, n->elements, ", ");
  put(out, "]");
}

// Pairs are written in stored (source) order as "{k: v, k2: v2}".
[[gnu::noinline]] void writeDictLiteral(const DictLiteral* n, std::string& out) {
  put(out, "{");
  for (size_t i = 0; i < n->pairs.size(); ++i) {
    if (i > 0) put(out, ", ");
    appendOpt(out, n->pairs[i].key);
    put(out, ": ");
    appendOpt(out, n->pairs[i].value);
  }
  put(out, "}");
}

[[gnu::noinline]] void writeAwaitExpression(const AwaitExpression* n, std::string& out) {
  put(out, "(await ");
  appendOpt(out, n->value);
  put(out, ")");
}

}  // namespace

// Only dispatches; each case returns the writer's (void) result. The switch has no default case,
// so compilers that warn about unhandled enumerators flag a kind added without a case. kCount
// writes nothing.
void Node::AppendString(std::string& out) const {
  switch (kind) {
    case NodeKind::kLetStatement:
      return writeLetStatement(As<LetStatement>(), out);
    case NodeKind::kReturnStatement:
      return writeReturnStatement(As<ReturnStatement>(), out);
    case NodeKind::kExpressionStatement:
      return writeExpressionStatement(As<ExpressionStatement>(), out);
    case NodeKind::kBlockStatement:
      return writeBlockStatement(As<BlockStatement>(), out);
    case NodeKind::kDefStatement:
      return writeDefStatement(As<DefStatement>(), out);
    case NodeKind::kIfStatement:
      return writeIfStatement(As<IfStatement>(), out);
    case NodeKind::kWhileStatement:
      return writeWhileStatement(As<WhileStatement>(), out);
    case NodeKind::kForStatement:
      return writeForStatement(As<ForStatement>(), out);
    case NodeKind::kTryStatement:
      return writeTryStatement(As<TryStatement>(), out);
    case NodeKind::kThrowStatement:
      return writeThrowStatement(As<ThrowStatement>(), out);
    case NodeKind::kImportStatement:
      return writeImportStatement(As<ImportStatement>(), out);
    case NodeKind::kStructStatement:
      return writeStructStatement(As<StructStatement>(), out);
    case NodeKind::kBreakStatement:
      return writeBreakStatement(As<BreakStatement>(), out);
    case NodeKind::kContinueStatement:
      return writeContinueStatement(As<ContinueStatement>(), out);
    case NodeKind::kIdentifier:
      return writeIdentifier(As<Identifier>(), out);
    case NodeKind::kIntegerLiteral:
      return writeIntegerLiteral(As<IntegerLiteral>(), out);
    case NodeKind::kFloatLiteral:
      return writeFloatLiteral(As<FloatLiteral>(), out);
    case NodeKind::kStringLiteral:
      return writeStringLiteral(As<StringLiteral>(), out);
    case NodeKind::kBooleanLiteral:
      return writeBooleanLiteral(As<BooleanLiteral>(), out);
    case NodeKind::kNullLiteral:
      return writeNullLiteral(As<NullLiteral>(), out);
    case NodeKind::kPrefixExpression:
      return writePrefixExpression(As<PrefixExpression>(), out);
    case NodeKind::kInfixExpression:
      return writeInfixExpression(As<InfixExpression>(), out);
    case NodeKind::kAssignExpression:
      return writeAssignExpression(As<AssignExpression>(), out);
    case NodeKind::kIndexExpression:
      return writeIndexExpression(As<IndexExpression>(), out);
    case NodeKind::kIndexAssignExpression:
      return writeIndexAssignExpression(As<IndexAssignExpression>(), out);
    case NodeKind::kPropertyExpression:
      return writePropertyExpression(As<PropertyExpression>(), out);
    case NodeKind::kPropertyAssignExpression:
      return writePropertyAssignExpression(As<PropertyAssignExpression>(), out);
    case NodeKind::kMethodCallExpression:
      return writeMethodCallExpression(As<MethodCallExpression>(), out);
    case NodeKind::kCallExpression:
      return writeCallExpression(As<CallExpression>(), out);
    case NodeKind::kListLiteral:
      return writeListLiteral(As<ListLiteral>(), out);
    case NodeKind::kDictLiteral:
      return writeDictLiteral(As<DictLiteral>(), out);
    case NodeKind::kAwaitExpression:
      return writeAwaitExpression(As<AwaitExpression>(), out);
    case NodeKind::kCount:
      return;
  }
}

// The result is a view into `path` and lives only as long as that storage. Examples:
// "lib/util.roriv" gives "util", "a\\b.roriv.roriv" gives "b.roriv" (only one suffix is removed),
// and "dir/" gives "".
std::string_view ModuleNameOf(std::string_view path) {
  std::string_view rest = path;
  size_t cut = rest.find_last_of("/\\");
  if (cut != std::string_view::npos) rest = rest.substr(cut + 1);
  constexpr std::string_view kExt = ".roriv";
  if (rest.size() >= kExt.size() && rest.substr(rest.size() - kExt.size()) == kExt) {
    rest.remove_suffix(kExt.size());
  }
  return rest;
}

// The alias wins even when the path would give another name. Either way the view points into
// arena-held text.
std::string_view ImportStatement::Bind() const {
  if (alias != nullptr) return alias->Text();
  return ModuleNameOf(path);
}

// A null statement writes nothing, but its line feed is still written, so line positions stay
// aligned with statement indexes.
std::string Program::String() const {
  std::string out;
  for (size_t i = 0; i < statements.size(); ++i) {
    if (i > 0) out += '\n';
    if (statements[i] != nullptr) statements[i]->AppendString(out);
  }
  return out;
}

// used_ counts requested bytes only, not padding or the unused tail of abandoned chunks. The align
// argument must be a power of two.
void* Arena::Allocate(size_t size, size_t align) {
  used_ += size;
  // The extra `align` bytes leave room to round the start up. The offset (align - p % align) %
  // align is 0 when p is already aligned, and 5 when p % 8 == 3 with align 8. next_ and left_ are
  // untouched.
  if (size > kChunkSize / 4) {
    // A big list gets a chunk of its own; the current chunk stays open for small objects.
    chunks_.push_back(std::unique_ptr<std::byte[]>(new std::byte[size + align]));
    std::byte* p = chunks_.back().get();
    return p + (align - reinterpret_cast<uintptr_t>(p) % align) % align;
  }
  // On the first call next_ is null, so the pad is 0 and the null check below forces a fresh
  // chunk.
  size_t pad = (align - reinterpret_cast<uintptr_t>(next_) % align) % align;
  // When the request does not fit, the rest of the current chunk is abandoned. The pad is
  // recomputed because the new chunk has a different address. A request of at most 16 KiB plus its
  // pad always fits a fresh 64 KiB chunk.
  if (next_ == nullptr || pad + size > left_) {
    chunks_.push_back(std::unique_ptr<std::byte[]>(new std::byte[kChunkSize]));
    next_ = chunks_.back().get();
    left_ = kChunkSize;
    pad = (align - reinterpret_cast<uintptr_t>(next_) % align) % align;
  }
  std::byte* p = next_ + pad;
  next_ = p + size;
  left_ -= pad + size;
  return p;
}

// Empty text returns a default view without allocating. Copies are unaligned and carry no
// terminating NUL, so the view's size is the only bound.
std::string_view Arena::CopyText(std::string_view text) {
  if (text.empty()) return {};
  auto* p = static_cast<char*>(Allocate(text.size(), 1));
  std::memcpy(p, text.data(), text.size());
  return {p, text.size()};
}

}  // namespace roriv::ast

namespace roriv::ast {

// Collects direct children in source order, skipping nulls. Identifiers count as children (names,
// parameters, the catch variable, property and method names). An import yields only its alias,
// since its path is plain text. Literals, identifiers, break and continue fall to the default case
// and add nothing.
void Children(const Node* node, std::vector<const Node*>& out) {
  auto add = [&out](const Node* child) {
    if (child != nullptr) out.push_back(child);
  };
  // Takes the list by value. Every list here is a span, so only a pointer and length are copied.
  auto addAll = [&add](auto list) {
    for (const Node* child : list) add(child);
  };
  switch (node->kind) {
    case NodeKind::kLetStatement: {
      auto* n = node->As<LetStatement>();
      add(n->name);
      add(n->value);
      return;
    }
    case NodeKind::kReturnStatement:
      add(node->As<ReturnStatement>()->value);
      return;
    case NodeKind::kExpressionStatement:
      add(node->As<ExpressionStatement>()->expression);
      return;
    case NodeKind::kBlockStatement:
      addAll(node->As<BlockStatement>()->statements);
      return;
    case NodeKind::kDefStatement: {
      auto* n = node->As<DefStatement>();
      add(n->name);
      addAll(n->params);
      add(n->body);
      return;
    }
    case NodeKind::kIfStatement: {
      auto* n = node->As<IfStatement>();
      add(n->condition);
      add(n->consequence);
      add(n->alternative);
      return;
    }
    case NodeKind::kWhileStatement: {
      auto* n = node->As<WhileStatement>();
      add(n->condition);
      add(n->body);
      return;
    }
    case NodeKind::kForStatement: {
      auto* n = node->As<ForStatement>();
      add(n->var);
      add(n->iterable);
      add(n->body);
      return;
    }
    case NodeKind::kTryStatement: {
      auto* n = node->As<TryStatement>();
      add(n->try_block);
      add(n->catch_var);
      add(n->catch_block);
      add(n->finally_block);
      return;
    }
    case NodeKind::kThrowStatement:
      add(node->As<ThrowStatement>()->value);
      return;
    case NodeKind::kImportStatement:
      add(node->As<ImportStatement>()->alias);
      return;
    case NodeKind::kStructStatement: {
      auto* n = node->As<StructStatement>();
      add(n->name);
      addAll(n->methods);
      return;
    }
    case NodeKind::kPrefixExpression:
      add(node->As<PrefixExpression>()->right);
      return;
    case NodeKind::kInfixExpression: {
      auto* n = node->As<InfixExpression>();
      add(n->left);
      add(n->right);
      return;
    }
    case NodeKind::kAssignExpression: {
      auto* n = node->As<AssignExpression>();
      add(n->name);
      add(n->value);
      return;
    }
    case NodeKind::kIndexExpression: {
      auto* n = node->As<IndexExpression>();
      add(n->left);
      add(n->index);
      return;
    }
    case NodeKind::kIndexAssignExpression: {
      auto* n = node->As<IndexAssignExpression>();
      add(n->left);
      add(n->index);
      add(n->value);
      return;
    }
    case NodeKind::kPropertyExpression: {
      auto* n = node->As<PropertyExpression>();
      add(n->receiver);
      add(n->name);
      return;
    }
    case NodeKind::kPropertyAssignExpression: {
      auto* n = node->As<PropertyAssignExpression>();
      add(n->receiver);
      add(n->name);
      add(n->value);
      return;
    }
    case NodeKind::kMethodCallExpression: {
      auto* n = node->As<MethodCallExpression>();
      add(n->receiver);
      add(n->method);
      addAll(n->args);
      return;
    }
    case NodeKind::kCallExpression: {
      auto* n = node->As<CallExpression>();
      add(n->function);
      addAll(n->args);
      return;
    }
    case NodeKind::kListLiteral:
      addAll(node->As<ListLiteral>()->elements);
      return;
    case NodeKind::kDictLiteral:
      // Keys and values are interleaved: key 1, value 1, key 2, value 2.
      for (const DictPair& p : node->As<DictLiteral>()->pairs) {
        add(p.key);
        add(p.value);
      }
      return;
    case NodeKind::kAwaitExpression:
      add(node->As<AwaitExpression>()->value);
      return;
    default:
      return;
  }
}

}  // namespace roriv::ast
