// Call frames and exception handlers of the virtual machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "object/compiled.h"

namespace roriv::vm {

// One running call. The frame holds a counted reference to its closure: the callee's stack
// slot may be overwritten while the call runs (a method assigning to `self`), and the closure
// must live until the frame returns.
struct Frame {
  object::Value closure;  // a Closure
  // Offset of the next instruction to decode. While an instruction runs, `pc` - 1 is the last
  // byte of that instruction, which is what line lookups use.
  int64_t pc = 0;
  // Stack position of local slot 0; the callee's slot (which receives the result) is below it.
  size_t base = 0;
  // For the frame of an `init` run by a constructor call: the new instance, which the return
  // yields whatever `init` returned. Null otherwise.
  object::Value replace_result;

  object::Closure* cl() const { return closure.As<object::Closure>(); }
};

// The call frames of one machine: room for a fixed number, allocated once, so that pushing a
// frame allocates nothing and a pointer to a frame stays valid while it is in use.
class FrameStack {
 public:
  explicit FrameStack(size_t capacity)
      : frames_(static_cast<Frame*>(::operator new(capacity * sizeof(Frame)))) {}
  ~FrameStack() {
    resize(0);
    ::operator delete(frames_);
  }
  FrameStack(const FrameStack&) = delete;
  FrameStack& operator=(const FrameStack&) = delete;

  size_t size() const { return n_; }
  Frame& back() { return frames_[n_ - 1]; }
  const Frame& back() const { return frames_[n_ - 1]; }
  Frame& operator[](size_t i) { return frames_[i]; }
  // The caller makes sure that a frame is free.
  void push_back(Frame f) {
    new (&frames_[n_]) Frame(std::move(f));
    ++n_;
  }
  void pop_back() { frames_[--n_].~Frame(); }
  void resize(size_t n) {
    while (n_ > n) pop_back();
  }

 private:
  Frame* frames_;
  size_t n_ = 0;
};

// A registered `try` (catch handler) or `finally` (finally handler).
struct Handler {
  int64_t catch_pos;  // where the handler's code starts, in the registering frame's sequence
  size_t frames;      // the number of frames in use at registration
  size_t sp;          // the stack height at registration
  bool is_finally;
};

}  // namespace roriv::vm
