#include <winsock2.h>

#include "platform/socket.h"

namespace roriv::platform {

void InterruptListener(intptr_t handle) {
  // A blocking accept() waits on an overlapped operation inside Winsock; cancelling the
  // socket's outstanding operations makes it fail without closing the socket.
  CancelIoEx(reinterpret_cast<HANDLE>(static_cast<SOCKET>(handle)), nullptr);
}

}  // namespace roriv::platform
