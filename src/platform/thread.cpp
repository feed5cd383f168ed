#include "platform/thread.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/file.h"

// The sanitizers follow a thread's stack but not a stack switched to inside a thread, so
// their builds run long computations on a thread of their own (see RunWithStack).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RORIV_SWITCH_STACKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RORIV_SWITCH_STACKS 0
#endif
#endif
#ifndef RORIV_SWITCH_STACKS
#define RORIV_SWITCH_STACKS 1
#endif

namespace roriv::platform {

namespace {

struct StartArgs {
  std::function<void()> fn;
};

void* threadMain(void* p) {
  std::unique_ptr<StartArgs> args(static_cast<StartArgs*>(p));
  args->fn();
  return nullptr;
}

std::optional<std::string> startThread(size_t stack_size, std::function<void()> fn, pthread_t* out,
                                       bool detached) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return ErrnoText(rc);
  pthread_attr_setstacksize(&attr, stack_size);
  if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* args = new StartArgs{std::move(fn)};
  int rc = pthread_create(out, &attr, threadMain, args);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete args;
    return ErrnoText(rc);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> StartDetachedThread(size_t stack_size, std::function<void()> fn) {
  pthread_t t;
  return startThread(stack_size, std::move(fn), &t, true);
}

#if RORIV_SWITCH_STACKS
namespace {

// A stack that RunWithStack switches to on the calling thread: mapped once per thread, with
// an inaccessible page at its low end, and kept for the next call.
struct SwitchedStack {
  char* base = nullptr;  // the lowest address, the guard page
  size_t size = 0;       // including the guard page
  bool in_use = false;
  const std::function<void()>* fn = nullptr;
};

thread_local SwitchedStack switched;

constexpr size_t kGuardSize = 1 << 16;

void runSwitched() { (*switched.fn)(); }

// Runs `fn` on a switched stack of at least `stack_size` bytes; false (nothing run) when none
// can be had.
bool runOnSwitchedStack(size_t stack_size, const std::function<void()>& fn) {
  if (switched.in_use) return false;
  size_t want = stack_size + kGuardSize;
  if (switched.size < want) {
    if (switched.base != nullptr) munmap(switched.base, switched.size);
    switched.base = nullptr;
    switched.size = 0;
    void* p = mmap(nullptr, want, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) return false;
    if (mprotect(p, kGuardSize, PROT_NONE) != 0) {
      munmap(p, want);
      return false;
    }
    switched.base = static_cast<char*>(p);
    switched.size = want;
  }
  ucontext_t caller;
  ucontext_t callee;
  if (getcontext(&callee) != 0) return false;
  callee.uc_stack.ss_sp = switched.base;
  callee.uc_stack.ss_size = switched.size;
  callee.uc_link = &caller;
  makecontext(&callee, runSwitched, 0);
  switched.fn = &fn;
  switched.in_use = true;
  int rc = swapcontext(&caller, &callee);
  switched.in_use = false;
  switched.fn = nullptr;
  return rc == 0;
}

}  // namespace
#endif

void RunWithStack(size_t stack_size, const std::function<void()>& fn) {
#if RORIV_SWITCH_STACKS
  // Switching this thread's stack costs less than starting a thread and waiting for it, and
  // keeps the process single-threaded until a script starts a task.
  if (runOnSwitchedStack(stack_size, fn)) return;
#endif
  pthread_t t;
  if (startThread(
          stack_size, [&fn] { fn(); }, &t, false)) {
    fn();
    return;
  }
  pthread_join(t, nullptr);
}

bool CurrentStackBounds(uintptr_t* low, size_t* size) {
#if RORIV_SWITCH_STACKS
  if (switched.in_use) {
    *low = reinterpret_cast<uintptr_t>(switched.base) + kGuardSize;
    *size = switched.size - kGuardSize;
    return true;
  }
#endif
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
  void* addr = nullptr;
  size_t total = 0;
  size_t guard = 0;
  bool ok = pthread_attr_getstack(&attr, &addr, &total) == 0;
  if (ok) {
    pthread_attr_getguardsize(&attr, &guard);
    *low = reinterpret_cast<uintptr_t>(addr) + guard;
    *size = total > guard ? total - guard : 0;
  }
  pthread_attr_destroy(&attr);
  return ok;
}

}  // namespace roriv::platform
