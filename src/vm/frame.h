// Call frames and exception handlers of the virtual machine.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "object/compiled.h"
#include "vm/translate.h"

namespace roriv::vm {

// One running call.
struct Frame {
  // The running closure, borrowed: the stack slot below `base` keeps it alive until the frame
  // returns (the callee's slot holds the closure itself; for a method or `init`, the receiver or
  // struct there holds the struct whose method table holds it), and only the frame's caller,
  // which waits meanwhile, writes that slot. The machine holds the closure of its bottom frame.
  object::Closure* closure;
  // The next record to run, in the translation of the closure's function; nullptr until the
  // frame first stops (it then starts at the first record). The loop keeps it in a register
  // and stores it before anything that can fail, call out or switch frames, so `pc` - 1 is
  // then the record being run (the call, for a frame that waits on one): its source line is
  // the frame's (see LineOf).
  const Record* pc = nullptr;
  // Stack position of local slot 0; the callee's slot (which receives the result) is below it.
  size_t base = 0;
  // For the frame of an `init` run by a constructor call: the new instance, which the return
  // yields whatever `init` returned. Null otherwise.
  object::Value replace_result;

  object::Closure* cl() const { return closure; }
};

// The source line a frame is at: that of the record before its `pc`, or of the function's
// start before it ran any.
inline int64_t LineOf(const Frame& f) {
  const object::CompiledFunction* fn = f.closure->Fn();
  if (f.pc == nullptr || f.pc == CodeOf(*fn).records.data()) return fn->LineAt(-1);
  return fn->LineAt(static_cast<int64_t>(f.pc[-1].end) - 1);
}

// The call frames of one machine, up to a fixed number. Pushing a frame allocates nothing
// while there is room; the room starts small and doubles when a push finds it full, moving the
// frames. A pointer to a frame therefore stays valid until the next push (the loop takes the
// running frame back from every push and return). Starting small matters where many machines
// live at once: a chain of imports keeps one per level, and an array for the whole limit each
// left about a page of every level resident. A frame slot is constructed the first time it is
// used and keeps an empty `replace_result` whenever it is free, so a push only fills in the
// call's own fields.
class FrameStack {
 public:
  explicit FrameStack(size_t capacity)
      : capacity_(capacity),
        room_(std::min(capacity, kFirstRoom)),
        frames_(static_cast<Frame*>(::operator new(room_ * sizeof(Frame)))) {}
  ~FrameStack() {
    resize(0);
    for (size_t i = 0; i < built_; ++i) frames_[i].~Frame();
    ::operator delete(frames_);
  }
  FrameStack(const FrameStack&) = delete;
  FrameStack& operator=(const FrameStack&) = delete;

  size_t size() const { return n_; }
  [[gnu::always_inline]] Frame& back() { return frames_[n_ - 1]; }
  [[gnu::always_inline]] const Frame& back() const { return frames_[n_ - 1]; }
  Frame& operator[](size_t i) { return frames_[i]; }
  // The caller makes sure that a frame is free (fewer than `capacity` are in use); returns the
  // new frame.
  [[gnu::always_inline]] Frame* push(object::Closure* closure, size_t base) {
    if (n_ == built_) [[unlikely]] {
      if (built_ == room_) grow();
      new (&frames_[n_]) Frame{nullptr, nullptr, 0, object::Value()};
      ++built_;
    }
    Frame* f = &frames_[n_++];
    f->closure = closure;
    f->pc = nullptr;
    f->base = base;
    return f;
  }
  void pop_back() { frames_[--n_].replace_result = object::Value(); }
  // Pops the running frame, whose `replace_result` the caller has emptied.
  [[gnu::always_inline]] void pop_empty() { --n_; }
  void resize(size_t n) {
    while (n_ > n) pop_back();
  }

 private:
  static constexpr size_t kFirstRoom = 8;

  [[gnu::noinline]] void grow() {
    size_t room = std::min(capacity_, std::max<size_t>(1, room_ * 2));
    auto* frames = static_cast<Frame*>(::operator new(room * sizeof(Frame)));
    for (size_t i = 0; i < built_; ++i) {
      new (&frames[i]) Frame(std::move(frames_[i]));
      frames_[i].~Frame();
    }
    ::operator delete(frames_);
    frames_ = frames;
    room_ = room;
  }

  size_t capacity_;
  size_t room_;  // frames the array has room for
  Frame* frames_;
  size_t n_ = 0;
  size_t built_ = 0;  // slots constructed so far
};

// A registered `try` (catch handler) or `finally` (finally handler).
struct Handler {
  const Record* target;  // the handler's first record, in the registering frame's function
  size_t frames;         // the number of frames in use at registration
  size_t sp;             // the stack height at registration
  bool is_finally;
};

}  // namespace roriv::vm
