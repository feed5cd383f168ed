// The tree-walking evaluator. The run-time routines it shares with the virtual machine are
// declared in eval/runtime.h.
//
// Everything here runs on a thread that holds the interpreter lock (eval/gil.h).
//
// Results. Every evaluation returns one Value. Four kinds unwind instead of being ordinary
// values: an Error (a failure or a thrown value), and the immediate signals Tag::kReturn,
// Tag::kBreak and Tag::kContinue. A `return` leaves its value in a per-thread slot and
// travels as the bare kReturn tag, so no signal allocates; the function call that receives
// it takes the value out of the slot.
#pragma once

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

}  // namespace roriv::eval
