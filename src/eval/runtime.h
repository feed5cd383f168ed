// The run-time that both engines share: operators, truth, indexing and iteration, properties,
// methods of values, calls from native code, tasks, built-ins, native modules and imports.
// Nothing here knows the syntax tree; a behaviour of the language lives here once and the
// tree-walking evaluator and the virtual machine both call it.
//
// How an engine uses it:
//   - Call everything with the interpreter lock held (eval/gil.h).
//   - `line` is the source line for the "line N: " prefix of messages, given when it is 1 or
//     more. The tree-walker passes its node's line. The virtual machine passes 0, so messages
//     come back bare, and puts the prefix of its own line table in front, keeping a thrown
//     value.
//   - A result that IsError() is a failure: pass it on unchanged (or prefixed, above).
//   - Names of properties and methods are interned (util::Name). The machine interns the
//     string constants of its pool once when it loads a program (InternStringConstants), never
//     per instruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eval/builtin_names.h"
#include "eval/errors.h"
#include "eval/gil.h"
#include "eval/output.h"
#include "object/compiled.h"
#include "object/function.h"
#include "platform/thread.h"
#include "token/token.h"
#include "util/intern.h"

namespace roriv::ast {
struct Program;
}

namespace roriv::eval {

// ---- operators and truth ----

// op: kMinus, kBang or kNot.
[[nodiscard]] object::Value PrefixOp(token::Kind op, const object::Value& right, int line);

// op: kEq, kNotEq, kLt, kGt, kLtEq, kGtEq, kPlus, kMinus, kAsterisk, kSlash, kPercent.
// ("and" and "or" short-circuit in the engines and never get here.)
[[nodiscard]] object::Value BinaryOp(token::Kind op, const object::Value& left,
                                     const object::Value& right, int line);

// a + b of two strings, as BinaryOp makes it; for the machine's inline path.
[[nodiscard]] object::Value ConcatStrings(std::string_view a, std::string_view b, int line);

// Deep equality of == and of the list methods contains, find and count.
bool ObjectsEqual(const object::Value& a, const object::Value& b);

bool Truthy(const object::Value& v);

// ---- indexing and iteration ----

// container[index]. Strings index by byte; negative indexes count from the end.
[[nodiscard]] object::Value IndexGet(const object::Value& container, const object::Value& index,
                                     int line);
// container[index] = value; returns `value` or an Error.
[[nodiscard]] object::Value IndexSet(const object::Value& container, const object::Value& index,
                                     const object::Value& value, int line);
// The one-character string for byte b (the character whose code point is b): what indexing
// and iterating a string give.
object::Value ByteString(unsigned char b);
// What a for loop visits: a new List of the items, or an Error.
[[nodiscard]] object::Value IterItems(const object::Value& value, int line);

// The numbers range(args) lists, without the list, for loops that count instead.
struct RangeSteps {
  int64_t start = 0;
  int64_t step = 1;
  uint64_t count = 0;  // how many numbers; the last one plus step may lie outside 64 bits
  // The number after v (only asked for while fewer than `count` were taken).
  int64_t After(int64_t v) const {
    return static_cast<int64_t>(static_cast<uint64_t>(v) + static_cast<uint64_t>(step));
  }
};
// Fills `out` from range's arguments; an Error with range's bare message when they are wrong.
[[nodiscard]] object::Value RangeOf(std::span<const object::Value> args, RangeSteps* out);
// Whether `v` is the built-in range itself (not whatever a program bound to the name).
bool IsBuiltinRange(const object::Value& v);

// ---- properties and methods ----

// receiver.name and receiver.name = value (instances and modules).
[[nodiscard]] object::Value GetProperty(const object::Value& receiver, util::Name name, int line);
[[nodiscard]] object::Value SetProperty(const object::Value& receiver, util::Name name,
                                        const object::Value& value, int line);

// The methods of strings, lists and dictionaries (and the message for any other receiver).
[[nodiscard]] object::Value CallMethod(const object::Value& receiver, std::string_view name,
                                       std::span<const object::Value> args, int line);

// The interned name for each STRING constant of a pool, nullptr for every other constant:
// what a machine reads when an instruction names a property or method by constant index.
std::vector<util::Name> InternStringConstants(std::span<const object::Value> constants);

// ---- calls ----

// Calls any callable value (tree-walking function, struct, built-in, or a bytecode closure
// through the hook) from native code. Runs script code; the lock may be handed over inside.
[[nodiscard]] object::Value CallCallable(const object::Value& callee,
                                         std::span<const object::Value> args);

// The callable hook: how CallCallable (and the tree-walker) run a bytecode closure. The
// virtual machine registers it once at start-up, before any script runs.
using ClosureCaller = object::Value (*)(const object::Value& closure,
                                        std::span<const object::Value> args);
void RegisterClosureCaller(ClosureCaller fn);

// The rules of calls that both engines follow.
//
// A method of struct `owner` takes `want` arguments besides the receiver and was given `got`:
// the message names "OWNER.METHOD", or "OWNER" alone when `init` runs for a new instance
// (`method` empty). A struct without `init` takes no arguments (want 0, method empty).
[[nodiscard]] object::Value MethodArgCount(std::string_view owner, std::string_view method,
                                           size_t want, size_t got, int line);

// The name of the method a struct runs on a new instance.
util::Name InitName();

// Adds `fn` as the method `name` of a struct being built; a later method of the same name
// takes the place of the earlier one.
void AddMethod(object::Struct* s, util::Name name, object::Value fn);

// An asynchronous call: copies `args` and starts a task that runs `run(callee, args, line)`;
// the Task at once, or an Error.
using CallRunner = object::Value (*)(const object::Value& callee,
                                     std::span<const object::Value> args, int line);
[[nodiscard]] object::Value SpawnCall(const object::Value& callee,
                                      std::span<const object::Value> args, int line,
                                      CallRunner run);

// Call-depth accounting, per thread and shared by both engines, so that nesting through
// native callbacks is counted too. EnterCall gives an Error ("stack overflow" behind the line
// prefix) when the depth limit or the end of the thread's stack is near, else a null value;
// every successful EnterCall is matched by one LeaveCall.
#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer records stack traces of at most 65536 frames.
inline constexpr int kMaxCallDepth = 4000;
#else
inline constexpr int kMaxCallDepth = 20000;
#endif
namespace call_limits {
// The running thread's call depth, and the lowest stack address from which a call may start
// (UINTPTR_MAX until the thread's first call finds it).
extern constinit thread_local int depth;
extern constinit thread_local uintptr_t stack_floor;
}  // namespace call_limits
// The rare part of EnterCall: finding the stack's floor, or the error.
[[nodiscard]] object::Value EnterCallSlow(int line);
[[nodiscard]] inline object::Value EnterCall(int line) {
  if (call_limits::depth < kMaxCallDepth &&
      platform::CurrentStackAddress() >= call_limits::stack_floor) [[likely]] {
    ++call_limits::depth;
    return object::Value();
  }
  return EnterCallSlow(line);
}
inline void LeaveCall() { --call_limits::depth; }

// Runs `run` and returns its result, or the error "out of memory" when an allocation below it
// fails where no nearer boundary (built-ins, methods, operators) turned that into an error:
// the last stop before the process would end. The thread's call depth is put back.
[[nodiscard]] object::Value GuardAllocation(const std::function<object::Value()>& run);

// ---- tasks ----

// Starts `fn` as a task on a thread of its own, which takes the interpreter lock before it
// runs `fn`; returns the Task at once (or an Error when no thread can be made). `fn` and
// everything it holds are destroyed under the lock.
[[nodiscard]] object::Value SpawnTask(std::function<object::Value()> fn, int line);

// Waits (with the lock released) for a task or a list of tasks; the task's result, a list of
// results, or the first Error.
[[nodiscard]] object::Value AwaitValue(const object::Value& value, int line);

// ---- built-ins ----

// A fresh list of the built-ins, always in this order (the compiler and the virtual machine
// refer to them by position): print, len, push, pop, keys, values, has, int, float, range,
// del, type, str. `print` writes its lines to `out`, which must outlive the list; give
// DiscardOutput() when only the names and their order are needed. The names alone, in the
// same order: kBuiltinNames (eval/builtin_names.h).
std::vector<object::Value> Builtins(Output& out);

// ---- native modules and imports ----

// The native module `name`, built on first use and the same object afterwards; a null value
// when no module of that name is registered (registration: eval/native.h), and the
// constructor's Error when it cannot be built (a library it needs is missing).
object::Value NativeModule(std::string_view name);

// The top-level bindings of a module, in order of first binding.
using ModuleMembers = std::vector<std::pair<util::Name, object::Value>>;

// What an engine does for the loader: run a parsed module program with the module cache's
// base directory set to the module's directory, and fill `members` with its top-level
// bindings. Returns an Error when the module failed (its message becomes "import PATH:
// MESSAGE"), any other value otherwise. The engine owns the program: one whose functions point
// into the tree keeps it for the rest of the process, one that compiles it may drop it once
// compiled (a chain of imports keeps every level's tree alive while the levels below run).
using ModuleRunner =
    std::function<object::Value(std::unique_ptr<ast::Program> program, ModuleMembers* members)>;

// The module for an import path: a native module by name, else a source file resolved against
// the cache's base directory, loaded once per cache and run through `run`. Errors carry the
// line prefix of `line`. The cache is changed and restored under the interpreter lock.
[[nodiscard]] object::Value LoadModule(object::ModuleCache& cache, std::string_view path, int line,
                                       const ModuleRunner& run);

}  // namespace roriv::eval
