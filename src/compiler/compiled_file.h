// Compiled files: an 8-byte header ("ZUDUDO", 0x00 and the format version 0x01) followed by
// one `Bytecode` in a self-describing stream of length-prefixed messages.
//
// The stream first defines the types it uses (each a record of named, typed fields or a list
// of one element type, under a number of 64 or more) and then carries the value. The writer's
// layout is fixed, byte for byte: `Encode` of the same bytecode always gives the same file.
// The reader takes type numbers and field names from the definitions it meets, so it also
// reads streams that number or order their definitions differently or carry extra fields.
// It trusts nothing in the file: every length and count is checked against the bytes that
// remain before anything is read or allocated for it, and any fault is reported with its byte
// offset in the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "compiler/bytecode.h"
#include "compiler/wire.h"

namespace roriv::compiler {

inline constexpr std::string_view kCompiledMagic{"ZUDUDO\0\1", 8};

// True when `data` is at least 8 bytes long and begins with the header.
bool IsCompiled(std::string_view data);

// Writes the whole file for `bytecode` into *file: the header, then the stream. Fails only when
// a constant is of a kind that a compiled file cannot hold (the compiler puts only integers,
// floats, strings and compiled functions in a pool).
std::optional<std::string> Encode(const Bytecode& bytecode, std::string* file);

// Reads a compiled file's whole contents into *out. On failure returns the message, either
// "not a compiled Roriv file (bad magic or version)" or "corrupt compiled file: " followed by
// what was wrong and where. The constants are new values.
std::optional<std::string> DecodeBytecode(std::string_view data, Bytecode* out);

}  // namespace roriv::compiler
