#include <winsock2.h>

#include "platform/socket.h"
#include "platform/windows.h"

namespace roriv::platform {

void InterruptListener(intptr_t handle) {
  // A blocking accept() waits on an overlapped operation inside Winsock; cancelling the
  // socket's outstanding operations makes it fail without closing the socket.
  CancelIoEx(reinterpret_cast<HANDLE>(static_cast<SOCKET>(handle)), nullptr);
}

std::optional<std::string> PrepareListener(intptr_t handle) {
  BOOL on = TRUE;
  if (::setsockopt(static_cast<SOCKET>(handle), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    return SystemErrorText(static_cast<DWORD>(WSAGetLastError()));
  }
  return std::nullopt;
}

}  // namespace roriv::platform
