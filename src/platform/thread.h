// Threads with a chosen stack size, and the bounds of the running thread's stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace roriv::platform {

// Reserved (virtual) stacks that script code runs on. Pages are only committed when
// touched, so a large reservation costs address space, not memory.
inline constexpr size_t kMainStackSize = size_t{1} << 30;    // the runner's evaluation
inline constexpr size_t kTaskStackSize = size_t{256} << 20;  // each asynchronous task

// Starts a detached thread with the given stack size that runs `fn`. On failure (resource
// limits) returns the system's reason and `fn` is destroyed without having run, on the
// calling thread.
std::optional<std::string> StartDetachedThread(size_t stack_size, std::function<void()> fn);

// Runs `fn` with a stack of the given size and returns when it has finished: on a stack that
// the calling thread switches to (kept for the thread's next call), or, in sanitizer builds,
// when that stack is in use already or cannot be mapped, on a new thread waited for. When
// neither can be had, runs `fn` on the calling thread's own stack. CurrentStackBounds inside
// `fn` reports the stack it runs on.
void RunWithStack(size_t stack_size, const std::function<void()>& fn);

// The lowest usable address of the running thread's stack (stacks grow down here) and its
// usable size; false when they cannot be found.
bool CurrentStackBounds(uintptr_t* low, size_t* size);

// An address in the caller's stack frame, to compare with CurrentStackBounds.
[[gnu::always_inline]] inline uintptr_t CurrentStackAddress() {
  return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

}  // namespace roriv::platform
