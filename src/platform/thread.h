// Threads with a chosen stack size, and the bounds of the running thread's stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace roriv::platform {

// Reserved (virtual) stack of the threads that run script code. Pages are only committed when
// touched, so a large reservation costs address space, not memory.
inline constexpr size_t kMainStackSize = size_t{1} << 30;    // the runner's evaluation thread
inline constexpr size_t kTaskStackSize = size_t{256} << 20;  // each asynchronous task

// Starts a detached thread with the given stack size that runs `fn`. On failure (resource
// limits) returns the system's reason and `fn` is destroyed without having run, on the
// calling thread.
std::optional<std::string> StartDetachedThread(size_t stack_size, std::function<void()> fn);

// Runs `fn` on a new thread with the given stack size and waits for it. When no such thread
// can be made, runs `fn` on the calling thread instead.
void RunWithStack(size_t stack_size, const std::function<void()>& fn);

// The lowest usable address of the running thread's stack (stacks grow down here) and its
// usable size; false when they cannot be found.
bool CurrentStackBounds(uintptr_t* low, size_t* size);

// An address in the caller's stack frame, to compare with CurrentStackBounds.
[[gnu::always_inline]] inline uintptr_t CurrentStackAddress() {
  return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

}  // namespace roriv::platform
