// Socket operations that differ between operating systems.
#pragma once

#include <cstdint>

namespace roriv::platform {

// Wakes every thread blocked in accept() on the listening socket `handle`; their accept then
// fails. The socket itself stays open (the caller closes it once no thread uses it).
void InterruptListener(intptr_t handle);

}  // namespace roriv::platform
