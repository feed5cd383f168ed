/*
 * Checks the evaluator's operator rules: BinaryOp and PrefixOp results by operand kind, the line
 * prefix on their errors, Truthy, and ObjectsEqual on nested and cyclic containers. Results are
 * compared as the text made by show, so one string fixes the type, the value or the error message.
 * The one-letter helpers build operand values, and the cyclic tests break their cycles before they
 * end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "eval/runtime.h"
#include "object/dict.h"
#include "object/object.h"

namespace roriv {
namespace {

using object::Value;
using token::Kind;

Value I(int64_t v) { return Value::Int(v); }
Value F(double v) { return Value::Float(v); }
Value S(std::string s) { return object::NewString(std::move(s)); }
Value L(std::vector<Value> v) { return object::NewList(std::move(v)); }
Value B(bool b) { return Value::Bool(b); }
// Pairs go through Set in order, so the dictionary holds what Set leaves after each pair.
Value D(std::vector<std::pair<Value, Value>> pairs) {
  Value d = object::NewDict();
  for (auto& [k, v] : pairs) d.As<object::Dict>()->Set(k, v);
  return d;
}
// A default-constructed Value, used wherever the tables need a null operand.
const Value kNull;
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
const double kNaN = std::nan("");
const double kInf = std::numeric_limits<double>::infinity();

// A result as text: the quoted form of a value, or "error: MESSAGE".
std::string show(const Value& v) {
  // Errors are shown by message only, without a type name, so failing rows read "error: ...".
  if (v.IsError()) return "error: " + v.As<object::Error>()->message;
  return std::string(v.TypeName()) + " " + v.Repr();
}

// Integers wrap in two's complement: kMin / -1 gives kMin and kMin % -1 gives 0 rather than
// trapping. A zero divisor of either kind, -0.0 included, is an error, while NaN divisors and
// overflow to +Inf pass through as floats. Mixed kinds other than integer with float are a type
// mismatch. == and != never fail and report unlike kinds as unequal. The two large integers differ
// by one and are unequal when compared directly.
TEST(BinaryOp, Results) {
  struct Case {
    Value l;
    Kind op;
    Value r;
    std::string want;
  } cases[] = {
      // Integers wrap, divide toward zero, and the remainder follows the dividend.
      {I(2), Kind::kPlus, I(3), "INTEGER 5"},
      {I(kMax), Kind::kPlus, I(1), "INTEGER -9223372036854775808"},
      {I(kMin), Kind::kMinus, I(1), "INTEGER 9223372036854775807"},
      {I(kMin), Kind::kAsterisk, I(-1), "INTEGER -9223372036854775808"},
      {I(7), Kind::kSlash, I(2), "INTEGER 3"},
      {I(7), Kind::kSlash, I(-2), "INTEGER -3"},
      {I(-7), Kind::kSlash, I(2), "INTEGER -3"},
      {I(kMin), Kind::kSlash, I(-1), "INTEGER -9223372036854775808"},
      {I(-7), Kind::kPercent, I(2), "INTEGER -1"},
      {I(7), Kind::kPercent, I(-2), "INTEGER 1"},
      {I(kMin), Kind::kPercent, I(-1), "INTEGER 0"},
      {I(5), Kind::kPercent, I(-1), "INTEGER 0"},
      {I(1), Kind::kSlash, I(0), "error: division by zero"},
      {I(1), Kind::kPercent, I(0), "error: division by zero"},
      {I(-1), Kind::kLt, I(0), "BOOLEAN true"},
      {I(3), Kind::kGtEq, I(3), "BOOLEAN true"},
      {I(9007199254740993), Kind::kEq, I(9007199254740992), "BOOLEAN false"},
      // Floats, and integers mixed with floats.
      {F(5.5), Kind::kPercent, I(2), "FLOAT 1.5"},
      {F(-5.5), Kind::kPercent, I(2), "FLOAT -1.5"},
      {F(kInf), Kind::kPercent, I(2), "FLOAT NaN"},
      {F(1.5), Kind::kPercent, F(kInf), "FLOAT 1.5"},
      {I(7), Kind::kSlash, F(2.0), "FLOAT 3.5"},
      {I(1), Kind::kPlus, F(2.5), "FLOAT 3.5"},
      {F(1.0), Kind::kSlash, I(0), "error: division by zero"},
      {I(1), Kind::kSlash, F(0.0), "error: division by zero"},
      {F(1.0), Kind::kSlash, F(-0.0), "error: division by zero"},
      {F(1.0), Kind::kPercent, F(0.0), "error: division by zero"},
      {F(1.0), Kind::kSlash, F(kNaN), "FLOAT NaN"},
      {F(1e308), Kind::kAsterisk, I(10), "FLOAT +Inf"},
      {I(1), Kind::kEq, F(1.0), "BOOLEAN true"},
      {F(0.0), Kind::kEq, F(-0.0), "BOOLEAN true"},
      {F(kNaN), Kind::kEq, F(kNaN), "BOOLEAN false"},
      {F(kNaN), Kind::kNotEq, F(kNaN), "BOOLEAN true"},
      {F(kNaN), Kind::kLtEq, I(1), "BOOLEAN false"},
      {F(kNaN), Kind::kGtEq, I(1), "BOOLEAN false"},
      // Strings compare as unsigned bytes.
      {S("ab"), Kind::kPlus, S("c"), "STRING \"abc\""},
      {S("abc"), Kind::kLt, S("abd"), "BOOLEAN true"},
      {S("ab"), Kind::kLt, S("abc"), "BOOLEAN true"},
      {S("Z"), Kind::kLt, S("a"), "BOOLEAN true"},
      {S("\xc3\xa9"), Kind::kGt, S("z"), "BOOLEAN true"},
      {S("a"), Kind::kEq, S("a"), "BOOLEAN true"},
      {S("a"), Kind::kMinus, S("b"), "error: unknown operator: STRING - STRING"},
      // Lists concatenate; everything else falls to equality or a message.
      {L({I(1)}), Kind::kPlus, L({I(2), S("x")}), "LIST [1, 2, \"x\"]"},
      {L({I(1)}), Kind::kMinus, L({I(1)}), "error: unknown operator: LIST - LIST"},
      {L({I(1)}), Kind::kLt, L({I(2)}), "error: unknown operator: LIST < LIST"},
      {S("1"), Kind::kPlus, I(1), "error: type mismatch: STRING + INTEGER"},
      {I(1), Kind::kLt, S("a"), "error: type mismatch: INTEGER < STRING"},
      {B(true), Kind::kPlus, B(true), "error: unknown operator: BOOLEAN + BOOLEAN"},
      {kNull, Kind::kLt, kNull, "error: unknown operator: NULL < NULL"},
      {I(1), Kind::kEq, S("1"), "BOOLEAN false"},
      {I(1), Kind::kNotEq, S("1"), "BOOLEAN true"},
      {kNull, Kind::kEq, kNull, "BOOLEAN true"},
      {kNull, Kind::kEq, B(false), "BOOLEAN false"},
      {B(true), Kind::kEq, I(1), "BOOLEAN false"},
      {L({I(1), L({I(2)})}), Kind::kEq, L({I(1), L({I(2)})}), "BOOLEAN true"},
      {L({I(1), L({I(2)})}), Kind::kEq, L({I(1), L({I(3)})}), "BOOLEAN false"},
      {L({I(1)}), Kind::kEq, L({I(1), I(1)}), "BOOLEAN false"},
      {L({I(9007199254740993)}), Kind::kEq, L({I(9007199254740992)}), "BOOLEAN true"},
      {L({I(1)}), Kind::kEq, L({F(1.0)}), "BOOLEAN true"},
      {L({F(kNaN)}), Kind::kEq, L({F(kNaN)}), "BOOLEAN false"},
      {L({}), Kind::kEq, S(""), "BOOLEAN false"},
      // Dictionaries: same pairs in any order; keys match as dictionary keys do.
      {D({{S("a"), I(1)}, {S("b"), L({})}}), Kind::kEq, D({{S("b"), L({})}, {S("a"), F(1.0)}}),
       "BOOLEAN true"},
      {D({{I(1), S("x")}}), Kind::kEq, D({{F(1.0), S("x")}}), "BOOLEAN false"},
      {D({{S("a"), I(1)}}), Kind::kEq, D({{S("a"), I(1)}, {S("b"), I(2)}}), "BOOLEAN false"},
      {D({{S("a"), I(1)}}), Kind::kEq, D({{S("a"), I(2)}}), "BOOLEAN false"},
      {D({}), Kind::kEq, L({}), "BOOLEAN false"},
      {D({}), Kind::kLt, D({}), "error: unknown operator: DICT < DICT"},
  };
  // The last argument is the line; 0 leaves messages without a "line N:" prefix.
  for (const auto& c : cases) {
    EXPECT_EQ(show(eval::BinaryOp(c.op, c.l, c.r, 0)), c.want)
        << show(c.l) << " " << token::KindName(c.op) << " " << show(c.r);
  }
}

// BinaryOp on two lists builds its result from both and leaves each operand as it was.
TEST(BinaryOp, LeavesOperandsAlone) {
  Value a = L({I(1)}), b = L({I(2)});
  Value sum = eval::BinaryOp(Kind::kPlus, a, b, 0);
  EXPECT_EQ(a.Repr(), "[1]");
  EXPECT_EQ(b.Repr(), "[2]");
  // The elements are shared, the list is new.
  EXPECT_FALSE(sum.SameAs(a));
}

TEST(Operators, LinePrefix) {
  EXPECT_EQ(show(eval::BinaryOp(Kind::kSlash, I(1), I(0), 7)), "error: line 7: division by zero");
  EXPECT_EQ(show(eval::BinaryOp(Kind::kPlus, S("a"), I(1), 2)),
            "error: line 2: type mismatch: STRING + INTEGER");
  EXPECT_EQ(show(eval::PrefixOp(Kind::kMinus, S("a"), 3)),
            "error: line 3: unknown operator: -STRING");
  EXPECT_EQ(show(eval::PrefixOp(Kind::kMinus, S("a"), -1)), "error: unknown operator: -STRING");
}

// Unary minus wraps kMin to itself and turns 0.0 into -0.0. not and ! both give the opposite of
// Truthy, so !NaN is false. Unary plus is refused for an integer.
TEST(PrefixOp, Results) {
  struct Case {
    Kind op;
    Value v;
    std::string want;
  } cases[] = {
      {Kind::kMinus, I(-5), "INTEGER 5"},
      {Kind::kMinus, I(kMin), "INTEGER -9223372036854775808"},
      {Kind::kMinus, F(0.0), "FLOAT -0.0"},
      {Kind::kMinus, F(2.5), "FLOAT -2.5"},
      {Kind::kMinus, S("a"), "error: unknown operator: -STRING"},
      {Kind::kMinus, kNull, "error: unknown operator: -NULL"},
      {Kind::kNot, I(0), "BOOLEAN true"},
      {Kind::kNot, L({}), "BOOLEAN true"},
      {Kind::kNot, S("x"), "BOOLEAN false"},
      {Kind::kBang, kNull, "BOOLEAN true"},
      {Kind::kBang, F(kNaN), "BOOLEAN false"},
      {Kind::kPlus, I(1), "error: unknown operator: +INTEGER"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(eval::PrefixOp(c.op, c.v, 0)), c.want)
        << token::KindName(c.op) << " " << show(c.v);
  }
}

// Null, false, zeros of either sign and empty strings, lists and dictionaries are false. NaN, the
// string "0", a list holding 0, a builtin and a non-empty dictionary are true.
TEST(Truthy, ByKind) {
  struct Case {
    Value v;
    bool want;
  } cases[] = {
      {kNull, false},    {B(false), false},
      {B(true), true},   {I(0), false},
      {I(-1), true},     {F(0.0), false},
      {F(-0.0), false},  {F(kNaN), true},
      {F(0.5), true},    {S(""), false},
      {S("0"), true},    {L({}), false},
      {L({I(0)}), true}, {object::NewBuiltin("f", nullptr), true},
      {D({}), false},    {D({{kNull, kNull}}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(eval::Truthy(c.v), c.want) << show(c.v);
}

// Builtins fall back to identity: two made from the same name and pointer are unequal, yet lists
// holding the one builtin compare equal.
TEST(ObjectsEqual, OtherKindsCompareByIdentity) {
  Value f = object::NewBuiltin("f", nullptr);
  Value g = object::NewBuiltin("f", nullptr);
  EXPECT_TRUE(eval::ObjectsEqual(f, f));
  EXPECT_FALSE(eval::ObjectsEqual(f, g));
  EXPECT_TRUE(eval::ObjectsEqual(L({f}), L({f})));
}

// Self-containing lists must end the walk; the answer is whether any finite walk differs.
TEST(ObjectsEqual, SelfContainingLists) {
  Value a = L({I(1)}), b = L({I(1)}), c = L({I(2)});
  // Appending each list's own Value makes a = [1, a], b = [1, b] and c = [2, c].
  for (Value* v : {&a, &b, &c}) v->As<object::List>()->elements.push_back(*v);
  EXPECT_TRUE(eval::ObjectsEqual(a, a));
  // a and b are distinct objects whose unfoldings agree at every depth, so they compare equal.
  EXPECT_TRUE(eval::ObjectsEqual(a, b));
  // The walk differs at once, at the first elements 1 and 2.
  EXPECT_FALSE(eval::ObjectsEqual(a, c));
  // [1, x] with x = [1, x] against a: the same infinite unfolding.
  Value x = L({I(1)});
  x.As<object::List>()->elements.push_back(x);
  Value y = L({I(1), x});
  EXPECT_TRUE(eval::ObjectsEqual(y, a));
  // Mutual cycle against a self-cycle of a different shape.
  Value p = L({}), q = L({});
  p.As<object::List>()->elements.push_back(q);
  q.As<object::List>()->elements.push_back(p);
  Value r = L({});
  r.As<object::List>()->elements.push_back(r);
  // Both unfold into a list whose single element is again such a list, so no finite walk tells
  // them apart.
  EXPECT_TRUE(eval::ObjectsEqual(p, r));
  // Clearing the elements breaks every cycle, so no list still contains itself when the test ends.
  for (Value* v : {&a, &b, &c, &x, &p, &q, &r}) v->As<object::List>()->elements.clear();
}

TEST(ObjectsEqual, SelfContainingDicts) {
  Value a = D({{S("n"), I(1)}}), b = D({{S("n"), I(1)}}), c = D({{S("n"), I(2)}});
  // Each dictionary gets a "self" key that maps to the dictionary itself.
  for (Value* v : {&a, &b, &c}) v->As<object::Dict>()->Set(S("self"), *v);
  EXPECT_TRUE(eval::ObjectsEqual(a, b));
  EXPECT_FALSE(eval::ObjectsEqual(a, c));
  // Clear removes the self entries and breaks the cycles before the values leave scope.
  for (Value* v : {&a, &b, &c}) v->As<object::Dict>()->Clear();
}

TEST(ObjectsEqual, DeepNestingDoesNotExhaustTheStack) {
  auto nest = [](Value leaf) {
    Value v = L({std::move(leaf)});
    // The first list wraps the leaf and each turn wraps the last value, so 200,001 list levels
    // stand above the leaf.
    for (int i = 0; i < 200'000; ++i) v = L({v});
    return v;
  };
  // The test passes only if ObjectsEqual handles this depth without running out of stack. The
  // leaves differ only in kind, and I(1) and F(1.0) count as equal list elements, so the first
  // pair is equal. A different leaf at the bottom must still make the second pair unequal.
  EXPECT_TRUE(eval::ObjectsEqual(nest(I(1)), nest(F(1.0))));
  EXPECT_FALSE(eval::ObjectsEqual(nest(I(1)), nest(I(2))));
}

}  // namespace
}  // namespace roriv
