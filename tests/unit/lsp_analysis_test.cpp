/*
 * Tests for the language-server analysis functions, each working on raw document text. They cover
 * line splitting, line ranges, diagnostics built from parse and compile errors, document symbols,
 * go-to-definition, signatures, the word at the cursor, completion and hover. Positions are
 * zero-based. R builds ranges and show prints them as "l:c-l:c", so mismatches read plainly. kDoc
 * is the shared sample used by the symbol, definition, signature and completion tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lsp/analysis.h"

namespace roriv::lsp {
namespace {

Range R(long long l1, long long c1, long long l2, long long c2) { return {{l1, c1}, {l2, c2}}; }

std::string show(const Range& r) {
  return std::to_string(r.start.line) + ":" + std::to_string(r.start.character) + "-" +
         std::to_string(r.end.line) + ":" + std::to_string(r.end.character);
}

// Only '\n' splits lines, so a '\r' stays on its line. A trailing newline yields a final empty
// line, and empty text yields one empty line.
TEST(LspAnalysis, SplitLinesKeepsCarriageReturns) {
  EXPECT_EQ(splitLines(""), (std::vector<std::string_view>{""}));
  EXPECT_EQ(splitLines("a\r\nb\n"), (std::vector<std::string_view>{"a\r", "b", ""}));
}

// lineRange takes a one-based line number and returns a zero-based range. Leading blanks, trailing
// blanks and CR are trimmed: "    x = 2  \r" gives 4-9. A line of nothing but white space keeps
// its whole width. Line numbers out of range are clamped to the first or the last line.
TEST(LspAnalysis, LineRange) {
  std::string text = "let a = 1\n    x = 2  \r\n\n \t \nlast";
  std::vector<std::string_view> lines = splitLines(text);
  struct Case {
    long long line;
    Range want;
  };
  for (const Case& c : std::vector<Case>{
           {1, R(0, 0, 0, 9)},
           {2, R(1, 4, 1, 9)},  // leading blanks and trailing blanks and CR left out
           {3, R(2, 0, 2, 0)},  // empty line
           {4, R(3, 0, 3, 3)},  // only white space: the whole line
           {5, R(4, 0, 4, 4)},
           {0, R(0, 0, 0, 9)},  // before the first line: the first
           {-7, R(0, 0, 0, 9)},
           {99, R(4, 0, 4, 4)},  // past the end: the last
       }) {
    EXPECT_EQ(show(lineRange(lines, c.line)), show(c.want)) << "line " << c.line;
  }
  // With no lines at all, the range is all zeros.
  EXPECT_EQ(show(lineRange({}, 3)), show(R(0, 0, 0, 0)));
}

// A message of the form "line N: text" is placed on line N, clamped to the last line even when N
// overflows, and keeps only the text. Anything else, such as a non-numeric N, no blank after the
// colon or a newline in the message, keeps the whole message on the first line.
TEST(LspAnalysis, LineDiagnostic) {
  std::vector<std::string_view> lines = splitLines("a\n    bad line\nc");
  struct Case {
    std::string message;
    Range want;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {"line 2: unexpected token", R(1, 4, 1, 12), "unexpected token"},
           {"line 1: x", R(0, 0, 0, 1), "x"},
           {"line 99: far", R(2, 0, 2, 1), "far"},
           {"line 99999999999999999999999: huge", R(2, 0, 2, 1), "huge"},
           {"no prefix here", R(0, 0, 0, 1), "no prefix here"},
           {"line x: not a number", R(0, 0, 0, 1), "line x: not a number"},
           {"line 2:missing blank", R(0, 0, 0, 1), "line 2:missing blank"},
           {"line 2: two\nlines", R(0, 0, 0, 1), "line 2: two\nlines"},
           {"line 2: ", R(1, 4, 1, 12), ""},
       }) {
    Diagnostic d = lineDiagnostic(lines, c.message);
    EXPECT_EQ(show(d.range), show(c.want)) << c.message;
    EXPECT_EQ(d.message, c.text);
  }
}

// Clean text gives no diagnostics. The "x =" error lands on the trimmed third line, and its
// message quotes the token that was found.
TEST(LspAnalysis, ParseErrorsBecomeDiagnostics) {
  EXPECT_TRUE(diagnostics("").empty());
  EXPECT_TRUE(diagnostics("let a = 1\nprint(a)\n").empty());

  std::vector<Diagnostic> d = diagnostics("let a = 1\nlet b = 2\nx =\n");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(show(d[0].range), show(R(2, 0, 2, 3)));
  EXPECT_EQ(d[0].message, "unexpected token \"\\\\n\"");

  // Leading blanks are left out of the range, so it starts at column 4.
  d = diagnostics("    y = )\n");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(show(d[0].range), show(R(0, 4, 0, 9)));

  // A program that parses is compiled: its first compile error is the one diagnostic.
  d = diagnostics("let a = 1\n  print(b)\nprint(c)\n");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(show(d[0].range), show(R(1, 2, 1, 10)));
  EXPECT_EQ(d[0].message, "undefined variable: b");
  // Parse errors hide compile errors.
  d = diagnostics("print(b)\nx = )\n");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].range.start.line, 1);

  // Every parse error is reported, in order.
  d = diagnostics("x = )\ny = )\n");
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].range.start.line, 0);
  EXPECT_EQ(d[1].range.start.line, 1);
}

// The trailing comments give each line's zero-based number, as used in the ranges below.
constexpr std::string_view kDoc =
    "import \"lib/shapes.roriv\"\n"  // 0
    "import \"json\" as j\n"         // 1
    "let e = 2\n"                    // 2
    "struct Point\n"                 // 3
    "  def init(x, y)\n"             // 4
    "    self.x = x\n"               // 5
    "  end\n"                        // 6
    "  def area()\n"                 // 7
    "    return 0\n"                 // 8
    "  end\n"                        // 9
    "end\n"                          // 10
    "async def fetch(url, tries)\n"  // 11
    "  let total = 0\n"              // 12
    "  return total\n"               // 13
    "end\n"                          // 14
    "x = 5\n";                       // 15

// Symbols come in source order, each with a range covering its name alone. An import without "as"
// is named by its file stem, found at 12-18 inside the path, and one with "as" by its alias.
// Methods carry their struct as container. Nested lets, parameters and plain assignments yield no
// symbol.
TEST(LspAnalysis, DocumentSymbols) {
  struct Want {
    std::string name;
    int kind;
    Range range;
    std::string container;
  };
  std::vector<Want> want = {
      {"shapes", kSymbolVariable, R(0, 12, 0, 18), ""},
      {"j", kSymbolVariable, R(1, 17, 1, 18), ""},  // the name itself, not the j of "json"
      {"e", kSymbolVariable, R(2, 4, 2, 5), ""},    // nor the e of "let"
      {"Point", kSymbolClass, R(3, 7, 3, 12), ""},
      {"init", kSymbolMethod, R(4, 6, 4, 10), "Point"},
      {"area", kSymbolMethod, R(7, 6, 7, 10), "Point"},
      {"fetch", kSymbolFunction, R(11, 10, 11, 15), ""},
  };
  std::vector<Symbol> got = documentSymbols(kDoc);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].kind, want[i].kind) << want[i].name;
    EXPECT_EQ(show(got[i].range), show(want[i].range)) << want[i].name;
    EXPECT_EQ(got[i].container, want[i].container) << want[i].name;
  }
  EXPECT_TRUE(documentSymbols("").empty());
}

// A declaration without a name, such as "let = 3" or import "", is skipped rather than entered
// with an empty name.
TEST(LspAnalysis, SymbolsOfABrokenDocument) {
  // Well-formed declarations survive around broken ones; nameless ones are skipped.
  std::vector<Symbol> got = documentSymbols("let = 3\ndef ok()\nend\nlet x = )\nimport \"\"\n");
  std::vector<std::string> names;
  for (const Symbol& s : got) names.push_back(s.name);
  EXPECT_EQ(std::count(names.begin(), names.end(), "ok"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), ""), 0);
}

// Definitions use the same top-level declarations as the symbol list, so nested names, parameters
// and plain assignments find nothing.
TEST(LspAnalysis, FindDefinition) {
  struct Case {
    std::string word;
    std::optional<Range> want;
  };
  for (const Case& c : std::vector<Case>{
           {"shapes", R(0, 12, 0, 18)},
           {"j", R(1, 17, 1, 18)},
           {"e", R(2, 4, 2, 5)},
           {"Point", R(3, 7, 3, 12)},
           {"area", R(7, 6, 7, 10)},  // a method, at its own line
           {"fetch", R(11, 10, 11, 15)},
           {"total", std::nullopt},  // nested: not seen
           {"x", std::nullopt},      // assignment without let
           {"url", std::nullopt},    // parameter
           {"", std::nullopt},
       }) {
    std::optional<Range> got = findDefinition(kDoc, c.word);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.word;
    if (got) {
      EXPECT_EQ(show(*got), show(*c.want)) << c.word;
    }
  }
  // The first top-level match wins.
  EXPECT_EQ(show(*findDefinition("def f()\nend\nlet f = 1\n", "f")), show(R(0, 4, 0, 5)));
}

// A function's signature is its def line without "async". A method is prefixed by its struct name
// and a dot, and a let has no signature.
TEST(LspAnalysis, Signatures) {
  struct Case {
    std::string word;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"fetch", "def fetch(url, tries)"},  // async is not shown
           {"Point", "struct Point"},
           {"init", "Point.def init(x, y)"},
           {"area", "Point.def area()"},
           {"e", ""},  // lets have no signature
           {"nothing", ""},
       }) {
    EXPECT_EQ(userSignature(kDoc, c.word), c.want) << c.word;
  }
}

// A word is a run of ASCII letters, digits and '_' touching the cursor, including the case where
// the cursor sits right after it. before is the line text up to the word's start, or up to the
// cursor when there is no word. Positions off the line give two empty strings.
TEST(LspAnalysis, WordAt) {
  std::string text = "let total = math.sqrt(x)\n\n  é_x";
  struct Case {
    Position pos;
    std::string word;
    std::string before;
  };
  for (const Case& c : std::vector<Case>{
           {{0, 4}, "total", "let "},  // at the start
           {{0, 6}, "total", "let "},  // inside
           {{0, 9}, "total", "let "},  // right after
           {{0, 10}, "", "let total "},
           {{0, 18}, "sqrt", "let total = math."},
           {{0, 24}, "", "let total = math.sqrt(x)"},  // at the end of the line
           {{0, 25}, "", ""},                          // past the end
           {{0, -1}, "", ""},
           {{1, 0}, "", ""},
           {{2, 4}, "_x", "  \xC3\xA9"},  // non-ASCII bytes are no word characters
           {{3, 0}, "", ""},
           {{-1, 0}, "", ""},
       }) {
    Word w = wordAt(text, c.pos);
    EXPECT_EQ(w.word, c.word) << c.pos.line << ":" << c.pos.character;
    EXPECT_EQ(w.before, c.before) << c.pos.line << ":" << c.pos.character;
  }
}

std::vector<std::string> labels(const std::vector<CompletionItem>& items) {
  std::vector<std::string> out;
  for (const CompletionItem& i : items) out.push_back(i.label);
  return out;
}

const CompletionItem* item(const std::vector<CompletionItem>& items, std::string_view label) {
  for (const CompletionItem& i : items) {
    if (i.label == label) return &i;
  }
  return nullptr;
}

// With no document there are 28 + 13 + 9 = 50 items, sorted by label. Built-in functions carry a
// detail and a snippet insert text; format 2 is the LSP snippet format, and $1 marks the cursor
// stop.
TEST(LspAnalysis, GeneralCompletion) {
  std::vector<CompletionItem> all = completions("", {0, 0});
  ASSERT_EQ(all.size(), 28u + 13u + 9u);
  std::vector<std::string> l = labels(all);
  EXPECT_TRUE(std::is_sorted(l.begin(), l.end()));

  const CompletionItem* kw = item(all, "while");
  ASSERT_NE(kw, nullptr);
  EXPECT_EQ(kw->kind, kItemKeyword);
  EXPECT_TRUE(kw->detail.empty());
  const CompletionItem* len = item(all, "len");
  ASSERT_NE(len, nullptr);
  EXPECT_EQ(len->kind, kItemFunction);
  EXPECT_EQ(len->detail, "len(x) — length of a string, list or dict");
  EXPECT_EQ(len->insert_text, "len($1)");
  EXPECT_EQ(len->insert_text_format, 2);
  const CompletionItem* fs = item(all, "fs");
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(fs->kind, kItemModule);
  EXPECT_EQ(fs->detail, "built-in module — import \"fs\"");

  // Top-level declarations join the list; methods, imports and nested names do not.
  std::vector<CompletionItem> doc = completions(kDoc, {15, 0});
  EXPECT_EQ(doc.size(), 50u + 3u);
  ASSERT_NE(item(doc, "e"), nullptr);
  EXPECT_EQ(item(doc, "e")->kind, kItemVariable);
  ASSERT_NE(item(doc, "Point"), nullptr);
  EXPECT_EQ(item(doc, "Point")->kind, kItemClass);
  EXPECT_EQ(item(doc, "Point")->detail, "struct Point");
  ASSERT_NE(item(doc, "fetch"), nullptr);
  EXPECT_EQ(item(doc, "fetch")->detail, "def fetch(url, tries)");
  EXPECT_TRUE(item(doc, "fetch")->insert_text.empty());
  EXPECT_EQ(item(doc, "area"), nullptr);
  EXPECT_EQ(item(doc, "total"), nullptr);
  EXPECT_EQ(item(doc, "shapes"), nullptr);
}

// The choice depends on the text before the cursor. A word before a trailing dot that names a
// built-in module gives that module's 16 members. Any other receiver, or none, gives the 23
// methods. Everything else gives the 50 general items.
TEST(LspAnalysis, MemberCompletion) {
  struct Case {
    std::string line;
    long long character;  // -1: the end of the line
    std::string expect;   // "math", "methods" or "general"
  };
  for (const Case& c : std::vector<Case>{
           {"math.", -1, "math"},
           {"x = math.sq", -1, "math"},  // what was typed after the dot does not filter
           {"name.", -1, "methods"},
           {"(1).", -1, "methods"},  // no receiver word
           {"x. y", -1, "general"},
           {"math.sqrt(", -1, "general"},
           {"math.", 99, "general"},  // beyond the end of the line: an empty prefix
           {"math.", -5, "general"},
           {"a.math.", 5, "methods"},  // only the bytes before the cursor count
       }) {
    // -1 stands for the end of the line; any other value is used as it is, even when it is out of
    // range.
    long long ch = c.character == -1 ? static_cast<long long>(c.line.size()) : c.character;
    std::vector<CompletionItem> items = completions(c.line, {0, ch});
    if (c.expect == "math") {
      ASSERT_EQ(items.size(), 16u) << c.line;
      for (const CompletionItem& i : items) {
        // In math, only pi and e are constants; every other member is a function.
        bool constant = i.label == "pi" || i.label == "e";
        EXPECT_EQ(i.kind, constant ? kItemConstant : kItemFunction) << i.label;
        EXPECT_TRUE(i.insert_text.empty());
      }
      EXPECT_EQ(item(items, "sqrt")->detail, "math.sqrt(x)");
    } else if (c.expect == "methods") {
      ASSERT_EQ(items.size(), 23u) << c.line;
      for (const CompletionItem& i : items) EXPECT_EQ(i.kind, kItemMethod) << i.label;
    } else {
      EXPECT_EQ(items.size(), 50u) << c.line;
    }
    std::vector<std::string> l = labels(items);
    EXPECT_TRUE(std::is_sorted(l.begin(), l.end())) << c.line;
  }
}

// Hover shows the detail as a code span. It covers built-ins, modules and user defs or structs,
// and also works with the cursor just after a word. After a dot, only the built-in catalogues are
// searched, so json.keys, which is no json member, falls back to the dict method. Parameters,
// blanks and positions out of range give nothing.
TEST(LspAnalysis, Hover) {
  std::string text =
      "def add(a, b)\n"                       // 0
      "  return a + b\n"                      // 1
      "end\n"                                 // 2
      "struct Shape\n"                        // 3
      "  def area(scale)\n"                   // 4
      "  end\n"                               // 5
      "end\n"                                 // 6
      "print(add(1, 2), fs, math.sqrt(4))\n"  // 7
      "s.upper() + shape.area() + x.zz\n"     // 8
      "json.keys\n";                          // 9
  struct Case {
    Position pos;
    std::optional<std::string> want;
  };
  for (const Case& c : std::vector<Case>{
           {{7, 2}, "`print(values...) — write values to stdout, space-separated`"},
           {{7, 7}, "`def add(a, b)`"},
           {{0, 5}, "`def add(a, b)`"},
           {{7, 18}, "`built-in module — import \"fs\"`"},
           {{7, 28}, "`math.sqrt(x)`"},
           {{7, 23}, "`built-in module — import \"math\"`"},
           {{8, 3}, "`s.upper()`"},
           {{8, 20}, std::nullopt},  // a user method after a dot: catalogues only
           {{4, 7}, "`Shape.def area(scale)`"},
           {{3, 8}, "`struct Shape`"},
           {{9, 6}, "`dict.keys()`"},  // no such member of json: the method catalogue
           {{8, 30}, std::nullopt},    // unknown after a dot
           {{7, 5}, "`print(values...) — write values to stdout, space-separated`"},  // just after
           {{1, 1}, std::nullopt},                                                    // a blank
           {{1, 10}, std::nullopt},  // "a": a parameter, no declaration
           {{40, 0}, std::nullopt},
           {{7, 400}, std::nullopt},
       }) {
    EXPECT_EQ(hover(text, c.pos), c.want) << c.pos.line << ":" << c.pos.character;
  }
}

}  // namespace
}  // namespace roriv::lsp
