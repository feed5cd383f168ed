// Small helpers shared by the json, math, time and re modules.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "object/object.h"

namespace roriv::modules {

using Args = std::span<const object::Value>;

// The type name of a value as a std::string (for %s in messages).
inline std::string TypeOf(const object::Value& v) { return std::string(v.TypeName()); }

}  // namespace roriv::modules
