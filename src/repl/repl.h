// Pieces of the runners and interactive loops shared by both engines.
#pragma once

#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ast/ast.h"
#include "eval/output.h"
#include "eval/source.h"
#include "object/value.h"
#include "platform/line_editor.h"

namespace roriv::compiler {
struct Bytecode;
}

namespace roriv::repl {

// What tab completion offers besides the language's fixed vocabulary: the loop's global
// names, and the members of those that hold a module (its members) or an instance (its fields
// and its struct's methods).
struct LoopNames {
  std::vector<std::string> globals;
  std::map<std::string, std::vector<std::string>, std::less<>> members;
};

// The names of a loop's globals with their values, for tab completion (under the
// interpreter lock).
LoopNames NamesOf(const std::vector<std::pair<std::string, object::Value>>& globals);

// The interactive loops' input. Splits the input at line feeds, dropping one carriage return
// before a line feed. A line longer than kMaxLine bytes (its line feed included) ends the
// input as if it stopped there.
//
// When the input is the process's standard input and both it and standard output are
// terminals, lines come from the line editor instead (editing keys, history kept in
// ~/.roriv_history, Ctrl-C, tab completion); otherwise the input is read byte for byte as is.
// The history is the caller's to fill (see AddHistory).
class LineReader {
 public:
  static constexpr size_t kMaxLine = 65536;
  static constexpr size_t kHistoryLimit = 1000;
  explicit LineReader(std::istream& in);
  ~LineReader();

  enum class Status { kLine, kInterrupted, kEnd };
  // Shows `prompt` (written to `out` when there is no line editor) and reads the next line
  // without its line feed. kInterrupted only comes from a terminal (Ctrl-C).
  Status ReadLine(std::string_view prompt, std::ostream& out, std::string* line);

  // The next line of the raw input without its line feed; false at the end of the input.
  bool Next(std::string* line);

  // Adds a whole piece (its lines joined by line feeds) to the line editor's history.
  void AddHistory(const std::string& piece);

  // True when lines come from the line editor.
  bool Interactive() const { return editor_ != nullptr; }
  // The names tab completion offers after the fixed vocabulary.
  void SetNames(LoopNames names);

 private:
  std::istream& in_;
  bool done_ = false;
  std::unique_ptr<platform::LineEditor> editor_;
  std::shared_ptr<LoopNames> names_;
};

// Tab completion: the words that may replace the last `*word_len` bytes of `before` (the
// text in front of the cursor), sorted. After "name." the members of the module or instance
// the loop holds under that name, nothing for a native module's name the loop has not
// imported under it, and the methods of values otherwise; elsewhere the keywords, built-ins,
// modules and the loop's names.
std::vector<std::string> CompleteWord(std::string_view before, const LoopNames& names,
                                      size_t* word_len);

// Lexes and parses a source text (the program is kept for the rest of the process).
eval::ParsedSource parse(std::string source);

// Reads lines, with the prompts ">> " and ".. ", until they form a complete program; parse
// errors of finished pieces are written to `out`. False at the end of the input (after
// writing a line break), and on a terminal after a line holding only "exit" or "quit".
bool nextProgram(LineReader& reader, std::ostream& out, const ast::Program** program);

// The tree-walking interactive loop (no banner); returns at the end of the input.
int Start(std::istream& in, std::ostream& out);

// The bytecode interactive loop (no banner); returns at the end of the input.
int StartVM(std::istream& in, std::ostream& out);

// One engine's side of an interactive loop. Every call is made under the interpreter lock.
class LoopEngine {
 public:
  virtual ~LoopEngine() = default;
  // Runs one complete piece and returns the text the loop echoes for it (see echoOf).
  // A traceback for an error result goes to `*traceback` (see eval/traceback.h).
  virtual std::string RunPiece(const ast::Program& program, std::string* traceback) = 0;
  // The loop's global names with their values, for tab completion.
  virtual std::vector<std::pair<std::string, object::Value>> Globals() = 0;
};

// An interactive loop (no banner) on a thread with the large stack. `make` builds the engine
// under the lock, with the loop's print sink; the engine is never destroyed (functions made by
// one piece live on in its globals and may run in tasks after the loop returned). Each piece
// runs under the lock; its echo is written after the lock is released. Returns at the end of
// the input without taking the lock again, so that a task that never hands it over cannot
// keep the process from ending.
int runLoop(std::istream& in, std::ostream& out,
            const std::function<LoopEngine*(eval::Output&)>& make);

// What the loops echo for a piece's result: "runtime error: MESSAGE" for an error, nothing for
// null, the value's inspected form otherwise; each with a line feed.
// The traceback of an error result, if one is wanted, goes to `*traceback`.
std::string echoOf(const object::Value& result, std::string* traceback);

// The program of a file runner's source, or null after writing each "parse error: ..." line
// to `err`.
const ast::Program* parseFile(std::string_view source, std::ostream& err);

// Runs a file runner's `body` (parsing included: the parser, the compiler and the tree's
// destructor recurse with the nesting of the source) on a thread with the large stack, holding the
// interpreter lock, and returns body's exit status. The lock stays taken afterwards: the process is
// about to exit, and tasks still running must not add output after the program's end.
int runHoldingLock(const std::function<int()>& body);

// The end of a file runner's program (under the lock): flushes print output, reports an error
// result as "runtime error: MESSAGE" on `err`, and returns the exit status.
int finishRun(const object::Value& result, std::ostream& err);

// Runs a compiled program on a machine that lives as long as the process (tasks may still run
// its functions), with `dir` as the base of its imports; under the lock. Returns the exit
// status, as finishRun.
int runBytecode(std::ostream& out, std::ostream& err, const compiler::Bytecode& bytecode,
                const std::string& dir);

// The sink for print of a runner writing to `out`: straight to the file descriptor for the
// process's own standard output (fast, and line by line on a terminal), otherwise through the
// stream. Never destroyed: tasks may still hold print when the runner returns.
eval::Output* newOutput(std::ostream& out);

}  // namespace roriv::repl
