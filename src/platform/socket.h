// Socket operations that differ between operating systems.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace roriv::platform {

// Wakes every thread blocked in accept() on the listening socket `handle`; their accept then
// fails. The socket itself stays open (the caller closes it once no thread uses it).
void InterruptListener(intptr_t handle);

// Sets up the TCP socket `handle`, before it is bound, to listen on its port. On POSIX systems
// the port can be bound again at once while connections of an earlier listener linger
// (SO_REUSEADDR). On Windows that option would let another socket bind the same port and take
// over connections meant for this one, so there the port is taken exclusively instead
// (SO_EXCLUSIVEADDRUSE). Fails with the system's reason.
std::optional<std::string> PrepareListener(intptr_t handle);

}  // namespace roriv::platform
