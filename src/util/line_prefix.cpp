#include "util/line_prefix.h"

namespace roriv::util {

std::string LinePrefix(int64_t line) {
  std::string out = "line ";
  out += std::to_string(line);
  out += ": ";
  return out;
}

std::string WithLinePrefix(int64_t line, std::string_view message) {
  if (line < 1) return std::string(message);
  std::string out = LinePrefix(line);
  out += message;
  return out;
}

}  // namespace roriv::util
