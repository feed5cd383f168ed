/*
 * Builds the table of opcode definitions from the opcode list at compile time, checks its shape
 * with static assertions, and encodes and decodes single instructions against it. Lookup and Def
 * index the table by opcode byte. AppendInstruction and Make write an opcode followed by its
 * operands, big-endian in their widths, and ReadOperands reads them back with the same widths.
 * InstructionReader's iterator decodes one instruction per step and marks undefined bytes and
 * instructions cut off by the end. InstructionsString turns that sequence into the text listing
 * through fmtInstruction.
 */
#include "code/code.h"

#include <cstdio>

namespace roriv::code {

namespace {

// Counts the nonzero widths, so a row's operand count is its number of nonzero columns;
// widthsWellFormed then rejects a zero that is followed by a nonzero width, such as {2,0,1}.
constexpr int operandCount(int w0, int w1, int w2) { return (w0 > 0) + (w1 > 0) + (w2 > 0); }

// Rows follow the list in the same order as the Opcode enum, so kDefinitions[op] is op's row.
// length is 1 plus the widths: widths {2,1,0} give 4. jump holds for kJumps and kJumpsOnly, and
// falls_through holds for kNext and kJumps.
constexpr Definition kDefinitions[kOpcodeCount] = {
#define RORIV_CODE_DEF(name, w0, w1, w2, pops, counted, pushes, flow) \
  {#name,                                                             \
   {w0, w1, w2},                                                      \
   operandCount(w0, w1, w2),                                          \
   1 + w0 + w1 + w2,                                                  \
   pops,                                                              \
   counted,                                                           \
   pushes,                                                            \
   flow == kJumps || flow == kJumpsOnly,                              \
   flow == kNext || flow == kJumps},
    RORIV_OPCODES(RORIV_CODE_DEF)
#undef RORIV_CODE_DEF
};

// Every row lists its widths without gaps, and only the two widths the encoding has.
constexpr bool widthsWellFormed() {
  for (const Definition& d : kDefinitions) {
    for (int i = 0; i < kMaxOperands; ++i) {
      int w = d.widths[static_cast<size_t>(i)];
      if (i < d.num_operands ? (w != 1 && w != 2) : w != 0) return false;
    }
  }
  return true;
}
static_assert(widthsWellFormed());

// A jump target is the first operand, two bytes wide; a counted operand is one of the row's.
constexpr bool jumpsWellFormed() {
  for (const Definition& d : kDefinitions) {
    if (d.jump && (d.num_operands < 1 || d.widths[0] != 2)) return false;
    // A counted of -1, meaning no counted operand, always passes this test; a counted of 0 on a
    // row without operands fails it.
    if (d.counted >= d.num_operands) return false;
  }
  return true;
}
static_assert(jumpsWellFormed());

}  // namespace

const Definition* Lookup(uint8_t op, std::string* error) {
  // Defined opcodes are exactly the bytes 0 to kOpcodeCount-1, so one bound check decides.
  if (op < kOpcodeCount) return &kDefinitions[op];
  if (error != nullptr) *error = "opcode " + std::to_string(op) + " undefined";
  return nullptr;
}

// Unlike Lookup this does no range check: the caller must pass a defined Opcode.
const Definition& Def(Opcode op) { return kDefinitions[op]; }

size_t AppendInstruction(Instructions& out, uint8_t op, std::span<const int64_t> operands) {
  const Definition* def = Lookup(op);
  if (def == nullptr) return 0;
  out.push_back(op);
  for (int i = 0; i < def->num_operands; ++i) {
    // Missing operands become 0. The cast to unsigned keeps the low bits of a negative value, so
    // -1 in a 1-byte field writes 0xFF.
    uint64_t v = static_cast<size_t>(i) < operands.size()
                     ? static_cast<uint64_t>(operands[static_cast<size_t>(i)])
                     : 0;
    // High byte first: 0x1234 in a 2-byte field writes 0x12 and then 0x34, and bits above the
    // width are dropped.
    if (def->widths[static_cast<size_t>(i)] == 2) {
      out.push_back(static_cast<uint8_t>(v >> 8));
      out.push_back(static_cast<uint8_t>(v));
    } else {
      out.push_back(static_cast<uint8_t>(v));
    }
  }
  // Returns the defined length whatever number of operands was passed; returns 0 only for an
  // undefined opcode, which leaves out unchanged.
  return static_cast<size_t>(def->length);
}

Instructions Make(uint8_t op, std::span<const int64_t> operands) {
  Instructions out;
  AppendInstruction(out, op, operands);
  return out;
}

Instructions Make(uint8_t op, std::initializer_list<int64_t> operands) {
  return Make(op, std::span<const int64_t>(operands.begin(), operands.size()));
}

// Walks the widths in order and moves the offset by each one, so bytes_read ends as length - 1,
// for example 3 for widths {2,1}. The span's size is not checked here.
Operands ReadOperands(const Definition& def, std::span<const uint8_t> ins) {
  Operands r;
  r.count = def.num_operands;
  size_t off = 0;
  for (int i = 0; i < def.num_operands; ++i) {
    if (def.widths[static_cast<size_t>(i)] == 2) {
      r.values[static_cast<size_t>(i)] = ReadUint16(ins.data() + off);
      off += 2;
    } else {
      r.values[static_cast<size_t>(i)] = ReadUint8(ins.data() + off);
      off += 1;
    }
  }
  r.bytes_read = static_cast<int>(off);
  return r;
}

void InstructionReader::iterator::decode(size_t pos) {
  // Clears every field of the previous step. At or past the end, only pos is set, and that is what
  // makes an iterator compare equal to end().
  in_ = Instruction{};
  in_.pos = pos;
  if (pos >= code_.size()) return;
  in_.op = code_[pos];
  in_.def = Lookup(in_.op);
  // For an undefined byte, def stays null and length stays 1, so the next step goes on with the
  // following byte.
  if (in_.def == nullptr) return;
  size_t operand_bytes = static_cast<size_t>(in_.def->length - 1);
  // Here pos is below the size, so the subtraction cannot wrap. For example, size 5, pos 3 and
  // length 4 leave 1 byte for 3 operand bytes.
  if (code_.size() - pos - 1 < operand_bytes) {
    in_.cut_off = true;
    // The length runs to the end, so next() equals the size and the iteration ends after this
    // instruction.
    in_.length = code_.size() - pos;
    return;
  }
  in_.operands = ReadOperands(*in_.def, code_.subspan(pos + 1));
  in_.length = static_cast<size_t>(in_.def->length);
}

// Linear search by operator text; the index found is the operand value that OpBinary and
// OpLocalConstBin carry.
int BinaryOpIndex(std::string_view op) {
  for (size_t i = 0; i < BinaryOps.size(); ++i) {
    if (BinaryOps[i] == op) return static_cast<int>(i);
  }
  return -1;
}

std::string fmtInstruction(const Definition& def, std::span<const int64_t> operands) {
  if (static_cast<int>(operands.size()) != def.num_operands) {
    return "ERROR: operand len " + std::to_string(operands.size()) + " does not match defined " +
           std::to_string(def.num_operands);
  }
  std::string out(def.name);
  switch (operands.size()) {
    case 0:
    case 1:
    case 2:
    case 3:
      for (int64_t v : operands) {
        out += ' ';
        out += std::to_string(v);
      }
      return out;
    default:
      return "ERROR: unhandled operand count for " + std::string(def.name);
  }
}

std::string InstructionsString(std::span<const uint8_t> ins) {
  std::string out;
  char offset[24];
  for (const Instruction& in : InstructionReader(ins)) {
    // An undefined byte's line carries no offset prefix, unlike every other line.
    if (in.def == nullptr) {
      out += "ERROR: opcode " + std::to_string(in.op) + " undefined\n";
      continue;
    }
    // %04zu pads the offset to at least four digits; 24 bytes hold any size_t in decimal plus the
    // space and the terminator.
    std::snprintf(offset, sizeof offset, "%04zu ", in.pos);
    out += offset;
    if (in.cut_off) {
      // The sequence ends inside this instruction's operands: show what is there.
      out += "ERROR: " + std::string(in.def->name) +
             " cut short: " + std::to_string(in.length - 1) + " of " +
             std::to_string(in.def->length - 1) + " operand bytes\n";
      // A cut-off instruction reaches the end of the sequence, so nothing follows it.
      break;
    }
    out += fmtInstruction(*in.def, in.operands.span());
    out += '\n';
  }
  return out;
}

}  // namespace roriv::code
