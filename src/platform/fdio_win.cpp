#include <fcntl.h>
#include <io.h>

#include "platform/fdio.h"
#include "platform/windows.h"

namespace roriv::platform {

namespace {

// The console behind `fd`, or nullptr when it is a file, a pipe or the null device.
HANDLE ConsoleHandle(int fd) {
  intptr_t h = _get_osfhandle(fd);
  if (h == -1 || h == -2) return nullptr;
  DWORD mode;
  if (!GetConsoleMode(reinterpret_cast<HANDLE>(h), &mode)) return nullptr;
  return reinterpret_cast<HANDLE>(h);
}

}  // namespace

void OpenMissingStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (_get_osfhandle(fd) == -1 || _get_osfhandle(fd) == -2) {
      int opened = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
      if (opened >= 0 && opened != fd) {
        _dup2(opened, fd);
        _close(opened);
      }
    }
    // The bytes a script writes or reads are the same as everywhere: no "\n" <-> "\r\n".
    _setmode(fd, _O_BINARY);
  }
  // Text shown on a console is UTF-8 (written with WriteConsoleW below; the code page serves
  // programs that this one starts).
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
}

bool IsTerminal(int fd) { return ConsoleHandle(fd) != nullptr; }

bool WriteAll(int fd, std::string_view data) {
  if (HANDLE console = ConsoleHandle(fd)) {
    // A console shows UTF-16; a UTF-8 sequence cut between two writes shows as U+FFFD.
    std::wstring wide = WideText(data);
    const wchar_t* p = wide.data();
    size_t left = wide.size();
    while (left > 0) {
      DWORD done = 0;
      DWORD chunk = left > 16384 ? 16384 : static_cast<DWORD>(left);
      if (!WriteConsoleW(console, p, chunk, &done, nullptr) || done == 0) return false;
      p += done;
      left -= done;
    }
    return true;
  }
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    unsigned chunk = left > (1u << 30) ? (1u << 30) : static_cast<unsigned>(left);
    int n = _write(fd, p, chunk);
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace roriv::platform
