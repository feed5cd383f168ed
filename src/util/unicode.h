// Unicode white space and simple case mapping over byte strings that need not be valid UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace roriv::util {

// True for the characters with the Unicode White_Space property (tab, line feed, vertical tab,
// form feed, carriage return, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000).
bool IsSpace(int32_t r);

// Length in bytes of the white-space character that starts at s[i], or 0 when none does.
int SpaceLength(std::string_view s, size_t i);

// `s` without leading, trailing, or both leading and trailing white space. Bytes that are not
// valid UTF-8 are never white space.
std::string_view TrimLeftSpace(std::string_view s);
std::string_view TrimRightSpace(std::string_view s);
std::string_view TrimSpace(std::string_view s);

// Every character mapped to its simple (one-to-one) upper or lower case. A pure ASCII string
// maps only a-z (A-Z); otherwise each byte that is not valid UTF-8 becomes U+FFFD.
std::string ToUpper(std::string_view s);
std::string ToLower(std::string_view s);

}  // namespace roriv::util
