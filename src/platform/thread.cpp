#include "platform/thread.h"

#include <pthread.h>

#include "platform/file.h"

#include <cstdint>
#include <cstring>
#include <memory>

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

void RunWithStack(size_t stack_size, const std::function<void()>& fn) {
  pthread_t t;
  if (startThread(
          stack_size, [&fn] { fn(); }, &t, false)) {
    fn();
    return;
  }
  pthread_join(t, nullptr);
}

bool CurrentStackBounds(uintptr_t* low, size_t* size) {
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
