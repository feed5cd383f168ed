// Shared between the http module's client (http.cpp) and server (http_server.cpp).
#pragma once

#include "modules/support.h"

namespace roriv::modules::http {

// http.serve(address, handler[, limit]).
object::Value Serve(Args args);

}  // namespace roriv::modules::http
