// The interpreter lock.
//
// One process-wide, non-re-entrant mutex. A thread touches values, environments and module
// caches only while it holds it. It is handed over only at known points: `await`, native calls
// that block (through Blocking), the end of a task, and the runners between programs or inputs.
// Releasing it first flushes the buffered print output (see output.h), so output stays in order.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <utility>

#include "object/access.h"

namespace roriv::eval {

// Takes the lock, waiting as long as needed. The calling thread must not hold it already.
void LockGIL();
// Flushes print output and releases the lock, which the calling thread must hold.
void UnlockGIL();
// True when the calling thread holds the lock (for checks and tests).
bool HoldsGIL();

// Releases the lock for the lifetime of the guard and takes it back on every way out of the
// scope, exceptions included. Made by a thread that holds the lock. Inside the scope no value
// may be touched: copy what is needed into host data before, build values after.
//
//   std::string data;
//   {
//     Blocking unlocked;
//     ok = platform::ReadFile(path, &data);
//   }
class Blocking {
 public:
  Blocking() {
    UnlockGIL();
    ++object::value_access::blocked;
  }
  ~Blocking() {
    --object::value_access::blocked;
    LockGIL();
  }
  Blocking(const Blocking&) = delete;
  Blocking& operator=(const Blocking&) = delete;
};

// Interrupting a running piece of an interactive loop (Ctrl-C on a terminal).
//
// The loop's signal handler calls RequestInterrupt; the request stays until the loop clears it
// after the piece. While it stands, the engines end what runs at their next safe point (the
// start of a block or a top-level statement in the tree-walker; a taken jump back or a call in
// the machine) with an "interrupted" error that no `try` catches (the catch clause and the
// finally block are passed over), and natives that wait (sleeping, child processes, http
// requests) stop waiting and return that error. Tasks running at the time end the same way.
// A file run installs no handler: Ctrl-C ends the process.
inline constexpr const char* kInterruptedMessage = "interrupted";
// Async-signal-safe.
void RequestInterrupt();
void ClearInterrupt();
// Requests to the engines' safe points, one bit each. Both engines read them at every safe
// point, so inline: one relaxed load. kInterruptRequest is set by RequestInterrupt; other bits
// belong to whoever sets them (the machine's step budget for tests), and a safe point that
// finds any bit set takes its slow path, where it looks at each.
inline constexpr uint8_t kInterruptRequest = 1;
inline constexpr uint8_t kStepBudgetRequest = 2;
extern std::atomic<uint8_t> safe_point_requests;
inline bool InterruptRequested() {
  return (safe_point_requests.load(std::memory_order_relaxed) & kInterruptRequest) != 0;
}
inline bool SafePointRequested() {
  return safe_point_requests.load(std::memory_order_relaxed) != 0;
}

// Sleeps for `duration` with the lock released by the caller (inside Blocking), waking early
// when an interrupt is requested. False when it was interrupted.
bool SleepUnlessInterrupted(std::chrono::nanoseconds duration);

// Runs fn() with the lock released and returns its result, holding the lock again.
template <typename F>
decltype(auto) RunBlocking(F&& fn) {
  Blocking unlocked;
  return std::forward<F>(fn)();
}

}  // namespace roriv::eval
