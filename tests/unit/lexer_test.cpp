/*
 * Tests for the lexer. The token stream is rendered as text, one item per token with its kind,
 * literal and line, so whole streams compare at once. The cases cover how newlines are collapsed,
 * line and byte-column tracking, number and string scanning, illegal and NUL bytes, and the
 * keyword table.
 */
#include "lexer/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace roriv {
namespace {

// Renders the whole token stream, EOF included, as "KIND literal @line" items.
std::string lex(std::string_view src) {
  // The guard caps the loop at 10000 tokens, so a lexer that never returns EOF ends the test
  // instead of hanging it.
  lexer::Lexer lx(src);
  std::string out;
  for (int guard = 0; guard < 10000; ++guard) {
    token::Token t = lx.NextToken();
    if (!out.empty()) out += " | ";
    out += std::string(token::KindName(t.type)) + " " + std::string(t.literal) + " @" +
           std::to_string(t.line);
    if (t.type == token::Kind::kEOF) break;
  }
  return out;
}

// One NEWLINE follows each line with code. Blank lines and comment-only lines add none, and a
// newline inside parentheses adds none. "1." lexes as INT then '.', and an exponent is not part of
// a number. Keywords are case-sensitive. An unknown escape such as \q keeps its backslash, and an
// unterminated string runs to the end of the input. A NUL byte ends the input outside a string and
// ends a string inside one, where lexing then goes on after it; an escaped NUL is kept.
TEST(Lexer, Streams) {
  struct Case {
    std::string src;
    std::string want;
  } cases[] = {
      {"", "EOF  @1"},
      {"\n\n# only a comment\n  \n", "EOF  @5"},
      {"x\n", "IDENT x @1 | NEWLINE \\n @1 | EOF  @2"},
      {"a\n\n\nb", "IDENT a @1 | NEWLINE \\n @1 | IDENT b @4 | EOF  @4"},
      {"a\n# note\nb", "IDENT a @1 | NEWLINE \\n @1 | IDENT b @3 | EOF  @3"},
      {"a\r\nb\r\n", "IDENT a @1 | NEWLINE \\n @1 | IDENT b @2 | NEWLINE \\n @2 | EOF  @3"},
      {"f(1,\n2)\nx",
       "IDENT f @1 | ( ( @1 | INT 1 @1 | , , @1 | INT 2 @2 | ) ) @2 | NEWLINE \\n @2 | "
       "IDENT x @3 | EOF  @3"},
      {")\na", ") ) @1 | NEWLINE \\n @1 | IDENT a @2 | EOF  @2"},
      {"! != = =", "! ! @1 | != != @1 | = = @1 | = = @1 | EOF  @1"},
      {"<= >= == < >", "<= <= @1 | >= >= @1 | == == @1 | < < @1 | > > @1 | EOF  @1"},
      {"007 1. 1.5.2",
       "INT 007 @1 | INT 1 @1 | . . @1 | FLOAT 1.5 @1 | . . @1 | INT 2 @1 | EOF  @1"},
      {"1e5 3.foo", "INT 1 @1 | IDENT e5 @1 | INT 3 @1 | . . @1 | IDENT foo @1 | EOF  @1"},
      {"If TRUE true not", "IDENT If @1 | IDENT TRUE @1 | TRUE true @1 | NOT not @1 | EOF  @1"},
      {"\"a\\qb\\n\"", "STRING a\\qb\n @1 | EOF  @1"},
      {"\"one\ntwo\" x", "STRING one\ntwo @2 | IDENT x @2 | EOF  @2"},
      {"\"open", "STRING open @1 | EOF  @1"},
      {"; &", "ILLEGAL ; @1 | ILLEGAL & @1 | EOF  @1"},
      {"\xc3\xa9", "ILLEGAL \xc3\x83 @1 | ILLEGAL \xc2\xa9 @1 | EOF  @1"},
      {std::string("a \0 b", 5), "IDENT a @1 | EOF  @1"},
      {std::string("\"a\0b\"", 5), "STRING a @1 | IDENT b @1 | STRING  @1 | EOF  @1"},
      {std::string("\"a\\\0b\"", 6), std::string("STRING a\\\0b @1 | EOF  @1", 24)},
  };
  for (const Case& c : cases) EXPECT_EQ(lex(c.src), c.want) << "source: " << c.src;
}

// Each token's line and byte columns [col, end_col), as "literal@line:col-end".
TEST(Lexer, Columns) {
  struct Case {
    std::string src;
    std::string want;
  } cases[] = {
      {"let x = 12.5", "let@1:0-3 x@1:4-5 =@1:6-7 12.5@1:8-12 @1:12-12"},
      {"  a <= \"q\\\"\"  # c\n\tb", "a@1:2-3 <=@1:4-6 q\"@1:7-12 \\n@1:17-18 b@2:1-2 @2:2-2"},
      // Columns count bytes: é is two.
      {"\"\xC3\xA9\" + r", "\xC3\xA9@1:0-4 +@1:5-6 r@1:7-8 @1:8-8"},
      // A string over two lines has the line it ends on, spanned from that line's start.
      {"s = \"a\nbc\" x", "s@1:0-1 =@1:2-3 a\nbc@2:0-3 x@2:4-5 @2:5-5"},
      {"f(\n  y)", "f@1:0-1 (@1:1-2 y@2:2-3 )@2:3-4 @2:4-4"},
  };
  for (const Case& c : cases) {
    lexer::Lexer lx(c.src);
    std::string got;
    for (int guard = 0; guard < 100; ++guard) {
      token::Token t = lx.NextToken();
      if (!got.empty()) got += " ";
      got += std::string(t.literal) + "@" + std::to_string(t.line) + ":" + std::to_string(t.col) +
             "-" + std::to_string(t.end_col);
      if (t.type == token::Kind::kEOF) break;
    }
    EXPECT_EQ(got, c.want) << c.src;
  }
}

// Every keyword must map to a kind whose name is the word in upper case.
TEST(Lexer, EveryKeyword) {
  const char* words[] = {"let",     "def",   "end",    "if",       "elif",   "else",  "while",
                         "for",     "in",    "break",  "continue", "return", "try",   "catch",
                         "finally", "throw", "import", "as",       "struct", "async", "await",
                         "true",    "false", "null",   "and",      "or",     "not"};
  for (const char* w : words) {
    std::string upper(w);
    // Shifting by 'A' - 'a' upper-cases the word, and this works only because every word here is
    // lowercase ASCII.
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    EXPECT_EQ(token::KindName(token::LookupIdent(w)), upper);
  }
  // A keyword is matched on the whole word only, so "lets" stays an identifier.
  EXPECT_EQ(token::LookupIdent("lets"), token::Kind::kIdent);
  EXPECT_EQ(token::LookupIdent("x"), token::Kind::kIdent);
}

}  // namespace
}  // namespace roriv
