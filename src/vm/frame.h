// Call frames and exception handlers of the virtual machine.
#pragma once

#include <cstddef>
#include <cstdint>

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

// A registered `try` (catch handler) or `finally` (finally handler).
struct Handler {
  int64_t catch_pos;  // where the handler's code starts, in the registering frame's sequence
  size_t frames;      // the number of frames in use at registration
  size_t sp;          // the stack height at registration
  bool is_finally;
};

}  // namespace roriv::vm
