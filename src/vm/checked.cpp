// The checked machine of value-check builds (see VM::checkRecord).
#ifdef RORIV_VALUE_CHECKS
#include <cstdio>
#include <cstdlib>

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
void VM::checkRecord(const Ins* in, size_t sp) const {
  const Frame& f = frames_.back();
  const Closure* c = f.cl();
  const CompiledFunction* fn = c->Fn();
  const MachineCode& mc = CodeOf(*fn);
  const auto record = static_cast<size_t>(in - mc.code.data());
  auto check = [&](bool ok, const char* what) {
    if (ok) [[likely]]
      return;
    std::fprintf(stderr, "machine check failed: %s at record %zu (op %d) of function '%s'\n", what,
                 record, in->op, fn->name.c_str());
    std::abort();
  };
  check(in >= mc.code.data() && record < mc.code.size(), "record outside its function");
  const size_t locals_end = f.base + static_cast<size_t>(fn->num_locals);
  check(sp >= locals_end, "stack pointer below the frame's locals");
  check(sp <= locals_end + static_cast<size_t>(fn->max_stack), "stack above the verified height");
  check(sp < stack_.size(), "stack pointer past the stack");
  const size_t pool = c->Constants()->values.size();
  const size_t nlocals = static_cast<size_t>(fn->num_locals);
  const size_t nglobals = c->Globals()->values.size();
  const size_t nbuiltins = c->BuiltinSlots()->values.size();
  const size_t nfree = c->free.size();
  auto name = [&](uint16_t i) {
    check(i < pool && c->Constants()->names[i] != nullptr, "name operand is no string constant");
  };
  auto jump = [&]() {
    auto target = static_cast<int64_t>(record) + static_cast<int32_t>(in->x);
    check(target >= 0 && static_cast<size_t>(target) < mc.code.size(), "jump outside the code");
  };
  auto operand = [&](uint8_t src, uint16_t i) {
    switch (src) {
      case kSrcLocal:
        return check(i < nlocals, "local operand out of range");
      case kSrcGlobal:
        return check(i < nglobals, "global operand out of range");
      case kSrcConst:
        return check(i < pool, "constant operand out of range");
      case kSrcFree:
        return check(i < nfree, "captured operand out of range");
      default:
        return check(false, "operand of no known source");
    }
  };
  switch (in->op) {
    case I_OpConstant:
    case I_OpClosure:
      return check(in->a < pool, "constant operand out of range");
    case I_OpStruct:
    case I_OpImport:
      return check(in->a < pool && c->Constants()->values[in->a].Is(Tag::kString),
                   "operand is no string constant");
    case I_OpGetLocal:
    case I_OpSetLocal:
      return check(in->a < nlocals, "local operand out of range");
    case I_OpGetGlobal:
    case I_OpSetGlobal:
      return check(in->a < nglobals, "global operand out of range");
    case I_OpGetBuiltin:
      return check(in->a < nbuiltins, "built-in operand out of range");
    case I_OpGetFree:
    case I_OpSetFree:
      return check(in->a < nfree, "captured operand out of range");
    case I_OpGetProperty:
    case I_OpSetProperty:
    case I_SetPropPop:
    case I_OpMethodCall:
      return name(in->a);
    case I_GetLocalProp:
      check(in->a < nlocals, "local operand out of range");
      return name(in->b);
    case I_OpJump:
    case I_OpJumpNotTruthy:
    case I_OpJumpTruthy:
    case I_OpIterNext:
      return jump();
    default:
      break;
  }
#define RORIV_VM_CHECK_FORMS(name, k)                                  \
  case I_BinXY##name:                                                  \
  case I_JnXY##name:                                                   \
    operand(in->ka, in->a);                                            \
    operand(in->kb, in->b);                                            \
    if (in->op == I_JnXY##name) jump();                                \
    return;                                                            \
  case I_SetL##name:                                                   \
    operand(in->ka, in->a);                                            \
    operand(in->kb, in->b);                                            \
    return check(in->x < nlocals, "local destination out of range");   \
  case I_SetG##name:                                                   \
    operand(in->ka, in->a);                                            \
    operand(in->kb, in->b);                                            \
    return check(in->x < nglobals, "global destination out of range"); \
  case I_BinTY##name:                                                  \
  case I_JnTY##name:                                                   \
    operand(in->kb, in->b);                                            \
    if (in->op == I_JnTY##name) jump();                                \
    return;                                                            \
  case I_JnSS##name:                                                   \
    return jump();
  switch (in->op) {
    RORIV_VM_BINOPS(RORIV_VM_CHECK_FORMS)
    default:
      return;
  }
#undef RORIV_VM_CHECK_FORMS
}

}  // namespace roriv::vm
#endif
