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

// The error of a call with GOT arguments to NAME, which takes WANT, with the line prefix of
// errorAt.
// WANT is a count ("2") or a range ("1..2").
object::Value WrongArgCount(std::string_view name, std::string_view want, size_t got, int line = 0);
object::Value WrongArgCount(std::string_view name, size_t want, size_t got, int line = 0);

// The errors of calls, properties and dictionary keys that both engines and the built-ins give
// (the texts are in errors.cpp, and nowhere else), each with the line prefix of errorAt: a call
// of a value that cannot be called; a method that the struct or value kind OWNER lacks; a
// member that a module lacks; a dictionary key of a kind that cannot be hashed.
object::Value NotAFunction(const object::Value& callee, int line = 0);
object::Value NoMethod(std::string_view owner, std::string_view name, int line = 0);
object::Value NoModuleMember(std::string_view module, std::string_view name, int line = 0);
object::Value UnhashableKey(const object::Value& key, int line = 0);

// What `throw value` raises: an Error whose message shows the value's text behind the line
// prefix, carrying `value` for a catch clause to bind.
object::Value UncaughtThrow(object::Value value, int line);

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
