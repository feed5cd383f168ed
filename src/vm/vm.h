// The virtual machine: a stack machine that runs the compiler's bytecode.
//
// State: one value stack (grows on demand, addressed by index), up to kMaxFrames call frames,
// a stack of exception handlers, and a module cache. Constants, global slots and built-ins
// are read through the running frame's closure, so a function keeps its own program's pool
// and globals wherever it is called from (a module's function called by its importer).
//
// Errors come in two classes. Catchable errors (everything a script can cause: failed
// operators, calls, throws) carry a thrown value and unwind to the newest handler; plain
// errors (damaged bytecode) end the run at once. `Run` returns either as an Error value whose
// message is the full text, "line N: " included; a catchable one keeps its thrown value.
//
// A machine is used by one thread at a time, which holds the interpreter lock for the whole of
// `Run`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compiler/bytecode.h"
#include "eval/gil.h"
#include "eval/output.h"
#include "object/compiled.h"
#include "object/function.h"
#include "vm/frame.h"

namespace roriv::vm {

inline constexpr size_t kMaxFrames = 1024;
inline constexpr size_t kGlobalSlots = 65536;
// The stack starts with this many slots and grows by doubling while calls need more, up to
// kMaxStack; past that a call fails with a catchable "stack overflow".
inline constexpr size_t kInitialStack = 2048;
// What the machine of an imported module or of a piece of the interactive loop starts with.
inline constexpr size_t kSmallStack = 64;
inline constexpr size_t kMaxStack = size_t{1} << 24;

// A testing aid for programs from outside (fuzzing, damaged compiled files): while a
// StepBudget exists, every machine of the process spends one step of it at each safe point it
// passes (a jump by OpJump, a call of a closure, the entry into a handler), and a run that finds
// it spent ends with the plain error kStepBudgetSpent. The verifier lets no other jump go
// backwards, so every loop and every call passes a safe point, and straight-line code between
// two is finite: this bounds every run. Without a budget the safe points only make the
// interrupt check they make anyway. Made and ended under the interpreter lock, one at a time.
class StepBudget {
 public:
  explicit StepBudget(int64_t steps);
  ~StepBudget();
  StepBudget(const StepBudget&) = delete;
  StepBudget& operator=(const StepBudget&) = delete;
};
namespace detail {
inline int64_t steps_left = 0;
}  // namespace detail
// Spends a step when a budget is set: true when that finds the budget spent.
inline bool StepBudgetSpent() {
  return (eval::safe_point_requests.load(std::memory_order_relaxed) & eval::kStepBudgetRequest) !=
             0 &&
         --detail::steps_left < 0;
}
inline constexpr const char* kStepBudgetSpent = "step budget exhausted";

// A new array of kGlobalSlots empty global slots (a GlobalSlots value), for successive programs
// that share their globals. A machine made without one allocates only what its program names.
object::Value NewGlobals();
// The table of built-in functions (a Slots value) whose print writes to `out`, which must
// outlive every machine and closure that uses it.
object::Value NewBuiltins(eval::Output& out);

class VM {
 public:
  // A machine for a compiled program; print writes to `out`, which must outlive the machine.
  VM(const compiler::Bytecode& bytecode, eval::Output& out);
  // The same, with the given global slots (from NewGlobals) in place of fresh ones, so that
  // successive programs share their globals.
  VM(const compiler::Bytecode& bytecode, eval::Output& out, object::Value globals);
  // The same, running with the constant pool `constants` (a ConstantPool value) in place of one
  // made from `bytecode.constants`, so that successive programs share one pool: each adds its
  // constants at the end, and earlier code only ever indexes what was there before. The pool's
  // arrays must not move while code of it may run (other threads' tasks included): reserve
  // room for every constant a pool can hold (65536) before the first program. `builtins` (from
  // NewBuiltins) is shared the same way: every closure keeps the table it was made with.
  VM(const compiler::Bytecode& bytecode, object::Value globals, object::Value constants,
     object::Value builtins);
  ~VM();
  VM(const VM&) = delete;
  VM& operator=(const VM&) = delete;

  // The base directory of relative imports (default ".").
  void SetImportBase(std::string dir);

  // Runs until OpHalt: a null value, or an Error (see the top of this file).
  object::Value Run();

  // The value most recently popped by an expression statement (null if none).
  const object::Value& LastPopped() const { return last_popped_; }

  // The value of global slot `index` after a run.
  const object::Value& Global(size_t index) const;

  // Runs `closure` (a Closure) with `args` to completion on a machine of its own and returns
  // its result, or an Error. The callable hook of native code; registered at start-up.
  static object::Value CallClosure(const object::Value& closure,
                                   std::span<const object::Value> args);

 private:
  struct NestedTag {};
  // A machine that runs `closure` with `args` (see CallClosure).
  VM(NestedTag, object::Value closure, std::span<const object::Value> args);
  // A machine for an imported module: fresh globals, the importer's built-ins and module
  // cache.
  VM(const compiler::Bytecode& bytecode, object::Value builtins, object::Value modules);
  void init(const compiler::Bytecode& bytecode, object::Value globals, object::Value builtins,
            object::Value modules, object::Value constants = object::Value(),
            size_t stack_size = kInitialStack);

  // Run, then the result of the call a nested machine was made for.
  object::Value runNested();
  static object::Value runInTask(const object::Value& closure, std::span<const object::Value> args,
                                 int line);
  bool runLoop();
#ifdef RORIV_VALUE_CHECKS
  void checkRecord(const Record* in, size_t sp) const;
#endif
  bool recover();

  // Each returns false after recording an error in err_*.
  //
  // Makes ready a call of closure `c`, running `fn`, with local slot 0 at `base`: a free frame
  // and step, `fn` checked against the closure's pool, and the stack room it needs. The run
  // loop then pushes the frame.
  bool prepareCall(object::Closure* c, object::CompiledFunction* fn, size_t base);
  // A call of the callee below the top `argc` values that the loop does not enter as a
  // closure: a built-in, a struct without `init`, an asynchronous call; or its error. Leaves
  // the result in the callee's slot.
  bool callOther(size_t argc);
  bool callBuiltin(size_t argc);
  bool spawnAsync(size_t argc);
  // The error of a method call on an instance of `s` that the loop could not enter: `method`
  // is what the struct has under `name` (nullptr for nothing).
  bool methodCallError(const object::Struct* s, const object::Value* method, util::Name name,
                       size_t argc);
  bool ensureStack(size_t need);
  bool import(const object::Value& path);

  int64_t curLine() const;
  bool runtimeError(std::string message);
  bool wrapError(const object::Value& err);
  bool builtinError(const object::Value& err);
  // `has_line`: the message begins with the line where the error arose.
  bool thrown(object::Value value, std::string message, bool has_line);
  bool plainError(std::string message);
  void popTo(size_t sp);

  std::vector<object::Value> stack_;
  size_t sp_ = 0;
  FrameStack frames_{kMaxFrames};
  std::vector<Handler> handlers_;
  object::Value bottom_;  // the closure of the bottom frame
  object::Value globals_;
  object::Value builtins_;
  object::Value last_popped_;
  object::Value modules_;  // a ModuleCache, shared with the machines that run imports

  // The error that stopped the loop.
  std::string err_message_;
  object::Value err_value_;
  bool err_catchable_ = false;
  bool err_has_line_ = false;  // err_message_ begins with the line where it arose

  // Tracebacks (only while they are asked for, see eval/traceback.h): the frames of the error
  // being handled, innermost first; the frames it brought along from elsewhere (a task's, for
  // an await), to go below this machine's; and whether it is one raised again at the end of a
  // finally block, whose frames were taken where it first arose.
  void noteTrace();
  std::vector<object::Error::TraceFrame> trace_;
  std::vector<object::Error::TraceFrame> incoming_trace_;
  bool reraised_ = false;
};

}  // namespace roriv::vm
