/*
 * Maps strings to upper or lower case. A string with no byte of 0x80 or above is changed byte by
 * byte, touching only ASCII letters. Any other string is decoded rune by rune, each rune goes
 * through utf8proc, and the result is encoded again.
 */
#include "util/casemap.h"

#include <utf8proc.h>

#include "util/utf8.h"

namespace roriv::util {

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
  // This is only a starting size: a mapped rune can encode to more or fewer bytes than the
  // original.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    int len;
    int32_t r = DecodeRune(s, i, &len);
    // A negative result from DecodeRune marks bytes that are not valid UTF-8; those len bytes
    // become a single kRuneError.
    AppendRune(out, r < 0 ? kRuneError : map(r));
    i += static_cast<size_t>(len);
  }
  return out;
}

}  // namespace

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
