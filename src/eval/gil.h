// The interpreter lock.
//
// One process-wide, non-re-entrant mutex. A thread touches values, environments and module
// caches only while it holds it. It is handed over only at known points: `await`, native calls
// that block (through Blocking), the end of a task, and the runners between programs or inputs.
// Releasing it first flushes the buffered print output (see output.h), so output stays in order.
#pragma once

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

// Runs fn() with the lock released and returns its result, holding the lock again.
template <typename F>
decltype(auto) RunBlocking(F&& fn) {
  Blocking unlocked;
  return std::forward<F>(fn)();
}

}  // namespace roriv::eval
