// The 32-bit FNV-1a hash of a byte string.
#pragma once

#include <cstdint>
#include <string_view>

namespace roriv::util {

inline uint32_t Fnv1a(std::string_view s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

}  // namespace roriv::util
