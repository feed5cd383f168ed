/*
 * Keeps every fd or stream Output in a process-wide doubly linked list under its own mutex, so
 * FlushAllOutputs can reach each live sink, while the discarding kind never joins it. Writes
 * append to a private buffer and written() decides when to pass it on. Flush reports and then
 * forgets any failure seen since the previous Flush.
 */
#include "eval/output.h"

#include <mutex>
#include <ostream>

#include "platform/fdio.h"

namespace roriv::eval {

namespace {

// Every live Output, so that releasing the interpreter lock can flush them all. The list has
// its own mutex because outputs may be made and dropped by threads without the lock.
std::mutex registry_mu;
// Newest first: each constructor pushes at the head, and the destructor unlinks through prev_ and
// next_.
Output* registry_head = nullptr;

}  // namespace

Output::Output(int fd) : kind_(Kind::kFd), fd_(fd), line_mode_(platform::IsTerminal(fd)) {
  std::lock_guard<std::mutex> lock(registry_mu);
  next_ = registry_head;
  if (next_) next_->prev_ = this;
  registry_head = this;
}

Output::Output(std::ostream& os, bool line_buffered)
    : kind_(Kind::kStream), os_(&os), line_mode_(line_buffered) {
  std::lock_guard<std::mutex> lock(registry_mu);
  next_ = registry_head;
  if (next_) next_->prev_ = this;
  registry_head = this;
}

Output::Output() : kind_(Kind::kDiscard) {}

// A discarding Output was never linked; with prev_ null, unlinking would set registry_head to
// nullptr and drop every other sink.
Output::~Output() {
  if (kind_ == Kind::kDiscard) return;
  Flush();
  std::lock_guard<std::mutex> lock(registry_mu);
  if (prev_) {
    prev_->next_ = next_;
  } else {
    registry_head = next_;
  }
  if (next_) next_->prev_ = prev_;
}

void Output::WriteLine(std::string_view line) {
  if (kind_ == Kind::kDiscard) return;
  buf_.reserve(buf_.size() + line.size() + 1);
  buf_ += line;
  buf_ += '\n';
  written();
}

void Output::Write(std::string_view text) {
  if (kind_ == Kind::kDiscard) return;
  buf_ += text;
  written();
}

void Output::written() {
  if (line_mode_ || buf_.size() >= kFlushAt) Flush();
}

bool Output::Flush() {
  if (!buf_.empty()) {
    if (kind_ == Kind::kFd) {
      // A failed write is only recorded; the buffer is cleared below all the same, so those bytes
      // are dropped, not retried.
      if (!platform::WriteAll(fd_, buf_)) failed_ = true;
    } else if (kind_ == Kind::kStream) {
      os_->write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
      os_->flush();
      if (!*os_) {
        failed_ = true;
        // Clearing the stream's state lets later writes be attempted; failed_ keeps the report
        // until Flush returns it.
        os_->clear();
      }
    }
    buf_.clear();
  }
  bool ok = !failed_;
  failed_ = false;
  return ok;
}

Output& DiscardOutput() {
  // Allocated and never deleted, so the reference stays valid even while static objects are being
  // destroyed.
  static Output* discard = new Output();
  return *discard;
}

void FlushAllOutputs() {
  std::lock_guard<std::mutex> lock(registry_mu);
  for (Output* o = registry_head; o; o = o->next_) o->Flush();
}

}  // namespace roriv::eval
