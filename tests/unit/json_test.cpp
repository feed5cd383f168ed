/*
 * Tests for the JSON module's parser and serializer. Each parse case goes through parseError,
 * which folds success and failure into one string, so a table row states both the outcome and the
 * exact text. The stringify tests cover compact and indented layout, escaping, dictionary keys,
 * and values that cannot be written: cycles, NaN, infinities and error values. Both directions
 * share kJsonMaxDepth as their nesting limit and give the same message when it is exceeded.
 */
#include "modules/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "object/dict.h"
#include "object/object.h"

namespace roriv::modules {
namespace {

using object::Value;

// On success this returns "ok: " followed by the value's Repr; on failure it returns the bare
// message. A case that parses when it should not then shows the value it produced.
std::string parseError(std::string_view text) {
  Value v;
  std::string message;
  if (ParseJson(text, &v, &message)) return "ok: " + v.Repr();
  return message;
}

// Parsed values in their quoted printed form, with the kind where it matters.
TEST(JsonParse, Values) {
  struct Case {
    std::string_view text;
    std::string repr;
  };
  // Integers stay ints while they fit in int64, and one past the maximum becomes a float. A
  // fraction or exponent always gives a float, even for a whole value: 4e1 prints as 40.0.
  // Underflow gives a zero that keeps its sign. For a repeated key, the last value wins, but the
  // key stays at its first position: "b" comes first and holds 3.
  const Case cases[] = {
      {"42", "42"},
      {"-0", "0"},
      {" [1, -2.5, true, false, null] ", "[1, -2.5, true, false, null]"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775808", "9.223372036854776e+18"},
      {"42.0", "42.0"},
      {"4e1", "40.0"},
      {"4E+1", "40.0"},
      {"1e-400", "0.0"},
      {"-1e-400", "-0.0"},
      {"0.0000e-400", "0.0"},
      {"-0.0", "-0.0"},
      {"1e-310", "1e-310"},
      {R"({"b": 1, "a": 2, "b": 3})", R"({"b": 3, "a": 2})"},
      {R"({"": {}, "x": []})", R"({"": {}, "x": []})"},
      {R"("a\"\\\/\b\f\n\r\tz")", R"("a\"\\/\b\f\n\r\tz")"},
      {R"("\u00e9\u20AC")", "\"\u00e9\u20ac\""},
      {R"("\ud83d\ude00")", "\"\U0001F600\""},
      // Lone surrogates become U+FFFD; what follows a lone high surrogate is read on its own.
      {R"("\ud800x")", "\"\ufffdx\""},
      {R"("\ude00")", "\"\ufffd\""},
      {R"("\ud800\u0041")", "\"\ufffdA\""},
      {R"("\ud800\ud83d\ude00")", "\"\ufffd\U0001F600\""},
      // Invalid UTF-8, byte by byte.
      {"\"a\xff\xc3(\"", "\"a\ufffd\ufffd(\""},
      {"\"\xc3\xa9\"", "\"\u00e9\""},
  };
  // Streaming the input into the failure message names the row that failed.
  for (const Case& c : cases) {
    EXPECT_EQ(parseError(c.text), "ok: " + c.repr) << c.text;
  }
  // The kind is checked directly here. 7 and 7.0 differ only in type, so this pins down that the
  // decision follows the spelling of the literal.
  Value v;
  std::string message;
  ASSERT_TRUE(ParseJson("[9223372036854775808, 7, 7.0]", &v, &message));
  const auto& e = v.As<object::List>()->elements;
  EXPECT_TRUE(e[0].IsFloat());
  EXPECT_TRUE(e[1].IsInt());
  EXPECT_TRUE(e[2].IsFloat());
}

TEST(JsonParse, Errors) {
  struct Case {
    std::string_view text;
    std::string message;
  };
  // Input that runs out between tokens reports "EOF"; input that runs out inside a literal,
  // string, escape or number reports "unexpected EOF". Bad bytes are quoted as they stand when
  // they form valid UTF-8 and escaped otherwise. "[01]" ends the number after the leading 0.
  // 0.1e309 is still finite, but 0.1e310 overflows and is rejected, while an underflow still
  // parses as 0.0. Anything after the complete value fails with one fixed message.
  const Case cases[] = {
      {"", "EOF"},
      {"  \n", "EOF"},
      {"[", "EOF"},
      {"[1", "EOF"},
      {"[1,", "EOF"},
      {"{", "EOF"},
      {R"({"a")", "EOF"},
      {R"({"a":)", "EOF"},
      {R"({"a":1)", "EOF"},
      {R"({"a":1,)", "EOF"},
      {"tru", "unexpected EOF"},
      {"[nul", "unexpected EOF"},
      {R"("abc)", "unexpected EOF"},
      {R"("a\)", "unexpected EOF"},
      {R"("\u12)", "unexpected EOF"},
      {"-", "unexpected EOF"},
      {"1.", "unexpected EOF"},
      {"[1e", "unexpected EOF"},
      {"1e+", "unexpected EOF"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"[,", "invalid character ',' looking for beginning of value"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"\xc3\xa9", "invalid character '\xc3\xa9' looking for beginning of value"},
      {"\xff", "invalid character '\\xff' looking for beginning of value"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a" "b"})", "invalid character '\"' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[01]", "invalid character '1' after array element"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"a\tb\"", "invalid character '\\t' in string literal"},
      {R"("\x")", "invalid character 'x' in string escape code"},
      {R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
      {"-a", "invalid character 'a' in numeric literal"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"1e+-1", "invalid character '-' in exponent of numeric literal"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
      {"fals0", "invalid character '0' in literal false (expecting 'e')"},
      {"nil", "invalid character 'i' in literal null (expecting 'u')"},
      {"1e400", "invalid number \"1e400\""},
      {"-123456789e999999999999", "invalid number \"-123456789e999999999999\""},
      {"[0.1e309, 0.1e310]", "invalid number \"0.1e310\""},
      {"[0.0001e-320]", "ok: [0.0]"},
      {"1 2", "unexpected data after JSON value"},
      {"[1]]", "unexpected data after JSON value"},
      {"{} x", "unexpected data after JSON value"},
      {"1x", "unexpected data after JSON value"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseError(c.text), c.message) << c.text;
  }
}

// Exactly kJsonMaxDepth levels of nesting parse, and one more fails. The message pins that limit
// at 10000.
TEST(JsonParse, NestingLimit) {
  std::string ok(kJsonMaxDepth, '[');
  ok.append(kJsonMaxDepth, ']');
  // Only a prefix is compared, because the Repr of 10000 nested lists is long.
  EXPECT_EQ(parseError(ok).substr(0, 6), "ok: [[");
  std::string deep(kJsonMaxDepth + 1, '[');
  deep.append(kJsonMaxDepth + 1, ']');
  EXPECT_EQ(parseError(deep), "nesting deeper than 10000 levels");
  // Far deeper input fails the same way without exhausting the stack.
  std::string objects;
  // The million opened objects are never closed, yet the result is the depth error and not an EOF
  // error. So depth is checked as each level opens, before the parser reaches the end of the
  // input.
  for (int i = 0; i < 1000000; ++i) objects += "{\"a\":";
  EXPECT_EQ(parseError(objects), "nesting deeper than 10000 levels");
}

// An indent of 0 asks for compact output. Failures come back prefixed with "error: " so they
// compare as plain strings.
std::string stringify(const Value& v, int64_t indent = 0) {
  std::string out, message;
  if (!StringifyJson(v, indent, &out, &message)) return "error: " + message;
  return out;
}

TEST(JsonStringify, LayoutAndEscapes) {
  Value v;
  std::string message;
  ASSERT_TRUE(ParseJson(R"({"a": 1, "b": [true, null], "c": {}, "d": [], "e": [{"f": 2.5}]})", &v,
                        &message));
  // In compact form no spaces are written at all, not even after ':' or ','.
  EXPECT_EQ(stringify(v), R"({"a":1,"b":[true,null],"c":{},"d":[],"e":[{"f":2.5}]})");
  // With an indent of n, each element and each key sits on its own line, indented n spaces per
  // level, with ": " after each key. Empty containers still print as {} and [].
  EXPECT_EQ(stringify(v, 2),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [\n"
            "    true,\n"
            "    null\n"
            "  ],\n"
            "  \"c\": {},\n"
            "  \"d\": [],\n"
            "  \"e\": [\n"
            "    {\n"
            "      \"f\": 2.5\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(stringify(object::NewString("q\"b\\<>&\x01\x1f\b\f\n\r\t\x7f\u00e9\u2028\u2029\xff!")),
            R"("q\"b\\\u003c\u003e\u0026\u0001\u001f\b\f\n\r\t)"
            "\x7f\u00e9"
            R"(\u2028\u2029\ufffd!")");
  // A whole float keeps its ".0". Large and small magnitudes switch to exponent form with a sign
  // and at least two exponent digits.
  EXPECT_EQ(stringify(Value::Float(3.0)), "3.0");
  EXPECT_EQ(stringify(Value::Float(1e16)), "1e+16");
  EXPECT_EQ(stringify(Value::Float(-1.5e-5)), "-1.5e-05");
}

// Keys that are not strings are written as their printed form inside quotes. Deleted entries are
// skipped, and insertion order is kept.
TEST(JsonStringify, DictKeysInPrintedForm) {
  Value d = object::NewDict();
  auto* dict = d.As<object::Dict>();
  dict->Set(Value::Int(1), Value::Int(1));
  dict->Set(Value::Float(1.5), Value::Int(2));
  dict->Set(Value::Bool(true), Value::Int(3));
  dict->Set(Value::Null(), Value::Int(4));
  dict->Set(object::NewString("gone"), Value::Int(5));
  dict->Set(object::NewString("k<"), Value::Int(6));
  dict->Delete(object::NewString("gone"));
  EXPECT_EQ(stringify(d), R"({"1":1,"1.5":2,"true":3,"null":4,"k\u003c":6})");
  // Deleting the first entry must leave no stray comma or blank line in front of the remaining
  // one.
  Value holes_first = object::NewDict();
  holes_first.As<object::Dict>()->Set(object::NewString("x"), Value::Int(1));
  holes_first.As<object::Dict>()->Set(object::NewString("y"), Value::Int(2));
  holes_first.As<object::Dict>()->Delete(object::NewString("x"));
  EXPECT_EQ(stringify(holes_first, 1), "{\n \"y\": 2\n}");
}

// A list reached twice through different parents serializes twice. Only a value that contains
// itself, directly or indirectly, fails.
TEST(JsonStringify, Failures) {
  Value inner = object::NewList({Value::Int(1)});
  Value twice = object::NewList({inner, inner});
  EXPECT_EQ(stringify(twice), "[[1],[1]]");

  Value self = object::NewList();
  self.As<object::List>()->elements.push_back(self);
  EXPECT_EQ(stringify(self), "error: circular reference detected");
  // Clearing the list breaks the self-reference once the check is done.
  self.As<object::List>()->elements.clear();

  // A cycle far below the root, through a dictionary.
  Value root = object::NewList();
  // This builds a chain of 100 nested lists. The deepest one then gets a dictionary whose value
  // points back at the root, so the cycle closes 101 levels down.
  Value cur = root;
  for (int i = 0; i < 100; ++i) {
    Value next = object::NewList();
    cur.As<object::List>()->elements.push_back(next);
    cur = next;
  }
  Value d = object::NewDict();
  d.As<object::Dict>()->Set(object::NewString("back"), root);
  cur.As<object::List>()->elements.push_back(d);
  EXPECT_EQ(stringify(root), "error: circular reference detected");
  cur.As<object::List>()->elements.clear();

  // NaN, -Inf and error values are refused, and the message names the offending value.
  EXPECT_EQ(stringify(Value::Float(NAN)), "error: cannot serialize NaN");
  EXPECT_EQ(stringify(object::NewList({Value::Float(-INFINITY)})), "error: cannot serialize -Inf");
  EXPECT_EQ(stringify(object::NewError("x")), "error: cannot serialize ERROR");
}

TEST(JsonStringify, NestingLimit) {
  // nested(n) returns n lists, each holding the next one, so the innermost list is empty.
  auto nested = [](size_t depth) {
    Value root = object::NewList();
    Value cur = root;
    for (size_t i = 1; i < depth; ++i) {
      Value next = object::NewList();
      cur.As<object::List>()->elements.push_back(next);
      cur = next;
    }
    return root;
  };
  // n nested empty lists print as n '[' followed by n ']', which is 2n bytes.
  EXPECT_EQ(stringify(nested(kJsonMaxDepth)).size(), 2 * kJsonMaxDepth);
  // One level past the limit fails with the same message as the parser uses.
  EXPECT_EQ(stringify(nested(kJsonMaxDepth + 1)), "error: nesting deeper than 10000 levels");
}

}  // namespace
}  // namespace roriv::modules
