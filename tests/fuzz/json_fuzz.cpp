// JSON text through json.parse and json.stringify. Any input must be read without a crash, a
// sanitizer report or a runaway stack, fail only with one of the reader's messages, and a value
// that was read must write, read back and write again to the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "modules/json.h"

namespace {

bool knownMessage(const std::string& m) {
  for (std::string_view prefix :
       {"EOF", "unexpected EOF", "invalid character '", "invalid number \"",
        "unexpected data after JSON value", "nesting deeper than "}) {
    if (m.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using roriv::modules::ParseJson;
  using roriv::modules::StringifyJson;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  roriv::object::Value v;
  std::string message;
  if (!ParseJson(text, &v, &message)) {
    if (!knownMessage(message)) __builtin_trap();
    return 0;
  }
  for (int64_t indent : {0, 2}) {
    std::string first, second;
    if (!StringifyJson(v, indent, &first, &message)) __builtin_trap();
    roriv::object::Value again;
    if (!ParseJson(first, &again, &message)) __builtin_trap();
    if (!StringifyJson(again, indent, &second, &message)) __builtin_trap();
    if (first != second) __builtin_trap();
  }
  return 0;
}
