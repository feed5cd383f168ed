/*
 * Answers questions about the running system and process: its name, its open-file and memory
 * limits, random bytes, its arguments in UTF-8 and Ctrl-C handling. Each function picks its
 * Windows or POSIX code at compile time. MemoryCeiling works its value out on the first call and
 * returns that stored value afterwards. InterruptGuard shares its callback with the signal handler
 * through an atomic that is set before the handler goes in and cleared after it comes out.
 */
#include "platform/system.h"

#ifdef _WIN32
// bcrypt.h needs the types that windows.h declares.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>
// clang-format on
#else
#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>

namespace roriv::platform {

std::string SystemName() {
#ifdef _WIN32
  return "windows";
#else
  struct utsname u;
  if (uname(&u) != 0) return "unknown";
  std::string name = u.sysname;
  // Each byte goes through unsigned char so that tolower never gets a negative value from a byte
  // above 127.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
#endif
}

size_t OpenFileLimit() {
#ifdef _WIN32
  return 0;
#else
  struct rlimit r;
  // An unlimited soft limit gives 0, the same as a failed query.
  if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<size_t>(r.rlim_cur);
#endif
}

size_t MemoryCeiling() {
  static const size_t ceiling = [] {
    size_t limit = SIZE_MAX;
#ifdef _WIN32
    MEMORYSTATUSEX m;
    m.dwLength = sizeof m;
    // The commit limit, physical memory plus page file, is the only bound used here.
    if (GlobalMemoryStatusEx(&m)) limit = static_cast<size_t>(m.ullTotalPageFile);
#else
    struct rlimit r;
    if (getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur != RLIM_INFINITY) {
      limit = static_cast<size_t>(r.rlim_cur);
    }
    struct sysinfo info;
    if (sysinfo(&info) == 0) {
      // Multiplied in 128 bits so that the page counts times mem_unit cannot wrap before the
      // comparison.
      unsigned __int128 total =
          (static_cast<unsigned __int128>(info.totalram) + info.totalswap) * info.mem_unit;
      // A total of 0 is ignored, and the smaller bound wins: a 2 GiB RLIMIT_AS on a 16 GiB machine
      // gives 2 GiB.
      if (total > 0 && total < limit) limit = static_cast<size_t>(total);
    }
#endif
    return limit;
  }();
  return ceiling;
}

namespace {

// Fallback when the system gives no random bytes: fill with a splitmix64 stream started from
// the clock, the process id and a stack address (different per run under address-space
// randomisation).
void mixedBytes(unsigned char* out, size_t n) {
  int local = 0;
  uint64_t x =
      static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count()) ^
      (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&local)) << 7);
#ifndef _WIN32
  x ^= static_cast<uint64_t>(getpid()) << 40;
#endif
  for (size_t i = 0; i < n; ++i) {
    x += 0x9e3779b97f4a7c15ULL;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    // Only the low byte of each 64-bit step is kept, so n bytes cost n steps.
    out[i] = static_cast<unsigned char>(z ^ (z >> 31));
  }
}

}  // namespace

bool RandomBytes(void* out, size_t n) {
  auto* p = static_cast<unsigned char*>(out);
#ifdef _WIN32
  if (BCryptGenRandom(nullptr, p, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0) {
    return true;
  }
#else
  size_t done = 0;
  while (done < n) {
    ssize_t got = getrandom(p + done, n - done, 0);
    // Interrupted calls are retried, and short reads continue from `done`.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  if (done == n) return true;
  // Reached only when getrandom fell short; the read starts over from the first byte.
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    done = 0;
    while (done < n) {
      ssize_t got = read(fd, p + done, n - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    close(fd);
    if (done == n) return true;
  }
#endif
  // The whole buffer is overwritten, even bytes a source already filled.
  mixedBytes(p, n);
  return false;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
#ifdef _WIN32
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide != nullptr) {
    std::vector<std::string> args;
    for (int i = 1; i < n; ++i) {
      // `len` counts the closing null, so the text is `len - 1` bytes; a failed conversion leaves
      // an empty argument. The loop starts at 1 to skip the program's name.
      int len = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
      std::string a(len > 0 ? static_cast<size_t>(len - 1) : 0, '\0');
      if (len > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, a.data(), len, nullptr, nullptr);
      args.push_back(std::move(a));
    }
    LocalFree(wide);
    return args;
  }
#endif
  // With argc 0 the range is empty.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void IgnoreBrokenPipeSignal() {
#ifndef _WIN32
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

namespace {

std::atomic<void (*)()> interrupt_callback{nullptr};

extern "C" void onInterruptSignal(int sig) {
  // Some systems put the default back before calling a handler: stay in place.
  std::signal(sig, onInterruptSignal);
  if (void (*fn)() = interrupt_callback.load()) fn();
}

}  // namespace

InterruptGuard::InterruptGuard(void (*on_interrupt)()) {
  interrupt_callback.store(on_interrupt);
  previous_ = std::signal(SIGINT, onInterruptSignal);
}

InterruptGuard::~InterruptGuard() {
  // When installing failed, SIG_ERR was stored, so the default handling is put back instead.
  std::signal(SIGINT, previous_ == SIG_ERR ? SIG_DFL : previous_);
  interrupt_callback.store(nullptr);
}

}  // namespace roriv::platform
