// The interactive loops' line gathering: nextProgram follows an unfinished piece with a parse
// that runs along line by line instead of parsing the whole piece after every line. What it
// prints and returns must be exactly what parsing the whole piece every time gives.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "parser/line_parser.h"
#include "parser/parser.h"
#include "repl/repl.h"

namespace roriv {
namespace {

// What nextProgram writes, with the text form of every program it returns.
std::string transcript(const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  repl::LineReader reader(in);
  const ast::Program* program = nullptr;
  std::string t;
  while (repl::nextProgram(reader, out, &program)) {
    t += out.str() + "{" + program->String() + "}\n";
    out.str("");
    delete program;
  }
  return t + out.str();
}

// The same loop parsing the whole piece after every line.
std::string reference(const std::string& input) {
  std::istringstream in(input);
  repl::LineReader reader(in);
  std::string t;
  std::string pending;
  std::string line;
  for (;;) {
    t += pending.empty() ? ">> " : ".. ";
    if (!reader.Next(&line)) return t + "\n";
    std::string candidate = pending + line;
    parser::ParseResult r = parser::Parse(candidate);
    if (r.errors.empty()) {
      t += "{" + r.program->String() + "}\n";
      pending.clear();
    } else if (r.incomplete) {
      pending = candidate + "\n";
    } else {
      for (const std::string& e : r.errors) t += "parse error: " + e + "\n";
      pending.clear();
    }
  }
}

TEST(NextProgram, PiecesAsWholeParsesGiveThem) {
  const std::string cases[] = {
      "1 + 2\nlet x = 5\nx\n",
      "def f()\n  return 1\nend\nf()\n",
      "let x = [\n  1,\n  2\n]\nx\n",
      "def f()\n)\nend\n",      // an error inside an unfinished piece waits for the end
      ")\n",                    // a stray bracket at once
      "let x = [1,\n2 3\n]\n",  // leaves the list early: reported at the second line
      "x +\n1\n",               // a line feed where an operand belongs
      "if a\n  b\nelif c\n  d\nelse\n  e\nend\n",
      "try\n  x\ncatch e\n  y\nfinally\n  z\nend\n",
      "struct P\n  def init(self)\n    self.a = [\n1]\n  end\nend\n",
      "print(\"a\n\nb\n\")\n",  // a string across lines, blank ones too
      "def f()\n  s = \"x\n  end\n  \"\nend\n",
      "def f()\n\n  # note\n\n  1\nend\n",
      "f(1,\n\n  # c\n  2)\n",
      "def f()\n  x = 1 \\\n",  // a backslash at the end of an unfinished piece
      "if x\n  y = \"\\\n\"\nend\n",
      "let a = (\n",  // end of input inside a piece: dropped quietly
      std::string("def f()\n  x\0y\n  z\nend\n", 23),
  };
  for (const std::string& c : cases) EXPECT_EQ(transcript(c), reference(c)) << c;
  // Brackets up to and past the nesting limit, one more per line.
  std::string deep = "x = " + std::string(parser::kMaxNesting - 8, '(') + "\n";
  for (int i = 0; i < 12; ++i) deep += "(\n";
  EXPECT_EQ(transcript(deep), reference(deep));
  // A NUL byte ends the text where it stands, later lines included.
  std::string nul("def f()\n  a\0b\nend\n1\n", 20);
  EXPECT_EQ(transcript(nul), reference(nul));
}

// Random pieces built from fragments that open, close and break constructs in every way.
TEST(NextProgram, RandomPiecesAsWholeParsesGiveThem) {
  const std::vector<std::string> fragments = {
      "def f(x)", "async def g()",
      "end",      "if x",
      "elif y",   "else",
      "while x",  "for i in x",
      "try",      "catch e",
      "finally",  "struct S",
      "return",   "let y =",
      "x =",      "break",
      "(",        ")",
      "[",        "]",
      "{",        "}",
      "1",        "2.5",
      "x",        "y.z",
      "+",        "-",
      "*",        ",",
      ":",        ".",
      "\"s\"",    "\"",
      "\"a\\",    "\\",
      "# c",      "",
      "  ",       "await",
      "not",      "import \"m\"",
      "throw",    "==",
      "f(",       std::string(1, '\0'),
      "self",     "!",
  };
  std::mt19937 rng(12345);
  for (int round = 0; round < 4000; ++round) {
    std::string input;
    int lines = 1 + static_cast<int>(rng() % 10);
    for (int l = 0; l < lines; ++l) {
      int parts = static_cast<int>(rng() % 4);
      for (int p = 0; p < parts; ++p) {
        if (p > 0) input += ' ';
        input += fragments[rng() % fragments.size()];
      }
      input += '\n';
    }
    ASSERT_EQ(transcript(input), reference(input)) << "input: " << input;
  }
}

// A parse that runs along: it must say "unfinished" inside brackets and blocks, and nothing
// where the text may be complete.
TEST(LineParser, KnowsWhenTheTextIsUnfinished) {
  struct Case {
    std::vector<std::string> lines;  // the first line starts the parse
    std::vector<bool> open;          // the answer after each further line
  };
  const Case cases[] = {
      {{"let x = [", "1,", "2", "]"}, {true, true, false}},
      {{"def f()", "x", "if y", "end", "end"}, {true, true, true, false}},
      {{"f(", "\"a", "b\"", ")"}, {false, true, false}},  // a string outside any block: not known
      {{"def f()", "g(\"a", "b\")", "end"}, {true, true, false}},  // inside a block
      {{"x = (", "1", "]"}, {true, false}},
  };
  for (const Case& c : cases) {
    parser::LineParser lp(c.lines[0]);
    for (size_t i = 1; i < c.lines.size(); ++i) {
      EXPECT_EQ(lp.AddLine(c.lines[i]), c.open[i - 1]) << c.lines[0] << " / line " << i;
    }
  }
}

}  // namespace
}  // namespace roriv
