// The source formatter: one fixed layout for every program.
//
// Only the layout changes: the tokens stay the same and in the same order (a string keeps its
// text exactly as written, escapes included), and every comment keeps its text and its place
// relative to the code. The style:
//   * two spaces of indentation per block level, one statement per line;
//   * one space around binary operators and after commas and dictionary colons, none inside
//     brackets, none after a unary "-" or "!";
//   * no trailing blanks, at most one blank line in a row (none at the start or end of a
//     block), one line feed at the end;
//   * a line longer than kLineWidth is broken inside its lists, dictionaries, argument or
//     parameter lists, one element per line, outermost first; other long lines stay long;
//   * a comment on a line of its own stays on a line of its own, at the indentation of the
//     code it stands in; a comment after code stays after that code, two spaces from it.
//
// Before it hands out a result the formatter checks it: the new text parses to the same
// program, its tokens (line breaks aside) are the old ones, and its comments are the old ones
// in the same order. A result that fails any check is not handed out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace roriv::fmt {

inline constexpr int kLineWidth = 100;

struct Result {
  enum class Status {
    kOk,          // `text` is the formatted program (possibly equal to the source)
    kParseError,  // the source does not parse: `errors` holds the parser's "line N: ..." lines
    kRefused,     // the source cannot be formatted safely: `errors` says why
    kInternal,    // the result failed the formatter's own checks: `errors` says which
  };
  Status status = Status::kOk;
  std::string text;
  std::vector<std::string> errors;

  bool ok() const { return status == Status::kOk; }
};

// Formats a whole program. Never throws; recursion is bounded by the parser's nesting limit.
Result Format(std::string_view source);

}  // namespace roriv::fmt
