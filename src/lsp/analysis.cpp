/*
 * Turns one document's text into the answers an editor asks for, parsing it afresh on each call
 * and keeping nothing between calls. Each public function splits the text into line views, parses
 * it with parseLoose, or both, and walks only the top-level statements. Diagnostics map front-end
 * messages onto trimmed line ranges. Symbols, definitions, signatures and completion read the let,
 * def, struct and import declarations, and completion and hover also draw on the fixed catalogue
 * of keywords, built-ins, modules and methods. Tree nodes and messages count lines from 1 while
 * ranges count from 0, which is why the "- 1" conversions appear throughout.
 */
#include "lsp/analysis.h"

#include <algorithm>
#include <limits>

#include "compiler/compiler.h"
#include "lsp/catalog.h"
#include "parser/parser.h"

namespace roriv::lsp {

namespace {

// ASCII only, so the bytes of a multibyte UTF-8 character end a word. The function is also passed
// to std::all_of in completions.
bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The range of `name` on the 1-based `line`: its first occurrence there, else the line's
// text. A plain substring search: it may hit the name inside a longer word.
Range symbolRange(const std::vector<std::string_view>& lines, long long line,
                  std::string_view name) {
  // The trimmed range of the whole line is the fallback. lineRange clamps an out-of-range line,
  // and the index test below keeps the search from reading past the vector.
  Range r = lineRange(lines, line);
  long long idx = line - 1;
  if (idx >= 0 && idx < static_cast<long long>(lines.size())) {
    size_t at = lines[idx].find(name);
    if (at != std::string_view::npos) {
      r.start = {idx, static_cast<long long>(at)};
      r.end = {idx, static_cast<long long>(at + name.size())};
    }
  }
  return r;
}

// The range of a declared name: where the tree has it.
Range nameRange(const ast::Identifier* id) {
  return {{id->line - 1LL, id->col}, {id->line - 1LL, id->end_col}};
}

// An import's bound name: its alias where it has one; else the name as the path spells it, on
// the statement's line.
Range importRange(const std::vector<std::string_view>& lines, const ast::ImportStatement* s) {
  // An alias has its own node and position. The bound name otherwise has none, so it is found by
  // text on the statement's line.
  if (s->alias != nullptr) return nameRange(s->alias);
  return symbolRange(lines, s->line, s->Bind());
}

// A null name gives an empty view, so callers test for emptiness to skip nodes the parser could
// not finish.
std::string_view nameOf(const ast::Identifier* id) {
  return id == nullptr ? std::string_view{} : id->Text();
}

// Labels are compared byte by byte, so uppercase sorts before lowercase. Because the sort is
// stable, equal labels keep their insertion order: a user def named "print" stays after the
// built-in.
void sortItems(std::vector<CompletionItem>& items) {
  std::stable_sort(
      items.begin(), items.end(),
      [](const CompletionItem& a, const CompletionItem& b) { return a.label < b.label; });
}

std::vector<CompletionItem> catalogItems(std::span<const CatalogEntry> entries, int kind) {
  std::vector<CompletionItem> items;
  items.reserve(entries.size());
  for (const CatalogEntry& e : entries) {
    items.push_back(
        {std::string(e.name), IsCallable(e) ? kind : kItemConstant, std::string(e.text), {}, 0});
  }
  sortItems(items);
  return items;
}

}  // namespace

// "a\nb\n" gives ["a", "b", ""] and an empty text gives [""], so the result is never empty.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t from = 0;
  for (;;) {
    size_t nl = text.find('\n', from);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(from));
      return lines;
    }
    lines.push_back(text.substr(from, nl - from));
    from = nl + 1;
  }
}

Range lineRange(const std::vector<std::string_view>& lines, long long line) {
  long long idx = line - 1;
  if (idx < 0) idx = 0;
  if (idx >= static_cast<long long>(lines.size())) {
    idx = lines.empty() ? 0 : static_cast<long long>(lines.size()) - 1;
  }
  std::string_view text = lines.empty() ? std::string_view{} : lines[idx];
  // A carriage return is trimmed only at the end of the line, because splitLines leaves the CR of
  // a CRLF ending there.
  size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) {
    --end;
  }
  if (start < end) {
    return {{idx, static_cast<long long>(start)}, {idx, static_cast<long long>(end)}};
  }
  // A blank line is covered whole: "  \r" gives columns 0 to 3, and an empty line gives a
  // zero-width range at column 0.
  return {{idx, 0}, {idx, static_cast<long long>(text.size())}};
}

Diagnostic lineDiagnostic(const std::vector<std::string_view>& lines, std::string_view message) {
  long long line = 1;
  std::string_view text = message;
  // "line N: TEXT", where TEXT holds no line feed.
  constexpr std::string_view kPrefix = "line ";
  if (message.substr(0, kPrefix.size()) == kPrefix) {
    size_t i = kPrefix.size();
    long long n = 0;
    while (i < message.size() && isDigit(message[i])) {
      // Saturate: a number past the end of the document lands on its last line anyway.
      if (n < std::numeric_limits<long long>::max() / 10) n = n * 10 + (message[i] - '0');
      ++i;
    }
    if (i > kPrefix.size() && message.substr(i, 2) == ": " &&
        message.find('\n', i) == std::string_view::npos) {
      line = n;
      text = message.substr(i + 2);
    }
  }
  return {lineRange(lines, line), std::string(text), std::nullopt, {}};
}

std::unique_ptr<ast::Program> parseLoose(std::string_view text) {
  return parser::Parse(text).program;
}

std::vector<Diagnostic> diagnostics(std::string_view text) {
  std::vector<std::string_view> lines = splitLines(text);
  // A single parse serves both paths. The program is compiled only when the error list is empty.
  parser::ParseResult r = parser::Parse(text);
  std::vector<Diagnostic> out;
  if (!r.errors.empty()) {
    out.reserve(r.errors.size());
    for (std::string& e : r.errors) {
      out.push_back(lineDiagnostic(lines, e));
      std::string().swap(e);  // one copy of each message at a time: there may be millions
    }
    // u.error indexes the parser's error list, which gives out the same order one for one. An
    // index past the end is skipped. The opener token's line is 1-based.
    for (const parser::Unclosed& u : r.unclosed) {
      if (u.error >= out.size()) continue;
      const token::Token& t = u.opener;
      out[u.error].related = Range{{t.line - 1LL, t.col}, {t.line - 1LL, t.end_col}};
      out[u.error].related_message = "'" + std::string(t.literal) + "' block opened here";
    }
    return out;
  }
  // Only a program that parses is compiled, and only its first compile error is known.
  compiler::Compiler c;
  // Compile yields the message of the first error or nothing, so at most one compile diagnostic is
  // reported.
  if (std::optional<std::string> e = c.Compile(*r.program)) {
    out.push_back(lineDiagnostic(lines, *e));
  }
  return out;
}

std::vector<Symbol> documentSymbols(std::string_view text) {
  std::vector<std::string_view> lines = splitLines(text);
  std::unique_ptr<ast::Program> program = parseLoose(text);
  std::vector<Symbol> out;
  auto add = [&](std::string_view name, int kind, Range range, std::string_view container) {
    out.push_back({std::string(name), kind, range, std::string(container)});
  };
  // Only top-level statements are visited, so declarations inside bodies are not listed. Null
  // statements left by a failed parse are skipped.
  for (const ast::Statement* s : program->statements) {
    if (s == nullptr) continue;
    switch (s->kind) {
      case ast::NodeKind::kLetStatement: {
        const ast::Identifier* id = s->As<ast::LetStatement>()->name;
        if (auto n = nameOf(id); !n.empty()) add(n, kSymbolVariable, nameRange(id), {});
        break;
      }
      case ast::NodeKind::kDefStatement: {
        const ast::Identifier* id = s->As<ast::DefStatement>()->name;
        if (auto n = nameOf(id); !n.empty()) add(n, kSymbolFunction, nameRange(id), {});
        break;
      }
      case ast::NodeKind::kStructStatement: {
        const auto* st = s->As<ast::StructStatement>();
        std::string_view sname = nameOf(st->name);
        if (sname.empty()) break;
        add(sname, kSymbolClass, nameRange(st->name), {});
        for (const ast::DefStatement* m : st->methods) {
          if (m == nullptr) continue;
          if (auto n = nameOf(m->name); !n.empty()) {
            add(n, kSymbolMethod, nameRange(m->name), sname);
          }
        }
        break;
      }
      case ast::NodeKind::kImportStatement: {
        // An import whose path yields no name binds nothing: no symbol for it.
        const auto* imp = s->As<ast::ImportStatement>();
        if (auto n = imp->Bind(); !n.empty()) add(n, kSymbolVariable, importRange(lines, imp), {});
        break;
      }
      default:
        break;
    }
  }
  return out;
}

std::optional<Range> findDefinition(std::string_view text, std::string_view word) {
  if (word.empty()) return std::nullopt;
  std::vector<std::string_view> lines = splitLines(text);
  std::unique_ptr<ast::Program> program = parseLoose(text);
  // The first matching declaration in source order wins, and a struct's own name is tested before
  // its methods.
  for (const ast::Statement* s : program->statements) {
    if (s == nullptr) continue;
    switch (s->kind) {
      case ast::NodeKind::kLetStatement: {
        const ast::Identifier* id = s->As<ast::LetStatement>()->name;
        if (nameOf(id) == word) return nameRange(id);
        break;
      }
      case ast::NodeKind::kStructStatement: {
        const auto* st = s->As<ast::StructStatement>();
        if (nameOf(st->name) == word) return nameRange(st->name);
        for (const ast::DefStatement* m : st->methods) {
          if (m != nullptr && nameOf(m->name) == word) return nameRange(m->name);
        }
        break;
      }
      case ast::NodeKind::kDefStatement: {
        const ast::Identifier* id = s->As<ast::DefStatement>()->name;
        if (nameOf(id) == word) return nameRange(id);
        break;
      }
      case ast::NodeKind::kImportStatement: {
        const auto* imp = s->As<ast::ImportStatement>();
        if (imp->Bind() == word) return importRange(lines, imp);
        break;
      }
      default:
        break;
    }
  }
  return std::nullopt;
}

// Null parameters are skipped, so "def add(a, b)" is built from its two names. A def without a
// name gives "def (a, b)".
std::string defSignature(const ast::DefStatement& def) {
  std::string out = "def ";
  out += nameOf(def.name);
  out += '(';
  bool first = true;
  for (const ast::Identifier* p : def.params) {
    if (p == nullptr) continue;
    if (!first) out += ", ";
    out += p->Text();
    first = false;
  }
  out += ')';
  return out;
}

std::string userSignature(std::string_view text, std::string_view word) {
  if (word.empty()) return {};
  std::unique_ptr<ast::Program> program = parseLoose(text);
  // Lets are not considered. A struct with no name is skipped together with its methods. A
  // method's answer is prefixed with its struct, as in "P.def f(x)".
  for (const ast::Statement* s : program->statements) {
    if (s == nullptr) continue;
    if (s->Is<ast::StructStatement>()) {
      const auto* st = s->As<ast::StructStatement>();
      std::string_view sname = nameOf(st->name);
      if (sname.empty()) continue;
      if (sname == word) return "struct " + std::string(sname);
      for (const ast::DefStatement* m : st->methods) {
        if (m != nullptr && nameOf(m->name) == word) {
          return std::string(sname) + "." + defSignature(*m);
        }
      }
    } else if (s->Is<ast::DefStatement>()) {
      const auto* d = s->As<ast::DefStatement>();
      if (nameOf(d->name) == word) return defSignature(*d);
    }
  }
  return {};
}

Word wordAt(std::string_view text, Position pos) {
  std::vector<std::string_view> lines = splitLines(text);
  // The cursor may stand just after the last byte. In "foo.bar", character 5 gives the word "bar"
  // with "foo." before it. Character 3 stands on the dot, so the backward scan still finds "foo",
  // with "" before it.
  if (pos.line < 0 || pos.line >= static_cast<long long>(lines.size())) return {};
  std::string_view line = lines[pos.line];
  // A cursor outside the line has no word (it may stand right after the last byte).
  if (pos.character < 0 || pos.character > static_cast<long long>(line.size())) return {};
  size_t start = static_cast<size_t>(pos.character);
  size_t end = start;
  while (start > 0 && isWordChar(line[start - 1])) --start;
  while (end < line.size() && isWordChar(line[end])) ++end;
  return {std::string(line.substr(start, end - start)), std::string(line.substr(0, start))};
}

std::vector<CompletionItem> completions(std::string_view text, Position pos, bool snippets) {
  std::vector<std::string_view> lines = splitLines(text);
  std::string_view prefix;
  // The prefix holds the bytes before the cursor. A position outside the text leaves it empty,
  // which leads to the global list.
  if (pos.line >= 0 && pos.line < static_cast<long long>(lines.size()) && pos.character >= 0 &&
      pos.character <= static_cast<long long>(lines[pos.line].size())) {
    prefix = lines[pos.line].substr(0, static_cast<size_t>(pos.character));
  }

  // Member completion applies when everything after the last dot is word characters, and this
  // includes nothing at all. In "x = fs.re" the receiver "fs" gives the fs members. In "s.up" the
  // receiver "s" is not a module, so the methods are offered. "f.g(" falls through to the global
  // list. The member list is not filtered by the typed part.
  size_t dot = prefix.rfind('.');
  if (dot != std::string_view::npos &&
      std::all_of(prefix.begin() + dot + 1, prefix.end(), isWordChar)) {
    size_t start = dot;
    while (start > 0 && isWordChar(prefix[start - 1])) --start;
    std::string_view receiver = prefix.substr(start, dot - start);
    if (const ModuleEntry* m = FindModule(receiver)) return catalogItems(m->members, kItemFunction);
    return catalogItems(MethodCatalog(), kItemMethod);
  }

  std::vector<CompletionItem> items;
  // The global list is keywords, built-ins, modules, then top-level user declarations, with no
  // deduplication. With snippets, "$1" places the cursor inside the parentheses, and format 2
  // marks the text as a snippet.
  for (std::string_view k : Keywords()) items.push_back({std::string(k), kItemKeyword, {}, {}, 0});
  for (const CatalogEntry& b : BuiltinCatalog()) {
    if (snippets) {
      items.push_back({std::string(b.name), kItemFunction, std::string(b.text),
                       std::string(b.name) + "($1)", 2});
    } else {
      items.push_back({std::string(b.name), kItemFunction, std::string(b.text), {}, 0});
    }
  }
  for (const ModuleEntry& m : ModuleCatalog()) {
    items.push_back({std::string(m.name), kItemModule, ModuleText(m.name), {}, 0});
  }
  // The text is parsed only for the global list; member completion never reaches here.
  std::unique_ptr<ast::Program> program = parseLoose(text);
  for (const ast::Statement* s : program->statements) {
    if (s == nullptr) continue;
    if (s->Is<ast::LetStatement>()) {
      if (auto n = nameOf(s->As<ast::LetStatement>()->name); !n.empty()) {
        items.push_back({std::string(n), kItemVariable, {}, {}, 0});
      }
    } else if (s->Is<ast::StructStatement>()) {
      if (auto n = nameOf(s->As<ast::StructStatement>()->name); !n.empty()) {
        items.push_back({std::string(n), kItemClass, "struct " + std::string(n), {}, 0});
      }
    } else if (s->Is<ast::DefStatement>()) {
      const auto* d = s->As<ast::DefStatement>();
      if (auto n = nameOf(d->name); !n.empty()) {
        items.push_back({std::string(n), kItemFunction, defSignature(*d), {}, 0});
      }
    }
  }
  sortItems(items);
  return items;
}

std::optional<std::string> hover(std::string_view text, Position pos) {
  Word w = wordAt(text, pos);
  if (w.word.empty()) return std::nullopt;
  std::string found;
  // The receiver is the word ending at the dot's offset. The dot is not a word character, so the
  // backward scan picks up the name before it: hovering "read" in "fs.read" gives before "fs.",
  // character 2, and the word "fs". A name that is not among a module's members falls back to the
  // method catalogue.
  if (!w.before.empty() && w.before.back() == '.') {
    // After a dot only the catalogues answer: a module's member, else a value method.
    std::string receiver =
        wordAt(text, {pos.line, static_cast<long long>(w.before.size()) - 1}).word;
    const CatalogEntry* e = nullptr;
    if (const ModuleEntry* m = FindModule(receiver)) e = FindEntry(m->members, w.word);
    if (e == nullptr) e = FindEntry(MethodCatalog(), w.word);
    if (e != nullptr) found = e->text;
  } else if (const CatalogEntry* b = FindEntry(BuiltinCatalog(), w.word)) {
    found = b->text;
  } else if (FindModule(w.word) != nullptr) {
    found = ModuleText(w.word);
  } else {
    found = userSignature(text, w.word);
  }
  if (found.empty()) return std::nullopt;
  // Backticks show the text as Markdown inline code.
  return "`" + found + "`";
}

}  // namespace roriv::lsp
