// The language server's analyses of one document text: diagnostics from parse (and compile)
// errors, the top-level declarations as symbols, where a name is declared, signatures, the
// word under the cursor, completion and hover. Each call parses the text afresh and keeps
// nothing; none of them runs the program.
//
// Positions here are 0-based lines and byte offsets within the line; the server converts
// them when the editor counts in UTF-16. A position outside the text is answered as for an
// empty word or prefix and never reads outside it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ast/ast.h"

namespace roriv::lsp {

struct Position {
  long long line = 0;
  long long character = 0;
  bool operator==(const Position&) const = default;
};

struct Range {
  Position start;
  Position end;
  bool operator==(const Range&) const = default;
};

struct Diagnostic {
  Range range;
  std::string message;
  // For a block the end of the text left open: where it was opened, and what to say there.
  std::optional<Range> related;
  std::string related_message;
};

// Symbol kinds, in the protocol's numbering.
enum SymbolKind { kSymbolClass = 5, kSymbolMethod = 6, kSymbolFunction = 12, kSymbolVariable = 13 };

struct Symbol {
  std::string name;
  int kind;
  Range range;
  std::string container;  // the struct of a method, else empty
};

// Completion item kinds, in the protocol's numbering.
enum CompletionKind {
  kItemMethod = 2,
  kItemFunction = 3,
  kItemVariable = 6,
  kItemClass = 7,
  kItemModule = 9,
  kItemKeyword = 14,
  kItemConstant = 21,
};

struct CompletionItem {
  std::string label;
  int kind = 0;
  std::string detail;
  std::string insert_text;     // empty: none
  int insert_text_format = 0;  // 2: a snippet
};

// The text split at every line feed: n line feeds give n + 1 lines. A carriage return
// before a line feed stays at the end of its line. The views point into `text`.
std::vector<std::string_view> splitLines(std::string_view text);

// The range of the text on the 1-based `line` without surrounding blanks; a line number out
// of the document is moved to its first or last line.
Range lineRange(const std::vector<std::string_view>& lines, long long line);

// A front-end message ("line N: text") as a diagnostic on line N; other messages go on line 1.
Diagnostic lineDiagnostic(const std::vector<std::string_view>& lines, std::string_view message);

// Parses with a fresh lexer and parser and returns the program whatever the errors were;
// nodes the parser could not finish are null or lack their names.
std::unique_ptr<ast::Program> parseLoose(std::string_view text);

// The parse errors of the text, one diagnostic each; with none, the first compile error. An
// error about a block the text ends inside points at the keyword that opened it.
std::vector<Diagnostic> diagnostics(std::string_view text);

// The top-level lets, defs, structs (each followed by its methods) and imports, in order.
std::vector<Symbol> documentSymbols(std::string_view text);

// Where `word` is declared at the top level (a let, a struct or one of its methods, a def,
// an import's bound name), or nothing.
std::optional<Range> findDefinition(std::string_view text, std::string_view word);

// "def NAME(a, b)".
std::string defSignature(const ast::DefStatement& def);

// The signature of a top-level def, struct or struct method named `word`; empty if none.
std::string userSignature(std::string_view text, std::string_view word);

struct Word {
  std::string word;    // the word under or just before the cursor
  std::string before;  // the line's bytes in front of the word
};

// Word characters are ASCII letters, digits and the underscore.
Word wordAt(std::string_view text, Position pos);

// The completion list at a position (sorted by label). Built-ins insert "name($1)" as a
// snippet only with `snippets`; otherwise their label is inserted as it is.
std::vector<CompletionItem> completions(std::string_view text, Position pos, bool snippets = true);

// The hover text at a position as inline code, or nothing.
std::optional<std::string> hover(std::string_view text, Position pos);

}  // namespace roriv::lsp
