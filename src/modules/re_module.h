// The re module: regular expressions with RE2 syntax and leftmost-first matching.
#pragma once

#include <cstddef>

#include "object/value.h"

namespace roriv::modules {

// Builds the module (members matches, find, find_all, groups, replace, split).
object::Value NewReModule();

// How many compiled patterns the process-wide cache holds (for tests).
size_t RePatternCacheSize();

}  // namespace roriv::modules
