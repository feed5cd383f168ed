// The instruction set of the bytecode engine: opcodes and their operand layouts, encoding and
// decoding of single instructions, the operator tables that some operands index, the line
// tables that map instruction offsets to source lines, and the text listing of a sequence.
//
// An instruction is one opcode byte followed by its operands, each an unsigned integer of 1
// or 2 bytes (2-byte operands big-endian). Instructions sit back to back with no alignment
// and no end marker. Every opcode is declared once, in opcodes.def.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "code/opcodes.def"
#include "object/line_entry.h"

namespace roriv::code {

// Stack-effect placeholder for opcodes whose pop count is given by an operand.
inline constexpr int kDependsOnOperand = -1;

enum Opcode : uint8_t {
#define RORIV_CODE_ENUM(name, ...) name,
  RORIV_OPCODES(RORIV_CODE_ENUM)
#undef RORIV_CODE_ENUM
};

// Number of defined opcodes; bytes from here to 255 are undefined.
inline constexpr int kOpcodeCount = 0
#define RORIV_CODE_COUNT(name, ...) +1
    RORIV_OPCODES(RORIV_CODE_COUNT)
#undef RORIV_CODE_COUNT
    ;

// Widest operand list of any opcode.
inline constexpr int kMaxOperands = 3;

// The largest values the two operand widths hold.
inline constexpr int64_t kMaxUint8 = 0xFF;
inline constexpr int64_t kMaxUint16 = 0xFFFF;

struct Definition {
  std::string_view name;                 // "OpConstant"
  std::array<int, kMaxOperands> widths;  // the first `num_operands` are used
  int num_operands;
  int length;  // bytes of the whole instruction: 1 plus the operand widths
  int pops;    // kDependsOnOperand: see the opcode's row in opcodes.def
  int pushes;
  bool jump;  // the first operand is a jump target

  std::span<const int> operand_widths() const {
    return std::span<const int>(widths.data(), static_cast<size_t>(num_operands));
  }
};

// The definition of `op`, or nullptr when the byte is no opcode; then `error` (if given)
// receives "opcode N undefined".
const Definition* Lookup(uint8_t op, std::string* error = nullptr);

// The definition of a byte known to be an opcode.
const Definition& Def(Opcode op);

// True when `op` is an opcode whose first operand is a jump target (an absolute offset into
// the same sequence).
inline bool HasJumpTarget(uint8_t op) {
  const Definition* def = Lookup(op);
  return def != nullptr && def->jump;
}

using Instructions = std::vector<uint8_t>;

// One instruction: the opcode byte, then each operand in its width (the low 8 or 16 bits of
// the value; wider values are cut, so callers check limits first). Missing trailing
// operands are 0, surplus ones ignored. An undefined opcode gives an empty sequence.
Instructions Make(uint8_t op, std::initializer_list<int64_t> operands = {});
Instructions Make(uint8_t op, std::span<const int64_t> operands);
// The same, appended to `out`; returns the number of bytes appended.
size_t AppendInstruction(Instructions& out, uint8_t op, std::span<const int64_t> operands);

struct Operands {
  std::array<int64_t, kMaxOperands> values{};
  int count = 0;
  int bytes_read = 0;

  std::span<const int64_t> span() const {
    return std::span<const int64_t>(values.data(), static_cast<size_t>(count));
  }
};

// The operands of one instruction of `def`, read from `ins`, which starts just after the
// opcode byte. `ins` must hold at least `def.length - 1` bytes.
Operands ReadOperands(const Definition& def, std::span<const uint8_t> ins);

// The big-endian 16-bit value in the first two bytes of `ins`.
inline uint16_t ReadUint16(const uint8_t* ins) {
  return static_cast<uint16_t>((static_cast<uint16_t>(ins[0]) << 8) | ins[1]);
}
inline uint8_t ReadUint8(const uint8_t* ins) { return ins[0]; }

// The operators that operands of OpBinary, OpLocalConstBin and OpPrefix name by position.
inline constexpr std::array<std::string_view, 11> BinaryOps = {
    "+", "-", "*", "/", "%", "==", "!=", "<", ">", "<=", ">="};
inline constexpr std::array<std::string_view, 2> PrefixOps = {"-", "!"};

// Position of `op` in BinaryOps, or -1.
int BinaryOpIndex(std::string_view op);

// The listing of a sequence: "%04d Name operands..." per instruction, "ERROR: opcode N
// undefined" for a byte that is no opcode (listing goes on with the next byte), and an
// error line for a last instruction whose operands are cut off.
std::string InstructionsString(std::span<const uint8_t> ins);

// One instruction's text in the listing: the name and the operands in decimal.
std::string fmtInstruction(const Definition& def, std::span<const int64_t> operands);

// Maps instruction offsets to source lines: entries in increasing `pos`, each covering the
// instructions from its `pos` up to the next entry's.
using LineEntry = object::LineEntry;
using LineTable = std::vector<LineEntry>;

}  // namespace roriv::code
