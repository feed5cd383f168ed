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
#include "token/token.h"

namespace roriv::code {

// How control leaves an instruction (the `flow` column of opcodes.def).
enum Flow : uint8_t {
  kNext,       // runs on with the next instruction
  kJumps,      // may jump to the target in its first operand, or run on
  kEnds,       // never runs on: leaves the function or the run
  kJumpsOnly,  // always jumps to the target in its first operand
};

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
  int length;   // bytes of the whole instruction: 1 plus the operand widths
  int pops;     // values taken, besides the counted ones
  int counted;  // the operand that counts further values taken, or -1
  int pushes;
  bool jump;           // the first operand is a jump target
  bool falls_through;  // may run on with the next instruction

  std::span<const int> operand_widths() const {
    return std::span<const int>(widths.data(), static_cast<size_t>(num_operands));
  }
};

// The definition of `op`, or nullptr when the byte is no opcode; then `error` (if given)
// receives "opcode N undefined".
const Definition* Lookup(uint8_t op, std::string* error = nullptr);

// The definition of a byte known to be an opcode.
const Definition& Def(Opcode op);

// The values an instruction of `def` with `operands` takes from the stack.
inline int64_t PopCount(const Definition& def, std::span<const int64_t> operands) {
  return def.counted < 0 ? def.pops : def.pops + operands[static_cast<size_t>(def.counted)];
}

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

// One instruction of a sequence, as InstructionReader gives it.
struct Instruction {
  size_t pos = 0;  // offset of the opcode byte
  uint8_t op = 0;
  const Definition* def = nullptr;  // nullptr when `op` is no opcode
  bool cut_off = false;  // the sequence ends inside the operands, which are then not read
  Operands operands;
  // Bytes to the next instruction: the instruction's length; 1 for a byte that is no opcode,
  // the rest of the sequence for one cut off.
  size_t length = 1;

  // Whether this is a defined instruction with all its operands.
  bool whole() const { return def != nullptr && !cut_off; }
  int64_t operand(int i) const { return operands.values[static_cast<size_t>(i)]; }
  size_t next() const { return pos + length; }
};

// The instructions of a sequence in order, each decoded once:
//   for (const code::Instruction& in : code::InstructionReader(bytes)) ...
// A byte that is no opcode is given as an instruction of its own without a definition, and
// the reader goes on with the next byte; an instruction cut off by the end of the sequence is
// the last one given. Readers that need sound code stop at the first instruction not whole().
class InstructionReader {
 public:
  explicit InstructionReader(std::span<const uint8_t> code) : code_(code) {}

  class iterator {
   public:
    iterator(std::span<const uint8_t> code, size_t pos) : code_(code) { decode(pos); }
    const Instruction& operator*() const { return in_; }
    const Instruction* operator->() const { return &in_; }
    iterator& operator++() {
      decode(in_.next());
      return *this;
    }
    bool operator==(const iterator& o) const { return in_.pos == o.in_.pos; }

   private:
    void decode(size_t pos);
    std::span<const uint8_t> code_;
    Instruction in_;
  };

  iterator begin() const { return iterator(code_, 0); }
  iterator end() const { return iterator(code_, code_.size()); }

 private:
  std::span<const uint8_t> code_;
};

// The big-endian 16-bit value in the first two bytes of `ins`.
inline uint16_t ReadUint16(const uint8_t* ins) {
  return static_cast<uint16_t>((static_cast<uint16_t>(ins[0]) << 8) | ins[1]);
}
inline uint8_t ReadUint8(const uint8_t* ins) { return ins[0]; }

// The operators that operands of OpBinary and OpLocalConstBin (binary) and of OpPrefix (prefix)
// name by position: X(name, text, token kind). The position is stored in compiled files: never
// reorder. `name` is what the machine calls the operator in its own records (vm/translate.h).
#define RORIV_BINARY_OPERATORS(X) \
  X(Add, "+", kPlus)              \
  X(Sub, "-", kMinus)             \
  X(Mul, "*", kAsterisk)          \
  X(Div, "/", kSlash)             \
  X(Mod, "%", kPercent)           \
  X(Eq, "==", kEq)                \
  X(Ne, "!=", kNotEq)             \
  X(Lt, "<", kLt)                 \
  X(Gt, ">", kGt)                 \
  X(Le, "<=", kLtEq)              \
  X(Ge, ">=", kGtEq)
#define RORIV_PREFIX_OPERATORS(X) \
  X(Neg, "-", kMinus)             \
  X(Not, "!", kBang)

#define RORIV_CODE_OP_COUNT(...) +1
#define RORIV_CODE_OP_TEXT(name, text, kind) text,
#define RORIV_CODE_OP_KIND(name, text, kind) token::Kind::kind,
inline constexpr size_t kBinaryOperatorCount = 0 RORIV_BINARY_OPERATORS(RORIV_CODE_OP_COUNT);
inline constexpr size_t kPrefixOperatorCount = 0 RORIV_PREFIX_OPERATORS(RORIV_CODE_OP_COUNT);
// The operators' texts and token kinds by position.
inline constexpr std::array<std::string_view, kBinaryOperatorCount> BinaryOps = {
    RORIV_BINARY_OPERATORS(RORIV_CODE_OP_TEXT)};
inline constexpr std::array<token::Kind, kBinaryOperatorCount> BinaryKinds = {
    RORIV_BINARY_OPERATORS(RORIV_CODE_OP_KIND)};
inline constexpr std::array<std::string_view, kPrefixOperatorCount> PrefixOps = {
    RORIV_PREFIX_OPERATORS(RORIV_CODE_OP_TEXT)};
inline constexpr std::array<token::Kind, kPrefixOperatorCount> PrefixKinds = {
    RORIV_PREFIX_OPERATORS(RORIV_CODE_OP_KIND)};
#undef RORIV_CODE_OP_COUNT
#undef RORIV_CODE_OP_TEXT
#undef RORIV_CODE_OP_KIND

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
