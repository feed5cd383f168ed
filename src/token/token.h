// Token kinds, the token record and the keyword table.
#pragma once

#include <cstdint>
#include <string_view>

namespace roriv::token {

// Every kind the lexer produces. The X-macro gives each kind its enum name and the exact
// text that the token printer shows.
#define RORIV_TOKEN_KINDS(X) \
  X(kEOF, "EOF")             \
  X(kNewline, "NEWLINE")     \
  X(kIllegal, "ILLEGAL")     \
  X(kIdent, "IDENT")         \
  X(kInt, "INT")             \
  X(kFloat, "FLOAT")         \
  X(kString, "STRING")       \
  X(kAssign, "=")            \
  X(kPlus, "+")              \
  X(kMinus, "-")             \
  X(kAsterisk, "*")          \
  X(kSlash, "/")             \
  X(kPercent, "%")           \
  X(kBang, "!")              \
  X(kLt, "<")                \
  X(kGt, ">")                \
  X(kComma, ",")             \
  X(kColon, ":")             \
  X(kDot, ".")               \
  X(kLParen, "(")            \
  X(kRParen, ")")            \
  X(kLBracket, "[")          \
  X(kRBracket, "]")          \
  X(kLBrace, "{")            \
  X(kRBrace, "}")            \
  X(kEq, "==")               \
  X(kNotEq, "!=")            \
  X(kLtEq, "<=")             \
  X(kGtEq, ">=")             \
  X(kLet, "LET")             \
  X(kDef, "DEF")             \
  X(kEnd, "END")             \
  X(kIf, "IF")               \
  X(kElif, "ELIF")           \
  X(kElse, "ELSE")           \
  X(kWhile, "WHILE")         \
  X(kFor, "FOR")             \
  X(kIn, "IN")               \
  X(kBreak, "BREAK")         \
  X(kContinue, "CONTINUE")   \
  X(kReturn, "RETURN")       \
  X(kTry, "TRY")             \
  X(kCatch, "CATCH")         \
  X(kFinally, "FINALLY")     \
  X(kThrow, "THROW")         \
  X(kImport, "IMPORT")       \
  X(kAs, "AS")               \
  X(kStruct, "STRUCT")       \
  X(kAsync, "ASYNC")         \
  X(kAwait, "AWAIT")         \
  X(kTrue, "TRUE")           \
  X(kFalse, "FALSE")         \
  X(kNull, "NULL")           \
  X(kAnd, "AND")             \
  X(kOr, "OR")               \
  X(kNot, "NOT")

enum class Kind : uint8_t {
#define RORIV_TOKEN_ENUM(name, text) name,
  RORIV_TOKEN_KINDS(RORIV_TOKEN_ENUM)
#undef RORIV_TOKEN_ENUM
      kCount
};

// The kind's text as the token printer and the parser's messages show it ("IDENT", "==").
std::string_view KindName(Kind kind);

// A token. Identifier and number literals point into the source text; string and ILLEGAL
// literals point into storage owned by the lexer. Either way a token stays valid as long as
// the lexer that made it and the source text it read.
struct Token {
  Kind type = Kind::kEOF;
  std::string_view literal;
  int line = 1;
  // Where the token stands on `line`: 0-based byte columns of its first byte and just past
  // its last. A string literal that runs over several lines has the line it ends on, and
  // its span there starts at column 0.
  int col = 0;
  int end_col = 0;
};

// The keyword kind of a word, or kIdent when the word is no keyword.
Kind LookupIdent(std::string_view word);

}  // namespace roriv::token
