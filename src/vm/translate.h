// The machine's own form of a function's instructions.
//
// Bytecode is compact but slow to run: every instruction re-reads its operand bytes, OpBinary
// chooses its operator at run time, and the common short sequences (read two variables,
// combine them, store or branch on the result) cost one dispatch each. So when a function's
// instructions have passed verification, the machine translates them once into an array of
// fixed-size `Record`s with decoded operands, jump targets as record distances, one record
// kind per binary operator and form, and fused records for those short sequences. The
// bytecode itself, compiled files and every observable result stay as they are.
//
// A record knows the byte offset just past the bytecode it stands for (`end`), which gives
// the source line of an error in it. A sequence is fused only when no jump target and no
// line-table boundary falls inside it, so error lines and handler targets read exactly as in
// the bytecode.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "code/code.h"
#include "object/compiled.h"

namespace roriv::vm {

// Where a fused operand is read from: a local slot, a global slot, the constant pool or the
// running closure's captured values, at the operand's index.
enum class Source : uint8_t { kLocal, kGlobal, kConstant, kCaptured };
inline constexpr int kSourceCount = 4;

// The forms a binary operator K takes in records; A and B are fused operands (see `Source`).
//   OnStack         pop right and left, push left K right (OpBinary)
//   Operands        push A K B
//   OnTop           replace the top value with top K B
//   ToLocal         local slot `dest` = A K B
//   ToGlobal        global slot `dest` = A K B (the assignment's value is also the last popped)
//   OnStackBranch, OperandsBranch, OnTopBranch
//                   the same operands, nothing pushed: jump by `jump` records when the result
//                   is not truthy
//   OnStackToLocal, OnStackToGlobal, OnTopToLocal, OnTopToGlobal
//                   the stack's operands as in OnStack and OnTop, the result stored into slot
//                   `dest` as in ToLocal and ToGlobal; nothing pushed
#define RORIV_VM_BINARY_FORMS(X, name) \
  X(name, OnStack)                     \
  X(name, Operands)                    \
  X(name, OnTop)                       \
  X(name, ToLocal)                     \
  X(name, ToGlobal)                    \
  X(name, OnStackBranch)               \
  X(name, OperandsBranch)              \
  X(name, OnTopBranch)                 \
  X(name, OnStackToLocal)              \
  X(name, OnStackToGlobal)             \
  X(name, OnTopToLocal)                \
  X(name, OnTopToGlobal)
enum class BinaryForm : uint8_t {
  kOnStack,
  kOperands,
  kOnTop,
  kToLocal,
  kToGlobal,
  kOnStackBranch,
  kOperandsBranch,
  kOnTopBranch,
  kOnStackToLocal,
  kOnStackToGlobal,
  kOnTopToLocal,
  kOnTopToGlobal,
};
inline constexpr int kBinaryFormCount = 12;

// What a record does: an opcode of its own (operands decoded), a binary operator in one of its
// forms (`kAddOnStack` ... `kGeOnTopBranch`, grouped by operator in the order of
// RORIV_BINARY_OPERATORS), or one of the other fused sequences.
enum RecordOp : uint8_t {
#define RORIV_VM_RECORD_OPCODE(name, ...) k##name,
  RORIV_OPCODES(RORIV_VM_RECORD_OPCODE)
#undef RORIV_VM_RECORD_OPCODE
#define RORIV_VM_RECORD_FORM(name, form) k##name##form,
#define RORIV_VM_RECORD_BINARY(name, text, kind) RORIV_VM_BINARY_FORMS(RORIV_VM_RECORD_FORM, name)
      RORIV_BINARY_OPERATORS(RORIV_VM_RECORD_BINARY)
#undef RORIV_VM_RECORD_BINARY
#undef RORIV_VM_RECORD_FORM
  // push local `a`'s property named by constant `b` (OpGetLocal + OpGetProperty)
  kGetLocalProperty,
  // set the property named by constant `a` and drop the value (OpSetProperty + OpPop)
  kSetPropertyPop,
  // OpCall (argument count `a`) whose result the next record, an OpIterNew, iterates
  kCallForIter,
  // OpIterNext and the store of the item into local or global slot `a` (OpSetLocal or
  // OpSetGlobal); jumps by `jump` records when the iterator is done
  kIterNextToLocal,
  kIterNextToGlobal,
  // return operand `a` read from `a_source` (a read and OpReturnValue)
  kReturnOperand,
  // operand `a` read from `a_source` stored into local or global slot `dest` (a read and
  // OpSetLocal or OpSetGlobal)
  kCopyToLocal,
  kCopyToGlobal,
  // store an element and drop the value (OpSetIndex + OpPop)
  kSetIndexPop,
  // stands at the end of every translation; running it is an error (verified code never
  // reaches it)
  kBadResume,
  kRecordOpCount
};

// The record kind of binary operator `k` (its position in code::BinaryOps) in `form`.
constexpr RecordOp BinaryRecord(int64_t k, BinaryForm form) {
  return static_cast<RecordOp>(kAddOnStack + k * kBinaryFormCount + static_cast<int>(form));
}
// Whether `op` is a binary operator's record, and then its form.
constexpr bool IsBinaryRecord(uint8_t op) { return op >= kAddOnStack && op < kGetLocalProperty; }
constexpr BinaryForm FormOf(uint8_t op) {
  return static_cast<BinaryForm>((op - kAddOnStack) % kBinaryFormCount);
}

// The name of a record kind ("OpConstant", "AddOperands", "GetLocalProperty"), for messages
// and tests.
std::string_view RecordOpName(uint8_t op);

// Whether records of kind `op` jump (their `jump` field is used).
bool RecordJumps(uint8_t op);

// One record: 16 bytes, so that the loop reads one with two loads.
struct Record {
  uint8_t op;       // a RecordOp
  Source a_source;  // where operand `a` is read from (fused records)
  Source b_source;  // where operand `b` is read from (fused records)
  uint8_t unused = 0;
  // The operands: an unfused record's in bytecode order; a fused record's indexes into
  // their sources.
  uint16_t a;
  uint16_t b;
  uint32_t end;  // byte offset just past the bytecode this record stands for
  union {
    // Records that jump (RecordJumps): the distance to the target in records, from this one.
    // OpTryBegin and OpFinallyBegin: the distance to the handler's first record.
    int32_t jump;
    // The forms that store (ToLocal, ToGlobal, OnStackToLocal, ...): the slot stored into.
    uint32_t dest;
    // Property and method records: the position in the receiver's list where the name was
    // last found (a guess checked before use).
    uint32_t cache;
  };
};
static_assert(sizeof(Record) == 16);
static_assert(kRecordOpCount <= 256);

// Whether binary form `form` stores its result into a local slot, a global slot, or neither.
constexpr bool StoresToLocal(BinaryForm form) {
  return form == BinaryForm::kToLocal || form == BinaryForm::kOnStackToLocal ||
         form == BinaryForm::kOnTopToLocal;
}
constexpr bool StoresToGlobal(BinaryForm form) {
  return form == BinaryForm::kToGlobal || form == BinaryForm::kOnStackToGlobal ||
         form == BinaryForm::kOnTopToGlobal;
}

class MachineCode final : public object::CompiledFunction::Translation {
 public:
  std::vector<Record> records;  // ends with a kBadResume record
};

// Translates `fn`, whose instructions have passed verification.
std::unique_ptr<MachineCode> Translate(const object::CompiledFunction& fn);

inline const MachineCode& CodeOf(const object::CompiledFunction& fn) {
  return static_cast<const MachineCode&>(*fn.translation);
}

}  // namespace roriv::vm
