// Prefix and infix operators, deep equality and truthiness.
//
// Numbers are immediates in a Value, so nothing here allocates for arithmetic or comparison;
// only string and list results and error messages do. Plain integer and float arithmetic is
// in arith.h, shared with the evaluator's inline fast path.
#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ast/ast.h"
#include "eval/arith.h"
#include "eval/errors.h"
#include "eval/runtime.h"
#include "object/dict.h"

namespace roriv::eval {

using object::Tag;
using object::Value;
using token::Kind;

namespace {

[[gnu::noinline]] Value unknownInfix(Kind op, const Value& l, const Value& r, int line) {
  std::string lt = TypeOf(l), rt = TypeOf(r);
  std::string o(ast::TokenText(op));
  if (lt == rt) {
    return errorfAt(line, "unknown operator: %s %s %s", lt.c_str(), o.c_str(), rt.c_str());
  }
  return errorfAt(line, "type mismatch: %s %s %s", lt.c_str(), o.c_str(), rt.c_str());
}

[[gnu::noinline]] Value divisionByZero(int line) { return errorfAt(line, "division by zero"); }

Value intOp(Kind op, int64_t a, int64_t b, const Value& l, const Value& r, int line) {
  Value out;
  if (IntArith(op, a, b, &out)) return out;
  if (op != Kind::kSlash && op != Kind::kPercent) return unknownInfix(op, l, r, line);
  if (b == 0) return divisionByZero(line);
  // b is -1. INT64_MIN / -1 overflows (and traps on x86); the wrapped quotient is the
  // negation, and the remainder is 0.
  return Value::Int(op == Kind::kSlash ? static_cast<int64_t>(0 - static_cast<uint64_t>(a)) : 0);
}

Value floatOp(Kind op, double x, double y, int line) {
  Value out;
  if (FloatArith(op, x, y, &out)) return out;
  if (op == Kind::kSlash || op == Kind::kPercent) return divisionByZero(line);
  // Both sides count as floats here, whatever their own kinds.
  std::string o(ast::TokenText(op));
  return errorfAt(line, "unknown operator: FLOAT %s FLOAT", o.c_str());
}

Value stringOp(Kind op, const std::string& a, const std::string& b, const Value& l, const Value& r,
               int line) {
  switch (op) {
    case Kind::kPlus:
      return ConcatStrings(a, b, line);
    // std::string compares through char_traits<char>, which orders bytes as unsigned values.
    case Kind::kLt:
      return Value::Bool(a < b);
    case Kind::kGt:
      return Value::Bool(a > b);
    case Kind::kLtEq:
      return Value::Bool(a <= b);
    case Kind::kGtEq:
      return Value::Bool(a >= b);
    case Kind::kEq:
      return Value::Bool(a == b);
    case Kind::kNotEq:
      return Value::Bool(a != b);
    default:
      return unknownInfix(op, l, r, line);
  }
}

bool isNumber(const Value& v) { return v.IsInt() || v.IsFloat(); }
double toDouble(const Value& v) { return v.IsInt() ? static_cast<double>(v.AsInt()) : v.AsFloat(); }
bool isContainer(const Value& v) { return v.Is(Tag::kList) || v.Is(Tag::kDict); }

// Equality of two values neither of which is a list or a dictionary.
bool scalarEqual(const Value& a, const Value& b) {
  switch (a.tag()) {
    case Tag::kNull:
      return b.IsNull();
    case Tag::kBoolean:
      return b.IsBool() && a.AsBool() == b.AsBool();
    case Tag::kInteger:
    case Tag::kFloat:
      return isNumber(b) && toDouble(a) == toDouble(b);
    case Tag::kString:
      return b.Is(Tag::kString) &&
             a.As<object::String>()->value() == b.As<object::String>()->value();
    default:
      return a.SameAs(b);
  }
}

// Deep equality of containers, without recursion: container pairs still to compare wait on an
// explicit stack, so nesting depth costs heap, not native stack. Scalars inside a container
// are compared on the spot.
//
// A pair met again counts as equal: two self-containing values are equal when no finite walk
// finds a difference, and on acyclic values this changes no answer. Remembering costs a hash
// insertion, so only pairs that could be part of a cycle are remembered: those nested deeper
// than any ordinary data (an endless walk gets there), and every pair once a comparison has
// expanded very many (so that values sharing parts in a lattice are not walked exponentially).
class DeepEqual {
 public:
  bool Run(const Value& a, const Value& b) {
    if (!push(a, b, 0)) return false;
    while (!stack_.empty()) {
      Pending p = stack_.back();
      stack_.pop_back();
      if (p.depth > kRememberBelow || ++expanded_ > kRememberAfter) {
        if (!remember(p.x->AsObject(), p.y->AsObject())) continue;
      }
      if (!expand(*p.x, *p.y, p.depth + 1)) return false;
    }
    return true;
  }

 private:
  static constexpr uint32_t kRememberBelow = 100;
  static constexpr uint32_t kRememberAfter = 1 << 20;

  struct Pending {
    const Value* x;
    const Value* y;
    uint32_t depth;
  };

  // Compares scalars at once and queues a pair of containers of the same kind; false on a
  // difference.
  bool push(const Value& x, const Value& y, uint32_t depth) {
    bool cx = isContainer(x), cy = isContainer(y);
    if (!cx || !cy) return !cx && !cy && scalarEqual(x, y);
    if (x.tag() != y.tag()) return false;
    stack_.push_back({&x, &y, depth});
    return true;
  }

  // False when the pair was already seen. An open-addressing table of pointer pairs: cheap
  // enough to hold every pair of a large comparison.
  bool remember(const object::Object* x, const object::Object* y) {
    if ((seen_count_ + 1) * 2 > seen_.size()) growSeen();
    size_t mask = seen_.size() - 1;
    for (size_t i = hashPair(x, y) & mask;; i = (i + 1) & mask) {
      auto& slot = seen_[i];
      if (slot.first == nullptr) {
        slot = {x, y};
        ++seen_count_;
        return true;
      }
      if (slot.first == x && slot.second == y) return false;
    }
  }

  static size_t hashPair(const void* x, const void* y) {
    uint64_t h = reinterpret_cast<uintptr_t>(x) * 0x9E3779B97F4A7C15ull;
    h ^= reinterpret_cast<uintptr_t>(y) + (h >> 29);
    h *= 0xBF58476D1CE4E5B9ull;
    return static_cast<size_t>(h ^ (h >> 32));
  }

  void growSeen() {
    std::vector<std::pair<const void*, const void*>> old;
    old.swap(seen_);
    seen_.assign(old.empty() ? 1024 : old.size() * 2, {nullptr, nullptr});
    size_t mask = seen_.size() - 1;
    for (const auto& p : old) {
      if (p.first == nullptr) continue;
      size_t i = hashPair(p.first, p.second) & mask;
      while (seen_[i].first != nullptr) i = (i + 1) & mask;
      seen_[i] = p;
    }
  }

  // Compares the elements of two containers of the same kind, queueing nested containers.
  bool expand(const Value& x, const Value& y, uint32_t depth) {
    if (x.Is(Tag::kList)) {
      const auto& xs = x.As<object::List>()->elements;
      const auto& ys = y.As<object::List>()->elements;
      if (xs.size() != ys.size()) return false;
      for (size_t i = 0; i < xs.size(); ++i) {
        if (!push(xs[i], ys[i], depth)) return false;
      }
      return true;
    }
    return expandDict(x, y, depth);
  }

  bool expandDict(const Value& x, const Value& y, uint32_t depth);

  std::vector<Pending> stack_;
  std::vector<std::pair<const void*, const void*>> seen_;
  size_t seen_count_ = 0;
  uint32_t expanded_ = 0;
};

bool DeepEqual::expandDict(const Value& x, const Value& y, uint32_t depth) {
  const auto* a = x.As<object::Dict>();
  const auto* b = y.As<object::Dict>();
  if (a->Len() != b->Len()) return false;
  // Order does not matter: each key of one must be in the other. Nothing changes either
  // dictionary during the comparison, so the value pointers stay valid.
  for (const auto& e : a->Live()) {
    object::HK hk;
    if (!object::HashKey(e.key, &hk)) return false;
    const Value* other = b->Get(hk);
    if (other == nullptr) return false;
    if (!push(e.value, *other, depth)) return false;
  }
  return true;
}

}  // namespace

bool Truthy(const Value& v) {
  switch (v.tag()) {
    case Tag::kNull:
      return false;
    case Tag::kBoolean:
      return v.AsBool();
    case Tag::kInteger:
      return v.AsInt() != 0;
    case Tag::kFloat:
      return v.AsFloat() != 0.0;
    case Tag::kString:
      return !v.As<object::String>()->value().empty();
    case Tag::kList:
      return !v.As<object::List>()->elements.empty();
    case Tag::kDict:
      return v.As<object::Dict>()->Len() > 0;
    default:
      return true;
  }
}

Value PrefixOp(Kind op, const Value& right, int line) {
  switch (op) {
    case Kind::kBang:
    case Kind::kNot:
      return Value::Bool(!Truthy(right));
    case Kind::kMinus:
      if (right.IsInt())
        return Value::Int(static_cast<int64_t>(0 - static_cast<uint64_t>(right.AsInt())));
      if (right.IsFloat()) return Value::Float(-right.AsFloat());
      break;
    default:
      break;
  }
  std::string o(ast::TokenText(op));
  std::string t = TypeOf(right);
  return errorfAt(line, "unknown operator: %s%s", o.c_str(), t.c_str());
}

namespace {
Value binaryOp(Kind op, const Value& left, const Value& right, int line);
}  // namespace

// Joining strings or lists can ask for more memory than there is: that becomes an error.
Value BinaryOp(Kind op, const Value& left, const Value& right, int line) {
  try {
    return binaryOp(op, left, right, line);
  } catch (const std::bad_alloc&) {
    return OutOfMemory("", line);
  }
}

namespace {

Value binaryOp(Kind op, const Value& left, const Value& right, int line) {
  if (left.IsInt() && right.IsInt()) {
    return intOp(op, left.AsInt(), right.AsInt(), left, right, line);
  }
  if (isNumber(left) && isNumber(right)) {
    return floatOp(op, toDouble(left), toDouble(right), line);
  }
  if (left.Is(Tag::kString) && right.Is(Tag::kString)) {
    return stringOp(op, left.As<object::String>()->value(), right.As<object::String>()->value(),
                    left, right, line);
  }
  if (op == Kind::kPlus && left.Is(Tag::kList) && right.Is(Tag::kList)) {
    const auto& a = left.As<object::List>()->elements;
    const auto& b = right.As<object::List>()->elements;
    if (!FitsInMemory(SizeProduct(a.size() + b.size(), sizeof(Value))))
      return OutOfMemory("", line);
    std::vector<Value> out;
    out.reserve(a.size() + b.size());
    out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return object::NewList(std::move(out));
  }
  if (op == Kind::kEq) return Value::Bool(ObjectsEqual(left, right));
  if (op == Kind::kNotEq) return Value::Bool(!ObjectsEqual(left, right));
  return unknownInfix(op, left, right, line);
}

}  // namespace

Value ConcatStrings(std::string_view a, std::string_view b, int line) {
  if (!FitsInMemory(uint64_t{a.size()} + b.size())) return OutOfMemory("", line);
  try {
    std::string out;
    out.reserve(a.size() + b.size());
    out.append(a);
    out.append(b);
    return object::NewString(std::move(out));
  } catch (const std::bad_alloc&) {
    return OutOfMemory("", line);
  }
}

bool ObjectsEqual(const Value& a, const Value& b) {
  if (!isContainer(a) && !isContainer(b)) return scalarEqual(a, b);
  return DeepEqual().Run(a, b);
}

}  // namespace roriv::eval
