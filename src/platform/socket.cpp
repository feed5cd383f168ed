#include "platform/socket.h"

#include <sys/socket.h>

#include <cerrno>

#include "platform/file.h"

namespace roriv::platform {

void InterruptListener(intptr_t handle) {
  // On Linux, shutting a listening socket down makes pending and later accept() calls fail
  // with EINVAL without releasing the descriptor.
  ::shutdown(static_cast<int>(handle), SHUT_RDWR);
}

std::optional<std::string> PrepareListener(intptr_t handle) {
  int on = 1;
  if (::setsockopt(static_cast<int>(handle), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return ErrnoText(errno);
  }
  return std::nullopt;
}

}  // namespace roriv::platform
