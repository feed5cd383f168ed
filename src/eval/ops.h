// Operators, equality, truthiness and the methods of built-in values: shared by both engines.
// `line` gives the "line %d: " prefix of messages when it is 1 or more; the virtual machine
// passes 0 and adds its own prefix.
#pragma once

#include <span>
#include <string_view>

#include "object/object.h"
#include "token/token.h"

namespace roriv::eval {

// op: kMinus, kBang or kNot.
object::Value PrefixOp(token::Kind op, const object::Value& right, int line);

// op: kEq, kNotEq, kLt, kGt, kLtEq, kGtEq, kPlus, kMinus, kAsterisk, kSlash, kPercent.
// ("and" and "or" short-circuit in the engines and never get here.)
object::Value BinaryOp(token::Kind op, const object::Value& left, const object::Value& right,
                       int line);

// Deep equality of == and of the list methods contains, find and count.
bool ObjectsEqual(const object::Value& a, const object::Value& b);

bool Truthy(const object::Value& v);

// The methods of strings, lists and dictionaries (and the message for any other receiver).
object::Value CallMethod(const object::Value& receiver, std::string_view name,
                         std::span<const object::Value> args, int line);

// The argument checks of methods. Each gives a null value when the arguments are right and an
// Error (without a line) otherwise.
// wantArgs: exactly n arguments ("wrong number of arguments to NAME: want=N, got=M").
object::Value wantArgs(std::string_view name, std::span<const object::Value> args, size_t n);
// oneStringArg: exactly one argument, a STRING, whose text is stored in *text.
object::Value oneStringArg(std::string_view name, std::span<const object::Value> args,
                           std::string_view* text);

}  // namespace roriv::eval
