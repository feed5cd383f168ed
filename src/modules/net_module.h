// The net module: TCP connections and listeners.
#pragma once

#include "object/value.h"

namespace roriv::modules {

// Builds the module (members connect, listen, accept, send, recv, recv_line, close).
object::Value NewNetModule();

}  // namespace roriv::modules
