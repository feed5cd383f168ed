// The http module: a client (get, post, request) and a server (serve).
#pragma once

#include "object/value.h"

namespace roriv::modules {

// Builds the module (members get, post, request, serve).
object::Value NewHttpModule();

}  // namespace roriv::modules
