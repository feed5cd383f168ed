// The lexer: source bytes to tokens, one pass, one byte of lookahead.
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "token/token.h"

namespace roriv::lexer {

class Lexer {
 public:
  // The lexer reads `input` in place: the text must outlive the lexer and its tokens.
  explicit Lexer(std::string_view input);

  token::Token NextToken();

 private:
  void readChar();
  char peekChar() const;
  void skipSpacesAndComments();
  std::string_view readIdentifier();
  token::Token readNumber();
  std::string_view readString();
  void closeBracket();
  token::Token newToken(token::Kind kind, std::string_view literal);
  std::string_view keep(std::string&& s);

  std::string_view input_;
  size_t position_ = 0;
  size_t read_position_ = 0;
  char ch_ = 0;
  int line_ = 1;
  bool emitted_ = false;
  int depth_ = 0;
  // Decoded string literals and ILLEGAL literals; a deque keeps their addresses stable.
  std::deque<std::string> owned_;
};

}  // namespace roriv::lexer
