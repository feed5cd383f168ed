/*
 * Translates a compiled function's bytecode into a flat list of records, fusing common instruction
 * runs into one record each. decode reads every instruction into ds_ and marks in cut_ each byte
 * offset that a jump targets or a line-table entry names; fusion never extends across such an
 * offset. Run calls translateAt from each unconsumed instruction, which picks the first pattern
 * that matches and reports the last instruction it took. After the records, Run appends a
 * kBadResume trap and rewrites each jump as a record-relative distance, sending any target that
 * does not start a record to the trap.
 */
#include "vm/translate.h"

#include <cstddef>
#include <optional>

namespace roriv::vm {

namespace {

using code::Opcode;

// RecordOpName indexes this directly, so entries must follow the op numbering: opcode names first,
// then each binary operator's name joined with each form's suffix (operator-major), then the
// hand-listed fused ops.
constexpr std::string_view kRecordOpNames[kRecordOpCount] = {
#define RORIV_VM_NAME_OPCODE(name, ...) #name,
    RORIV_OPCODES(RORIV_VM_NAME_OPCODE)
#undef RORIV_VM_NAME_OPCODE
#define RORIV_VM_NAME_FORM(name, form) #name #form,
#define RORIV_VM_NAME_BINARY(name, text, kind) RORIV_VM_BINARY_FORMS(RORIV_VM_NAME_FORM, name)
        RORIV_BINARY_OPERATORS(RORIV_VM_NAME_BINARY)
#undef RORIV_VM_NAME_BINARY
#undef RORIV_VM_NAME_FORM
            "GetLocalProperty",
    "SetPropertyPop",
    "CallForIter",
    "IterNextToLocal",
    "IterNextToGlobal",
    "ReturnOperand",
    "CopyToLocal",
    "CopyToGlobal",
    "SetIndexPop",
    "BadResume"};
// These pin the binary layout: Add's block comes first, each operator occupies kBinaryFormCount
// consecutive codes, and Ge's block is the last of kBinaryOperatorCount.
static_assert(kGeOnStack - kAddOnStack == kBinaryFormCount * (code::kBinaryOperatorCount - 1));
static_assert(kSubOnStack - kAddOnStack == kBinaryFormCount);

// One decoded instruction: pos and end are its byte offset and the next instruction's, and
// operands beyond its count stay zero.
struct Decoded {
  uint32_t pos;
  uint32_t end;
  uint8_t op;
  int64_t o[code::kMaxOperands];
};

constexpr int64_t kUnresolved = -1;

class Translator {
 public:
  explicit Translator(const object::CompiledFunction& fn) : fn_(fn) {}

  std::unique_ptr<MachineCode> Run() {
    decode();
    auto mc = std::make_unique<MachineCode>();
    // The record that starts at each byte offset, for resolving targets.
    std::vector<int64_t> record_at(fn_.instructions.size() + 1, kUnresolved);
    std::vector<int64_t> targets;  // each record's target as a byte offset, or kUnresolved
    size_t i = 0;
    while (i < ds_.size()) {
      Record r{};
      int64_t target = kUnresolved;
      size_t last = translateAt(i, &r, &target);
      // A fused record spans from its first instruction's offset to the end of its last one.
      r.end = ds_[last].end;
      // Only the first instruction's offset is registered, so a jump into the middle of a fused
      // record finds kUnresolved here and is later sent to the trap.
      record_at[ds_[i].pos] = static_cast<int64_t>(mc->records.size());
      mc->records.push_back(r);
      targets.push_back(target);
      i = last + 1;
    }
    // The trap sits one past the last real record and ends at the function's byte length.
    auto bad = static_cast<int64_t>(mc->records.size());
    Record trap{};
    trap.op = kBadResume;
    trap.end = static_cast<uint32_t>(fn_.instructions.size());
    mc->records.push_back(trap);
    // Verified targets start instructions, and no record spans one; the trap catches any
    // other.
    for (size_t k = 0; k < targets.size(); ++k) {
      if (targets[k] == kUnresolved) continue;
      int64_t to = record_at[static_cast<size_t>(targets[k])];
      if (to == kUnresolved) to = bad;
      // Jumps are stored relative to the jumping record: record 5 targeting record 2 stores -3.
      mc->records[k].jump = static_cast<int32_t>(to - static_cast<int64_t>(k));
    }
    return mc;
  }

 private:
  void decode() {
    for (const code::Instruction& in : code::InstructionReader(fn_.instructions)) {
      // The braces zero every operand, so an unfused record reads 0 for an a or b its instruction
      // lacks.
      Decoded d{static_cast<uint32_t>(in.pos), static_cast<uint32_t>(in.next()), in.op, {}};
      for (int k = 0; k < in.operands.count; ++k) d.o[k] = in.operand(k);
      ds_.push_back(d);
    }
    // The extra slot lets an offset equal to the code length be marked.
    cut_.assign(fn_.instructions.size() + 1, false);
    for (const Decoded& d : ds_) {
      if (code::HasJumpTarget(d.op)) cut_[static_cast<size_t>(d.o[0])] = true;
    }
    // Line entries also start records, so each line's first instruction stays addressable; entries
    // outside the code are skipped.
    for (const auto& e : fn_.lines) {
      if (e.pos >= 0 && static_cast<size_t>(e.pos) < cut_.size())
        cut_[static_cast<size_t>(e.pos)] = true;
    }
  }

  // Whether instruction i exists and may continue a fused record.
  bool joins(size_t i) const { return i < ds_.size() && !cut_[ds_[i].pos]; }

  // Instruction i as a fused operand.
  bool source(size_t i, Source* kind, uint16_t* index) const {
    // Only these four single-read opcodes qualify; their first operand becomes the 16-bit index.
    switch (ds_[i].op) {
      case code::OpGetLocal:
        *kind = Source::kLocal;
        break;
      case code::OpGetGlobal:
        *kind = Source::kGlobal;
        break;
      case code::OpConstant:
        *kind = Source::kConstant;
        break;
      case code::OpGetFree:
        *kind = Source::kCaptured;
        break;
      default:
        return false;
    }
    *index = static_cast<uint16_t>(ds_[i].o[0]);
    return true;
  }

  // A conditional jump on the value just computed, starting at instruction j: a plain
  // OpJumpNotTruthy, or the head of an `and` (OpDup, OpJumpNotTruthy to an OpJumpNotTruthy,
  // OpPop), which goes straight to the second jump's target when the value is not truthy.
  // Gives the last instruction taken and the byte target.
  std::optional<std::pair<size_t, uint32_t>> branch(size_t j) const {
    if (!joins(j)) return std::nullopt;
    if (ds_[j].op == code::OpJumpNotTruthy) {
      return std::pair{j, static_cast<uint32_t>(ds_[j].o[0])};
    }
    if (ds_[j].op == code::OpDup && joins(j + 1) && ds_[j + 1].op == code::OpJumpNotTruthy &&
        joins(j + 2) && ds_[j + 2].op == code::OpPop) {
      uint32_t t = static_cast<uint32_t>(ds_[j + 1].o[0]);
      const Decoded* at = find(t);
      // The `and` head is fused only when its short-circuit jump lands on another OpJumpNotTruthy;
      // on a truthy value execution continues after the OpPop.
      if (at != nullptr && at->op == code::OpJumpNotTruthy) {
        return std::pair{j + 2, static_cast<uint32_t>(at->o[0])};
      }
    }
    return std::nullopt;
  }

  // A store of the value just computed into a variable at instruction j: the form `local` or
  // `global` with the slot.
  std::optional<std::pair<BinaryForm, uint32_t>> store(size_t j, BinaryForm local,
                                                       BinaryForm global) const {
    if (!joins(j)) return std::nullopt;
    if (ds_[j].op == code::OpSetLocal) return std::pair{local, static_cast<uint32_t>(ds_[j].o[0])};
    if (ds_[j].op == code::OpSetGlobal) {
      return std::pair{global, static_cast<uint32_t>(ds_[j].o[0])};
    }
    return std::nullopt;
  }

  // Binary search over ds_, which the reader fills in increasing offset order; returns null when
  // no instruction starts exactly at pos.
  const Decoded* find(uint32_t pos) const {
    size_t lo = 0, hi = ds_.size();
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (ds_[mid].pos < pos) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo < ds_.size() && ds_[lo].pos == pos ? &ds_[lo] : nullptr;
  }

  // Fills `r` for the record starting at instruction i, and `*target` with the byte offset it
  // jumps to if it jumps; returns its last instruction.
  size_t translateAt(size_t i, Record* r, int64_t* target) const {
    const Decoded& d = ds_[i];
    // A K B, from two operand reads and OpBinary, or from OpLocalConstBin.
    Source a_src, b_src;
    uint16_t a, b;
    // k stays -1 unless one of the A K B shapes matches, so a non-negative k means both operands
    // were set.
    int64_t k = -1;
    size_t last = i;
    // Example: GetLocal 2, Constant 0, OpBinary k, OpJumpNotTruthy T becomes one kOperandsBranch
    // record with a=2 local, b=0 constant, target T and last i+3. This shape is tried before top K
    // B so a two-read run is not split.
    if (source(i, &a_src, &a) && joins(i + 1) && source(i + 1, &b_src, &b) && joins(i + 2) &&
        ds_[i + 2].op == code::OpBinary) {
      k = ds_[i + 2].o[0];
      last = i + 2;
    } else if (d.op == code::OpLocalConstBin) {
      a_src = Source::kLocal;
      a = static_cast<uint16_t>(d.o[0]);
      b_src = Source::kConstant;
      b = static_cast<uint16_t>(d.o[1]);
      k = d.o[2];
    }
    if (k >= 0) {
      r->a_source = a_src;
      r->b_source = b_src;
      r->a = a;
      r->b = b;
      // A branch is tried before the stores; with neither, the result stays on the stack.
      if (auto br = branch(last + 1)) {
        r->op = BinaryRecord(k, BinaryForm::kOperandsBranch);
        *target = br->second;
        return br->first;
      }
      if (joins(last + 1) && ds_[last + 1].op == code::OpSetLocal) {
        r->op = BinaryRecord(k, BinaryForm::kToLocal);
        r->dest = static_cast<uint32_t>(ds_[last + 1].o[0]);
        return last + 1;
      }
      if (joins(last + 1) && ds_[last + 1].op == code::OpSetGlobal) {
        r->op = BinaryRecord(k, BinaryForm::kToGlobal);
        r->dest = static_cast<uint32_t>(ds_[last + 1].o[0]);
        return last + 1;
      }
      r->op = BinaryRecord(k, BinaryForm::kOperands);
      return last;
    }
    // top K B
    if (source(i, &b_src, &b) && joins(i + 1) && ds_[i + 1].op == code::OpBinary) {
      k = ds_[i + 1].o[0];
      r->b_source = b_src;
      r->b = b;
      if (auto br = branch(i + 2)) {
        r->op = BinaryRecord(k, BinaryForm::kOnTopBranch);
        *target = br->second;
        return br->first;
      }
      if (auto st = store(i + 2, BinaryForm::kOnTopToLocal, BinaryForm::kOnTopToGlobal)) {
        r->op = BinaryRecord(k, st->first);
        r->dest = st->second;
        return i + 2;
      }
      r->op = BinaryRecord(k, BinaryForm::kOnTop);
      return i + 1;
    }
    // Both operands come from the stack.
    if (d.op == code::OpBinary) {
      k = d.o[0];
      if (auto br = branch(i + 1)) {
        r->op = BinaryRecord(k, BinaryForm::kOnStackBranch);
        *target = br->second;
        return br->first;
      }
      if (auto st = store(i + 1, BinaryForm::kOnStackToLocal, BinaryForm::kOnStackToGlobal)) {
        r->op = BinaryRecord(k, st->first);
        r->dest = st->second;
        return i + 1;
      }
      r->op = BinaryRecord(k, BinaryForm::kOnStack);
      return i;
    }
    if (d.op == code::OpGetLocal && joins(i + 1) && ds_[i + 1].op == code::OpGetProperty) {
      r->op = kGetLocalProperty;
      r->a = static_cast<uint16_t>(d.o[0]);
      r->b = static_cast<uint16_t>(ds_[i + 1].o[0]);
      return i + 1;
    }
    if (d.op == code::OpSetProperty && joins(i + 1) && ds_[i + 1].op == code::OpPop) {
      r->op = kSetPropertyPop;
      r->a = static_cast<uint16_t>(d.o[0]);
      return i + 1;
    }
    // A read not consumed by a binary above can still fuse with a return or a variable store.
    if (source(i, &a_src, &a)) {
      if (joins(i + 1) && ds_[i + 1].op == code::OpReturnValue) {
        r->op = kReturnOperand;
        r->a_source = a_src;
        r->a = a;
        return i + 1;
      }
      if (auto st = store(i + 1, BinaryForm::kToLocal, BinaryForm::kToGlobal)) {
        r->op = st->first == BinaryForm::kToLocal ? kCopyToLocal : kCopyToGlobal;
        r->a_source = a_src;
        r->a = a;
        r->dest = st->second;
        return i + 1;
      }
    }
    if (d.op == code::OpSetIndex && joins(i + 1) && ds_[i + 1].op == code::OpPop) {
      r->op = kSetIndexPop;
      return i + 1;
    }
    if (d.op == code::OpIterNext) {
      if (auto st = store(i + 1, BinaryForm::kToLocal, BinaryForm::kToGlobal)) {
        r->op = st->first == BinaryForm::kToLocal ? kIterNextToLocal : kIterNextToGlobal;
        // Here a holds the store slot rather than dest, and the jump target is OpIterNext's own
        // operand.
        r->a = static_cast<uint16_t>(st->second);
        *target = d.o[0];
        return i + 1;
      }
    }
    // OpIterNew is only inspected, not consumed, and joins is not checked: the record ends at i
    // and OpIterNew becomes its own record.
    if (d.op == code::OpCall && i + 1 < ds_.size() && ds_[i + 1].op == code::OpIterNew) {
      r->op = kCallForIter;
      r->a = static_cast<uint16_t>(d.o[0]);
      return i;
    }
    // Unfused: the operands as they are; targets (jumps, handlers) are resolved by Run.
    r->op = d.op;
    r->a = static_cast<uint16_t>(d.o[0]);
    r->b = static_cast<uint16_t>(d.o[1]);
    if (code::HasJumpTarget(d.op)) *target = d.o[0];
    return i;
  }

  // Held by reference, so fn must outlive the Translator.
  const object::CompiledFunction& fn_;
  std::vector<Decoded> ds_;
  std::vector<bool> cut_;  // offsets that start a record: targets and line-table entries
};

}  // namespace

std::string_view RecordOpName(uint8_t op) {
  // Codes past the table give a placeholder name.
  return op < kRecordOpCount ? kRecordOpNames[op] : std::string_view("?");
}

bool RecordJumps(uint8_t op) {
  // Matches where translateAt sets a target: plain jumping opcodes, the two IterNext fusions and
  // the three branch forms.
  if (op < code::kOpcodeCount) return code::HasJumpTarget(op);
  if (op == kIterNextToLocal || op == kIterNextToGlobal) return true;
  if (!IsBinaryRecord(op)) return false;
  BinaryForm form = FormOf(op);
  return form == BinaryForm::kOnStackBranch || form == BinaryForm::kOperandsBranch ||
         form == BinaryForm::kOnTopBranch;
}

std::unique_ptr<MachineCode> Translate(const object::CompiledFunction& fn) {
  // Each call builds a fresh Translator, so no state carries between functions.
  return Translator(fn).Run();
}

}  // namespace roriv::vm
