// The lexer: source bytes to tokens, one pass, one byte of lookahead.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "token/token.h"

namespace roriv::lexer {

// Where an input that arrives in pieces (the interactive loops' lines) continues. The lexer
// asks only when it has used every byte it holds and the next byte decides a token; a token
// that any line feed or the end would finish (a word, a number, an operator) is handed out
// first. So the tokens are exactly those of the whole text lexed at once.
class Source {
 public:
  virtual ~Source() = default;
  // Returns false when the input ends here. Otherwise more text has been appended (at least
  // one byte), and *input is the whole text so far, its earlier bytes unchanged; tokens
  // already handed out must stay valid. `in_string`: the lexer is inside a string literal.
  virtual bool More(std::string_view* input, bool in_string) = 0;
};

class Lexer {
 public:
  // The lexer reads `input` in place: the text must outlive the lexer and its tokens. With a
  // `source`, the end of `input` is not the end: the lexer asks the source for more.
  explicit Lexer(std::string_view input, Source* source = nullptr);

  token::Token NextToken();

  // Where things lie in the input, for tools that rewrite a source's layout and must keep
  // its text. Callers that do not ask see no difference.
  struct Span {
    size_t begin = 0;  // offset of the first byte
    size_t end = 0;    // offset after the last byte
  };
  // The bytes of the token NextToken returned last, as written: a string with its quotes and
  // escapes, a NEWLINE as its first line feed, EOF as an empty span where it was found (before
  // a NUL byte or at the end of the input).
  Span LastSpan() const { return last_span_; }
  // From now on, every comment the lexer passes over is appended to *sink: from its "#" up to
  // its line feed or the end of the input, neither included.
  void CollectComments(std::vector<Span>* sink) { comments_ = sink; }

 private:
  void readChar();
  char peekChar() const;
  void skipSpacesAndComments();
  std::string_view readIdentifier();
  token::Token readNumber();
  std::string_view readString();
  void closeBracket();
  token::Token newToken(token::Kind kind, std::string_view literal);
  int column(size_t offset) const { return static_cast<int>(offset - line_start_); }
  // Sets the columns of a token that began at `start` and ends before position_.
  void span(token::Token& tok, size_t start) const;
  std::string_view keep(std::string&& s);
  // At the end of the bytes held, with a source: asks it for more; true when some came.
  bool waitForMore(bool in_string = false);

  std::string_view input_;
  size_t position_ = 0;
  size_t read_position_ = 0;
  char ch_ = 0;
  int line_ = 1;
  size_t line_start_ = 0;  // offset of the first byte of line_
  bool emitted_ = false;
  int depth_ = 0;
  // The last token was a NEWLINE: further line feeds (blank and comment lines) belong to it.
  bool in_newline_run_ = false;
  Source* source_ = nullptr;
  Span last_span_;
  std::vector<Span>* comments_ = nullptr;
  bool at_end_ = false;  // ch_ is 0 because every byte held has been read
  // Decoded string literals and ILLEGAL literals; a deque keeps their addresses stable.
  std::deque<std::string> owned_;
};

}  // namespace roriv::lexer
