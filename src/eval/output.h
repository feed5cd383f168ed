// The sink that `print` writes to.
//
// An Output collects whole lines in a buffer and writes them out in large pieces, so printing
// to a file or a pipe costs few system calls. The buffer is written out:
//   - when it grows past kFlushAt bytes;
//   - whenever the interpreter lock is released (UnlockGIL and Blocking call FlushAllOutputs),
//     so output stays in order with what other threads and native calls write;
//   - when the interactive loop is about to wait for input, and when the runner finishes
//     (they call Flush or FlushAllOutputs);
//   - after every line when the sink is a terminal.
// The buffer is touched only by a thread holding the interpreter lock. Write errors are
// remembered and reported by Flush; print itself ignores them.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

namespace roriv::eval {

class Output {
 public:
  static constexpr size_t kFlushAt = 64 * 1024;

  // Writes to a file descriptor (not owned), line by line when it is a terminal.
  explicit Output(int fd);
  // Writes to a stream (not owned); Flush also flushes the stream. With `line_buffered`
  // every line is passed on at once.
  explicit Output(std::ostream& os, bool line_buffered = false);
  // Discards everything.
  Output();
  // Flushes. Destroy it under the interpreter lock, like every other user of the buffer.
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Appends `line` and a line feed in one piece.
  void WriteLine(std::string_view line);
  // Appends `text` as is (the caller ends its lines).
  void Write(std::string_view text);
  // Writes out what is buffered. False if any write failed since the last Flush.
  bool Flush();

 private:
  friend void FlushAllOutputs();
  enum class Kind { kFd, kStream, kDiscard };
  void written();

  Kind kind_;
  int fd_ = -1;
  std::ostream* os_ = nullptr;
  bool line_mode_ = false;
  bool failed_ = false;
  std::string buf_;
  Output* prev_ = nullptr;
  Output* next_ = nullptr;
};

// An Output that discards everything, living for the whole process.
Output& DiscardOutput();

// Flushes every Output that exists. Called with the interpreter lock held.
void FlushAllOutputs();

}  // namespace roriv::eval
