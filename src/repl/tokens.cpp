/*
 * Prints each token the lexer yields, one line apiece, until EOF, which is not printed: "line "
 * with the number left-aligned in three columns, the kind's name, then the literal quoted by
 * AppendQuoted.
 */
#include <cstdio>
#include <ostream>

#include "lexer/lexer.h"
#include "repl/cli.h"
#include "util/utf8.h"

namespace roriv::repl {

void PrintTokens(std::ostream& out, std::string_view source) {
  lexer::Lexer lx(source);
  std::string line;
  for (;;) {
    token::Token tok = lx.NextToken();
    if (tok.type == token::Kind::kEOF) break;
    line.clear();
    char num[32];
    std::snprintf(num, sizeof num, "line %-3d ", tok.line);
    line += num;
    std::string_view kind = token::KindName(tok.type);
    line += kind;
    // Pads the kind name to eight columns before the separating space: "IDENT" gets three spaces,
    // while an eight-letter name such as "CONTINUE" gets only the separator.
    for (size_t i = kind.size(); i < 8; ++i) line.push_back(' ');
    line.push_back(' ');
    util::AppendQuoted(line, tok.literal);
    line.push_back('\n');
    out << line;
  }
}

}  // namespace roriv::repl
