// The operating system this program runs on.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace roriv::platform {

// The system's name in lower case: "linux" on Linux, "windows" on Windows.
std::string SystemName();

// How many files and sockets this process may have open at once (the soft limit); 0 when the
// system sets no limit or does not say.
size_t OpenFileLimit();

// The most memory one result may need before asking for it is pointless: the smaller of the
// process's address-space limit and the machine's memory (physical plus swap), in bytes;
// SIZE_MAX when neither is known. Read once.
size_t MemoryCeiling();

// Fills `out` with `n` bytes from the system's random source (getrandom, else /dev/urandom).
// Returns false when neither gives them; `out` then holds bytes mixed from the clock, the
// process id and addresses, which still differ from run to run but are not secret.
bool RandomBytes(void* out, size_t n);

// The program's arguments after its name, in UTF-8. On Windows `argv` holds them in the
// system's ANSI code page, which cannot hold every character: they are read again from the
// process's UTF-16 command line there.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Makes a write to a closed pipe or socket fail with an error instead of ending the process.
void IgnoreBrokenPipeSignal();

// While a guard lives, an interrupt from the terminal (Ctrl-C) calls `on_interrupt` instead of
// ending the process; the handling before the guard comes back when it goes. `on_interrupt`
// runs inside a signal handler: it may only store to a lock-free atomic. One guard at a time.
class InterruptGuard {
 public:
  explicit InterruptGuard(void (*on_interrupt)());
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  void (*previous_)(int);
};

}  // namespace roriv::platform
