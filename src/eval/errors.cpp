/*
 * Builds the interpreter's error values: printf-style messages, prefixed by util::WithLinePrefix
 * when the line is 1 or more. Fixed wordings cover argument counts, missing methods and members,
 * unhashable keys, uncaught throws and running out of memory.
 */
#include "eval/errors.h"

#include <cstdarg>
#include <cstdio>

#include "platform/system.h"
#include "util/line_prefix.h"

namespace roriv::eval {

namespace {
std::string vformat(const char* fmt, va_list ap) {
  va_list ap2;
  // vsnprintf consumes the va_list, so a copy is kept for the second pass that long messages need.
  va_copy(ap2, ap);
  char buf[256];
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  std::string out;
  // Messages under 256 bytes are formatted once. A longer one is measured by the first call and
  // written again into a string of exactly that length, with the extra byte for the terminator. A
  // negative result leaves the message empty.
  if (n >= 0 && static_cast<size_t>(n) < sizeof buf) {
    out.assign(buf, static_cast<size_t>(n));
  } else if (n >= 0) {
    out.resize(static_cast<size_t>(n));
    std::vsnprintf(out.data(), out.size() + 1, fmt, ap2);
  }
  va_end(ap2);
  return out;
}
}  // namespace

object::Value errorf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string msg = vformat(fmt, ap);
  va_end(ap);
  return object::NewError(std::move(msg));
}

object::Value errorfAt(int line, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string msg = vformat(fmt, ap);
  va_end(ap);
  return errorAt(line, msg);
}

object::Value errorAt(int line, const std::string& message) {
  // Lines below 1, such as the 0 that native calls pass, add no prefix.
  if (line < 1) return object::NewError(message);
  return object::NewError(util::WithLinePrefix(line, message));
}

object::Value WrongArgCount(std::string_view name, std::string_view want, size_t got, int line) {
  // %.*s prints string_views, which need not be null-terminated. For example, len given two
  // arguments reads "wrong number of arguments to len: want=1, got=2".
  return errorfAt(line, "wrong number of arguments to %.*s: want=%.*s, got=%zu",
                  static_cast<int>(name.size()), name.data(), static_cast<int>(want.size()),
                  want.data(), got);
}

object::Value WrongArgCount(std::string_view name, size_t want, size_t got, int line) {
  return WrongArgCount(name, std::to_string(want), got, line);
}

object::Value NotAFunction(const object::Value& callee, int line) {
  return errorfAt(line, "not a function: %s", TypeOf(callee).c_str());
}

object::Value NoMethod(std::string_view owner, std::string_view name, int line) {
  return errorfAt(line, "%.*s has no method '%.*s'", static_cast<int>(owner.size()), owner.data(),
                  static_cast<int>(name.size()), name.data());
}

object::Value NoModuleMember(std::string_view module, std::string_view name, int line) {
  return errorfAt(line, "module '%.*s' has no member '%.*s'", static_cast<int>(module.size()),
                  module.data(), static_cast<int>(name.size()), name.data());
}

object::Value UnhashableKey(const object::Value& key, int line) {
  return errorfAt(line, "not a hashable dict key: %s", TypeOf(key).c_str());
}

object::Value UncaughtThrow(object::Value value, int line) {
  std::string message = util::WithLinePrefix(line, "uncaught throw: ");
  value.AppendRepr(message);
  // The thrown value is kept in the error beside the message.
  return object::New<object::Error>(std::move(message), std::move(value));
}

bool FitsInMemory(uint64_t bytes) { return bytes <= platform::MemoryCeiling(); }

object::Value OutOfMemory(std::string_view name, int line) {
  if (name.empty()) return errorfAt(line, "out of memory");
  return errorfAt(line, "%.*s: out of memory", static_cast<int>(name.size()), name.data());
}

}  // namespace roriv::eval
