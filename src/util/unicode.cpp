/*
 * Finds Unicode white space and trims it, and maps case, over byte strings that may hold invalid
 * UTF-8. SpaceLength measures one white-space character at a byte offset using IsSpace, and the
 * three trim functions step through a string with it. The two case mappers take a byte-wise path
 * for pure ASCII and otherwise map rune by rune through utf8proc.
 */
#include "util/unicode.h"

#include <utf8proc.h>

#include "util/utf8.h"

namespace roriv::util {

bool IsSpace(int32_t r) {
  // For ASCII, white space is the space character and the control codes from tab through carriage
  // return.
  if (r < 0x80) return r == ' ' || (r >= '\t' && r <= '\r');
  switch (r) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // Code points 0x2000 through 0x200A count as space as a block; any other code point not
      // listed above does not.
      return r >= 0x2000 && r <= 0x200A;
  }
}

int SpaceLength(std::string_view s, size_t i) {
  // i must be below s.size(). ASCII bytes are tested without decoding, and a zero return tells the
  // trim loops to stop.
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return (c == ' ' || (c >= '\t' && c <= '\r')) ? 1 : 0;
  int len;
  int32_t r = DecodeRune(s, i, &len);
  // Bytes that do not decode (r < 0) never count as white space.
  return (r >= 0 && IsSpace(r)) ? len : 0;
}

namespace {

bool isAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

template <typename Map>
std::string mapRunes(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    int len;
    int32_t r = DecodeRune(s, i, &len);
    AppendRune(out, r < 0 ? kRuneError : map(r));
    i += len;
  }
  return out;
}

}  // namespace

std::string_view TrimLeftSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // A zero length ends the leading run: " \tab" gives "ab".
    int n = SpaceLength(s, i);
    if (n == 0) break;
    i += n;
  }
  return s.substr(i);
}

std::string_view TrimRightSpace(std::string_view s) {
  // Walking forward keeps multi-byte decoding simple: remember where the last character that
  // is not white space ends.
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    int n = SpaceLength(s, i);
    if (n > 0) {
      i += n;
      continue;
    }
    int len;
    // Any character that is not white space, including an invalid byte, moves end past itself: for
    // "a b  " end stops at 3, so the result is "a b".
    DecodeRune(s, i, &len);
    i += len;
    end = i;
  }
  return s.substr(0, end);
}

// The right trim runs only over what the left trim left behind.
std::string_view TrimSpace(std::string_view s) { return TrimRightSpace(TrimLeftSpace(s)); }

std::string ToUpper(std::string_view s) {
  if (isAscii(s)) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  // utf8proc maps U+00DF to U+1E9E; the simple mapping of the character database keeps it.
  return mapRunes(s, [](int32_t r) { return r == 0xDF ? r : utf8proc_toupper(r); });
}

// Works like ToUpper, but maps to lower case and makes no exception for U+00DF.
std::string ToLower(std::string_view s) {
  if (isAscii(s)) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  return mapRunes(s, [](int32_t r) { return utf8proc_tolower(r); });
}

}  // namespace roriv::util
