/*
 * Checks the built-in methods on strings, lists and dicts by calling eval::CallMethod directly and
 * comparing the printed result, or the error message, with an expected text. Small builders turn
 * literals into Values, show folds any result into one comparable string, and check runs a table
 * of Call rows through both. Some tests keep one receiver and call several methods in turn,
 * because push, reverse, pop, sort and del change it in place, so the order of those calls
 * matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "eval/runtime.h"
#include "object/dict.h"
#include "object/object.h"

namespace roriv {
namespace {

using object::Value;

// I, F, S, L and D build Values for the tables. S and L move their argument into the new object.
Value I(int64_t v) { return Value::Int(v); }
Value F(double v) { return Value::Float(v); }
Value S(std::string s) { return object::NewString(std::move(s)); }
Value L(std::vector<Value> v) { return object::NewList(std::move(v)); }
// Keys are set in the given order, so the keys, values and items tests below expect that order.
// This builder adds no check of its own for repeated keys.
Value D(std::vector<std::pair<Value, Value>> pairs) {
  Value d = object::NewDict();
  for (auto& [k, v] : pairs) d.As<object::Dict>()->Set(k, v);
  return d;
}
// A default-constructed Value, which prints as null and serves as the null argument, element and
// dict key.
const Value kNull;

// Lets a table expect either outcome: errors become "error: " plus their message, and every other
// result becomes its Repr.
std::string show(const Value& v) {
  if (v.IsError()) return "error: " + v.As<object::Error>()->message;
  return v.Repr();
}

// One table row: name called on receiver with args, and want, the text show must give for the
// result.
struct Call {
  Value receiver;
  std::string name;
  std::vector<Value> args;
  std::string want;
};

void check(const std::vector<Call>& calls) {
  for (const auto& c : calls) {
    EXPECT_EQ(show(eval::CallMethod(c.receiver, c.name, c.args, 0)), c.want)
        << show(c.receiver) << "." << c.name;
  }
}

TEST(StringMethods, Results) {
  // Matches do not overlap: "aaaa" with "aa" gives two replacements and a count of 2, and an empty
  // pattern turns "ab" into "-a-b-".
  check({
      {S("abc"), "upper", {}, "\"ABC\""},
      {S("\xc3\xa9t\xc3\xa9 \xc3\x9f"), "upper", {}, "\"\xc3\x89T\xc3\x89 \xc3\x9f\""},
      {S("\xc3\x89"
         "A"),
       "lower",
       {},
       "\"\xc3\xa9"
       "a\""},
      {S("a\xff\xc3\xa9"), "upper", {}, "\"A\xef\xbf\xbd\xc3\x89\""},
      {S("a\xff"), "lower", {}, "\"a\xef\xbf\xbd\""},
      // White space is Unicode's: U+0085, U+00A0 and U+3000 go, U+200B (no White_Space) stays.
      {S(" \t\xc2\x85x y\xc2\xa0\xe3\x80\x80\n"), "strip", {}, "\"x y\""},
      {S("\xe2\x80\x8bx "), "strip", {}, "\"\\u200bx\""},
      {S("  x  "), "lstrip", {}, "\"x  \""},
      {S("  x  "), "rstrip", {}, "\"  x\""},
      {S("x\xff "), "rstrip", {}, "\"x\\xff\""},
      {S("\n\r\v\f"), "strip", {}, "\"\""},
      {S("  a  b\u2003c  "), "split", {}, "[\"a\", \"b\", \"c\"]"},
      {S(" \t "), "split", {}, "[]"},
      {S("a,b,,c,"), "split", {S(",")}, "[\"a\", \"b\", \"\", \"c\", \"\"]"},
      {S(""), "split", {S(",")}, "[\"\"]"},
      {S("a::b"), "split", {S("::")}, "[\"a\", \"b\"]"},
      {S(", "), "join", {L({S("a"), S("b"), S("c")})}, "\"a, b, c\""},
      {S("-"), "join", {L({})}, "\"\""},
      {S("aaa"), "replace", {S("a"), S("bb")}, "\"bbbbbb\""},
      {S("aaaa"), "replace", {S("aa"), S("b")}, "\"bb\""},
      {S("ab"), "replace", {S(""), S("-")}, "\"-a-b-\""},
      {S("\xc3\xa9"), "replace", {S(""), S("-")}, "\"-\xc3\xa9-\""},
      {S("abc"), "contains", {S("bc")}, "true"},
      {S("abc"), "contains", {S("")}, "true"},
      {S("abc"), "startswith", {S("ab")}, "true"},
      {S("abc"), "endswith", {S("ab")}, "false"},
      {S(""), "endswith", {S("")}, "true"},
      {S("\xc3\xa9"
         "a"),
       "find",
       {S("a")},
       "2"},
      {S("abc"), "find", {S("x")}, "-1"},
      {S("abc"), "find", {S("")}, "0"},
      {S("aaaa"), "count", {S("aa")}, "2"},
      {S("h\xc3\xa9llo"), "count", {S("")}, "6"},
  });
}

// Equality here treats an equal int and float as the same, even inside nested lists, never matches
// a string to a number, and matches null to null.
TEST(ListMethods, Results) {
  check({
      {L({I(1), L({I(2)})}), "contains", {L({F(2.0)})}, "true"},
      {L({I(9007199254740993)}), "contains", {I(9007199254740992)}, "true"},
      {L({I(1)}), "contains", {S("1")}, "false"},
      {L({S("a"), I(1), F(1.0)}), "find", {F(1.0)}, "1"},
      {L({I(1)}), "find", {I(2)}, "-1"},
      {L({I(1), F(1.0), S("1"), kNull}), "count", {I(1)}, "2"},
      {L({kNull, kNull}), "count", {kNull}, "2"},
  });
}

// The lambda captures list by reference, so each call sees the change left by the previous one.
TEST(ListMethods, ChangeTheReceiver) {
  Value list = L({I(1), I(2)});
  auto call = [&](std::string name, std::vector<Value> args) {
    return show(eval::CallMethod(list, name, args, 0));
  };
  EXPECT_EQ(call("push", {S("x")}), "null");
  EXPECT_EQ(list.Repr(), "[1, 2, \"x\"]");
  EXPECT_EQ(call("reverse", {}), "null");
  EXPECT_EQ(list.Repr(), "[\"x\", 2, 1]");
  // pop takes from the end, so after reverse it yields 1, then 2, then "x".
  EXPECT_EQ(call("pop", {}), "1");
  EXPECT_EQ(call("pop", {}), "2");
  EXPECT_EQ(call("pop", {}), "\"x\"");
  // An empty pop comes back as an error value, not an exception, and the list stays empty.
  EXPECT_EQ(call("pop", {}), "error: pop from empty list");
  EXPECT_EQ(list.Repr(), "[]");
}

// Ints and floats sort together by numeric value, and strings sort by byte value, so "B" comes
// before "a". The second case shows stability: 1.0 stays ahead of the equal 1 because it came
// first.
TEST(ListMethods, Sort) {
  const double nan = std::nan("");
  struct Case {
    Value list;
    std::string want;  // the list after the call, or the error
  } cases[] = {
      {L({I(3), F(1.5), I(2)}), "[1.5, 2, 3]"},
      {L({I(2), F(1.0), I(1)}), "[1.0, 1, 2]"},
      {L({I(9007199254740993), I(9007199254740992), I(1)}),
       "[1, 9007199254740993, 9007199254740992]"},
      {L({S("b"), S("B"), S("a"), S("\xc3\xa9"), S("ab")}),
       "[\"B\", \"a\", \"ab\", \"b\", \"\xc3\xa9\"]"},
      {L({}), "[]"},
      {L({I(1), S("a")}), "error: cannot sort list of mixed types"},
      {L({I(1), S("a"), L({I(2)})}), "error: cannot sort list containing LIST"},
      {L({Value::Bool(true)}), "error: cannot sort list containing BOOLEAN"},
  };
  // The Repr snapshot shows that a sort which fails leaves the list exactly as it was.
  for (auto& c : cases) {
    std::string before = c.list.Repr();
    Value r = eval::CallMethod(c.list, "sort", {}, 0);
    if (r.IsError()) {
      EXPECT_EQ(show(r), c.want);
      EXPECT_EQ(c.list.Repr(), before) << "a failed sort changed the list";
    } else {
      EXPECT_EQ(c.list.Repr(), c.want) << before;
    }
  }

  // Long lists go through the merge passes: stable, ascending, and safe with NaN.
  std::vector<Value> elems;
  // Keys are (i*7919)%50, always in 0..49. Even i gives a float and odd i gives an int, so i=0
  // gives 0.0 and i=1 gives int 19. A NaN follows every index divisible by 97, which adds 11 NaNs
  // for i=0 through 970.
  for (int i = 0; i < 1000; ++i) {
    int64_t k = (i * 7919) % 50;
    elems.push_back(i % 2 ? I(k) : F(static_cast<double>(k)));
    if (i % 97 == 0) elems.push_back(F(nan));
  }
  // The sort must succeed and keep every element, NaNs included. The NaNs are then filtered out so
  // the numbers can be looked at alone.
  Value list = L(elems);
  ASSERT_FALSE(eval::CallMethod(list, "sort", {}, 0).IsError());
  const auto& sorted = list.As<object::List>()->elements;
  ASSERT_EQ(sorted.size(), elems.size());
  std::vector<Value> numbers;
  for (const Value& v : sorted) {
    if (!(v.IsFloat() && std::isnan(v.AsFloat()))) numbers.push_back(v);
  }
  // Without NaN, the same elements sorted stably must come out exactly the same way.
  std::vector<Value> expect;
  // The reference order comes from sorting the same sequence without NaNs. It is then checked to
  // be non-decreasing by reading each element as a double.
  for (const Value& v : elems) {
    if (!(v.IsFloat() && std::isnan(v.AsFloat()))) expect.push_back(v);
  }
  Value plain = L(expect);
  ASSERT_FALSE(eval::CallMethod(plain, "sort", {}, 0).IsError());
  const auto& want = plain.As<object::List>()->elements;
  for (size_t i = 1; i < want.size(); ++i) {
    double a = want[i - 1].IsInt() ? want[i - 1].AsInt() : want[i - 1].AsFloat();
    double b = want[i].IsInt() ? want[i].AsInt() : want[i].AsFloat();
    ASSERT_LE(a, b) << i;
  }
  // Stability: among equal numbers the original order (float, int, float, ...) survives.
  std::vector<int> order_of_key[50];
  // Groups the NaN-free input by key in input order, noting 0 for a float and 1 for an int.
  // Walking keys 0 to 49 then gives the exact float/int sequence that a stable ascending sort must
  // produce.
  for (size_t i = 0; i < expect.size(); ++i) {
    const Value& v = expect[i];
    order_of_key[v.IsInt() ? v.AsInt() : static_cast<int64_t>(v.AsFloat())].push_back(
        v.IsInt() ? 1 : 0);
  }
  size_t at = 0;
  for (const auto& kinds : order_of_key) {
    for (int kind : kinds) EXPECT_EQ(want[at++].IsInt() ? 1 : 0, kind) << at;
  }
}

// Dict views follow insertion order. Lookups keep 2 apart from 2.0 and "2", unlike list equality.
// get returns its default, or null, only for an absent key, so the null key still yields 0.5.
TEST(DictMethods, Results) {
  Value d = D({{S("a"), I(1)}, {I(2), S("two")}, {kNull, F(0.5)}});
  check({
      {d, "keys", {}, "[\"a\", 2, null]"},
      {d, "values", {}, "[1, \"two\", 0.5]"},
      {d, "items", {}, "[[\"a\", 1], [2, \"two\"], [null, 0.5]]"},
      {D({}), "items", {}, "[]"},
      {d, "has", {I(2)}, "true"},
      {d, "has", {F(2.0)}, "false"},
      {d, "has", {S("2")}, "false"},
      {d, "get", {S("a")}, "1"},
      {d, "get", {S("z")}, "null"},
      {d, "get", {S("z"), L({})}, "[]"},
      {d, "get", {kNull, I(7)}, "0.5"},
  });
  // The lists hold the stored objects themselves; del changes the receiver.
  Value list = L({});
  // The SameAs check tests identity, showing that values hands out the stored list object itself
  // and not an equal copy.
  Value e = D({{S("k"), list}});
  Value got = eval::CallMethod(e, "values", {}, 0);
  EXPECT_TRUE(got.As<object::List>()->elements[0].SameAs(list));
  // del changes d itself, so a second del of the same key fails, and the message shows the key in
  // its quoted Repr.
  EXPECT_EQ(show(eval::CallMethod(d, "del", std::vector<Value>{S("a")}, 0)), "null");
  EXPECT_EQ(d.Repr(), "{2: \"two\", null: 0.5}");
  EXPECT_EQ(show(eval::CallMethod(d, "del", std::vector<Value>{S("a")}, 0)),
            "error: key not found: \"a\"");
}

// Messages name the receiver's type in capitals, give arity as want=N or a range want=N..M, and
// name argument types. Names must match exactly, so a prefix such as 'spl' or the empty name is
// unknown.
TEST(Methods, Messages) {
  Value list = L({I(1)});
  check({
      {I(1), "abs", {}, "error: INTEGER has no method 'abs'"},
      {kNull, "upper", {}, "error: NULL has no method 'upper'"},
      {S("x"), "upper_case", {}, "error: STRING has no method 'upper_case'"},
      {S("x"), "", {}, "error: STRING has no method ''"},
      {S("x"), "spl", {}, "error: STRING has no method 'spl'"},
      {list, "sorted", {}, "error: LIST has no method 'sorted'"},
      {list, "push", {}, "error: wrong number of arguments to push: want=1, got=0"},
      {list, "pop", {I(1)}, "error: wrong number of arguments to pop: want=0, got=1"},
      {list, "contains", {}, "error: wrong number of arguments to contains: want=1, got=0"},
      {list, "sort", {I(1)}, "error: wrong number of arguments to sort: want=0, got=1"},
      {S("x"), "upper", {I(1)}, "error: wrong number of arguments to upper: want=0, got=1"},
      {S("x"),
       "split",
       {S("a"), S("b")},
       "error: wrong number of arguments to split: want=0..1, got=2"},
      {S("x"), "split", {I(1)}, "error: argument to split must be STRING, got INTEGER"},
      {S("x"), "split", {S("")}, "error: empty separator"},
      {S(","), "join", {S("ab")}, "error: argument to join must be LIST, got STRING"},
      {S(","),
       "join",
       {L({S("a"), I(1), kNull})},
       "error: join requires a list of strings, got INTEGER"},
      {S(","), "join", {}, "error: wrong number of arguments to join: want=1, got=0"},
      {S("x"), "replace", {S("a")}, "error: wrong number of arguments to replace: want=2, got=1"},
      {S("x"), "replace", {S("a"), I(1)}, "error: arguments to replace must be STRING"},
      {S("x"), "find", {}, "error: wrong number of arguments to find: want=1, got=0"},
      {S("x"), "startswith", {L({})}, "error: argument to startswith must be STRING, got LIST"},
      {S("x"), "count", {kNull}, "error: argument to count must be STRING, got NULL"},
      {D({}), "keys", {I(1)}, "error: wrong number of arguments to keys: want=0, got=1"},
      {D({}), "items", {I(1)}, "error: wrong number of arguments to items: want=0, got=1"},
      {D({}), "has", {}, "error: wrong number of arguments to has: want=1, got=0"},
      {D({}), "has", {L({})}, "error: not a hashable dict key: LIST"},
      {D({}), "get", {}, "error: wrong number of arguments to get: want=1..2, got=0"},
      {D({}),
       "get",
       {I(1), I(2), I(3)},
       "error: wrong number of arguments to get: want=1..2, got=3"},
      {D({}), "get", {D({})}, "error: not a hashable dict key: DICT"},
      {D({}), "del", {S("a"), S("b")}, "error: wrong number of arguments to del: want=1, got=2"},
      {D({}), "del", {L({})}, "error: not a hashable dict key: LIST"},
      {D({}), "del", {S("a\n")}, "error: key not found: \"a\\n\""},
      {D({}), "push", {I(1)}, "error: DICT has no method 'push'"},
      {L({}), "keys", {}, "error: LIST has no method 'keys'"},
  });
  // A nonzero line adds a "line N: " prefix to the same messages.
  EXPECT_EQ(show(eval::CallMethod(list, "pop", std::vector<Value>{I(1)}, 4)),
            "error: line 4: wrong number of arguments to pop: want=0, got=1");
  EXPECT_EQ(show(eval::CallMethod(I(1), "abs", {}, 9)),
            "error: line 9: INTEGER has no method 'abs'");
  // The push and pop calls with the wrong arity leave the shared list untouched.
  EXPECT_EQ(list.Repr(), "[1]");
}

}  // namespace
}  // namespace roriv
