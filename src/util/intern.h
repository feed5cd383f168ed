// Interned names. The parser interns every identifier once; everything after it compares
// names by pointer. Interned names live for the whole process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace roriv::util {

struct InternedName {
  std::string text;
  uint32_t id;    // dense: 0, 1, 2, ... in order of first interning
  uint32_t hash;  // FNV-1a of text
};

using Name = const InternedName*;

// The one interned name for `text`. Thread-safe (the front end may run without the
// interpreter lock).
Name Intern(std::string_view text);

}  // namespace roriv::util
