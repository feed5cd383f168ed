// What the names of one document refer to. An Index parses the text once and binds every
// identifier to its declaration the way the engines bind names at run time:
//   * only a function body (a def, or a method inside a struct) makes a scope; blocks and
//     loops do not, so a let, a loop variable or a catch variable belongs to the enclosing
//     function, or to the top level;
//   * a name is found in the innermost scope that declares it anywhere, then outwards, the
//     top level last; names declared nowhere (built-ins, typing in progress) stay unbound;
//   * inside a method, `self.NAME` is a field of the method's struct (assigned anywhere in
//     its methods, `init` first) or one of its methods;
//   * `m.NAME`, where m is bound by an import, is recorded as a use of the module's member;
//     the module's own text answers what it is (see the server).
// Assignments never declare: `x = 1` refers to an x declared elsewhere.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ast/ast.h"
#include "lsp/analysis.h"

namespace roriv::lsp {

enum class DeclKind : uint8_t {
  kVariable,       // let
  kParameter,      // a def's parameter
  kLoopVariable,   // for NAME in
  kCatchVariable,  // catch NAME
  kFunction,       // def
  kStruct,         // struct
  kImport,         // the name an import binds
  kMethod,         // a def inside a struct
  kField,          // self.NAME = ... inside a struct's methods
};

struct Decl {
  std::string name;
  DeclKind kind;
  Range range;  // the declaring name; an import without `as`: its keyword
  int scope;    // the scope whose name it is; methods and fields: the struct's scope
  const ast::DefStatement* def = nullptr;       // functions, methods; parameters: their def
  const ast::StructStatement* owner = nullptr;  // methods and fields
  const ast::ImportStatement* import = nullptr;
};

// One written name and what it refers to.
struct Occurrence {
  Range range;
  int decl;
  bool declaration;  // the declaring name itself
  bool write;        // declared or assigned there
};

// `m.NAME` where m is bound by an import.
struct ModuleUse {
  Range range;  // of NAME
  int import;   // the import's Decl
  std::string name;
};

struct Scope {
  int parent;                                   // -1 for the top level
  const ast::DefStatement* def = nullptr;       // null for the top level
  const ast::StructStatement* owner = nullptr;  // the struct of a method
  Position start, end;                          // where the scope is current; end excluded
  std::map<std::string, int, std::less<>> names;
  std::vector<int> order;  // its declarations, in source order
};

// A call being written: the callee and the argument the cursor is in.
struct CallSite {
  std::string callee;    // the called name
  std::string receiver;  // the word before a dot in front of it, else empty
  Range callee_range;    // of the called name
  int active = 0;        // 0-based argument index
};

class Index {
 public:
  explicit Index(std::string_view text);

  const ast::Program& program() const { return *program_; }
  const std::vector<Decl>& decls() const { return decls_; }
  const std::vector<Occurrence>& occurrences() const { return occurrences_; }
  const std::vector<ModuleUse>& moduleUses() const { return module_uses_; }

  // The written name at a position (the cursor inside it or just after it), or null.
  const Occurrence* occurrenceAt(Position pos) const;
  const ModuleUse* moduleUseAt(Position pos) const;

  // The innermost scope current at a position.
  int scopeAt(Position pos) const;
  // The declaration `name` has at a position, or -1.
  int lookup(std::string_view name, Position pos) const;
  // The names of the functions around a position, innermost first, each name once (the
  // top level left out).
  std::vector<int> localsAt(Position pos) const;
  // The struct whose method is current at a position (where `self` is its instance), or null.
  const ast::StructStatement* selfStructAt(Position pos) const;
  // A struct's fields then methods.
  std::vector<int> membersOf(const ast::StructStatement* st) const;
  // A top-level declaration, as a module's member; -1 if none.
  int member(std::string_view name) const;
  // Every occurrence of a declaration, in source order.
  std::vector<const Occurrence*> occurrencesOf(int decl) const;

  // A declaration as hover shows it (markdown).
  std::string describe(int decl) const;

 private:
  int newScope(int parent, const ast::DefStatement* def, const ast::StructStatement* owner,
               Position start, Position end);
  int declare(int scope, const ast::Identifier* id, DeclKind kind);
  int addDecl(Decl d);
  void declareBlock(int scope, ast::List<ast::Statement> stmts, Position limit);
  void declareStatement(int scope, const ast::Statement* s, Position limit);
  void declareFields(const ast::StructStatement* st);
  void use(int scope, const ast::Node* n);
  void useName(int scope, const ast::Identifier* id, bool write);
  void useMember(int scope, const ast::Expression* receiver, const ast::Identifier* name,
                 bool write);
  void mark(const ast::Identifier* id, int decl, bool write);
  int resolve(int scope, std::string_view name) const;
  int selfScope(int scope) const;

  std::unique_ptr<ast::Program> program_;
  std::vector<Decl> decls_;
  std::vector<Occurrence> occurrences_;
  std::vector<ModuleUse> module_uses_;
  std::vector<Scope> scopes_;
  std::unordered_map<const ast::DefStatement*, int> def_scope_;
  // Members of each struct: name to Decl, fields then methods.
  std::unordered_map<const ast::StructStatement*, std::vector<int>> members_;
};

// The range of an identifier's node.
Range rangeOf(const ast::Node* n);

// The call whose argument list holds the position (the innermost), read from the tokens so
// that a call still being typed counts; nothing when the position is in no call.
std::optional<CallSite> callAt(std::string_view text, Position pos);

// The parameter names written in a catalogue text's first parenthesised list
// ("range(stop) / ..." gives stop); "values..." stays as written.
std::vector<std::string> catalogParams(std::string_view text);

}  // namespace roriv::lsp
