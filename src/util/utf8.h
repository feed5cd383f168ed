// UTF-8 decoding and encoding over byte strings that need not be valid UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace roriv::util {

inline constexpr int32_t kRuneError = 0xFFFD;

// Decodes the character that starts at s[pos]. Returns the code point and sets *len to the
// number of bytes it takes; an invalid or truncated sequence gives -1 with *len = 1.
int32_t DecodeRune(std::string_view s, size_t pos, int* len);

// Appends the UTF-8 encoding of `r` (U+FFFD for values that are no valid code point).
void AppendRune(std::string& out, int32_t r);

// Number of characters, counting every invalid byte as one.
size_t RuneCount(std::string_view s);

// True for letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrintable(int32_t r);

// True for characters with the Unicode White_Space property (tab to carriage return, space,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool IsSpace(int32_t r);

// `s` without leading and/or trailing white space (by IsSpace; invalid bytes are not space).
std::string_view TrimSpace(std::string_view s, bool left = true, bool right = true);

// The quoted form of a byte string: double quotes around it, escapes for quotes, backslashes,
// control and non-printable characters, and \xNN for bytes that are not valid UTF-8.
std::string Quote(std::string_view s);
void AppendQuoted(std::string& out, std::string_view s);

}  // namespace roriv::util
