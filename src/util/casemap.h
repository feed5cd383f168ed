// Simple (one-to-one) Unicode case mapping over byte strings that need not be valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace roriv::util {

// Every character mapped to its simple upper or lower case. A pure ASCII string maps only
// a-z (A-Z) and keeps every other byte; otherwise each byte that is not valid UTF-8 becomes
// U+FFFD.
std::string ToUpper(std::string_view s);
std::string ToLower(std::string_view s);

}  // namespace roriv::util
