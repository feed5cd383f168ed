// The tree-walking evaluator, and the run-time routines that the virtual machine shares with
// it: indexing and iteration, properties, calls from native code, tasks.
//
// Everything here runs on a thread that holds the interpreter lock (eval/gil.h). `line` gives
// the "line %d: " prefix of messages when it is 1 or more; the virtual machine passes 0 and
// adds its own prefix.
//
// Results. Every evaluation returns one Value. Four kinds unwind instead of being ordinary
// values: an Error (a failure or a thrown value), and the immediate signals Tag::kReturn,
// Tag::kBreak and Tag::kContinue. A `return` leaves its value in a per-thread slot and
// travels as the bare kReturn tag, so no signal allocates; the function call that receives
// it takes the value out of the slot.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "ast/ast.h"
#include "eval/output.h"
#include "object/function.h"

namespace roriv::eval {

// The environment of a fresh program: the built-ins (print writes to `out`) with a new module
// cache whose base directory is ".", and above it an empty global environment, which is
// returned (an Environment value).
object::Value NewGlobalEnv(Output& out);

// Sets the base directory of imports of the module cache that `env` reaches.
void SetImportBase(object::Environment* env, std::string dir);

// Evaluates a whole program in `env`: the value of its last statement, or an Error. A
// top-level `return` ends the program with its value.
object::Value Eval(const ast::Program& program, object::Environment* env);

// container[index]. Strings index by byte; negative indexes count from the end.
object::Value IndexGet(const object::Value& container, const object::Value& index, int line);
// container[index] = value; returns `value` or an Error.
object::Value IndexSet(const object::Value& container, const object::Value& index,
                       const object::Value& value, int line);
// What a for loop visits: a new List of the items, or an Error.
object::Value IterItems(const object::Value& value, int line);

// receiver.name and receiver.name = value (instances and modules).
object::Value GetProperty(const object::Value& receiver, util::Name name, int line);
object::Value SetProperty(const object::Value& receiver, util::Name name,
                          const object::Value& value, int line);

// Calls any callable value (tree-walking function, struct, built-in, or a bytecode closure
// through the hook) from native code. Runs script code; the lock may be handed over inside.
object::Value CallCallable(const object::Value& callee, std::span<const object::Value> args);

// The callable hook: how CallCallable runs a bytecode closure. The virtual machine fills it
// once at start-up, before any script runs.
using ClosureCaller = object::Value (*)(const object::Value& closure,
                                        std::span<const object::Value> args);
void RegisterClosureCaller(ClosureCaller fn);

// Starts `fn` as a task on a thread of its own, which takes the interpreter lock before it
// runs `fn`; returns the Task at once (or an Error when no thread can be made). `fn` and
// everything it holds are destroyed under the lock.
object::Value SpawnTask(std::function<object::Value()> fn, int line);

// Waits (with the lock released) for a task or a list of tasks; the task's result, a list of
// results, or the first Error.
object::Value AwaitValue(const object::Value& value, int line);

// Depth of nested calls on this thread, and the check that every call makes: an Error
// ("stack overflow" behind the line prefix) when the depth limit or the end of the thread's
// stack is near, else a null value. Both engines may use it around their native re-entries.
#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer records stack traces of at most 65536 frames.
inline constexpr int kMaxCallDepth = 4000;
#else
inline constexpr int kMaxCallDepth = 20000;
#endif
object::Value EnterCall(int line);
void LeaveCall();

}  // namespace roriv::eval
