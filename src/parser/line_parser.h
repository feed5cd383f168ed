// Parsing a text that grows one line at a time, for the interactive loops.
//
// The loops ask, after every line, what parsing everything typed so far would give: a program,
// errors, or "unfinished, wait for more". Parsing the whole text again for every line costs
// time quadratic in the length of a long definition or literal. A LineParser keeps one parse
// running across the lines instead: the parser works on its own thread, and when its lexer
// has used every byte it holds it stops and waits for the next line (see lexer::Source). While
// it waits, the parser can often tell that ending the input there would leave a bracket or a
// block open, so that a parse of the text so far would certainly be unfinished; only when it
// cannot tell does the caller need to parse the text itself. A line therefore costs time in
// proportion to its own length, and a whole piece is parsed once more when it is complete.
#pragma once

#include <memory>
#include <string_view>

namespace roriv::parser {

class LineParser {
 public:
  // Starts the parse over `first` (the text so far: one or more lines).
  explicit LineParser(std::string_view first);
  // Ends the parse (as if the input stopped) and waits until its thread has let go of it.
  ~LineParser();
  LineParser(const LineParser&) = delete;
  LineParser& operator=(const LineParser&) = delete;

  // Appends a line feed and `line`. True when the text so far certainly parses as
  // unfinished (parser::Parse would report errors, one of them caused by the end of the
  // input); false when that is not known.
  bool AddLine(std::string_view line);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace roriv::parser
