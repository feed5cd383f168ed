// The run loop: the machine's translated records, one handler each, dispatched with
// computed goto.
#include <iterator>
#include <utility>

#include "code/code.h"
#include "eval/arith.h"
#include "eval/gil.h"
#include "eval/runtime.h"
#include "eval/traceback.h"
#include "object/dict.h"
#include "object/gc.h"
#include "vm/translate.h"
#include "vm/verify.h"
#include "vm/vm.h"

#ifdef RORIV_DIFF_MUTATE
#include "platform/env.h"
#endif

namespace roriv::vm {

using object::Closure;
using object::CompiledFunction;
using object::Tag;
using object::Value;

namespace {

const util::Name kInitName = eval::InitName();
const util::Name kPushName = util::Intern("push");

inline bool truthy(const Value& v) { return v.IsBool() ? v.AsBool() : eval::Truthy(v); }

#ifdef RORIV_DIFF_MUTATE
// A deliberately wrong machine, for checking that the differential tests (tests/diff) find a
// fault: compiled in only by the CMake option RORIV_DIFF_MUTATE (never in a release), and then
// active only when the environment variable RORIV_DIFF_MUTATE is "lt": integer `<` of two
// equal operands answers true.
bool mutateLessThan() {
  static const bool on = platform::GetEnv("RORIV_DIFF_MUTATE").value_or("") == "lt";
  return on;
}
#endif

// Integer and float arithmetic and comparison of operator `op` in the loop itself; false when
// the shared routine must decide (other kinds, division by zero, the smallest integer
// divided by -1), leaving *out alone. `out` may be one of the operands.
template <token::Kind op>
[[gnu::always_inline]] inline bool FastBinary(const Value& l, const Value& r, Value* out) {
  if (l.IsInt() && r.IsInt()) {
#ifdef RORIV_DIFF_MUTATE
    if constexpr (op == token::Kind::kLt) {
      if (l.AsInt() == r.AsInt() && mutateLessThan()) {
        *out = Value::Bool(true);
        return true;
      }
    }
#endif
    return eval::IntArith(op, l.AsInt(), r.AsInt(), out);
  }
  if (l.IsFloat() && r.IsFloat()) return eval::FloatArith(op, l.AsFloat(), r.AsFloat(), out);
  if ((l.IsFloat() || l.IsInt()) && (r.IsFloat() || r.IsInt())) {
    double x = l.IsFloat() ? l.AsFloat() : static_cast<double>(l.AsInt());
    double y = r.IsFloat() ? r.AsFloat() : static_cast<double>(r.AsInt());
    return eval::FloatArith(op, x, y, out);
  }
  return false;
}

// Everything else of a binary operator: string concatenation here, the rest in the shared
// routine.
[[gnu::noinline]] Value SlowBinary(token::Kind op, const Value& l, const Value& r) {
  if (op == token::Kind::kPlus && l.Is(Tag::kString) && r.Is(Tag::kString)) {
    return eval::ConcatStrings(l.As<object::String>()->value(), r.As<object::String>()->value(), 0);
  }
  return eval::BinaryOp(op, l, r, 0);
}

// Property and method records keep in `cache` the position where they last found their name,
// so that a program whose instances are built alike finds a field or method at the first look.
// The records are shared by every run of the function; all runs hold the interpreter lock.
void remember(const Record* in, size_t pos) {
  const_cast<Record*>(in)->cache = static_cast<uint32_t>(pos);
}

template <typename Entries>
[[gnu::noinline]] auto* searchEntries(Entries& entries, util::Name name, const Record* in) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].first == name) {
      remember(in, i);
      return &entries[i].second;
    }
  }
  return static_cast<decltype(&entries[0].second)>(nullptr);
}

// The entry `name` of a field or method list, or nullptr.
template <typename Entries>
[[gnu::always_inline]] inline auto* findEntry(Entries& entries, util::Name name, const Record* in) {
  uint32_t i = in->cache;
  if (i < entries.size() && entries[i].first == name) [[likely]]
    return &entries[i].second;
  return searchEntries(entries, name, in);
}

}  // namespace

// ---- the run loop ----
//
// Invariants of the loop:
//
// - The running frame's code, constants, globals and built-ins are held in locals, reloaded
//   by LOAD_FRAME after every frame switch (call, return, unwinding). `sp` and `stk` are
//   locals too; `stk` points into stack_, which only grows when a frame is pushed (the
//   capacity check of pushFrame covers everything a call pushes, as verification proved), so
//   RELOAD follows every call into a routine that may push a frame.
// - Every slot at or above `sp` is empty. Pops move values out; a return clears its frame.
//   So a new frame's locals read as null until stored, and a finished call keeps nothing alive.
// - Before anything that can fail, call out (shared routines, built-ins, allocation that may
//   collect, awaiting) or switch frames, SYNC stores `sp` and the frame's `pc` (the record
//   after the current one, so `pc` - 1 is the current one): error lines, handlers and other
//   threads see a consistent machine. Operands stay on the stack until the operation
//   succeeded; a failure leaves them there and unwinding clears them.
// - Can fail: operators, indexing, properties, calls, method calls, iteration, dictionaries,
//   throw, end of finally, imports and await. Release the interpreter lock: await, and
//   built-ins, methods and native functions that block. Push a frame: OpCall, OpMethodCall.
//   Collector safe points: OpJump and calls of closures, where every value in use sits in a
//   counted slot.
bool VM::runLoop() {
#define RORIV_VM_LABEL(name, ...) &&L_##name,
#define RORIV_VM_FORM_LABEL(name, form) &&L_##name##form,
#define RORIV_VM_BINARY_LABELS(name, text, kind) RORIV_VM_BINARY_FORMS(RORIV_VM_FORM_LABEL, name)
  static const void* const kDispatch[kRecordOpCount] = {
      RORIV_OPCODES(RORIV_VM_LABEL) RORIV_BINARY_OPERATORS(RORIV_VM_BINARY_LABELS) &&
          L_GetLocalProperty,
      &&L_SetPropertyPop,
      &&L_CallForIter,
      &&L_IterNextToLocal,
      &&L_IterNextToGlobal,
      &&L_ReturnOperand,
      &&L_CopyToLocal,
      &&L_CopyToGlobal,
      &&L_SetIndexPop,
      &&L_BadResume};
#undef RORIV_VM_BINARY_LABELS
#undef RORIV_VM_FORM_LABEL
#undef RORIV_VM_LABEL

  Frame* fr;
  Closure* cl;
  const Record* ip;  // the next record
  const Record* in;  // the record being performed
  size_t base;
  const object::ConstantPool* pool = nullptr;  // the constant pool whose arrays are loaded below
  const Value* consts = nullptr;
  const util::Name* names = nullptr;
  Value* globals = nullptr;
  const Value* builtins = nullptr;
  Value* stk = stack_.data();
  Value* locals;
  size_t sp = sp_;
  size_t argc;   // the argument count of the call being made
  Value result;  // the value being returned
  // Where fused operands are read from, by Source.
  const Value* src[kSourceCount];

// The running closure's arrays. Every closure of one pool has the same globals and built-ins
// (a closure takes all three from the closure that made it), so a call or return between two
// closures of one pool keeps them.
#define LOAD_POOL()                           \
  do {                                        \
    pool = cl->Constants();                   \
    consts = pool->values.data();             \
    names = pool->names.data();               \
    globals = cl->Globals()->values.data();   \
    builtins = cl->Builtins()->values.data(); \
    src[int(Source::kGlobal)] = globals;      \
    src[int(Source::kConstant)] = consts;     \
  } while (0)
#define ENTER_FRAME(resume_at)                     \
  do {                                             \
    cl = fr->cl();                                 \
    ip = (resume_at);                              \
    base = fr->base;                               \
    locals = stk + base;                           \
    src[int(Source::kLocal)] = locals;             \
    src[int(Source::kCaptured)] = cl->free.data(); \
    if (cl->Constants() != pool) [[unlikely]]      \
      LOAD_POOL();                                 \
  } while (0)
// The running frame from scratch, resuming at its `pc` (or its start, when it has run nothing).
#define LOAD_FRAME()                                                                  \
  do {                                                                                \
    fr = &frames_.back();                                                             \
    pool = nullptr;                                                                   \
    ENTER_FRAME(fr->pc != nullptr ? fr->pc : CodeOf(*fr->cl()->Fn()).records.data()); \
  } while (0)
#define SYNC() (fr->pc = in + 1, sp_ = sp)
// Pushes a value into the slot at `sp`, which is empty: constructed in place, with no old
// value to release.
#define PUSH(v) (new (&stk[sp]) Value(v), ++sp)
#define RELOAD() (sp = sp_, stk = stack_.data())
// Handlers end with a plain jump to the one dispatch point: leaving their scopes that way
// destroys their temporaries (a computed goto would not), and the compilers copy the indirect
// jump into each handler again.
#define DISPATCH() goto dispatch
// A safe point: an interrupt or a spent step budget ends the run here. `save` stores what the
// error needs of the registers.
#define SAFE_POINT(save)                                                          \
  if (eval::SafePointRequested()) [[unlikely]] {                                  \
    save;                                                                         \
    if (eval::InterruptRequested()) return plainError(eval::kInterruptedMessage); \
    if (StepBudgetSpent()) return plainError(kStepBudgetSpent);                   \
  }

  LOAD_FRAME();
dispatch:
  in = ip++;
#ifdef RORIV_VALUE_CHECKS
  checkRecord(in, sp);
#endif
  goto* kDispatch[in->op];

L_OpConstant:
  PUSH(consts[in->a]);
  DISPATCH();
L_OpPop:
  last_popped_ = std::move(stk[--sp]);
  DISPATCH();
L_OpTrue:
  PUSH(Value::Bool(true));
  DISPATCH();
L_OpFalse:
  PUSH(Value::Bool(false));
  DISPATCH();
L_OpNull:
  PUSH(Value());
  DISPATCH();
// Always translated into their fused forms.
L_OpBinary:
L_OpLocalConstBin:
L_BadResume:
  SYNC();
  return plainError("no instruction starts at offset " + std::to_string(in->end) +
                    " of the running function");

// The fused operands of a record.
#define OPERAND_A src[int(in->a_source)][in->a]
#define OPERAND_B src[int(in->b_source)][in->b]
#include "vm/run_loop_operators.inc"

L_OpPrefix : {
  uint16_t k = in->a;
  Value& v = stk[sp - 1];
  if (k == 1) {
    v = Value::Bool(!truthy(v));
    DISPATCH();
  }
  if (v.IsInt() && v.AsInt() != INT64_MIN) {
    v = Value::Int(-v.AsInt());
    DISPATCH();
  }
  if (v.IsFloat()) {
    v = Value::Float(-v.AsFloat());
    DISPATCH();
  }
  SYNC();
  Value res = eval::PrefixOp(code::PrefixKinds[k], v, 0);
  if (res.IsError()) return wrapError(res);
  v = std::move(res);
  DISPATCH();
}
L_OpDup:
  stk[sp] = stk[sp - 1];
  ++sp;
  DISPATCH();
L_OpJump:
  // The only jump that may go back, so every loop passes here.
  ip = in + in->jump;
  if (object::CollectionDue()) [[unlikely]] {
    SYNC();
    object::CollectCycles();
  }
  SAFE_POINT(SYNC());
  DISPATCH();
L_OpJumpNotTruthy : {
  Value v = std::move(stk[--sp]);
  if (!truthy(v)) {
    ip = in + in->jump;
  }
  DISPATCH();
}
L_OpJumpTruthy : {
  Value v = std::move(stk[--sp]);
  if (truthy(v)) {
    ip = in + in->jump;
  }
  DISPATCH();
}
L_OpSetGlobal:
  // An assignment statement at the top level leaves no OpPop: keep its value for LastPopped.
  globals[in->a] = stk[sp - 1];
  last_popped_ = std::move(stk[--sp]);
  DISPATCH();
L_OpGetGlobal:
  PUSH(globals[in->a]);
  DISPATCH();
L_OpSetLocal:
  locals[in->a] = std::move(stk[--sp]);
  DISPATCH();
L_OpGetLocal:
  PUSH(locals[in->a]);
  DISPATCH();
// A read stored into a variable (the store into a global keeps its value as the last popped
// one, as OpSetGlobal does). The read is taken first: it may be the variable itself (x = x).
L_CopyToLocal : {
  Value v = OPERAND_A;
  locals[in->dest] = std::move(v);
  DISPATCH();
}
L_CopyToGlobal : {
  Value v = OPERAND_A;
  globals[in->dest] = v;
  last_popped_ = std::move(v);
  DISPATCH();
}
L_OpGetBuiltin:
  PUSH(builtins[in->a]);
  DISPATCH();
L_OpClosure : {
  uint16_t c = in->a;
  uint16_t n = in->b;
  SYNC();
  const Value& fv = consts[c];
  auto* fn = fv.As<CompiledFunction>();
  if (!Verified(*fn, *cl->Constants())) {
    std::string err =
        Verify(*fn, *cl->Constants(), cl->Builtins()->values.size(), cl->Globals()->values.size());
    if (!err.empty()) return plainError(err);
  }
  if (n < fn->free_needed) {
    return plainError("function " + fn->name + " reads more captured values than it is given");
  }
  std::vector<Value> free(std::make_move_iterator(stk + sp - n), std::make_move_iterator(stk + sp));
  sp -= n;
  stk[sp++] = object::NewClosure(fv, std::move(free), cl->constants, cl->globals, cl->builtins);
  DISPATCH();
}
L_OpGetFree:
  PUSH(cl->free[in->a]);
  DISPATCH();
L_OpSetFree:
  cl->free[in->a] = std::move(stk[--sp]);
  DISPATCH();
L_OpCurrentClosure:
  PUSH(Value(cl));
  DISPATCH();
L_OpList : {
  uint16_t n = in->a;
  std::vector<Value> elems(std::make_move_iterator(stk + sp - n),
                           std::make_move_iterator(stk + sp));
  sp -= n;
  SYNC();
  stk[sp++] = object::NewList(std::move(elems));
  DISPATCH();
}
L_OpDict : {
  uint16_t n = in->a;
  Value dv = object::New<object::Dict>();
  auto* d = dv.As<object::Dict>();
  for (size_t i = sp - n; i < sp; i += 2) {
    if (!object::Dict::Hashable(stk[i])) {
      SYNC();
      return wrapError(eval::UnhashableKey(stk[i]));
    }
    d->Set(stk[i], stk[i + 1]);
  }
  for (size_t i = 0; i < n; ++i) stk[--sp] = Value();
  stk[sp++] = std::move(dv);
  DISPATCH();
}
L_OpIndex : {
  Value& c = stk[sp - 2];
  Value& i = stk[sp - 1];
  if (c.Is(Tag::kList) && i.IsInt()) {
    const auto& elems = c.As<object::List>()->elements;
    int64_t k = i.AsInt();
    auto len = static_cast<int64_t>(elems.size());
    if (k < 0) k += len;
    if (k >= 0 && k < len) {
      Value v = elems[static_cast<size_t>(k)];
      i = Value();
      c = std::move(v);
      --sp;
      DISPATCH();
    }
  } else if (c.Is(Tag::kDict)) {
    if (const Value* v = c.As<object::Dict>()->Get(i)) {
      Value copy = *v;
      i = Value();
      c = std::move(copy);
      --sp;
      DISPATCH();
    }
  }
  SYNC();
  Value res = eval::IndexGet(c, i, 0);
  if (res.IsError()) return wrapError(res);
  i = Value();
  c = std::move(res);
  --sp;
  DISPATCH();
}
// OpSetIndex leaves the value; its fused form with OpPop drops it, keeping it as the last
// popped one.
L_OpSetIndex:
L_SetIndexPop : {
  Value& c = stk[sp - 3];
  Value& i = stk[sp - 2];
  Value& v = stk[sp - 1];
  bool done = false;
  if (c.Is(Tag::kList) && i.IsInt()) {
    auto& elems = c.As<object::List>()->elements;
    int64_t k = i.AsInt();
    auto len = static_cast<int64_t>(elems.size());
    if (k < 0) k += len;
    if (k >= 0 && k < len) {
      c.As<object::List>()->WillChange();
      elems[static_cast<size_t>(k)] = v;
      done = true;
    }
  } else if (c.Is(Tag::kDict) && object::Dict::Hashable(i)) {
    c.As<object::Dict>()->Set(i, v);
    done = true;
  }
  if (!done) {
    SYNC();
    Value res = eval::IndexSet(c, i, v, 0);
    if (res.IsError()) return wrapError(res);
  }
  if (in->op == kSetIndexPop) {
    last_popped_ = std::move(v);
    c = Value();
    i = Value();
    sp -= 3;
  } else {
    c = std::move(v);
    i = Value();
    v = Value();
    sp -= 2;
  }
  DISPATCH();
}
// Every call of a closure enters it here: OpCall, a constructor's `init` and a method of an
// instance or of a module. `c` runs `fn` with local slot 0 at `nb`, its arguments in place.
// READY_TO_ENTER makes sure that a frame and the stack room `fn` needs are free and
// that `fn` has been checked against the closure's pool; when the quick test fails,
// prepareCall does what is missing (or fails) and the call starts again at `again`, where
// the test then holds (the fast path keeps its registers). ENTER_CALL then pushes the frame
// and runs on in it.
#define READY_TO_ENTER(c, fn, nb, again)                                                      \
  if (!(frames_.size() < kMaxFrames && Verified(*(fn), *(c)->Constants()) &&                  \
        (nb) + static_cast<size_t>((fn)->num_locals + (fn)->max_stack) + 2 <= stack_.size())) \
      [[unlikely]] {                                                                          \
    SYNC();                                                                                   \
    if (!prepareCall((c), (fn), (nb))) return false;                                          \
    RELOAD();                                                                                 \
    goto again;                                                                               \
  }
#define ENTER_CALL(c, fn, nb)                          \
  do {                                                 \
    fr->pc = ip;                                       \
    fr = frames_.push((c), (nb));                      \
    ENTER_FRAME(CodeOf(*(fn)).records.data());         \
    sp = (nb) + static_cast<size_t>((fn)->num_locals); \
    if (object::CollectionDue()) [[unlikely]] {        \
      sp_ = sp;                                        \
      object::CollectCycles();                         \
    }                                                  \
    SAFE_POINT(sp_ = sp);                              \
  } while (0)
L_OpCall:
  argc = in->a;
call_value : {
  // The callee sits below its `argc` arguments.
  Value& callee = stk[sp - argc - 1];
  if (callee.Is(Tag::kClosure)) [[likely]] {
    Closure* c = callee.As<Closure>();
    CompiledFunction* fn = c->Fn();
    size_t nb = sp - argc;
    if (!fn->async && static_cast<size_t>(fn->num_params) == argc) [[likely]] {
      READY_TO_ENTER(c, fn, nb, call_value);
      ENTER_CALL(c, fn, nb);
      DISPATCH();
    }
  } else if (callee.Is(Tag::kStruct)) {
    // A constructor with `init`: the new instance goes below the arguments as `self`, and the
    // frame yields it whatever `init` returns.
    const Value* init = findEntry(callee.As<object::Struct>()->methods, kInitName, in);
    if (init != nullptr && init->Is(Tag::kClosure)) {
      Closure* c = init->As<Closure>();
      CompiledFunction* fn = c->Fn();
      size_t nb = sp - argc;
      if (static_cast<size_t>(fn->num_params) == argc + 1) {
        READY_TO_ENTER(c, fn, nb, call_value);
        SYNC();
        Value instance = object::New<object::Instance>(stk[nb - 1]);
        for (size_t i = sp; i > nb; --i) stk[i] = std::move(stk[i - 1]);
        stk[nb] = instance;
        ++sp;
        ENTER_CALL(c, fn, nb);
        fr->replace_result = std::move(instance);
        DISPATCH();
      }
    }
  }
  // Built-ins, structs without `init`, asynchronous calls and failed calls complete at once.
  SYNC();
  if (!callOther(argc)) return false;
  RELOAD();
  DISPATCH();
}
L_OpReturnValue:
  result = std::move(stk[--sp]);
return_result : {
  if (frames_.size() == 1) {
    // A return at the outermost level ends the program.
    SYNC();
    return true;
  }
  if (!fr->replace_result.IsNull()) result = std::move(fr->replace_result);
  size_t slot = base - 1;
  while (sp > slot + 1) stk[--sp] = Value();
  frames_.pop_empty();
  fr = &frames_.back();
  ENTER_FRAME(fr->pc);
  // The callee's slot may hold the last reference to the closure that just returned.
  stk[slot] = std::move(result);
  if (!handlers_.empty()) {
    while (!handlers_.empty() && handlers_.back().frames > frames_.size()) handlers_.pop_back();
  }
  DISPATCH();
}
L_OpReturn:
  result = Value();
  goto return_result;
// Returns a fused operand (return n).
L_ReturnOperand:
  result = OPERAND_A;
  goto return_result;
L_OpMethodCall : {
  argc = in->b;
  util::Name name = names[in->a];
  Value& recv = stk[sp - argc - 1];
  switch (recv.tag()) {
    case Tag::kList:
      if (argc == 1 && name == kPushName) {
        SYNC();
        auto* list = recv.As<object::List>();
        list->WillChange();
        list->elements.push_back(std::move(stk[--sp]));
        recv = Value();
        DISPATCH();
      }
      break;
    case Tag::kInstance: {
      // A method of the receiver's struct runs with the receiver as local slot 0: the
      // arguments move up one slot, and the receiver's own slot receives the result.
      object::Struct* s = recv.As<object::Instance>()->GetStruct();
      const Value* m = findEntry(s->methods, name, in);
      if (m != nullptr && m->Is(Tag::kClosure)) {
        Closure* c = m->As<Closure>();
        CompiledFunction* fn = c->Fn();
        size_t r = sp - argc - 1;
        if (static_cast<size_t>(fn->num_params) == argc + 1) {
          READY_TO_ENTER(c, fn, r + 1, L_OpMethodCall);
          for (size_t i = sp; i > r + 1; --i) stk[i] = std::move(stk[i - 1]);
          stk[r + 1] = stk[r];
          ++sp;
          ENTER_CALL(c, fn, r + 1);
          DISPATCH();
        }
      }
      SYNC();
      return methodCallError(s, m, name, argc);
    }
    case Tag::kModule: {
      // A module's member is called like a value in the receiver's place.
      auto* m = recv.As<object::Module>();
      const Value* member = m->Member(name);
      if (member == nullptr) {
        SYNC();
        return wrapError(eval::NoModuleMember(m->name, name->text));
      }
      Value callee = *member;
      recv = std::move(callee);
      goto call_value;
    }
    default:
      break;
  }
  SYNC();
  Value res = eval::CallMethod(recv, name->text, std::span<const Value>(stk + sp - argc, argc), 0);
  if (res.IsError()) return wrapError(res);
  while (argc-- > 0) stk[--sp] = Value();
  stk[sp - 1] = std::move(res);
  DISPATCH();
}
L_OpIterNew : {
  SYNC();
  if (stk[sp - 1].Is(Tag::kList)) {
    // The loop reads the list in place and sees the elements it has now, as a copy would.
    stk[sp - 1] = object::NewListIterator(stk[sp - 1]);
    DISPATCH();
  }
  if (stk[sp - 1].Is(Tag::kString)) {
    // A string never changes: the loop reads the bytes of the one it holds.
    stk[sp - 1] = object::NewBytesIterator(stk[sp - 1], &eval::ByteString);
    DISPATCH();
  }
  Value items = eval::IterItems(stk[sp - 1], 0);
  if (items.IsError()) return wrapError(items);
  auto* list = items.As<object::List>();
  std::vector<Value> elems = list->refcount() == 1 ? std::move(list->elements) : list->elements;
  stk[sp - 1] = object::NewIterator(std::move(elems));
  DISPATCH();
}
// A call whose result a `for` loop iterates (the next record is its OpIterNew). A call of the
// built-in range with arguments it accepts becomes the loop's counting iterator and the
// OpIterNew is skipped: the list is never made, and nothing could have seen it. Every other
// call runs as OpCall.
L_CallForIter : {
  argc = in->a;
  if (eval::IsBuiltinRange(stk[sp - argc - 1])) {
    eval::RangeSteps steps;
    if (!eval::RangeOf(std::span<const Value>(stk + sp - argc, argc), &steps).IsError()) {
      SYNC();
      Value it = object::NewCountIterator(steps.start, steps.step, steps.count);
      while (argc-- > 0) stk[--sp] = Value();
      stk[sp - 1] = std::move(it);
      ++ip;
      DISPATCH();
    }
  }
  goto call_value;
}
// The iterator a loop step reads, under the item it pushes; the verifier cannot know the
// value's kind there.
#define TOP_ITERATOR(iter)                                            \
  if (!stk[sp - 1].Is(Tag::kIterator)) [[unlikely]] {                 \
    SYNC();                                                           \
    return plainError("OpIterNext without an iterator on the stack"); \
  }                                                                   \
  object::Iterator* iter = stk[sp - 1].As<object::Iterator>()
// OpIterNext and the store of the item (OpSetLocal, or OpSetGlobal, whose value is also the
// last popped one).
L_IterNextToLocal : {
  TOP_ITERATOR(iter);
  if (!iter->Next(&locals[in->a])) {
    ip = in + in->jump;
  }
  DISPATCH();
}
L_IterNextToGlobal : {
  TOP_ITERATOR(iter);
  if (iter->Next(&globals[in->a])) {
    last_popped_ = globals[in->a];
  } else {
    ip = in + in->jump;
  }
  DISPATCH();
}
L_OpIterNext : {
  TOP_ITERATOR(iter);
  if (iter->Next(&stk[sp])) {
    ++sp;
  } else {
    ip = in + in->jump;
  }
  DISPATCH();
}
L_OpTryBegin:
  handlers_.push_back(Handler{in + in->jump, frames_.size(), sp, false});
  DISPATCH();
L_OpFinallyBegin:
  handlers_.push_back(Handler{in + in->jump, frames_.size(), sp, true});
  DISPATCH();
L_OpTryEnd:
  if (handlers_.empty() || handlers_.back().frames != frames_.size()) [[unlikely]] {
    SYNC();
    return plainError("OpTryEnd without a handler of this call");
  }
  handlers_.pop_back();
  DISPATCH();
L_OpThrow : {
  SYNC();
  Value v = std::move(stk[--sp]);
  sp_ = sp;
  int64_t line = curLine();
  Value err = eval::UncaughtThrow(std::move(v), static_cast<int>(line));
  auto* e = err.As<object::Error>();
  return thrown(e->value, e->message, line >= 1);
}
L_OpEndFinally : {
  Value marker = std::move(stk[--sp]);
  if (marker.Is(Tag::kError)) {
    SYNC();
    auto* e = marker.As<object::Error>();
    if (eval::TracebacksWanted()) {
      trace_ = std::move(e->trace);
      reraised_ = true;
    }
    return thrown(e->value, e->message, e->has_line);
  }
  DISPATCH();
}
L_OpStruct : {
  uint16_t c = in->a;
  size_t n = in->b;
  SYNC();
  Value sv = object::New<object::Struct>(consts[c].As<object::String>()->value());
  auto* s = sv.As<object::Struct>();
  for (size_t i = sp - n; i < sp; ++i) {
    if (!stk[i].Is(Tag::kClosure)) return plainError("a struct method is not a function");
    // A method runs with the instance as its first parameter.
    if (stk[i].As<Closure>()->Fn()->num_params < 1) {
      return plainError("struct method " + stk[i].As<Closure>()->Fn()->name +
                        " takes no parameter for the instance");
    }
    eval::AddMethod(s, util::Intern(stk[i].As<Closure>()->Fn()->name), stk[i]);
  }
  while (n-- > 0) stk[--sp] = Value();
  stk[sp++] = std::move(sv);
  DISPATCH();
}
L_OpGetProperty : {
  Value& r = stk[sp - 1];
  if (r.Is(Tag::kInstance)) {
    if (const Value* f = findEntry(r.As<object::Instance>()->fields, names[in->a], in)) {
      Value v = *f;
      r = std::move(v);
      DISPATCH();
    }
  }
  SYNC();
  Value res = eval::GetProperty(r, names[in->a], 0);
  if (res.IsError()) return wrapError(res);
  r = std::move(res);
  DISPATCH();
}
L_GetLocalProperty : {
  const Value& r = locals[in->a];
  if (r.Is(Tag::kInstance)) {
    if (const Value* f = findEntry(r.As<object::Instance>()->fields, names[in->b], in)) {
      PUSH(*f);
      DISPATCH();
    }
  }
  SYNC();
  Value res = eval::GetProperty(r, names[in->b], 0);
  if (res.IsError()) return wrapError(res);
  stk[sp++] = std::move(res);
  DISPATCH();
}
// OpSetProperty leaves the value; its fused form with OpPop drops it, keeping it as the last
// popped one.
L_OpSetProperty:
L_SetPropertyPop : {
  Value& r = stk[sp - 2];
  Value& v = stk[sp - 1];
  if (r.Is(Tag::kInstance)) {
    auto& fields = r.As<object::Instance>()->fields;
    if (Value* f = findEntry(fields, names[in->a], in)) {
      *f = v;
    } else {
      remember(in, fields.size());
      fields.emplace_back(names[in->a], v);
    }
  } else {
    SYNC();
    Value res = eval::SetProperty(r, names[in->a], v, 0);
    if (res.IsError()) return wrapError(res);
  }
  if (in->op == kSetPropertyPop) {
    last_popped_ = std::move(v);
    r = Value();
    sp -= 2;
  } else {
    r = std::move(v);
    v = Value();
    --sp;
  }
  DISPATCH();
}
L_OpImport : {
  SYNC();
  if (!import(consts[in->a])) return false;
  RELOAD();
  locals = stk + base;
  src[int(Source::kLocal)] = locals;
  DISPATCH();
}
L_OpHalt:
  SYNC();
  return true;
L_OpAwait : {
  SYNC();
  Value v = stk[sp - 1];
  Value res = eval::AwaitValue(v, 0);
  if (res.IsError()) {
    const auto* e = res.As<object::Error>();
    // The task's frames go below this machine's.
    if (eval::TracebacksWanted()) incoming_trace_ = e->trace;
    if (e->has_line) {
      // Raised inside the task: it carries the line where it arose there.
      return thrown(e->has_value ? e->value : object::NewString(e->message), e->message, true);
    }
    return wrapError(res);
  }
  stk[sp - 1] = std::move(res);
  DISPATCH();
}
#undef LOAD_FRAME
#undef LOAD_POOL
#undef ENTER_FRAME
#undef READY_TO_ENTER
#undef OPERAND_A
#undef OPERAND_B
#undef ENTER_CALL
#undef SYNC
#undef PUSH
#undef RELOAD
#undef DISPATCH
#undef TOP_ITERATOR
#undef SAFE_POINT
}

}  // namespace roriv::vm
