/*
 * Exercises parser::Parse from source text to tree. It checks the printed form of accepted
 * programs, the exact error lists and incomplete flag of rejected ones, import names, node fields
 * and column spans, and the limits on deep and long input. A ParseResult holds the program,
 * printed with String, and the errors, joined into one string so a whole sequence of messages is
 * compared at once. The incomplete flag marks input that ended inside an open construct, as
 * against input that is malformed.
 */
#include "parser/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ast/ast.h"

namespace roriv {
namespace {

// An empty list gives "", and the " | " joins make the order of the errors part of every
// expectation.
std::string joined(const std::vector<std::string>& errors) {
  std::string out;
  for (const std::string& e : errors) {
    if (!out.empty()) out += " | ";
    out += e;
  }
  return out;
}

// For n of zero or less the loop never runs and the result is "".
std::string rep(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Parses `src`, requires no errors, and returns the text form.
std::string textOf(std::string_view src) {
  parser::ParseResult r = parser::Parse(src);
  // A non-fatal check, so the program is still printed after a failure and the caller's mismatch
  // is reported too.
  EXPECT_EQ(joined(r.errors), "") << "source: " << src;
  return r.program->String();
}

// Infix expressions print fully parenthesized, so each row shows the grouping. and binds tighter
// than or, comparisons tighter than ==, and assignment groups to the right. Property access binds
// tighter than unary minus, and await takes only its operand. Blocks print on one line with
// statements joined by "; ".
TEST(Parser, TextForms) {
  struct Case {
    std::string src;
    // Literals print as written ("007", "2.50", a long fraction), and elif prints as an if nested
    // in the else branch. Statements on one line need no separator, as "x = 1 y = 2" shows. "1e5"
    // prints on two lines, as the integer 1 and then the name e5.
    std::string want;
  } cases[] = {
      {"", ""},
      {"\n# comment\n\n", ""},
      // binding levels and grouping
      {"1 + 2 * 3", "(1 + (2 * 3))"},
      {"(1 + 2) * 3", "((1 + 2) * 3)"},
      {"10 - 4 - 3", "((10 - 4) - 3)"},
      {"a < b == c < d", "((a < b) == (c < d))"},
      {"a or b and c", "(a or (b and c))"},
      {"a % b / c >= d != e", "((((a % b) / c) >= d) != e)"},
      {"-a.b", "(-(a.b))"},
      {"-f(x)", "(-f(x))"},
      {"-5", "(-5)"},
      {"not a == b", "(not (a == b))"},
      {"not a and b", "((not a) and b)"},
      {"!a == b", "((!a) == b)"},
      {"- - !x", "(-(-(!x)))"},
      {"a = b = 1", "(a = (b = 1))"},
      {"a = b or c", "(a = (b or c))"},
      {"x.y = 2", "(x.y = 2)"},
      {"m[k] = v", "(m[k] = v)"},
      {"a.b[c].d = e", "(((a.b)[c]).d = e)"},
      {"await f(x)", "(await f(x))"},
      {"await a + b", "((await a) + b)"},
      // calls, members, indexes
      {"f(1)(2)", "f(1)(2)"},
      {"a[0][1]", "((a[0])[1])"},
      {"f(1).x", "(f(1).x)"},
      {"a.b(1)", "a.b(1)"},
      {"(a.b)(1)", "(a.b)(1)"},
      {"a.b.c", "((a.b).c)"},
      {"a.b(1, c).d(e)()", "a.b(1, c).d(e)()"},
      {"f()", "f()"},
      // literals
      {"[]", "[]"},
      {"{}", "{}"},
      {"[1,\n  2.50,\n  \"s\"]", "[1, 2.50, \"s\"]"},
      {"{1 + 1: f(x), \"k\": null, g(): [true, false]}",
       "{(1 + 1): f(x), \"k\": null, g(): [true, false]}"},
      {"007", "007"},
      {"\"a\\\"b\\nc\"", "\"a\"b\nc\""},
      {"1e5", "1\ne5"},
      {"0." + std::string(400, '0') + "1", "0." + std::string(400, '0') + "1"},
      // statements
      {"let x = 1\nlet y = x", "let x = 1\nlet y = x"},
      {"x = 1 y = 2", "(x = 1)\n(y = 2)"},
      {"def f()\nend", "def f()  end"},
      {"def f(a, b)\n  return a + b\nend", "def f(a, b) return (a + b) end"},
      {"def f()\n  return\nend", "def f() return end"},
      {"def f()\n  return end", "def f() return end"},
      {"async def f(x)\n  await x\nend", "async def f(x) (await x) end"},
      {"i = 0\nwhile i < 3\n  i = i + 1\n  print(i)\nend",
       "(i = 0)\nwhile (i < 3) do (i = (i + 1)); print(i) end"},
      {"while x\nend y", "while x do  end\ny"},
      {"for x in [1, 2]\n  # note\n\n  continue\nend", "for x in [1, 2] do continue end"},
      {"if a\n  x\nend", "if a then x end"},
      {"if a\n  x\nelse\n  y\nend", "if a then x else y end"},
      {"if a\n  x\nelif b\n  y\nelse\n  z\nend", "if a then x else if b then y else z end end"},
      {"if a\nx\nelif b\ny\nelif c\nz\nend",
       "if a then x else if b then y else if c then z end end end"},
      {"try\n  x\ncatch e\n  y\nend", "try x catch e y end"},
      {"try\n  x\ncatch\n  y\nfinally\n  z\nend", "try x catch y finally z end"},
      {"try\n  x\nfinally\n  z\nend", "try x finally z end"},
      {"throw \"boom\"", "throw \"boom\""},
      {"import \"lib/util.roriv\"", "import \"lib/util.roriv\""},
      {"import \"my-lib.roriv\" as m", "import \"my-lib.roriv\" as m"},
      {"import \"a\\tb\\\"\" as q", "import \"a\\tb\\\"\" as q"},
      {"import \"x/end.roriv\"", "import \"x/end.roriv\""},
      {"struct P\n  def init(s, x)\n    s.x = x\n  end\n\n  def get(s)\n    return s.x\n  end\nend",
       "struct P def init(s, x) (s.x = x) end; def get(s) return (s.x) end end"},
      {"struct E\nend", "struct E  end"},
      {"while true\n  try\n    break\n  finally\n    while 1\n      break\n    end\n  end\nend",
       "while true do try break finally while 1 do break end end end"},
      {"x\r\ny\r\n", "x\ny"},
      {"x\0y", "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(textOf(c.src), c.want) << "source: " << c.src;
  }
}

// The parser goes on after an error, so one mistake can yield several messages: "x.end" gives the
// IDENT error and then one for the end left over. break and continue count as outside a loop once
// a def or a finally lies between them and the loop. let, return, struct and def are refused
// inside finally, but the let in the def body is not reported. An import needs 'as' when no name
// can be derived from its path.
TEST(Parser, Errors) {
  struct Case {
    std::string src;
    std::string want;
    // True where the source ran out inside an open construct; it is also true for "[1, 2,]", whose
    // list is never closed.
    bool incomplete;
  } cases[] = {
      // running out of input
      {"if x", "line 1: expected NEWLINE, got \"\"", true},
      {"if x\n  y\n", "line 3: unexpected end of file, expected 'end'", true},
      {"while x\n", "line 2: unexpected end of file, expected 'end'", true},
      {"try\n  x\n",
       "line 3: unexpected end of file, expected 'catch' | line 1: try requires catch or finally",
       true},
      {"try\n  x\ncatch e\n", "line 4: unexpected end of file, expected 'end'", true},
      {"struct S\n  def f()\n  end\n", "line 4: unexpected end of file, expected 'end'", true},
      {"x = (1 + 2", "line 1: expected ), got \"\"", true},
      {"1 +", "line 1: unexpected token \"\"", true},
      {"[1, 2", "line 1: expected ], got \"\"", true},
      {"{1: ", "line 1: unexpected token \"\" | line 1: expected }, got \"\"", true},
      {std::string("f(1\0, 2)", 8), "line 1: expected ), got \"\"", true},
      {"def f()\n)",
       "line 2: unexpected token \")\" | line 2: unexpected end of file, expected 'end'", true},
      {"import", "line 1: expected STRING, got \"\"", true},
      // malformed constructs
      {")", "line 1: unexpected token \")\"", false},
      {"end", "line 1: unexpected token \"end\"", false},
      {"x ; y", "line 1: unexpected token \";\"", false},
      {"[1, 2,]", "line 1: unexpected token \"]\" | line 1: expected ], got \"\"", true},
      {"f(1,)\n", "line 1: unexpected token \")\" | line 1: expected ), got \"\\\\n\"", false},
      {"{1: 2 3: 4}\n",
       "line 1: expected }, got \"3\" | line 1: unexpected token \":\" | "
       "line 1: unexpected token \"}\"",
       false},
      {"a[1:2]\n",
       "line 1: expected ], got \":\" | line 1: unexpected token \":\" | "
       "line 1: unexpected token \"]\"",
       false},
      {"x.end\n", "line 1: expected IDENT, got \"end\" | line 1: unexpected token \"end\"", false},
      {"a + b = c\n", "line 1: invalid assignment target", false},
      {"f() = 1\n", "line 1: invalid assignment target", false},
      {"99999999999999999999\n", "line 1: could not parse \"99999999999999999999\" as integer",
       false},
      {std::string(310, '9') + ".5\n",
       "line 1: could not parse \"" + std::string(310, '9') + ".5\" as float", false},
      {"throw\n", "line 1: unexpected token \"\\\\n\"", false},
      {"def f() x\nend\n", "line 1: expected NEWLINE, got \"x\" | line 2: unexpected token \"end\"",
       false},
      {"def f(a,)\nend\n",
       "line 1: expected IDENT, got \")\" | line 1: unexpected token \")\" | "
       "line 2: unexpected token \"end\"",
       false},
      {"let 1 = 2\n", "line 1: expected IDENT, got \"1\" | line 1: invalid assignment target",
       false},
      {"for 1 in x\nend\n",
       "line 1: expected IDENT, got \"1\" | line 1: unexpected token \"in\" | "
       "line 2: unexpected token \"end\"",
       false},
      {"if a\n  x\nelse if b\n  y\nend\n", "line 3: expected NEWLINE, got \"if\"", false},
      {"async x\n", "line 1: expected DEF, got \"x\"", false},
      // placement rules
      {"break\ncontinue\n", "line 1: 'break' outside loop | line 2: 'continue' outside loop",
       false},
      {"while x\n  def f()\n    break\n  end\nend\n", "line 3: 'break' outside loop", false},
      {"while x\n  try\n    y\n  finally\n    break\n  end\nend\n", "line 5: 'break' outside loop",
       false},
      {"try\n  x\nfinally\n  let a = 1\n  return 2\n  struct S\n  end\n  def f()\n    let b = 1\n"
       "  end\nend\n",
       "line 4: 'let' not allowed inside finally | line 5: 'return' not allowed inside finally | "
       "line 6: 'struct' not allowed inside finally | line 8: 'def' not allowed inside finally",
       false},
      {"try\n  x\nend\n", "line 1: try requires catch or finally", false},
      {"struct S\n  x = 1\n  def f()\n  end\n  async def g()\n  end\nend\n",
       "line 2: only 'def' is allowed inside struct, got \"x\" | "
       "line 5: only 'def' is allowed inside struct, got \"async\"",
       false},
      // import names
      {"import \"my-lib.roriv\"\n",
       "line 1: cannot derive a name from \"my-lib.roriv\" \u2014 use 'as' to name the module",
       false},
      {"import \".roriv\"\n",
       "line 1: cannot derive a name from \".roriv\" \u2014 use 'as' to name the module", false},
      {"import \"lib/9x\"\n",
       "line 1: cannot derive a name from \"lib/9x\" \u2014 use 'as' to name the module", false},
      {"import \"caf\xc3\xa9\"\n",
       "line 1: cannot derive a name from \"caf\xc3\xa9\" \u2014 use 'as' to name the module",
       false},
  };
  for (const Case& c : cases) {
    parser::ParseResult r = parser::Parse(c.src);
    EXPECT_EQ(joined(r.errors), c.want) << "source: " << c.src;
    EXPECT_EQ(r.incomplete, c.incomplete) << "source: " << c.src;
  }
}

TEST(Parser, ImportBind) {
  struct Case {
    std::string src;
    std::string want;
  } cases[] = {
      {"import \"lib/util.roriv\"", "util"},
      {"import \"fs\"", "fs"},
      {"import \"a\\\\b\\\\c.roriv\"", "c"},
      {"import \"x.roriv.roriv\"", "x.roriv"},
      {"import \".roriv\"", ""},
      {"import \"lib/util.roriv\" as u", "u"},
  };
  for (const Case& c : cases) {
    parser::ParseResult r = parser::Parse(c.src);
    // ASSERT returns from the whole test, so a failing row also skips the rows after it.
    ASSERT_EQ(r.program->statements.size(), 1u);
    auto* imp = r.program->statements[0]->As<ast::ImportStatement>();
    ASSERT_EQ(imp->kind, ast::NodeKind::kImportStatement);
    EXPECT_EQ(imp->Bind(), c.want) << c.src;
  }
}

// What the engines read from the tree besides its text: values, kinds, names, lines.
TEST(Parser, NodeFields) {
  parser::ParseResult r =
      parser::Parse("x = 007 + 1.50\nif x\n  y = \"a\\tb\n\"\nend\nx.m(-x, not x and x)\n");
  ASSERT_EQ(joined(r.errors), "");
  const auto& stmts = r.program->statements;
  ASSERT_EQ(stmts.size(), 3u);

  auto* assign = stmts[0]->As<ast::ExpressionStatement>()->expression->As<ast::AssignExpression>();
  ASSERT_TRUE(assign->Is<ast::AssignExpression>());
  auto* sum = assign->value->As<ast::InfixExpression>();
  EXPECT_EQ(sum->op, token::Kind::kPlus);
  // The literal holds the number 7, though the printed form keeps "007".
  EXPECT_EQ(sum->left->As<ast::IntegerLiteral>()->value, 7);
  EXPECT_EQ(sum->right->As<ast::FloatLiteral>()->value, 1.5);

  auto* ifs = stmts[1]->As<ast::IfStatement>();
  EXPECT_EQ(ifs->line, 2);
  EXPECT_EQ(ifs->consequence->line, 2);  // the NEWLINE that ends the header
  // Names are interned: the same pointer wherever the name is written.
  EXPECT_EQ(ifs->condition->As<ast::Identifier>()->name, assign->name->name);
  // util::Intern hands back that same pointer for "x".
  EXPECT_EQ(assign->name->name, util::Intern("x"));
  auto* inner = ifs->consequence->statements[0]->As<ast::ExpressionStatement>();
  auto* str = inner->expression->As<ast::AssignExpression>()->value->As<ast::StringLiteral>();
  EXPECT_EQ(str->value, "a\tb\n");
  EXPECT_EQ(str->line, 4);  // a string carries the line of its closing quote

  auto* call = stmts[2]->As<ast::ExpressionStatement>()->expression;
  // A call on a property is its own node kind rather than a call whose callee is a
  // PropertyExpression; "a.b(1)" and "(a.b)(1)" print differently in TextForms for this reason.
  ASSERT_EQ(call->kind, ast::NodeKind::kMethodCallExpression);
  auto* mc = call->As<ast::MethodCallExpression>();
  EXPECT_EQ(mc->method->Text(), "m");
  ASSERT_EQ(mc->args.size(), 2u);
  EXPECT_EQ(mc->args[0]->As<ast::PrefixExpression>()->op, token::Kind::kMinus);
  auto* andx = mc->args[1]->As<ast::InfixExpression>();
  EXPECT_EQ(andx->op, token::Kind::kAnd);
  // not binds tighter than and, so the left operand of and is the not expression.
  EXPECT_EQ(andx->left->As<ast::PrefixExpression>()->op, token::Kind::kNot);
  EXPECT_EQ(mc->line, 6);
}

// Nodes carry the column span of the token they hold.
TEST(Parser, NodeColumns) {
  parser::ParseResult r = parser::Parse("def f(a, bb)\n  return a.size + bb\nend\n");
  ASSERT_EQ(joined(r.errors), "");
  auto* def = r.program->statements[0]->As<ast::DefStatement>();
  auto span = [](const ast::Node* n) {
    return std::to_string(n->line) + ":" + std::to_string(n->col) + "-" +
           std::to_string(n->end_col);
  };
  // Columns count from 0 and end_col is one past the last character, so "def" in columns 0 to 2
  // gives 0-3.
  EXPECT_EQ(span(def), "1:0-3");
  EXPECT_EQ(span(def->name), "1:4-5");
  // In "def f(a, bb)" the second parameter starts at column 9 and ends before 11.
  EXPECT_EQ(span(def->params[1]), "1:9-11");
  auto* ret = def->body->statements[0]->As<ast::ReturnStatement>();
  // A return statement spans its keyword, columns 2 to 7 after the indent.
  EXPECT_EQ(span(ret), "2:2-8");
  auto* sum = ret->value->As<ast::InfixExpression>();
  // An infix node spans its operator, not the whole expression: the "+" sits at column 16 of "
  // return a.size + bb".
  EXPECT_EQ(span(sum), "2:16-17");
  EXPECT_EQ(span(sum->right), "2:18-20");
  auto* prop = sum->left->As<ast::PropertyExpression>();
  EXPECT_EQ(span(prop), "2:10-11");  // the dot
  EXPECT_EQ(span(prop->receiver), "2:9-10");
  EXPECT_EQ(span(prop->name), "2:11-15");
}

// Deep input is a parse error, never a crash; input just inside the limit parses, prints
// and is freed without trouble (run under the sanitizers too).
TEST(Parser, Nesting) {
  // Accepted rows stay ten levels below the limit, and the if and def rows repeat only n/3 and n/2
  // times. Rejected rows show that flat-looking chains count too: long + chains, .y chains and
  // call chains deepen the tree on the left. Parentheses around a chain add to its depth.
  const int n = parser::kMaxNesting;
  struct Case {
    std::string src;
    bool ok;
  } cases[] = {
      {rep("(", n - 10) + "x" + rep(")", n - 10), true},
      {rep("-", n - 10) + "x", true},
      {rep("[", n - 10) + rep("]", n - 10), true},
      {rep("if x\n", n / 3 - 10) + rep("end\n", n / 3 - 10), true},
      {rep("def f()\n", n / 2 - 10) + rep("end\n", n / 2 - 10), true},
      {"x" + rep(" + x", n - 10), true},
      {rep("(", 5000) + "x" + rep(")", 5000), false},
      {rep("-", 100000) + "x", false},
      {rep("a = ", 5000) + "1", false},
      {rep("{1: ", 5000), false},
      {rep("f(", 5000), false},
      {rep("if x\n", 5000), false},
      {"if a\n" + rep("elif a\n", 5000) + "end", false},
      {rep("struct S\n", 5000), false},
      {rep("def f()\n", 5000), false},
      {"x" + rep(" + x", 100000), false},
      {"x" + rep(".y", 100000), false},
      {"x" + rep("()", 100000), false},
      {rep("(", 1000) + "x" + rep(" + x", n) + rep(")", 1000), false},
  };
  for (const Case& c : cases) {
    parser::ParseResult r = parser::Parse(c.src);
    // The first 20 characters of the source name the row in failure messages.
    std::string head = c.src.substr(0, 20);
    if (c.ok) {
      EXPECT_EQ(joined(r.errors), "") << head;
      EXPECT_FALSE(r.program->String().empty()) << head;
    } else {
      // Reported once, and nothing after it.
      ASSERT_FALSE(r.errors.empty()) << head;
      EXPECT_NE(r.errors.back().find("nesting deeper than"), std::string::npos) << head;
      // The last error was checked above; every earlier one must be free of the nesting message.
      for (size_t i = 0; i + 1 < r.errors.size(); ++i) {
        EXPECT_EQ(r.errors[i].find("nesting deeper than"), std::string::npos) << head;
      }
      // Input that is too deep is never flagged incomplete, even where the brackets are also left
      // open, as in the "{1: " row.
      EXPECT_FALSE(r.incomplete) << head;
    }
  }
}

// Long runs that are no nesting at all stay cheap on the stack: line feeds inside brackets,
// statements in a row, elements in a list.
TEST(Parser, LongFlatInput) {
  // A million line feeds between the parentheses are skipped, leaving "f()".
  EXPECT_EQ(textOf("f(" + std::string(1000000, '\n') + ")"), "f()");
  std::string many = rep("x = x + 1\n", 200000);
  parser::ParseResult r = parser::Parse("while true\n" + many + "end\n");
  ASSERT_EQ(joined(r.errors), "");
  // The whole run of 200,000 assignments lands in the one loop body.
  EXPECT_EQ(r.program->statements[0]->As<ast::WhileStatement>()->body->statements.size(), 200000u);
  // Each "1, " prints as three characters; with "[", the last "1" and "]" that gives 3 * 200000 +
  // 3.
  EXPECT_EQ(textOf("[" + rep("1, ", 200000) + "1]").size(), 3 * 200000 + 3);
}

}  // namespace
}  // namespace roriv
