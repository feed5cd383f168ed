// The machine's own form of a function's instructions.
//
// Bytecode is compact but slow to run: every instruction re-reads its operand bytes, OpBinary
// chooses its operator at run time, and the common short sequences (read two variables,
// combine them, store or branch on the result) cost one dispatch each. So when a function's
// instructions have passed verification, the machine translates them once into an array of
// fixed-size records (`Ins`) with decoded operands, jump targets as record indexes, one
// internal opcode per binary operator, and fused records for those short sequences. The
// bytecode itself, compiled files and every observable result stay as they are.
//
// The frame's `pc` keeps meaning a byte offset: each record knows the offset just past the
// bytecode it stands for (`end`), which is what the loop stores before anything that can fail
// or switch frames, and `index_of` maps a byte offset where execution resumes (0, a handler's
// target, the instruction after a call) back to its record. A sequence is fused only when no
// jump target and no line-table boundary falls inside it, so error lines and handler
// targets read exactly as in the bytecode.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "code/code.h"
#include "object/compiled.h"

namespace roriv::vm {

// The binary operators by their BinaryOps position.
#define RORIV_VM_BINOPS(X) \
  X(Add, 0)                \
  X(Sub, 1)                \
  X(Mul, 2)                \
  X(Div, 3)                \
  X(Mod, 4)                \
  X(Eq, 5)                 \
  X(Ne, 6)                 \
  X(Lt, 7)                 \
  X(Gt, 8)                 \
  X(Le, 9)                 \
  X(Ge, 10)

// The fused forms of a binary operator K. X and Y are operands read in place (a local, a
// global, a constant or a captured value, see `Src`); S is the stack.
//   BinSS  pop right and left, push left K right (OpBinary)
//   BinXY  push X K Y
//   BinTY  replace the top with top K Y
//   SetL   local slot `x` = X K Y
//   SetG   global slot `x` = X K Y (the assignment's value is also the last popped one)
//   JnSS, JnXY, JnTY  the same operands, no push: jump by `x` records when the result is not
//          truthy
#define RORIV_VM_BINFORMS(X, name) \
  X(BinSS, name)                   \
  X(BinXY, name)                   \
  X(BinTY, name) X(SetL, name) X(SetG, name) X(JnSS, name) X(JnXY, name) X(JnTY, name)

enum IOp : uint8_t {
#define RORIV_VM_IOP(name, ...) I_##name,
  RORIV_OPCODES(RORIV_VM_IOP)
#undef RORIV_VM_IOP
#define RORIV_VM_IOP_FORM(form, name) I_##form##name,
#define RORIV_VM_IOP_BIN(name, k) RORIV_VM_BINFORMS(RORIV_VM_IOP_FORM, name)
      RORIV_VM_BINOPS(RORIV_VM_IOP_BIN)
#undef RORIV_VM_IOP_BIN
#undef RORIV_VM_IOP_FORM
  // push local `a`'s property named by constant `b` (OpGetLocal + OpGetProperty)
  I_GetLocalProp,
  // set the property named by constant `a` and drop the value (OpSetProperty + OpPop)
  I_SetPropPop,
  // a resume offset that starts no record (never produced by verified code)
  I_BadResume,
  kIOpCount
};

// Where a fused operand is read from.
enum Src : uint8_t { kSrcLocal = 0, kSrcGlobal = 1, kSrcConst = 2, kSrcFree = 3 };

// One record. Unfused records carry the instruction's operands in `a` and `b` (in bytecode
// order); jumps carry their target in `x` as a distance in records from the jump itself, so
// that the loop needs no base address (OpTryBegin and OpFinallyBegin keep the byte offset in
// `a`, since handlers record offsets).
struct Ins {
  uint8_t op;  // an IOp
  uint8_t ka;  // Src of operand a (fused records)
  uint8_t kb;  // Src of operand b (fused records)
  uint8_t unused = 0;
  uint16_t a;
  uint16_t b;
  uint32_t end;  // byte offset just past the bytecode this record stands for
  // Jump distance in records (two's complement), a store's destination slot, or for property
  // and method records the position where the loop last found the name.
  uint32_t x;
};
static_assert(sizeof(Ins) == 16);

class MachineCode final : public object::CompiledFunction::Translation {
 public:
  std::vector<Ins> code;  // ends with an I_BadResume record
  // For each byte offset (and the end), the record starting there, or the I_BadResume one.
  std::vector<uint32_t> index_of;
};

// Translates `fn`, whose instructions have passed verification.
std::unique_ptr<MachineCode> Translate(const object::CompiledFunction& fn);

inline const MachineCode& CodeOf(const object::CompiledFunction& fn) {
  return static_cast<const MachineCode&>(*fn.translation);
}

}  // namespace roriv::vm
