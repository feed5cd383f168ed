// Integer and float arithmetic and comparison, inline: the evaluator's fast path and BinaryOp
// share these. Each gives false, leaving *out alone, when the operation has no plain result
// here: an operator it does not handle, division by zero, or INT64_MIN / -1. The caller then
// takes the slow path, which makes the error or the wrapped value.
//
// Integer arithmetic is done on unsigned values so that overflow wraps without undefined
// behaviour.
#pragma once

#include <cmath>
#include <cstdint>

#include "object/value.h"
#include "token/token.h"

namespace roriv::eval {

[[gnu::always_inline]] inline bool IntArith(token::Kind op, int64_t a, int64_t b,
                                            object::Value* out) {
  using object::Value;
  using token::Kind;
  auto ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
  switch (op) {
    case Kind::kPlus:
      *out = Value::Int(static_cast<int64_t>(ua + ub));
      return true;
    case Kind::kMinus:
      *out = Value::Int(static_cast<int64_t>(ua - ub));
      return true;
    case Kind::kAsterisk:
      *out = Value::Int(static_cast<int64_t>(ua * ub));
      return true;
    case Kind::kSlash:
      if (b == 0 || b == -1) return false;
      *out = Value::Int(a / b);
      return true;
    case Kind::kPercent:
      if (b == 0 || b == -1) return false;
      *out = Value::Int(a % b);
      return true;
    case Kind::kLt:
      *out = Value::Bool(a < b);
      return true;
    case Kind::kGt:
      *out = Value::Bool(a > b);
      return true;
    case Kind::kLtEq:
      *out = Value::Bool(a <= b);
      return true;
    case Kind::kGtEq:
      *out = Value::Bool(a >= b);
      return true;
    case Kind::kEq:
      *out = Value::Bool(a == b);
      return true;
    case Kind::kNotEq:
      *out = Value::Bool(a != b);
      return true;
    default:
      return false;
  }
}

[[gnu::always_inline]] inline bool FloatArith(token::Kind op, double x, double y,
                                              object::Value* out) {
  using object::Value;
  using token::Kind;
  switch (op) {
    case Kind::kPlus:
      *out = Value::Float(x + y);
      return true;
    case Kind::kMinus:
      *out = Value::Float(x - y);
      return true;
    case Kind::kAsterisk:
      *out = Value::Float(x * y);
      return true;
    case Kind::kSlash:
      if (y == 0.0) return false;
      *out = Value::Float(x / y);
      return true;
    case Kind::kPercent:
      if (y == 0.0) return false;
      *out = Value::Float(std::fmod(x, y));
      return true;
    case Kind::kLt:
      *out = Value::Bool(x < y);
      return true;
    case Kind::kGt:
      *out = Value::Bool(x > y);
      return true;
    case Kind::kLtEq:
      *out = Value::Bool(x <= y);
      return true;
    case Kind::kGtEq:
      *out = Value::Bool(x >= y);
      return true;
    case Kind::kEq:
      *out = Value::Bool(x == y);
      return true;
    case Kind::kNotEq:
      *out = Value::Bool(x != y);
      return true;
    default:
      return false;
  }
}

}  // namespace roriv::eval
