/*
 * Turns the input into tokens one at a time. When a `Source` is attached, it asks that source for
 * more input whenever it reaches the end. `readChar` moves a one-byte cursor and keeps `line_` and
 * `line_start_` up to date, which columns are computed from. `depth_` counts open brackets so that
 * line feeds inside them produce no token. When `comments_` is set, each `#` comment's byte range
 * is recorded there. `last_span_` holds the byte range of the token most recently returned.
 */
#include "lexer/lexer.h"

#include <algorithm>

namespace roriv::lexer {

using token::Kind;
using token::Token;

namespace {
inline bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// Primes `ch_` and `position_` with the first byte, which every `NextToken` call expects to be
// already loaded.
Lexer::Lexer(std::string_view input, Source* source) : input_(input), source_(source) {
  readChar();
}

void Lexer::readChar() {
  // The line count rises only when moving past a line feed, so the line feed itself belongs to the
  // line it ends, and `line_start_` becomes the index just after it.
  if (ch_ == '\n') {
    ++line_;
    line_start_ = read_position_;
  }
  at_end_ = read_position_ >= input_.size();
  ch_ = at_end_ ? 0 : input_[read_position_];
  position_ = read_position_;
  ++read_position_;
}

// Acts only at the end of the input while a source remains. The loop repeats because a call to
// `More` may still leave `position_` past the end. Once `More` returns false the source is
// dropped, so later calls return false at once. Callers repeat their skipping loops whenever this
// returns true.
bool Lexer::waitForMore(bool in_string) {
  if (!at_end_ || source_ == nullptr) return false;
  // Nothing has moved past the end yet: position_ is the first byte that will arrive.
  while (position_ >= input_.size()) {
    if (!source_->More(&input_, in_string)) {
      source_ = nullptr;
      return false;
    }
  }
  at_end_ = false;
  ch_ = input_[position_];
  return true;
}

// Looks only at input already held and never asks the source, so past the end it returns 0.
char Lexer::peekChar() const { return read_position_ < input_.size() ? input_[read_position_] : 0; }

void Lexer::skipSpacesAndComments() {
  for (;;) {
    while (ch_ == ' ' || ch_ == '\t' || ch_ == '\r') readChar();
    if (ch_ != '#') return;
    size_t begin = position_;
    while (ch_ != '\n' && ch_ != 0) readChar();
    // `position_` can equal the input size at the end, so the end of the span is clipped to it.
    if (comments_ != nullptr) comments_->push_back(Span{begin, std::min(position_, input_.size())});
  }
}

std::string_view Lexer::keep(std::string&& s) {
  owned_.push_back(std::move(s));
  return owned_.back();
}

Token Lexer::newToken(Kind kind, std::string_view literal) { return Token{kind, literal, line_}; }

void Lexer::span(Token& tok, size_t start) const {
  // A token that ran onto later lines (a string literal) carries the line it ends on, and
  // spans that line from its start.
  tok.col = start >= line_start_ ? column(start) : 0;
  tok.end_col = column(position_);
}

void Lexer::closeBracket() {
  // A stray closing bracket leaves `depth_` at 0 instead of going negative.
  if (depth_ > 0) --depth_;
}

std::string_view Lexer::readIdentifier() {
  size_t start = position_;
  while (isLetter(ch_) || isDigit(ch_)) readChar();
  return input_.substr(start, position_ - start);
}

Token Lexer::readNumber() {
  size_t start = position_;
  int line = line_;
  Kind kind = Kind::kInt;
  while (isDigit(ch_)) readChar();
  // "12.5" becomes one `kFloat`. "12." and "12.x" give the `kInt` "12" and leave the dot for a
  // `kDot` token.
  if (ch_ == '.' && isDigit(peekChar())) {
    kind = Kind::kFloat;
    readChar();
    while (isDigit(ch_)) readChar();
  }
  return Token{kind, input_.substr(start, position_ - start), line, column(start),
               column(position_)};
}

// Starts on the opening quote and stops on the closing quote or at the end (0), leaving `ch_`
// there for `NextToken`'s final `readChar`. An unknown escape keeps both bytes, so \q stays as the
// two characters backslash and q.
std::string_view Lexer::readString() {
  std::string out;
  for (;;) {
    readChar();
    waitForMore(true);
    if (ch_ == '"' || ch_ == 0) break;
    if (ch_ == '\\') {
      readChar();
      waitForMore(true);
      switch (ch_) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        default:
          out.push_back('\\');
          out.push_back(ch_);
          break;
      }
      continue;
    }
    out.push_back(ch_);
  }
  return keep(std::move(out));
}

Token Lexer::NextToken() {
  // Blank lines and comment lines before the first token, and those after a NEWLINE (folded
  // into it), produce nothing.
  do {
    skipSpacesAndComments();
    while ((!emitted_ || in_newline_run_) && ch_ == '\n') {
      readChar();
      skipSpacesAndComments();
    }
  } while (waitForMore());
  emitted_ = true;
  in_newline_run_ = false;
  // Line feeds inside brackets produce no token. A loop, not a fresh call per line feed:
  // a long run of them must not cost stack.
  do {
    while (ch_ == '\n' && depth_ > 0) {
      readChar();
      skipSpacesAndComments();
    }
  } while (waitForMore());

  last_span_.begin = std::min(position_, input_.size());
  // By default the span is the single byte under the cursor; EOF spans nothing.
  last_span_.end = last_span_.begin + (ch_ == 0 ? 0 : 1);
  Token tok;
  const size_t start = position_;
  switch (ch_) {
    case 0:
      tok = newToken(Kind::kEOF, "");
      tok.col = tok.end_col = column(position_);
      return tok;
    case '\n':  // depth_ is 0 here
      tok = newToken(Kind::kNewline, "\\n");
      tok.col = column(position_);
      tok.end_col = tok.col + 1;
      // Consecutive line feeds and comment-only lines fold into this one NEWLINE token.
      while (ch_ == '\n') {
        readChar();
        skipSpacesAndComments();
      }
      in_newline_run_ = true;
      return tok;
    case '=':
    case '!':
    case '<':
    case '>': {
      // For example, "<=" becomes `kLtEq`, with its literal taken from `KindName`.
      if (peekChar() == '=') {
        Kind kind = ch_ == '='   ? Kind::kEq
                    : ch_ == '!' ? Kind::kNotEq
                    : ch_ == '<' ? Kind::kLtEq
                                 : Kind::kGtEq;
        readChar();
        tok = newToken(kind, token::KindName(kind));
      } else {
        Kind kind = ch_ == '='   ? Kind::kAssign
                    : ch_ == '!' ? Kind::kBang
                    : ch_ == '<' ? Kind::kLt
                                 : Kind::kGt;
        tok = newToken(kind, token::KindName(kind));
      }
      break;
    }
    case '(':
      tok = newToken(Kind::kLParen, "(");
      ++depth_;
      break;
    case '[':
      tok = newToken(Kind::kLBracket, "[");
      ++depth_;
      break;
    case '{':
      tok = newToken(Kind::kLBrace, "{");
      ++depth_;
      break;
    case ')':
      tok = newToken(Kind::kRParen, ")");
      closeBracket();
      break;
    case ']':
      tok = newToken(Kind::kRBracket, "]");
      closeBracket();
      break;
    case '}':
      tok = newToken(Kind::kRBrace, "}");
      closeBracket();
      break;
    case '+':
      tok = newToken(Kind::kPlus, "+");
      break;
    case '-':
      tok = newToken(Kind::kMinus, "-");
      break;
    case '*':
      tok = newToken(Kind::kAsterisk, "*");
      break;
    case '/':
      tok = newToken(Kind::kSlash, "/");
      break;
    case '%':
      tok = newToken(Kind::kPercent, "%");
      break;
    case ',':
      tok = newToken(Kind::kComma, ",");
      break;
    case ':':
      tok = newToken(Kind::kColon, ":");
      break;
    case '.':
      tok = newToken(Kind::kDot, ".");
      break;
    case '"': {
      std::string_view s = readString();
      tok = newToken(Kind::kString, s);
      break;
    }
    default:
      // Identifiers and numbers return here because they already stand past their last byte; the
      // shared `readChar` below would skip one byte too many.
      if (isLetter(ch_)) {
        int line = line_;
        std::string_view word = readIdentifier();
        last_span_.end = position_;
        return Token{token::LookupIdent(word), word, line, column(start), column(position_)};
      }
      if (isDigit(ch_)) {
        Token number = readNumber();
        last_span_.end = position_;
        return number;
      }
      {
        // The byte taken as a code point, in UTF-8.
        unsigned char b = static_cast<unsigned char>(ch_);
        std::string lit;
        if (b < 0x80) {
          lit.push_back(static_cast<char>(b));
        } else {
          // Encodes the byte as a two-byte UTF-8 sequence: 0xE9 becomes 0xC3 0xA9.
          lit.push_back(static_cast<char>(0xC0 | (b >> 6)));
          lit.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
        tok = newToken(Kind::kIllegal, keep(std::move(lit)));
      }
      break;
  }
  // The line is reset to `line_` here, so a string ending on a later line reports that line.
  // `readChar` then consumes the token's last byte before the span is measured.
  tok.line = line_;
  readChar();
  span(tok, start);
  if (tok.type != Kind::kEOF) last_span_.end = std::min(position_, input_.size());
  return tok;
}

}  // namespace roriv::lexer
