#include "platform/socket.h"

#include <sys/socket.h>

namespace roriv::platform {

void InterruptListener(intptr_t handle) {
  // On Linux, shutting a listening socket down makes pending and later accept() calls fail
  // with EINVAL without releasing the descriptor.
  ::shutdown(static_cast<int>(handle), SHUT_RDWR);
}

}  // namespace roriv::platform
