/*
 * Keeps the interpreter lock as a plain mutex plus an atomic record of the thread holding it, so
 * HoldsGIL answers without touching the mutex. Taking and releasing it also notify the object
 * layer's access bookkeeping, and releasing flushes buffered print output first. The safe-point
 * request bits sit here too: interrupt requests are set and cleared bit by bit, leaving other bits
 * alone, and a sliced sleep polls them.
 */
#include "eval/gil.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "eval/output.h"
#include "object/access.h"

namespace roriv::eval {

namespace {
std::mutex gil;
std::atomic<std::thread::id> holder{};
}  // namespace

void LockGIL() {
  gil.lock();
  // The holder is recorded only after the mutex is won; a relaxed store is enough because a thread
  // only ever compares the holder with its own id.
  holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
  object::NoteLockTaken();
}

void UnlockGIL() {
  // Flushing happens while the lock is still held, so no other thread's output can slip in before
  // this thread's buffered output.
  FlushAllOutputs();
  holder.store(std::thread::id(), std::memory_order_relaxed);
  object::NoteLockReleased();
  gil.unlock();
}

std::atomic<uint8_t> safe_point_requests{0};
static_assert(std::atomic<uint8_t>::is_always_lock_free);

void RequestInterrupt() {
  // A single lock-free atomic operation (checked by the static_assert above), so a signal handler
  // may call it.
  safe_point_requests.fetch_or(kInterruptRequest, std::memory_order_relaxed);
}
void ClearInterrupt() {
  safe_point_requests.fetch_and(static_cast<uint8_t>(~kInterruptRequest),
                                std::memory_order_relaxed);
}

bool SleepUnlessInterrupted(std::chrono::nanoseconds duration) {
  // The request comes from a signal handler, which cannot wake a sleeper: sleep in slices
  // short enough that Ctrl-C feels immediate.
  constexpr std::chrono::nanoseconds kSlice = std::chrono::milliseconds(20);
  auto deadline = std::chrono::steady_clock::now() + duration;
  if (deadline < std::chrono::steady_clock::now())
    deadline = std::chrono::steady_clock::time_point::max();
  for (;;) {
    if (InterruptRequested()) return false;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return true;
    // Each nap is at most one slice; a 50 ms sleep runs as 20, 20 and 10 ms, checking for an
    // interrupt before each.
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(kSlice, deadline - now));
  }
}

bool HoldsGIL() { return holder.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

}  // namespace roriv::eval
