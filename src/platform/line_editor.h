// Line input on a terminal: cursor movement and editing keys, a history that the arrow keys
// walk and that is kept in a file across runs, Ctrl-C to drop the line being typed, and tab
// completion through a caller's function. This is the only place that knows about terminals;
// input that is not a terminal is read by the callers themselves.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace roriv::platform {

class LineEditor {
 public:
  enum class Status {
    kLine,         // a line was entered
    kInterrupted,  // Ctrl-C: the line was dropped
    kEnd,          // Ctrl-D on an empty line, or the terminal went away
  };

  // Given the text in front of the cursor, the words that may replace its last `*word_len`
  // bytes.
  using Completer =
      std::function<std::vector<std::string>(std::string_view before, size_t* word_len)>;

  // An editor over standard input and output, or null when either is not a terminal (or the
  // line-editing library cannot be loaded).
  // `history_path` (empty: none) is read now and rewritten after every entry, keeping the
  // last `history_limit` entries.
  static std::unique_ptr<LineEditor> Open(std::string history_path, size_t history_limit);

  virtual ~LineEditor() = default;

  // Shows `prompt` and reads one line (without its line feed).
  virtual Status ReadLine(const std::string& prompt, std::string* line) = 0;

  // Adds an entry to the history (not an empty one, nor a repeat of the last one) and saves
  // it. An entry may hold line feeds: it is recalled whole.
  virtual void AddHistory(const std::string& line) = 0;

  // What the Tab key offers; none by default.
  virtual void SetCompleter(Completer completer) = 0;
};

// The default history file: ".roriv_history" in the user's home directory; empty when the
// home directory is unknown.
std::string DefaultHistoryPath();

// History files: one entry per line; an entry's own line feeds are written as the control
// character 0x1E. Reading keeps the last `limit` non-empty lines (a missing
// file is an empty history). Writing replaces the file in one step (a new file, readable by
// its owner only, renamed over the old one), so a crash or a second loop writing at the same
// time never leaves a cut file behind.
std::vector<std::string> ReadHistoryFile(const std::string& path, size_t limit);
bool WriteHistoryFile(const std::string& path, const std::vector<std::string>& entries);

}  // namespace roriv::platform
