/*
 * Tests the source formatter by passing source strings to fmt::Format and comparing the returned
 * text exactly. checkCases also formats each result a second time to prove the output does not
 * change. Cases cover operator and bracket spacing, statement splitting, block indentation,
 * comment placement, breaking lines wider than 100 columns, and string literals kept verbatim.
 * Further tests check that bad input yields a parse error or a refusal instead of text, and that
 * the lexer reports the source span of every token and comment.
 */
#include "fmt/fmt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexer/lexer.h"

namespace roriv {
namespace {

using Status = fmt::Result::Status;

// One formatter example: a label for failure messages, the input source and the exact expected
// output.
struct Case {
  const char* name;
  std::string src;
  std::string want;
};

// Each case formats to `want`, and `want` is a fixed point.
void checkCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    fmt::Result r = fmt::Format(c.src);
    // ASSERT returns from the helper at the first failing case, so later cases are skipped; the
    // first error message, when there is one, is printed with the label.
    ASSERT_EQ(r.status, Status::kOk) << c.name << ": " << (r.errors.empty() ? "" : r.errors[0]);
    EXPECT_EQ(r.text, c.want) << c.name;
    // Formatting the output again must succeed and give identical text; this catches layouts the
    // formatter emits but would itself rewrite differently.
    fmt::Result again = fmt::Format(r.text);
    ASSERT_EQ(again.status, Status::kOk) << c.name;
    EXPECT_EQ(again.text, r.text) << c.name << ": not a fixed point";
  }
}

// The expected outputs show the rules: binary operators get one space on each side, unary minus
// and ! attach to their operand (so "- -y" becomes "--y"), and a parenthesis after a keyword such
// as return or if stays apart from it.
TEST(Fmt, Spacing) {
  checkCases({
      {"binary and unary", "x=1+2*-3\n", "x = 1 + 2 * -3\n"},
      {"minus after minus", "y = -1 - -2\nz=- -y\n", "y = -1 - -2\nz = --y\n"},
      {"brackets and commas", "print( a ,[ 1,2 ] , { \"k\" :1 } )\n",
       "print(a, [1, 2], {\"k\": 1})\n"},
      {"calls, indexes, properties", "a . b ( 1 ) [ 2 ] . c\n", "a.b(1)[2].c\n"},
      {"grouping after a keyword", "return(x)\nif(a)and(b)\nend\n",
       "return (x)\nif (a) and (b)\nend\n"},
      {"keyword operators", "x = not  a or !b and await  f( )\n",
       "x = not a or !b and await f()\n"},
      {"comparisons", "a<=b==c!=d>e\n", "a <= b == c != d > e\n"},
      {"empty brackets", "f( )\nx = [ ]\ny = { }\n", "f()\nx = []\ny = {}\n"},
      {"def header", "def  f( a,b )\nend\n", "def f(a, b)\nend\n"},
      {"import", "import   \"lib/x.roriv\"   as   y\n", "import \"lib/x.roriv\" as y\n"},
  });
}

// Indentation is rebuilt from block structure at two spaces per level, whatever tabs or spaces the
// input used. Runs of blank lines shrink to one, and they vanish at block edges and at both ends
// of the file.
TEST(Fmt, LinesAndBlocks) {
  checkCases({
      {"empty", "", ""},
      {"blank only", "\n\n  \t\n", ""},
      {"no final line feed", "x", "x\n"},
      {"statements split", "x = 1 y = 2 print(x)\n", "x = 1\ny = 2\nprint(x)\n"},
      {"blank lines folded", "\n\na\n\n\n\nb\n\n\n", "a\n\nb\n"},
      {"tabs and mixed indentation", "while x\n\tif y\n  \t    z\n\t  end\nend\n",
       "while x\n  if y\n    z\n  end\nend\n"},
      {"no blank at block edges", "def f()\n\n  a\n\nend\n", "def f()\n  a\nend\n"},
      {"end after a statement", "if x\n return end print(1)\n", "if x\n  return\nend\nprint(1)\n"},
      {"elif chain", "if a\nx\nelif b\ny\nelse\nz\nend\n",
       "if a\n  x\nelif b\n  y\nelse\n  z\nend\n"},
      {"try", "try\na\ncatch e\nb\nfinally\nc\nend\n",
       "try\n  a\ncatch e\n  b\nfinally\n  c\nend\n"},
      {"struct and async", "struct P\ndef init(x)\nself.x=x\nend\nend\nasync def g()\nend\n",
       "struct P\n  def init(x)\n    self.x = x\n  end\nend\nasync def g()\nend\n"},
      {"windows line ends", "if x\r\n  y\r\nend\r\n", "if x\n  y\nend\n"},
      {"trailing blanks", "x = 1   \t\ny\n", "x = 1\ny\n"},
  });
}

// Trailing comments sit two spaces after the code, and own-line comments take their block's
// indentation. A comment inside brackets or braces puts each element on its own line. Inside
// parentheses and indexes the line is instead continued with extra indentation.
TEST(Fmt, Comments) {
  checkCases({
      {"only comments", "# a\n\n\n# b   \r\n", "# a\n\n# b\n"},
      {"trailing", "x = 1 # one\nif x    # test\nend # done\n",
       "x = 1  # one\nif x  # test\nend  # done\n"},
      {"own line in a block", "def f()\n        # first\n  a\n# last\nend\n",
       "def f()\n  # first\n  a\n  # last\nend\n"},
      {"before else", "if a\n  x\n# other case\nelse\n  y\nend\n",
       "if a\n  x\n  # other case\nelse\n  y\nend\n"},
      {"after two statements on a line", "a b # c\n", "a\nb  # c\n"},
      {"inside a list", "x = [1, # one\n  2]\n", "x = [\n  1,  # one\n  2\n]\n"},
      {"own line inside a call", "f(\n  # the first\n  a, b)\n",
       "f(\n  # the first\n  a,\n  b\n)\n"},
      {"after an opening bracket", "f( # args\n a)\n", "f(  # args\n  a\n)\n"},
      {"before a closing bracket", "f(a\n# end of args\n)\n", "f(\n  a\n  # end of args\n)\n"},
      {"inside parentheses", "x = (1 + # one\n 2)\n", "x = (1 +  # one\n  2)\n"},
      {"inside an index", "def f(a)\n  return a[ # i\n  0]\nend\n",
       "def f(a)\n  return a[  # i\n    0]\nend\n"},
      {"hash inside a string", "x = \"# not a comment\" # a comment\n",
       "x = \"# not a comment\"  # a comment\n"},
      {"at the end", "x\n\n# bye", "x\n\n# bye\n"},
  });
}

// "p0, p1, ..." with n names.
std::string names(const std::string& prefix, int n) {
  std::string out;
  // For example, names("p", 3) gives "p0, p1, p2"; the separator is added only from the second
  // name on.
  for (int i = 0; i < n; ++i) out += (i ? ", " : "") + prefix + std::to_string(i);
  return out;
}

TEST(Fmt, LongLines) {
  // "item0, ..., item29" is far over 100 columns once it is wrapped in "x = [" and "]".
  std::string items = names("item", 30);
  std::string broken;
  // Expected broken form: each element on its own line, indented two spaces, with a comma after
  // every element but item29.
  for (int i = 0; i < 30; ++i) broken += "  item" + std::to_string(i) + (i < 29 ? ",\n" : "\n");
  // A 122-character string literal: a single token that no break can shorten.
  std::string long_string = "\"" + std::string(120, 'x') + "\"";
  // The last two cases pin the limit: "x = [" plus 94 letters plus "]" is exactly 100 columns and
  // stays; 95 letters make 101 and the list breaks. "outer call first" shows the outermost
  // brackets are broken before inner ones that fit.
  checkCases({
      {"list broken one element per line", "x = [" + items + "]\n", "x = [\n" + broken + "]\n"},
      {"outer call first, inner fits",
       "print(f(" + names("x", 12) + "), [" + names("y", 12) + "])\n",
       "print(\n  f(" + names("x", 12) + "),\n  [" + names("y", 12) + "]\n)\n"},
      {"trailer after a broken call", "x = f(" + items + ").g(1)\n",
       "x = f(\n" + broken + ").g(1)\n"},
      {"nothing to break stays long", "x = " + long_string + " + y\n",
       "x = " + long_string + " + y\n"},
      {"one long argument", "print(" + long_string + ")\n", "print(\n  " + long_string + "\n)\n"},
      {"fits in 100 columns", "x = [" + std::string(94, 'a') + "]\n",
       "x = [" + std::string(94, 'a') + "]\n"},
      {"one column more", "x = [" + std::string(95, 'a') + "]\n",
       "x = [\n  " + std::string(95, 'a') + "\n]\n"},
  });
}

// String literals pass through byte for byte, including unknown escapes, line feeds and blanks
// inside them; only blanks after the closing quote are trimmed.
TEST(Fmt, StringsKeptAsWritten) {
  checkCases({
      {"escapes", "x = \"a\\tb\\\"c\\q\"\n", "x = \"a\\tb\\\"c\\q\"\n"},
      {"spans lines with trailing blanks", "x = \"one  \n  two\"   \nprint( x )\n",
       "x = \"one  \n  two\"\nprint(x)\n"},
      {"unterminated at the end", "x = \"open  \n", "x = \"open  \n"},
  });
}

TEST(Fmt, Refusals) {
  // An unclosed parenthesis runs into the next line and is never closed, so the whole input fails
  // to parse.
  fmt::Result bad = fmt::Format("x = (1 +\nprint(2\n");
  EXPECT_EQ(bad.status, Status::kParseError);
  ASSERT_FALSE(bad.errors.empty());
  // rfind starting at position 0 only tests for the "line " prefix.
  EXPECT_EQ(bad.errors[0].rfind("line ", 0), 0u) << bad.errors[0];

  // The lexer stops at a NUL byte outside a string; formatting would drop what follows.
  fmt::Result nul = fmt::Format(std::string("x = 1\n\0y = 2\n", 13));
  EXPECT_EQ(nul.status, Status::kRefused);
  // A refusal yields empty text, not a partly formatted program.
  EXPECT_TRUE(nul.text.empty());
}

TEST(LexerSpans, TokensAndComments) {
  std::string src = "x = \"a\\n\" # c  \nf(1)";
  lexer::Lexer lx(src);
  std::vector<lexer::Lexer::Span> comments;
  // The vector receives each comment's span; comments do not appear in the token stream, as the
  // expected token list shows.
  lx.CollectComments(&comments);
  std::vector<std::string> got;
  for (;;) {
    token::Token t = lx.NextToken();
    // Byte offsets [begin, end) into src of the token just returned.
    lexer::Lexer::Span s = lx.LastSpan();
    got.push_back(src.substr(s.begin, s.end - s.begin));
    if (t.type == token::Kind::kEOF) break;
  }
  // The string token spans its quotes and its raw escape, the line feed is a token of its own, and
  // EOF has an empty span. The comment span stops before the line feed but keeps its trailing
  // blanks.
  EXPECT_EQ(got, (std::vector<std::string>{"x", "=", "\"a\\n\"", "\n", "f", "(", "1", ")", ""}));
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_EQ(src.substr(comments[0].begin, comments[0].end - comments[0].begin), "# c  ");
}

}  // namespace
}  // namespace roriv
