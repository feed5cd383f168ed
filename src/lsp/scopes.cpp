/*
 * Builds the name index for one document. The constructor parses the text, makes a scope for each
 * function and method body, declares names into those scopes, collects each struct's fields from
 * assignments to self, and then walks the tree again to bind every identifier to a declaration.
 * Scopes, declarations and occurrences point at one another by index into the Index's vectors, so
 * the passes must run in that order. The query methods read this state by position. callAt and
 * catalogParams stand apart and work on raw tokens and text.
 */
#include "lsp/scopes.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "lexer/lexer.h"
#include "lsp/catalog.h"
#include "parser/parser.h"

namespace roriv::lsp {

namespace {

// Node lines are 1-based and positions 0-based, hence the minus one; columns are used as they are.
Position startOf(const ast::Node* n) { return {n->line - 1LL, n->col}; }

// With the largest line number, this end lies after every real position, so the top-level scope
// never ends.
constexpr Position kEndOfText{std::numeric_limits<long long>::max(), 0};

bool before(Position a, Position b) {
  return a.line < b.line || (a.line == b.line && a.character < b.character);
}

// The cursor stands in a range when it is inside it or right after its last byte.
bool touches(const Range& r, Position p) {
  return r.start.line == p.line && r.start.character <= p.character &&
         p.character <= r.end.character;
}

// This checks the spelling only; selfScope decides whether that self is a struct instance.
bool isSelf(const ast::Expression* e) {
  return e != nullptr && e->Is<ast::Identifier>() && e->As<ast::Identifier>()->Text() == "self";
}

std::string parameterList(const ast::DefStatement* def) { return defSignature(*def); }

// Where a function's scope ends: at its body's "end" (or where the text ended inside it);
// a def without a body reaches to `limit`.
Position extent(const ast::DefStatement* def, Position limit) {
  if (def->body == nullptr || def->body->end_line <= 0) return limit;
  return {def->body->end_line - 1LL, def->body->end_col};
}

}  // namespace

// Both ends use the start line, so the range spans from col to end_col on one line.
Range rangeOf(const ast::Node* n) { return {{n->line - 1LL, n->col}, {n->line - 1LL, n->end_col}}; }

Index::Index(std::string_view text) : program_(parseLoose(text)) {
  // Scope 0 is the top level and covers the whole text; every later scope is nested under it.
  newScope(-1, nullptr, nullptr, {0, 0}, kEndOfText);
  declareBlock(0, program_->statements, kEndOfText);
  // Fields are collected after all declarations, because they need each method's scope in
  // def_scope_ and its names, to see whether self has been rebound.
  for (auto& [st, members] : members_) declareFields(st);
  // Uses are bound only once every declaration exists, so a function called above its def still
  // resolves.
  for (const ast::Statement* s : program_->statements) use(0, s);
  // use() records a let's value before its name, so occurrences arrive out of order. Sorting by
  // start restores source order for occurrenceAt and occurrencesOf.
  std::sort(occurrences_.begin(), occurrences_.end(), [](const Occurrence& a, const Occurrence& b) {
    return before(a.range.start, b.range.start);
  });
}

int Index::newScope(int parent, const ast::DefStatement* def, const ast::StructStatement* owner,
                    Position start, Position end) {
  Scope s;
  s.parent = parent;
  s.def = def;
  s.owner = owner;
  s.start = start;
  s.end = end;
  scopes_.push_back(std::move(s));
  // Ids are positions in scopes_, and a parent always exists before its child, so a parent's id is
  // lower than any of its children's.
  int id = static_cast<int>(scopes_.size()) - 1;
  if (def != nullptr) def_scope_[def] = id;
  return id;
}

int Index::addDecl(Decl d) {
  decls_.push_back(std::move(d));
  return static_cast<int>(decls_.size()) - 1;
}

int Index::declare(int scope, const ast::Identifier* id, DeclKind kind) {
  // An identifier left null by an incomplete parse declares nothing and gives -1.
  if (id == nullptr) return -1;
  Scope& s = scopes_[scope];
  // The first declaration of a name wins. After "let x = 1" and "let x = 2" in one function, both
  // refer to the first; the second is recorded as a write but not as a declaration.
  if (auto it = s.names.find(id->Text()); it != s.names.end()) return it->second;
  int d = addDecl({std::string(id->Text()), kind, rangeOf(id), scope});
  s.names.emplace(decls_[d].name, d);
  s.order.push_back(d);
  return d;
}

void Index::declareBlock(int scope, ast::List<ast::Statement> stmts, Position limit) {
  for (size_t i = 0; i < stmts.size(); ++i) {
    // A def reaches to the next statement: between its body's last statement and that there
    // is only its "end".
    Position next = limit;
    // For statements [a, def f, null, b], f's limit is b's start because null entries are skipped;
    // the last statement gets the caller's limit.
    for (size_t j = i + 1; j < stmts.size(); ++j) {
      if (stmts[j] != nullptr) {
        next = startOf(stmts[j]);
        break;
      }
    }
    if (stmts[i] != nullptr) declareStatement(scope, stmts[i], next);
  }
}

void Index::declareStatement(int scope, const ast::Statement* s, Position limit) {
  switch (s->kind) {
    case ast::NodeKind::kLetStatement:
      declare(scope, s->As<ast::LetStatement>()->name, DeclKind::kVariable);
      return;
    case ast::NodeKind::kDefStatement: {
      const auto* def = s->As<ast::DefStatement>();
      int d = declare(scope, def->name, DeclKind::kFunction);
      // If a name is defined twice with def, the first def is kept for hover.
      if (d >= 0 && decls_[d].def == nullptr) decls_[d].def = def;
      int inner = newScope(scope, def, nullptr, startOf(def), extent(def, limit));
      for (const ast::Identifier* p : def->params) {
        int pd = declare(inner, p, DeclKind::kParameter);
        if (pd >= 0) decls_[pd].def = def;
      }
      // The body's own statements get the outer limit, not the def's extent.
      if (def->body != nullptr) declareBlock(inner, def->body->statements, limit);
      return;
    }
    case ast::NodeKind::kIfStatement: {
      const auto* n = s->As<ast::IfStatement>();
      if (n->consequence != nullptr) declareBlock(scope, n->consequence->statements, limit);
      if (n->alternative != nullptr) declareStatement(scope, n->alternative, limit);
      return;
    }
    case ast::NodeKind::kBlockStatement:
      declareBlock(scope, s->As<ast::BlockStatement>()->statements, limit);
      return;
    case ast::NodeKind::kWhileStatement: {
      const auto* n = s->As<ast::WhileStatement>();
      if (n->body != nullptr) declareBlock(scope, n->body->statements, limit);
      return;
    }
    case ast::NodeKind::kForStatement: {
      const auto* n = s->As<ast::ForStatement>();
      // The loop variable goes into the enclosing function's scope, so it is still visible after
      // the loop.
      declare(scope, n->var, DeclKind::kLoopVariable);
      if (n->body != nullptr) declareBlock(scope, n->body->statements, limit);
      return;
    }
    case ast::NodeKind::kTryStatement: {
      const auto* n = s->As<ast::TryStatement>();
      if (n->try_block != nullptr) declareBlock(scope, n->try_block->statements, limit);
      declare(scope, n->catch_var, DeclKind::kCatchVariable);
      if (n->catch_block != nullptr) declareBlock(scope, n->catch_block->statements, limit);
      if (n->finally_block != nullptr) declareBlock(scope, n->finally_block->statements, limit);
      return;
    }
    case ast::NodeKind::kImportStatement: {
      const auto* n = s->As<ast::ImportStatement>();
      std::string_view name = n->Bind();
      if (name.empty()) return;
      Scope& sc = scopes_[scope];
      // The first-declaration-wins rule again, done by hand because the name comes from Bind() and
      // not from an identifier.
      if (sc.names.find(name) != sc.names.end()) return;
      // Without `as` the name is the path's: the import keyword stands for it.
      Range r = n->alias != nullptr ? rangeOf(n->alias) : rangeOf(n);
      int d = addDecl({std::string(name), DeclKind::kImport, r, scope});
      decls_[d].import = n;
      sc.names.emplace(decls_[d].name, d);
      sc.order.push_back(d);
      return;
    }
    case ast::NodeKind::kStructStatement: {
      const auto* st = s->As<ast::StructStatement>();
      int d = declare(scope, st->name, DeclKind::kStruct);
      if (d >= 0 && decls_[d].owner == nullptr) decls_[d].owner = st;
      // An entry is created for every struct, even one without methods, which the constructor's
      // field pass depends on.
      std::vector<int>& members = members_[st];
      for (size_t i = 0; i < st->methods.size(); ++i) {
        const ast::DefStatement* m = st->methods[i];
        if (m == nullptr) continue;
        // A method's scope reaches to the start of the next method, or to the struct's limit for
        // the last one.
        Position next = i + 1 < st->methods.size() && st->methods[i + 1] != nullptr
                            ? startOf(st->methods[i + 1])
                            : limit;
        if (m->name != nullptr) {
          // Methods go into the struct's member list, not into the enclosing scope's names, and a
          // repeated method name keeps its first def.
          bool seen = std::any_of(members.begin(), members.end(),
                                  [&](int x) { return decls_[x].name == m->name->Text(); });
          if (!seen) {
            int md = addDecl(
                {std::string(m->name->Text()), DeclKind::kMethod, rangeOf(m->name), scope, m, st});
            members.push_back(md);
          }
        }
        // Every method still gets its own scope with owner set to the struct; that is what lets
        // self find the struct's members.
        int inner = newScope(scope, m, st, startOf(m), extent(m, next));
        for (const ast::Identifier* p : m->params) {
          int pd = declare(inner, p, DeclKind::kParameter);
          if (pd >= 0) decls_[pd].def = m;
        }
        if (m->body != nullptr) declareBlock(inner, m->body->statements, next);
      }
      return;
    }
    default:
      return;
  }
}

void Index::declareFields(const ast::StructStatement* st) {
  std::vector<const ast::DefStatement*> methods;
  // init methods come first, so a field assigned both in init and in another method is declared at
  // its place in init.
  for (const ast::DefStatement* m : st->methods) {
    if (m != nullptr && m->name != nullptr && m->name->Text() == "init") methods.push_back(m);
  }
  for (const ast::DefStatement* m : st->methods) {
    if (m != nullptr && (m->name == nullptr || m->name->Text() != "init")) methods.push_back(m);
  }
  std::vector<int> fields;
  std::vector<const ast::Node*> stack, children;
  for (const ast::DefStatement* m : methods) {
    if (m->body == nullptr) continue;
    int scope = def_scope_[m];
    stack.assign(1, m->body);
    // Source order: children are pushed in reverse.
    while (!stack.empty()) {
      const ast::Node* n = stack.back();
      stack.pop_back();
      if (n->Is<ast::PropertyAssignExpression>()) {
        const auto* a = n->As<ast::PropertyAssignExpression>();
        // resolve finding nothing for self means no parameter or local rebinds it. The field's
        // scope is the method scope's parent, the scope where the struct is declared.
        if (a->name != nullptr && isSelf(a->receiver) && resolve(scope, "self") < 0) {
          bool seen = std::any_of(fields.begin(), fields.end(),
                                  [&](int x) { return decls_[x].name == a->name->Text(); });
          if (!seen) {
            fields.push_back(addDecl({std::string(a->name->Text()), DeclKind::kField,
                                      rangeOf(a->name), scopes_[scope].parent, m, st}));
          }
        }
      }
      if (n->Is<ast::DefStatement>()) continue;  // a nested function's self is its own
      children.clear();
      ast::Children(n, children);
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
  }
  std::vector<int>& members = members_[st];
  // Fields are put in front of the methods already listed, which gives membersOf its
  // fields-then-methods order. A field that shares a method's name is therefore found first.
  members.insert(members.begin(), fields.begin(), fields.end());
}

int Index::resolve(int scope, std::string_view name) const {
  // Follows the parent chain outwards; the top level's parent of -1 ends the walk.
  for (int s = scope; s >= 0; s = scopes_[s].parent) {
    if (auto it = scopes_[s].names.find(name); it != scopes_[s].names.end()) return it->second;
  }
  return -1;
}

int Index::selfScope(int scope) const {
  // `self` is the instance in a method's own body, unless a parameter or local takes the name.
  if (scope < 0 || scopes_[scope].owner == nullptr) return -1;
  if (scopes_[scope].names.find(std::string_view("self")) != scopes_[scope].names.end()) return -1;
  return scope;
}

void Index::mark(const ast::Identifier* id, int decl, bool write) {
  Range r = rangeOf(id);
  // An occurrence is a declaration only when its range equals the declaring name's range.
  occurrences_.push_back({r, decl, decls_[decl].range == r, write});
}

void Index::useName(int scope, const ast::Identifier* id, bool write) {
  if (id == nullptr) return;
  int d = resolve(scope, id->Text());
  // Names that resolve to nothing, such as built-ins or names being typed, get no occurrence.
  if (d >= 0) mark(id, d, write);
}

void Index::useMember(int scope, const ast::Expression* receiver, const ast::Identifier* name,
                      bool write) {
  // The receiver is bound first, so names inside it, such as a in a.b.c, get occurrences.
  if (receiver != nullptr) use(scope, receiver);
  if (name == nullptr) return;
  if (isSelf(receiver)) {
    int s = selfScope(scope);
    if (s < 0) return;
    auto it = members_.find(scopes_[s].owner);
    if (it == members_.end()) return;
    // The first member with that name wins, and fields come before methods.
    for (int m : it->second) {
      if (decls_[m].name == name->Text()) {
        mark(name, m, write);
        return;
      }
    }
    return;
  }
  // A receiver of any other kind leaves the member name unrecorded.
  if (receiver != nullptr && receiver->Is<ast::Identifier>()) {
    int d = resolve(scope, receiver->As<ast::Identifier>()->Text());
    if (d >= 0 && decls_[d].kind == DeclKind::kImport) {
      module_uses_.push_back({rangeOf(name), d, std::string(name->Text())});
    }
  }
}

void Index::use(int scope, const ast::Node* n) {
  if (n == nullptr) return;
  switch (n->kind) {
    case ast::NodeKind::kIdentifier:
      useName(scope, n->As<ast::Identifier>(), false);
      return;
    case ast::NodeKind::kLetStatement: {
      const auto* s = n->As<ast::LetStatement>();
      // The value is walked before the name, so "let x = x" binds both to the same declaration,
      // since declarations were all made before this pass.
      use(scope, s->value);
      useName(scope, s->name, true);
      return;
    }
    case ast::NodeKind::kAssignExpression: {
      const auto* a = n->As<ast::AssignExpression>();
      use(scope, a->value);
      useName(scope, a->name, true);
      return;
    }
    case ast::NodeKind::kForStatement: {
      const auto* f = n->As<ast::ForStatement>();
      useName(scope, f->var, true);
      use(scope, f->iterable);
      use(scope, f->body);
      return;
    }
    case ast::NodeKind::kTryStatement: {
      const auto* t = n->As<ast::TryStatement>();
      use(scope, t->try_block);
      useName(scope, t->catch_var, true);
      use(scope, t->catch_block);
      use(scope, t->finally_block);
      return;
    }
    case ast::NodeKind::kDefStatement: {
      const auto* def = n->As<ast::DefStatement>();
      // The def's own name counts as a write, like a let's name.
      useName(scope, def->name, true);
      auto it = def_scope_.find(def);
      if (it == def_scope_.end()) return;
      for (const ast::Identifier* p : def->params) useName(it->second, p, true);
      use(it->second, def->body);
      return;
    }
    case ast::NodeKind::kStructStatement: {
      const auto* st = n->As<ast::StructStatement>();
      useName(scope, st->name, true);
      const std::vector<int>& members = members_[st];
      for (const ast::DefStatement* m : st->methods) {
        if (m == nullptr) continue;
        if (m->name != nullptr) {
          for (int md : members) {
            // The kind check makes sure a method's name binds to the method and not to a field of
            // the same name.
            if (decls_[md].kind == DeclKind::kMethod && decls_[md].name == m->name->Text()) {
              mark(m->name, md, true);
              break;
            }
          }
        }
        auto it = def_scope_.find(m);
        if (it == def_scope_.end()) continue;
        for (const ast::Identifier* p : m->params) useName(it->second, p, true);
        use(it->second, m->body);
      }
      return;
    }
    case ast::NodeKind::kImportStatement:
      // An import without an alias gets no occurrence, because its declaration range is the
      // keyword and not an identifier.
      useName(scope, n->As<ast::ImportStatement>()->alias, true);
      return;
    case ast::NodeKind::kPropertyExpression: {
      const auto* p = n->As<ast::PropertyExpression>();
      useMember(scope, p->receiver, p->name, false);
      return;
    }
    case ast::NodeKind::kPropertyAssignExpression: {
      const auto* p = n->As<ast::PropertyAssignExpression>();
      use(scope, p->value);
      useMember(scope, p->receiver, p->name, true);
      return;
    }
    case ast::NodeKind::kMethodCallExpression: {
      const auto* m = n->As<ast::MethodCallExpression>();
      // The method name is bound as a member of the receiver, while the arguments are bound in the
      // current scope.
      useMember(scope, m->receiver, m->method, false);
      for (const ast::Expression* a : m->args) use(scope, a);
      return;
    }
    default: {
      // Every other node passes the same scope to its children, which is why blocks and loops
      // never open a scope.
      std::vector<const ast::Node*> children;
      ast::Children(n, children);
      for (const ast::Node* c : children) use(scope, c);
      return;
    }
  }
}

const Occurrence* Index::occurrenceAt(Position pos) const {
  for (const Occurrence& o : occurrences_) {
    // The occurrences are sorted, so the first match is the earliest one in the text.
    if (touches(o.range, pos)) return &o;
  }
  return nullptr;
}

const ModuleUse* Index::moduleUseAt(Position pos) const {
  for (const ModuleUse& u : module_uses_) {
    if (touches(u.range, pos)) return &u;
  }
  return nullptr;
}

int Index::scopeAt(Position pos) const {
  // Scopes are made outer first, so the last one that holds the position is the innermost.
  int found = 0;
  // If def f spans (0,0)–(4,3) and a nested def g spans (1,2)–(2,5), position (1,4) lies in both;
  // g comes later and wins. A position outside every function keeps 0.
  for (size_t i = 1; i < scopes_.size(); ++i) {
    const Scope& s = scopes_[i];
    if (!before(pos, s.start) && before(pos, s.end)) found = static_cast<int>(i);
  }
  return found;
}

int Index::lookup(std::string_view name, Position pos) const { return resolve(scopeAt(pos), name); }

std::vector<int> Index::localsAt(Position pos) const {
  std::vector<int> out;
  std::vector<std::string_view> seen;
  // The walk stops before scope 0. Names already seen in inner scopes hide outer ones with the
  // same spelling.
  for (int s = scopeAt(pos); s > 0; s = scopes_[s].parent) {
    for (int d : scopes_[s].order) {
      if (std::find(seen.begin(), seen.end(), decls_[d].name) != seen.end()) continue;
      seen.push_back(decls_[d].name);
      out.push_back(d);
    }
  }
  return out;
}

const ast::StructStatement* Index::selfStructAt(Position pos) const {
  int s = selfScope(scopeAt(pos));
  return s < 0 ? nullptr : scopes_[s].owner;
}

std::vector<int> Index::membersOf(const ast::StructStatement* st) const {
  auto it = members_.find(st);
  // Returns a copy, or an empty list for a struct that has no entry.
  return it == members_.end() ? std::vector<int>{} : it->second;
}

int Index::member(std::string_view name) const {
  // Only names declared at the top level count, as the members another file can reach.
  auto it = scopes_[0].names.find(name);
  return it == scopes_[0].names.end() ? -1 : it->second;
}

std::vector<const Occurrence*> Index::occurrencesOf(int decl) const {
  std::vector<const Occurrence*> out;
  // occurrences_ is sorted, so the result comes out in source order.
  for (const Occurrence& o : occurrences_) {
    if (o.decl == decl) out.push_back(&o);
  }
  return out;
}

std::string Index::describe(int decl) const {
  const Decl& d = decls_[decl];
  auto code = [](std::string_view s) { return "`" + std::string(s) + "`"; };
  // The function a name belongs to, for locals.
  std::string of;
  // Only names in a function scope get an " of " suffix; inside a method, the signature is
  // prefixed with the struct's name and a dot.
  if (d.scope > 0 && scopes_[d.scope].def != nullptr) {
    of = " of " + code(scopes_[d.scope].owner != nullptr
                           ? std::string(scopes_[d.scope].owner->name != nullptr
                                             ? scopes_[d.scope].owner->name->Text()
                                             : "") +
                                 "." + parameterList(scopes_[d.scope].def)
                           : parameterList(scopes_[d.scope].def));
  }
  switch (d.kind) {
    case DeclKind::kVariable:
      // A top-level let gets no " — local" suffix.
      return code("let " + d.name) + (of.empty() ? "" : " — local" + of);
    case DeclKind::kParameter:
      return code(d.name) + " — parameter" + of;
    case DeclKind::kLoopVariable:
      return code("for " + d.name) + " — loop variable" + of;
    case DeclKind::kCatchVariable:
      return code("catch " + d.name) + " — caught error" + of;
    case DeclKind::kFunction:
      return code(d.def != nullptr ? defSignature(*d.def) : "def " + d.name + "()");
    case DeclKind::kStruct:
      return code("struct " + d.name);
    case DeclKind::kImport: {
      std::string text = "import \"" + std::string(d.import->path) + "\"";
      if (d.import->alias != nullptr) text += " as " + d.name;
      return code(text);
    }
    case DeclKind::kMethod:
    case DeclKind::kField: {
      std::string owner(d.owner != nullptr && d.owner->name != nullptr ? d.owner->name->Text()
                                                                       : "");
      if (d.kind == DeclKind::kField) return code(owner + "." + d.name) + " — field";
      return code(owner + "." + defSignature(*d.def));
    }
  }
  return {};
}

std::optional<CallSite> callAt(std::string_view text, Position pos) {
  struct Open {
    bool call;
    CallSite site;
  };
  // A stack of the brackets still open before the cursor; each entry says whether it is a call.
  std::vector<Open> open;
  lexer::Lexer lx(text);
  token::Token prev2, prev1;  // the two tokens before the current one
  // Both earlier slots start as line feeds, so a "(" at the very start of the text is not taken
  // for a call.
  prev2.type = prev1.type = token::Kind::kNewline;
  for (;;) {
    token::Token t = lx.NextToken();
    Position at{t.line - 1LL, t.col};
    // Only tokens that start before the cursor count, so a cursor right before "(" is not inside
    // that call.
    if (t.type == token::Kind::kEOF || !before(at, pos)) break;
    switch (t.type) {
      case token::Kind::kLParen: {
        // A "(" right after an identifier opens a call; any other "(" is only grouping.
        Open o{prev1.type == token::Kind::kIdent, {}};
        if (o.call) {
          o.site.callee = std::string(prev1.literal);
          o.site.callee_range = {{prev1.line - 1LL, prev1.col}, {prev1.line - 1LL, prev1.end_col}};
          // `recv.name(`: prev2 is the dot; the receiver is the word in front of it.
          if (prev2.type == token::Kind::kDot) o.site.receiver = "\x01";
        }
        open.push_back(std::move(o));
        break;
      }
      case token::Kind::kLBracket:
      case token::Kind::kLBrace:
        // Non-call brackets are pushed as well, so their commas and closers belong to them. In
        // "f([a, b], c" only the comma after "]" moves f to argument 1.
        open.push_back({false, {}});
        break;
      case token::Kind::kRParen:
      case token::Kind::kRBracket:
      case token::Kind::kRBrace:
        if (!open.empty()) open.pop_back();
        break;
      case token::Kind::kComma:
        if (!open.empty()) ++open.back().site.active;
        break;
      case token::Kind::kNewline:
        // A line feed outside brackets ends every statement: nothing stays open.
        open.clear();
        break;
      default:
        break;
    }
    prev2 = prev1;
    prev1 = t;
  }
  // The innermost open call wins: in "f(a, g(b" the result is g at argument 0.
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    if (!it->call) continue;
    CallSite site = it->site;
    // A non-empty receiver here only marks that a dot stood before the callee; the real word is
    // read next from the text.
    if (!site.receiver.empty()) {
      // The receiver: the word that ends right before the dot in front of the callee.
      std::vector<std::string_view> lines = splitLines(text);
      long long line = site.callee_range.start.line;
      std::string_view l = line < static_cast<long long>(lines.size()) ? lines[line] : "";
      size_t end = static_cast<size_t>(site.callee_range.start.character);
      while (end > 0 && (l[end - 1] == ' ' || l[end - 1] == '\t')) --end;
      // Steps back over blanks, one dot, then blanks again, and takes the identifier that ends
      // there: "obj . len(" gives "obj".
      if (end > 0 && l[end - 1] == '.') --end;
      while (end > 0 && (l[end - 1] == ' ' || l[end - 1] == '\t')) --end;
      size_t start = end;
      while (start > 0 &&
             (std::isalnum(static_cast<unsigned char>(l[start - 1])) || l[start - 1] == '_')) {
        --start;
      }
      site.receiver = std::string(l.substr(start, end - start));
      if (site.receiver.empty()) site.receiver = "\x01";  // some expression, not a name
    }
    return site;
  }
  return std::nullopt;
}

// "f(a, b)" gives "a" and "b"; text without both parentheses gives nothing. Only spaces are
// trimmed, and empty items, as in "f(a,,b)", are dropped.
std::vector<std::string> catalogParams(std::string_view text) {
  std::vector<std::string> out;
  size_t open = text.find('(');
  if (open == std::string_view::npos) return out;
  size_t close = text.find(')', open);
  if (close == std::string_view::npos) return out;
  std::string_view inside = text.substr(open + 1, close - open - 1);
  while (!inside.empty()) {
    size_t comma = inside.find(',');
    std::string_view p = inside.substr(0, comma);
    while (!p.empty() && p.front() == ' ') p.remove_prefix(1);
    while (!p.empty() && p.back() == ' ') p.remove_suffix(1);
    if (!p.empty()) out.emplace_back(p);
    if (comma == std::string_view::npos) break;
    inside.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace roriv::lsp
