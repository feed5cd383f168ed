#include "eval/gil.h"

#include <atomic>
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
  holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
  object::NoteLockTaken();
}

void UnlockGIL() {
  FlushAllOutputs();
  holder.store(std::thread::id(), std::memory_order_relaxed);
  object::NoteLockReleased();
  gil.unlock();
}

bool HoldsGIL() { return holder.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

}  // namespace roriv::eval
