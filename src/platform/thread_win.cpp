#include <process.h>

#include <memory>

#include "platform/thread.h"
#include "platform/windows.h"

namespace roriv::platform {

namespace {

struct StartArgs {
  std::function<void()> fn;
};

unsigned __stdcall threadMain(void* p) {
  std::unique_ptr<StartArgs> args(static_cast<StartArgs*>(p));
  args->fn();
  return 0;
}

// A thread whose stack reserves `stack_size` bytes of address space; pages are committed as
// the stack grows into them.
std::optional<std::string> startThread(size_t stack_size, std::function<void()> fn, HANDLE* out) {
  auto* args = new StartArgs{std::move(fn)};
  uintptr_t h = _beginthreadex(nullptr, static_cast<unsigned>(stack_size), threadMain, args,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (h == 0) {
    DWORD err = GetLastError();
    delete args;
    return SystemErrorText(err);
  }
  *out = reinterpret_cast<HANDLE>(h);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> StartDetachedThread(size_t stack_size, std::function<void()> fn) {
  HANDLE h;
  if (auto err = startThread(stack_size, std::move(fn), &h)) return err;
  CloseHandle(h);
  return std::nullopt;
}

void RunWithStack(size_t stack_size, const std::function<void()>& fn) {
  HANDLE h;
  if (startThread(
          stack_size, [&fn] { fn(); }, &h)) {
    fn();
    return;
  }
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
}

bool CurrentStackBounds(uintptr_t* low, size_t* size) {
  ULONG_PTR lo = 0, hi = 0;
  GetCurrentThreadStackLimits(&lo, &hi);
  if (hi <= lo) return false;
  // The lowest pages are the guard that turns an overflow into an exception; leave them and a
  // margin for the system's handling of it.
  constexpr uintptr_t kGuard = 64 << 10;
  if (hi - lo <= kGuard) return false;
  *low = lo + kGuard;
  *size = hi - lo - kGuard;
  return true;
}

}  // namespace roriv::platform
