// The check every instruction sequence passes before the machine first runs it.
//
// Compiled files come from outside, so the run loop must not trust their bytes; but checking
// each operand on every execution would slow the loop down. Instead a function's instructions
// are checked once, against the constant pool it runs with, when it first runs (or when a
// closure is first made of it):
//
//   - every byte the loop reaches starts a defined instruction whose operands fit in the
//     sequence, and no path runs past the last instruction;
//   - constant indexes are inside the pool, and name an object of the kind the instruction
//     needs (a string for property, method, struct and import names, a compiled function for
//     OpClosure); built-in indexes are inside the built-in list, global slots inside the
//     program's global array, local slots below the function's local count, operator indexes
//     inside the operator tables;
//   - jump, loop-exit and handler targets are the starts of instructions, and only OpJump
//     goes back (the loop's safe points sit at OpJump and at calls, so every loop reaches one);
//   - the stack height above the locals is the same on every path into an instruction, never
//     drops below zero, and its greatest value is recorded, so that one capacity check when a
//     frame is pushed covers every push of the call;
//   - the marker a finally handler starts with (which carries the pending error) is taken
//     only by OpEndFinally: no other instruction pops it, copies it or reads it, so script
//     code never holds it.
//
// What the loop relies on afterwards is recorded in the function (`checked_pool`,
// `max_stack`, `free_needed`). Captured-value indexes are checked when a closure is made: the
// closure must capture at least `free_needed` values. What cannot be known before running
// (the kind of the value on top of the stack at OpIterNext, the handler stack at OpTryEnd) is
// checked where it happens.
#pragma once

#include <cstddef>
#include <string>

#include "object/compiled.h"

namespace roriv::vm {

// Checks `fn` against `constants` (a pool always runs with the same global array, of
// `num_globals` slots, and the same built-in list); on success records the results in `fn` and
// returns an empty string, otherwise returns what is wrong. The first success also translates `fn`.
// Also interns the pool's string constants when that has not been done yet.
std::string Verify(object::CompiledFunction& fn, object::ConstantPool& constants,
                   size_t num_builtins, size_t num_globals);

// True when `fn` has been checked against `constants` already (and so has its translation,
// see translate.h).
//
// The rule this rests on: a function is checked against one constant pool only. A compiled
// function belongs to the pool of the program that holds it, and every closure made of it runs
// with that pool (a closure takes its pool from the closure that made it), so the first check
// holds for every later run. A function met with another pool is checked again, and its
// results (`checked_pool`, `max_stack`, `free_needed`) then describe that pool only.
inline bool Verified(const object::CompiledFunction& fn, const object::ConstantPool& constants) {
  return fn.checked_pool == &constants;
}

}  // namespace roriv::vm
