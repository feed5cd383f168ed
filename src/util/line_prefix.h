// The "line N: " prefix of every message about a place in source text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace roriv::util {

// "line N: ".
std::string LinePrefix(int64_t line);

// `message` with LinePrefix(line) in front when line >= 1 (a known line), unchanged otherwise.
std::string WithLinePrefix(int64_t line, std::string_view message);

}  // namespace roriv::util
