// The checked machine of value-check builds (see VM::checkRecord).
#ifdef RORIV_VALUE_CHECKS
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "vm/translate.h"
#include "vm/vm.h"

namespace roriv::vm {

using object::Closure;
using object::CompiledFunction;
using object::Tag;

// The checked machine (value-check builds): before each record, the facts that verification
// and translation promise the loop's handlers, which index without looking. A wrong
// translation or a wrong stack effect stops here, naming the record, instead of reading or
// writing past an array.
void VM::checkRecord(const Record* in, size_t sp) const {
  // The innermost frame is the one whose record is being checked.
  const Frame& f = frames_.back();
  const Closure* c = f.cl();
  const CompiledFunction* fn = c->Fn();
  const MachineCode& mc = CodeOf(*fn);
  // This is the record's index in its function's translation. It is used in the message and as the
  // base of jump targets.
  const auto record = static_cast<size_t>(in - mc.records.data());
  auto check = [&](bool ok, const char* what) {
    // On failure the check never returns: it names the record index, operation and function on
    // stderr and aborts the process.
    if (ok) [[likely]]
      return;
    std::string_view op = RecordOpName(in->op);
    std::fprintf(stderr, "machine check failed: %s at record %zu (%.*s) of function '%s'\n", what,
                 record, static_cast<int>(op.size()), op.data(), fn->name.c_str());
    std::abort();
  };
  check(in >= mc.records.data() && record < mc.records.size(), "record outside its function");
  const size_t locals_end = f.base + static_cast<size_t>(fn->num_locals);
  // `sp` is the loop's register, which can be ahead of the stored sp_. Example: base 10, 3 locals
  // and max_stack 4 allow sp from 13 to 17.
  check(sp >= locals_end, "stack pointer below the frame's locals");
  check(sp <= locals_end + static_cast<size_t>(fn->max_stack), "stack above the verified height");
  // sp is also the slot the next push writes, so it must exist in stack_.
  check(sp < stack_.size(), "stack pointer past the stack");
  const size_t pool = c->Constants()->values.size();
  const size_t nlocals = static_cast<size_t>(fn->num_locals);
  const size_t nglobals = c->Globals()->values.size();
  const size_t nbuiltins = c->Builtins()->values.size();
  const size_t nfree = c->free.size();
  auto name = [&](uint16_t i) {
    // A name operand must index the pool and have a non-null entry in its names array.
    check(i < pool && c->Constants()->names[i] != nullptr, "name operand is no string constant");
  };
  auto jump = [&]() {
    // A jump is relative to its own record, as in the loop's ip = in + in->jump: record 5 with
    // jump -3 targets record 2.
    auto target = static_cast<int64_t>(record) + in->jump;
    check(target >= 0 && static_cast<size_t>(target) < mc.records.size(), "jump outside the code");
  };
  // Checks a fused operand against the size of the array that the loop's src[] reads for that
  // source.
  auto operand = [&](Source src, uint16_t i) {
    switch (src) {
      case Source::kLocal:
        return check(i < nlocals, "local operand out of range");
      case Source::kGlobal:
        return check(i < nglobals, "global operand out of range");
      case Source::kConstant:
        return check(i < pool, "constant operand out of range");
      case Source::kCaptured:
        return check(i < nfree, "captured operand out of range");
    }
    // Reached only for a Source value outside the four handled enumerators.
    check(false, "operand of no known source");
  };
  // Runs before the switch because a jumping record may also return early from it after its
  // operand checks.
  if (RecordJumps(in->op)) jump();
  switch (in->op) {
    case kOpConstant:
    case kOpClosure:
      return check(in->a < pool, "constant operand out of range");
    case kOpStruct:
    case kOpImport:
      return check(in->a < pool && c->Constants()->values[in->a].Is(Tag::kString),
                   "operand is no string constant");
    case kOpGetLocal:
    case kOpSetLocal:
      return check(in->a < nlocals, "local operand out of range");
    case kOpGetGlobal:
    case kOpSetGlobal:
      return check(in->a < nglobals, "global operand out of range");
    case kOpGetBuiltin:
      return check(in->a < nbuiltins, "built-in operand out of range");
    case kOpGetFree:
    case kOpSetFree:
      return check(in->a < nfree, "captured operand out of range");
    case kOpGetProperty:
    case kOpSetProperty:
    case kSetPropertyPop:
    case kOpMethodCall:
      return name(in->a);
    case kGetLocalProperty:
      check(in->a < nlocals, "local operand out of range");
      return name(in->b);
    case kReturnOperand:
      return operand(in->a_source, in->a);
    case kCopyToLocal:
      operand(in->a_source, in->a);
      return check(in->dest < nlocals, "local destination out of range");
    case kCopyToGlobal:
      operand(in->a_source, in->a);
      return check(in->dest < nglobals, "global destination out of range");
    case kIterNextToLocal:
      return check(in->a < nlocals, "local destination out of range");
    case kIterNextToGlobal:
      return check(in->a < nglobals, "global destination out of range");
    case kCallForIter:
      // A counting loop skips the OpIterNew that must follow.
      return check(in[1].op == kOpIterNew, "no OpIterNew after the call of a loop");
    default:
      break;
  }
  // A record that is neither named above nor binary has no operand to check.
  if (!IsBinaryRecord(in->op)) return;
  // The binary form decides which operands are fused. Plain and branch forms check both a and b,
  // kOnTop forms check only b, and kOnStack forms check neither. The ToLocal and ToGlobal variants
  // also check dest.
  switch (FormOf(in->op)) {
    case BinaryForm::kOperands:
    case BinaryForm::kOperandsBranch:
      operand(in->a_source, in->a);
      return operand(in->b_source, in->b);
    case BinaryForm::kToLocal:
      operand(in->a_source, in->a);
      operand(in->b_source, in->b);
      return check(in->dest < nlocals, "local destination out of range");
    case BinaryForm::kToGlobal:
      operand(in->a_source, in->a);
      operand(in->b_source, in->b);
      return check(in->dest < nglobals, "global destination out of range");
    case BinaryForm::kOnTop:
    case BinaryForm::kOnTopBranch:
      return operand(in->b_source, in->b);
    case BinaryForm::kOnStack:
    case BinaryForm::kOnStackBranch:
      return;
    case BinaryForm::kOnStackToLocal:
      return check(in->dest < nlocals, "local destination out of range");
    case BinaryForm::kOnStackToGlobal:
      return check(in->dest < nglobals, "global destination out of range");
    case BinaryForm::kOnTopToLocal:
      operand(in->b_source, in->b);
      return check(in->dest < nlocals, "local destination out of range");
    case BinaryForm::kOnTopToGlobal:
      operand(in->b_source, in->b);
      return check(in->dest < nglobals, "global destination out of range");
  }
}

}  // namespace roriv::vm
#endif
