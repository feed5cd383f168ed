// Small helpers shared by the json, math, time and re modules.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "eval/errors.h"
#include "object/object.h"

namespace roriv::modules {

using Args = std::span<const object::Value>;

using eval::TypeOf;

}  // namespace roriv::modules
