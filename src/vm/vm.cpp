// The machine's construction, its errors, and the outer loop of a run: the run loop
// (run_loop.cpp) stops at an error, and Run unwinds to a handler or ends the run.
#include "vm/vm.h"

#include <algorithm>
#include <new>
#include <utility>

#include "code/code.h"
#include "eval/gil.h"
#include "eval/runtime.h"
#include "eval/traceback.h"
#include "object/gc.h"
#include "util/line_prefix.h"
#include "vm/translate.h"
#include "vm/verify.h"

namespace roriv::vm {

using object::Closure;
using object::CompiledFunction;
using object::Tag;
using object::Value;

namespace {

// The bottom frame of a nested run: a function that only halts. The closure it calls returns
// into it, leaving its result in stack slot 0.
const Value& haltFunction() {
  static const Value* fn = [] {
    auto* v = new Value(
        object::NewCompiledFunction("", std::vector<uint8_t>{code::OpHalt}, {}, 0, 0, false));
    CompiledFunction* f = v->As<CompiledFunction>();
    f->max_stack = 1;  // the result of the call
    f->translation = Translate(*f);
    return v;
  }();
  return *fn;
}

// Raises `*n` to one past the highest global slot that `code` names. Stops at a byte that
// does not decode: the verifier refuses such a sequence before it runs.
void scanGlobals(std::span<const uint8_t> code, size_t* n) {
  for (const code::Instruction& in : code::InstructionReader(code)) {
    if (!in.whole()) return;
    if (in.op == code::OpGetGlobal || in.op == code::OpSetGlobal) {
      *n = std::max(*n, static_cast<size_t>(in.operand(0)) + 1);
    }
  }
}

// The global slots a program of its own needs: every global its main sequence or a function
// of its pool names (all the code that can run with them). Allocating only these keeps the
// start of a run and every cycle collection, which visits each slot, short.
Value globalsFor(const compiler::Bytecode& bytecode) {
  size_t n = 0;
  scanGlobals(bytecode.instructions, &n);
  for (const Value& c : bytecode.constants) {
    if (c.Is(Tag::kCompiledFunction)) scanGlobals(c.As<CompiledFunction>()->instructions, &n);
  }
  return object::NewGlobalSlots(n);
}
}  // namespace

StepBudget::StepBudget(int64_t steps) {
  detail::steps_left = steps;
  eval::safe_point_requests.fetch_or(eval::kStepBudgetRequest, std::memory_order_relaxed);
}

StepBudget::~StepBudget() {
  eval::safe_point_requests.fetch_and(static_cast<uint8_t>(~eval::kStepBudgetRequest),
                                      std::memory_order_relaxed);
}

Value NewGlobals() { return object::NewGlobalSlots(kGlobalSlots); }

Value NewBuiltins(eval::Output& out) { return object::NewBuiltinSlots(eval::Builtins(out)); }

VM::VM(const compiler::Bytecode& bytecode, eval::Output& out) {
  init(bytecode, globalsFor(bytecode), NewBuiltins(out), object::NewModuleCache());
}

VM::VM(const compiler::Bytecode& bytecode, eval::Output& out, Value globals) {
  init(bytecode, std::move(globals), NewBuiltins(out), object::NewModuleCache());
}

VM::VM(const compiler::Bytecode& bytecode, Value globals, Value constants, Value builtins) {
  init(bytecode, std::move(globals), std::move(builtins), object::NewModuleCache(),
       std::move(constants), kSmallStack);
}

// An imported module's machine starts with a small stack, grown as its code needs: modules
// that import modules keep a machine each alive down the whole chain. So does a piece of the
// interactive loop (above): thousands of pieces each made a program-sized one.
VM::VM(const compiler::Bytecode& bytecode, Value builtins, Value modules) {
  init(bytecode, globalsFor(bytecode), std::move(builtins), std::move(modules), Value(),
       kSmallStack);
}

void VM::init(const compiler::Bytecode& bytecode, Value globals, Value builtins, Value modules,
              Value constants, size_t stack_size) {
  globals_ = std::move(globals);
  builtins_ = std::move(builtins);
  modules_ = std::move(modules);
  if (constants.IsNull()) constants = object::NewConstantPool(bytecode.constants);
  Value main_fn =
      object::NewCompiledFunction("", bytecode.instructions, bytecode.lines, 0, 0, false);
  bottom_ = object::NewClosure(std::move(main_fn), {}, std::move(constants), globals_, builtins_);
  stack_.resize(stack_size);
  frames_.push(bottom_.As<Closure>(), 0);
}

VM::VM(NestedTag, Value closure, std::span<const Value> args) {
  Closure* c = closure.As<Closure>();
  globals_ = c->globals;
  builtins_ = c->builtins;
  // A run of its own: imports inside it start from the working directory.
  modules_ = object::NewModuleCache();
  stack_.resize(std::max<size_t>(256, args.size() + 1));
  bottom_ = object::NewClosure(haltFunction(), {}, c->constants, c->globals, c->builtins);
  // The closure returns to the halt.
  frames_.push(bottom_.As<Closure>(), 0)->pc =
      CodeOf(*haltFunction().As<CompiledFunction>()).records.data();
  stack_[0] = closure;
  for (size_t i = 0; i < args.size(); ++i) stack_[i + 1] = args[i];
  sp_ = args.size() + 1;
  // A failure is reported by Run.
  if (!prepareCall(c, c->Fn(), 1)) return;
  if (StepBudgetSpent()) {
    plainError(kStepBudgetSpent);
    return;
  }
  frames_.push(c, 1);
  sp_ = 1 + static_cast<size_t>(c->Fn()->num_locals);
}

VM::~VM() = default;

void VM::SetImportBase(std::string dir) {
  modules_.As<object::ModuleCache>()->base_dir = std::move(dir);
}

const Value& VM::Global(size_t index) const {
  static const Value kNone;
  const auto& slots = globals_.As<object::GlobalSlots>()->values;
  // A slot no code names was never stored into.
  return index < slots.size() ? slots[index] : kNone;
}

// ---- errors ----

int64_t VM::curLine() const { return LineOf(frames_.back()); }

bool VM::runtimeError(std::string message) {
  int64_t line = curLine();
  err_message_ = util::WithLinePrefix(line, message);
  err_value_ = object::NewString(err_message_);
  err_catchable_ = true;
  err_has_line_ = line >= 1;
  return false;
}

bool VM::wrapError(const Value& err) {
  const auto* e = err.As<object::Error>();
  int64_t line = curLine();
  err_message_ = util::WithLinePrefix(line, e->message);
  err_value_ = e->has_value ? e->value : object::NewString(err_message_);
  err_catchable_ = true;
  err_has_line_ = line >= 1;
  return false;
}

bool VM::builtinError(const Value& err) {
  int64_t line = curLine();
  err_message_ = util::WithLinePrefix(line, err.As<object::Error>()->message);
  err_value_ = object::NewString(err_message_);
  err_catchable_ = true;
  err_has_line_ = line >= 1;
  return false;
}

bool VM::thrown(Value value, std::string message, bool has_line) {
  err_message_ = std::move(message);
  err_value_ = std::move(value);
  err_catchable_ = true;
  err_has_line_ = has_line;
  return false;
}

bool VM::plainError(std::string message) {
  err_message_ = std::move(message);
  err_value_ = Value();
  err_catchable_ = false;
  err_has_line_ = false;
  return false;
}

// ---- running ----

Value VM::Run() {
  if (!err_message_.empty()) return object::NewError(err_message_);  // a failed nested start
  if (frames_.size() == 1 && sp_ == 0) {
    // The main program: check it before its first instruction.
    Closure* main = frames_[0].cl();
    CompiledFunction* fn = main->Fn();
    // The whole program is checked before its first instruction runs: the main sequence and
    // every function of its pool, so that a damaged function stops the run before the
    // program has done anything (a function checked before, as in the interactive loop's
    // shared pool, is not checked again).
    object::ConstantPool& pool = *main->Constants();
    auto check = [&](CompiledFunction& f) {
      if (Verified(f, pool)) return std::string();
      return Verify(f, pool, main->Builtins()->values.size(), main->Globals()->values.size());
    };
    std::string err = check(*fn);
    for (size_t i = pool.checked; err.empty() && i < pool.values.size(); ++i) {
      if (pool.values[i].Is(Tag::kCompiledFunction)) {
        err = check(*pool.values[i].As<CompiledFunction>());
      }
    }
    if (!err.empty()) return object::NewError(err);
    // Constants past this were added by a later program sharing the pool.
    pool.checked = pool.values.size();
    if (fn->free_needed > 0) return object::NewError("the main program reads captured values");
    if (!ensureStack(static_cast<size_t>(fn->max_stack) + 1)) {
      return object::NewError(err_message_);
    }
  }
  for (;;) {
    bool done = false;
    Value oom = eval::GuardAllocation([&] {
      done = runLoop();
      return Value();
    });
    if (oom.IsError()) {
      // Unwound from inside an instruction: the machine's registers may not be saved, so the
      // error cannot be caught in this machine; it ends this run.
      err_value_ = Value();
      return oom;
    }
    if (done) return Value();
    if (eval::TracebacksWanted()) noteTrace();
    // An interrupt is caught by nothing, also when it comes out of a call as an ordinary
    // error (a native that stopped waiting, a nested machine).
    if (!err_catchable_ || eval::InterruptRequested() || handlers_.empty() || !recover()) {
      Value err = err_catchable_ ? object::New<object::Error>(err_message_, err_value_)
                                 : object::NewError(err_message_);
      err_value_ = Value();
      err.As<object::Error>()->has_line = err_has_line_;
      err.As<object::Error>()->trace = std::move(trace_);
      trace_.clear();
      return err;
    }
  }
}

void VM::popTo(size_t sp) {
  while (sp_ > sp) stack_[--sp_] = Value();
  sp_ = sp;
}

void VM::noteTrace() {
  if (reraised_) {
    // Raised again by a finally block: trace_ holds the frames from where it first arose.
    reraised_ = false;
    return;
  }
  trace_ = std::move(incoming_trace_);
  incoming_trace_.clear();
  for (size_t i = frames_.size(); i-- > 0;) {
    const Frame& f = frames_[i];
    // The bottom of a machine that runs one closure (a task, a callback) only halts.
    if (f.cl()->Fn() == haltFunction().As<CompiledFunction>()) continue;
    const std::string& name = f.cl()->Fn()->name;
    trace_.push_back({name.empty() ? std::string(eval::kMainFrameName) : name, LineOf(f)});
  }
}

bool VM::recover() {
  if (StepBudgetSpent()) return plainError(kStepBudgetSpent);
  Handler h = handlers_.back();
  handlers_.pop_back();
  if (h.frames == 0 || h.frames > frames_.size() || h.sp >= stack_.size()) {
    return plainError("exception handler refers to a frame that no longer runs");
  }
  while (frames_.size() > h.frames) frames_.pop_back();
  popTo(h.sp);
  if (h.is_finally) {
    // The marker that the finally code carries down to OpEndFinally, which raises it again
    // (with the frames of where it arose).
    Value marker = object::New<object::Error>(err_message_, std::move(err_value_));
    marker.As<object::Error>()->has_line = err_has_line_;
    marker.As<object::Error>()->trace = std::move(trace_);
    stack_[sp_++] = std::move(marker);
  } else {
    stack_[sp_++] = std::move(err_value_);
  }
  trace_.clear();
  err_value_ = Value();
  frames_.back().pc = h.target;
  return true;
}

bool VM::ensureStack(size_t need) {
  if (need <= stack_.size()) return true;
  if (need > kMaxStack) return runtimeError("stack overflow");
  size_t size = std::min(kMaxStack, std::max(need, stack_.size() * 2));
  try {
    stack_.resize(size);
  } catch (const std::bad_alloc&) {
    return runtimeError("stack overflow");
  }
  return true;
}

}  // namespace roriv::vm
