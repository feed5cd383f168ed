// Routines shared by the evaluator's own source files (not for other folders).
#pragma once

#include <span>
#include <string_view>

#include "ast/ast.h"
#include "eval/runtime.h"
#include "object/function.h"

namespace roriv::eval {

// Error, return, break or continue: the results that unwind an evaluation.
inline bool isControlFlow(const object::Value& v) {
  object::Tag t = v.tag();
  return t == object::Tag::kError || t == object::Tag::kReturn || t == object::Tag::kBreak ||
         t == object::Tag::kContinue;
}

// The value of any node in `env`.
object::Value evalNode(const ast::Node* node, object::Environment* env);
// The statements of a block in `env` itself; stops at the first error or signal.
object::Value evalBlock(const ast::BlockStatement* block, object::Environment* env);

// Calls `callee` with evaluated arguments; `line` is the call's line.
object::Value applyFunction(const object::Value& callee, std::span<const object::Value> args,
                            int line);
// Runs a tree-walking function whose argument count has been checked.
object::Value invokeFunction(object::Function* fn, std::span<const object::Value> args, int line);
// Runs method `fn` with self bound to `instance`. The argument-count message names
// `owner` (and ".`method`" when `method` is not empty).
object::Value callWithSelf(const object::Value& fn, const object::Value& instance,
                           std::span<const object::Value> args, int line, std::string_view owner,
                           std::string_view method);
object::Value callInstanceMethod(const object::Value& instance, util::Name name,
                                 std::span<const object::Value> args, int line);

// Runs a bytecode closure through the callable hook (an Error when no machine registered one).
object::Value callClosure(const object::Value& closure, std::span<const object::Value> args,
                          int line);
// The same as a method: the machine's methods take the receiver as their first argument.
object::Value callClosureWithSelf(const object::Value& closure, const object::Value& self,
                                  std::span<const object::Value> args, int line);

object::Value evalImport(const ast::ImportStatement* node, object::Environment* env);

// Runs a whole program (the statements of a source module or of the main program) with its
// own return slot: a top-level return ends it with its value.
object::Value evalProgram(const ast::Program& program, object::Environment* env);

}  // namespace roriv::eval
