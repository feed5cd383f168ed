// The syntax tree: the parser's output, the input of the evaluator, the compiler and the
// language server.
//
// Layout, chosen for a fast tree-walker:
//   * Every node starts with a `Node` header: its `kind` (switch on it, then static_cast to
//     the concrete struct), the kind of the token that begins it, that token's line and its
//     column span on that line (so an identifier's node gives the exact range of the name).
//   * Nodes are plain structs with public fields. Children are raw pointers; an absent or
//     failed part is nullptr (only trees with parse errors hold nullptr where a part is
//     required, and such trees are never run).
//   * All nodes, lists and texts of one program live in the `Arena` owned by its `Program`:
//     stable addresses, one allocation per 64 KiB, and no recursive destruction (every node
//     is trivially destructible), so dropping a deep tree costs nothing on the stack.
//   * Identifiers hold interned names (`util::Name`); compare them by pointer.
//   * Operators keep their token kind (to switch on) and their text (for the text form).
//   * The parser bounds nesting, so every recursive walk over a tree it produced stays within
//     a few thousand levels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "token/token.h"
#include "util/intern.h"

namespace roriv::ast {

#define RORIV_AST_NODE_KINDS(X) \
  /* statements */              \
  X(LetStatement)               \
  X(ReturnStatement)            \
  X(ExpressionStatement)        \
  X(BlockStatement)             \
  X(DefStatement)               \
  X(IfStatement)                \
  X(WhileStatement)             \
  X(ForStatement)               \
  X(TryStatement)               \
  X(ThrowStatement)             \
  X(ImportStatement)            \
  X(StructStatement)            \
  X(BreakStatement)             \
  X(ContinueStatement)          \
  /* expressions */             \
  X(Identifier)                 \
  X(IntegerLiteral)             \
  X(FloatLiteral)               \
  X(StringLiteral)              \
  X(BooleanLiteral)             \
  X(NullLiteral)                \
  X(PrefixExpression)           \
  X(InfixExpression)            \
  X(AssignExpression)           \
  X(IndexExpression)            \
  X(IndexAssignExpression)      \
  X(PropertyExpression)         \
  X(PropertyAssignExpression)   \
  X(MethodCallExpression)       \
  X(CallExpression)             \
  X(ListLiteral)                \
  X(DictLiteral)                \
  X(AwaitExpression)

enum class NodeKind : uint8_t {
#define RORIV_AST_ENUM(name) k##name,
  RORIV_AST_NODE_KINDS(RORIV_AST_ENUM)
#undef RORIV_AST_ENUM
      kCount
};

// The node type's name ("IfStatement"), for messages about unexpected nodes.
std::string_view NodeKindName(NodeKind kind);

// The literal a token of `kind` has when the lexer makes it: the keyword in lower case
// ("and", "not"), the operator itself ("<="), or the NEWLINE literal; empty for kinds whose
// text varies (IDENT, INT, ...). Operators are written this way in the tree and in messages.
std::string_view TokenText(token::Kind kind);

inline bool IsStatementKind(NodeKind k) { return k <= NodeKind::kContinueStatement; }

// A list of children, stored in the program's arena.
template <class T>
using List = std::span<T* const>;

struct Node {
  Node(NodeKind kind, token::Token tok)
      : kind(kind), token_type(tok.type), line(tok.line), col(tok.col), end_col(tok.end_col) {}

  NodeKind kind;
  token::Kind token_type;  // kind of the token that begins the node
  int line;                // that token's line
  int col;                 // 0-based byte columns of that token on its line: its first byte
  int end_col;             // and just past its last (see token::Token)

  // The one-line text form.
  std::string String() const;
  void AppendString(std::string& out) const;
  // The literal of the node's token (the text for names and literals, the keyword or
  // operator otherwise).
  std::string_view TokenLiteral() const;

  // Down-cast once the kind is known: `if (n->Is<IfStatement>()) n->As<IfStatement>()`.
  template <class T>
  const T* As() const {
    return static_cast<const T*>(this);
  }
  template <class T>
  T* As() {
    return static_cast<T*>(this);
  }
  template <class T>
  bool Is() const {
    return kind == T::kKind;
  }
};

struct Statement : Node {
  using Node::Node;
};
struct Expression : Node {
  using Node::Node;
};

// ---- expressions ----

struct Identifier : Expression {
  static constexpr NodeKind kKind = NodeKind::kIdentifier;
  Identifier(token::Token tok, util::Name name) : Expression(kKind, tok), name(name) {}
  std::string_view Text() const { return name->text; }

  util::Name name;
  // Free for the engines (e.g. a cached slot or depth); the parser leaves it 0.
  mutable uint32_t cache = 0;
  mutable uint32_t cache2 = 0;
};

struct IntegerLiteral : Expression {
  static constexpr NodeKind kKind = NodeKind::kIntegerLiteral;
  IntegerLiteral(token::Token tok, std::string_view literal, int64_t value)
      : Expression(kKind, tok), literal(literal), value(value) {}
  std::string_view literal;  // as written ("007")
  int64_t value;
};

struct FloatLiteral : Expression {
  static constexpr NodeKind kKind = NodeKind::kFloatLiteral;
  FloatLiteral(token::Token tok, std::string_view literal, double value)
      : Expression(kKind, tok), literal(literal), value(value) {}
  std::string_view literal;  // as written ("1.50")
  double value;
};

struct StringLiteral : Expression {
  static constexpr NodeKind kKind = NodeKind::kStringLiteral;
  StringLiteral(token::Token tok, std::string_view value) : Expression(kKind, tok), value(value) {}
  std::string_view value;  // decoded bytes
  // Free for the engines (e.g. a cached string value); the parser leaves it null.
  mutable void* cache = nullptr;
};

struct BooleanLiteral : Expression {
  static constexpr NodeKind kKind = NodeKind::kBooleanLiteral;
  BooleanLiteral(token::Token tok, bool value) : Expression(kKind, tok), value(value) {}
  bool value;
};

struct NullLiteral : Expression {
  static constexpr NodeKind kKind = NodeKind::kNullLiteral;
  explicit NullLiteral(token::Token tok) : Expression(kKind, tok) {}
};

// -x, !x, not x. `op` is kMinus, kBang or kNot; `op_text` is "-", "!" or "not".
struct PrefixExpression : Expression {
  static constexpr NodeKind kKind = NodeKind::kPrefixExpression;
  PrefixExpression(token::Token tok, token::Kind op, std::string_view op_text)
      : Expression(kKind, tok), op(op), op_text(op_text) {}
  token::Kind op;
  std::string_view op_text;
  Expression* right = nullptr;
};

// a OP b. `op` is the operator's token kind (kPlus ... kGtEq, kAnd, kOr); `op_text` its
// literal ("+", "==", "and", "or").
struct InfixExpression : Expression {
  static constexpr NodeKind kKind = NodeKind::kInfixExpression;
  InfixExpression(token::Token tok, Expression* left, token::Kind op, std::string_view op_text)
      : Expression(kKind, tok), left(left), op(op), op_text(op_text) {}
  Expression* left;
  token::Kind op;
  std::string_view op_text;
  Expression* right = nullptr;
};

// name = value
struct AssignExpression : Expression {
  static constexpr NodeKind kKind = NodeKind::kAssignExpression;
  AssignExpression(token::Token tok, Identifier* name) : Expression(kKind, tok), name(name) {}
  Identifier* name;
  Expression* value = nullptr;
};

// left[index]
struct IndexExpression : Expression {
  static constexpr NodeKind kKind = NodeKind::kIndexExpression;
  IndexExpression(token::Token tok, Expression* left) : Expression(kKind, tok), left(left) {}
  Expression* left;
  Expression* index = nullptr;
};

// left[index] = value
struct IndexAssignExpression : Expression {
  static constexpr NodeKind kKind = NodeKind::kIndexAssignExpression;
  IndexAssignExpression(token::Token tok, Expression* left, Expression* index)
      : Expression(kKind, tok), left(left), index(index) {}
  Expression* left;
  Expression* index;
  Expression* value = nullptr;
};

// receiver.name
struct PropertyExpression : Expression {
  static constexpr NodeKind kKind = NodeKind::kPropertyExpression;
  PropertyExpression(token::Token tok, Expression* receiver)
      : Expression(kKind, tok), receiver(receiver) {}
  Expression* receiver;
  Identifier* name = nullptr;
};

// receiver.name = value
struct PropertyAssignExpression : Expression {
  static constexpr NodeKind kKind = NodeKind::kPropertyAssignExpression;
  PropertyAssignExpression(token::Token tok, Expression* receiver, Identifier* name)
      : Expression(kKind, tok), receiver(receiver), name(name) {}
  Expression* receiver;
  Identifier* name;
  Expression* value = nullptr;
};

// receiver.method(args)
struct MethodCallExpression : Expression {
  static constexpr NodeKind kKind = NodeKind::kMethodCallExpression;
  MethodCallExpression(token::Token tok, Expression* receiver, Identifier* method)
      : Expression(kKind, tok), receiver(receiver), method(method) {}
  Expression* receiver;
  Identifier* method;
  List<Expression> args;
};

// function(args)
struct CallExpression : Expression {
  static constexpr NodeKind kKind = NodeKind::kCallExpression;
  CallExpression(token::Token tok, Expression* function)
      : Expression(kKind, tok), function(function) {}
  Expression* function;
  List<Expression> args;
};

struct ListLiteral : Expression {
  static constexpr NodeKind kKind = NodeKind::kListLiteral;
  explicit ListLiteral(token::Token tok) : Expression(kKind, tok) {}
  List<Expression> elements;
};

// Not a node: one `key: value` of a dictionary literal.
struct DictPair {
  Expression* key;
  Expression* value;
};

struct DictLiteral : Expression {
  static constexpr NodeKind kKind = NodeKind::kDictLiteral;
  explicit DictLiteral(token::Token tok) : Expression(kKind, tok) {}
  std::span<const DictPair> pairs;  // in source order
};

struct AwaitExpression : Expression {
  static constexpr NodeKind kKind = NodeKind::kAwaitExpression;
  explicit AwaitExpression(token::Token tok) : Expression(kKind, tok) {}
  Expression* value = nullptr;
};

// ---- statements ----

struct BlockStatement : Statement {
  static constexpr NodeKind kKind = NodeKind::kBlockStatement;
  explicit BlockStatement(token::Token tok) : Statement(kKind, tok) {}
  List<Statement> statements;
  // Free for the engines (e.g. what a function body was found to contain); the parser leaves
  // it 0.
  mutable uint8_t cache = 0;
  // Where the token that ended the block starts ("end", "elif", "else", "catch", "finally",
  // or the end of the input).
  int end_line = 0;
  int end_col = 0;
};

struct LetStatement : Statement {
  static constexpr NodeKind kKind = NodeKind::kLetStatement;
  explicit LetStatement(token::Token tok) : Statement(kKind, tok) {}
  Identifier* name = nullptr;
  Expression* value = nullptr;
};

struct ReturnStatement : Statement {
  static constexpr NodeKind kKind = NodeKind::kReturnStatement;
  explicit ReturnStatement(token::Token tok) : Statement(kKind, tok) {}
  Expression* value = nullptr;  // optional
};

struct ExpressionStatement : Statement {
  static constexpr NodeKind kKind = NodeKind::kExpressionStatement;
  explicit ExpressionStatement(token::Token tok) : Statement(kKind, tok) {}
  Expression* expression = nullptr;
};

struct DefStatement : Statement {
  static constexpr NodeKind kKind = NodeKind::kDefStatement;
  explicit DefStatement(token::Token tok) : Statement(kKind, tok) {}
  Identifier* name = nullptr;
  List<Identifier> params;
  BlockStatement* body = nullptr;
  bool async = false;
  // Free for the engines (e.g. the parameter names in another form); the parser leaves it
  // null.
  mutable const void* cache = nullptr;
};

// if/elif: `alternative` is an IfStatement for elif, a BlockStatement for else, or nullptr.
struct IfStatement : Statement {
  static constexpr NodeKind kKind = NodeKind::kIfStatement;
  explicit IfStatement(token::Token tok) : Statement(kKind, tok) {}
  Expression* condition = nullptr;
  BlockStatement* consequence = nullptr;
  Statement* alternative = nullptr;
};

struct WhileStatement : Statement {
  static constexpr NodeKind kKind = NodeKind::kWhileStatement;
  explicit WhileStatement(token::Token tok) : Statement(kKind, tok) {}
  Expression* condition = nullptr;
  BlockStatement* body = nullptr;
};

struct ForStatement : Statement {
  static constexpr NodeKind kKind = NodeKind::kForStatement;
  explicit ForStatement(token::Token tok) : Statement(kKind, tok) {}
  Identifier* var = nullptr;
  Expression* iterable = nullptr;
  BlockStatement* body = nullptr;
};

struct TryStatement : Statement {
  static constexpr NodeKind kKind = NodeKind::kTryStatement;
  explicit TryStatement(token::Token tok) : Statement(kKind, tok) {}
  BlockStatement* try_block = nullptr;
  Identifier* catch_var = nullptr;          // optional
  BlockStatement* catch_block = nullptr;    // optional
  BlockStatement* finally_block = nullptr;  // optional
};

struct ThrowStatement : Statement {
  static constexpr NodeKind kKind = NodeKind::kThrowStatement;
  explicit ThrowStatement(token::Token tok) : Statement(kKind, tok) {}
  Expression* value = nullptr;
};

// The name a module is known by: the last element of its import path (after the last slash
// or backslash) without one ".roriv" suffix.
std::string_view ModuleNameOf(std::string_view path);

struct ImportStatement : Statement {
  static constexpr NodeKind kKind = NodeKind::kImportStatement;
  explicit ImportStatement(token::Token tok) : Statement(kKind, tok) {}
  // The name the import binds: the alias, else the path's last element without one
  // ".roriv" suffix. May be empty or no valid identifier (the parser reports that).
  std::string_view Bind() const;

  std::string_view path;        // decoded string literal
  Identifier* alias = nullptr;  // optional
};

struct StructStatement : Statement {
  static constexpr NodeKind kKind = NodeKind::kStructStatement;
  explicit StructStatement(token::Token tok) : Statement(kKind, tok) {}
  Identifier* name = nullptr;
  List<DefStatement> methods;
};

struct BreakStatement : Statement {
  static constexpr NodeKind kKind = NodeKind::kBreakStatement;
  explicit BreakStatement(token::Token tok) : Statement(kKind, tok) {}
};

struct ContinueStatement : Statement {
  static constexpr NodeKind kKind = NodeKind::kContinueStatement;
  explicit ContinueStatement(token::Token tok) : Statement(kKind, tok) {}
};

// Appends the direct children of `node` that are present, in source order.
void Children(const Node* node, std::vector<const Node*>& out);

// ---- storage ----

// Bump allocator for one program's nodes, lists and texts. Only trivially destructible
// objects go in, so freeing it is freeing its chunks.
class Arena {
 public:
  Arena() = default;
  Arena(Arena&&) noexcept = default;
  Arena& operator=(Arena&&) noexcept = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  template <class T, class... Args>
  T* New(Args&&... args) {
    static_assert(std::is_trivially_destructible_v<T>);
    return new (Allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
  }

  // A copy of `n` items in the arena.
  template <class T>
  std::span<const T> CopyList(const T* items, size_t n) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    if (n == 0) return {};
    T* p = static_cast<T*>(Allocate(sizeof(T) * n, alignof(T)));
    for (size_t i = 0; i < n; ++i) new (p + i) T(items[i]);
    return {p, n};
  }
  template <class T>
  std::span<const T> CopyList(const std::vector<T>& items) {
    return CopyList(items.data(), items.size());
  }

  // A copy of `text` in the arena.
  std::string_view CopyText(std::string_view text);

  size_t BytesUsed() const { return used_; }

 private:
  void* Allocate(size_t size, size_t align);

  std::vector<std::unique_ptr<std::byte[]>> chunks_;
  std::byte* next_ = nullptr;
  size_t left_ = 0;
  size_t used_ = 0;
};

// The root. Owns every node of the tree; node addresses stay valid while it lives, and
// moving it (or the unique_ptr the parser returns) does not move them.
struct Program {
  std::vector<Statement*> statements;
  Arena arena;

  // The statements' text forms joined by line feeds.
  std::string String() const;
};

}  // namespace roriv::ast
