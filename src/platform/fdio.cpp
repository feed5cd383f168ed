#include "platform/fdio.h"

#include <unistd.h>

#include <cerrno>

namespace roriv::platform {

bool IsTerminal(int fd) { return isatty(fd) == 1; }

bool WriteAll(int fd, std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace roriv::platform
