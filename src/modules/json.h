// The json module: JSON text (RFC 8259) to values and back.
#pragma once

#include <string>
#include <string_view>

#include "object/value.h"

namespace roriv::modules {

// How deep arrays and objects may nest, in reading and in writing.
inline constexpr size_t kJsonMaxDepth = 10000;

// Reads exactly one JSON value from `text`. On failure returns false and sets *message to the
// text that follows "json.parse: " ("EOF", "invalid character ']' looking for beginning of
// value", ...).
bool ParseJson(std::string_view text, object::Value* out, std::string* message);

// Writes `value` as JSON text, compact for indent 0, else one element or entry per line
// indented by `indent` spaces per level. On failure returns false and sets *message to the
// text that follows "json.stringify: ".
bool StringifyJson(const object::Value& value, int64_t indent, std::string* out,
                   std::string* message);

// Builds the module (members parse, stringify).
object::Value NewJsonModule();

}  // namespace roriv::modules
