// Making errors.
#pragma once

#include <string>

#include "object/object.h"

namespace roriv::eval {

// A new Error with the formatted message and no thrown value.
[[gnu::format(printf, 1, 2)]] object::Value errorf(const char* fmt, ...);

// The same, with "line %d: " in front when line >= 1.
[[gnu::format(printf, 2, 3)]] object::Value errorfAt(int line, const char* fmt, ...);

// Prefixes an existing message with "line %d: " when line >= 1.
object::Value errorAt(int line, const std::string& message);

}  // namespace roriv::eval
