// Making errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "object/object.h"

namespace roriv::eval {

// A new Error with the formatted message and no thrown value.
[[nodiscard, gnu::format(printf, 1, 2)]] object::Value errorf(const char* fmt, ...);

// The same, with "line %d: " in front when line >= 1.
[[nodiscard, gnu::format(printf, 2, 3)]] object::Value errorfAt(int line, const char* fmt, ...);

// Prefixes an existing message with "line %d: " when line >= 1.
object::Value errorAt(int line, const std::string& message);

// For a plain message with the prefix, see util/line_prefix.h.

// The Error `error` with "line N: " in front of its message when line >= 1, keeping the
// thrown value of a `throw` (so a catch clause still binds it); `error` itself when line < 1.
[[nodiscard]] object::Value ErrorWithLine(int line, const object::Value& error);

// "wrong number of arguments to NAME: want=WANT, got=GOT", with the line prefix of errorAt.
// WANT is a count ("2") or a range ("1..2").
object::Value WrongArgCount(std::string_view name, std::string_view want, size_t got, int line = 0);
object::Value WrongArgCount(std::string_view name, size_t want, size_t got, int line = 0);

// Results whose size is known before they are made: FitsInMemory says whether `bytes` can be
// had at all in this process (platform::MemoryCeiling), so that a hopeless request fails at
// once instead of after filling memory. SizeProduct multiplies and saturates at UINT64_MAX.
bool FitsInMemory(uint64_t bytes);
inline uint64_t SizeProduct(uint64_t a, uint64_t b) {
  uint64_t p;
  return __builtin_mul_overflow(a, b, &p) ? UINT64_MAX : p;
}

// "NAME: out of memory" ("out of memory" for an empty name), with the line prefix of errorAt:
// the error of a result that does not fit, whether found before allocating or by a failed
// allocation.
object::Value OutOfMemory(std::string_view name, int line = 0);

// The type name of a value as a std::string, for %s in messages.
inline std::string TypeOf(const object::Value& v) { return std::string(v.TypeName()); }

}  // namespace roriv::eval
