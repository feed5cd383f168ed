/*
 * Runs the built-in functions returned by Builtins through each entry's fn and compares every
 * result's Repr, or every error message, with a table of cases. BuiltinsTest builds a fresh list
 * around a string stream for each test, and Call finds a built-in by name, so all cases use the
 * same entry point. Failures come back as error values rather than exceptions, so the message
 * tests read them from the returned Value. The last tests cover Output buffering, the global
 * interpreter lock with Blocking and RunBlocking, and waiting on a Task.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <thread>

#include "eval/gil.h"
#include "eval/runtime.h"
#include "object/dict.h"
#include "object/function.h"

namespace roriv::eval {
namespace {

using object::Dict;
using object::List;
using object::NewDict;
using object::NewList;
using object::NewString;
using object::Value;

class BuiltinsTest : public ::testing::Test {
 protected:
  // The initializers run in member declaration order, text_ then out_ then list_, so Output gets a
  // stream that already exists and Builtins gets a constructed Output; reordering the fields would
  // break this.
  BuiltinsTest() : out_(text_), list_(Builtins(out_)) {}

  // Searches the list linearly by name and passes args to the first match; an unknown name records
  // a test failure and returns a default Value instead of crashing.
  Value Call(const char* name, std::vector<Value> args) {
    for (const Value& b : list_) {
      auto* builtin = b.As<object::Builtin>();
      if (builtin->name == name) return builtin->fn(args);
    }
    ADD_FAILURE() << "no built-in " << name;
    return Value();
  }

  // Each call makes a new dict holding "a": 1, so a del case that removes a key cannot affect
  // another case.
  Value Dict1() {
    Value d = NewDict();
    d.As<Dict>()->Set(NewString("a"), Value::Int(1));
    return d;
  }

  std::ostringstream text_;
  Output out_;
  std::vector<Value> list_;
};

TEST_F(BuiltinsTest, FixedOrder) {
  // The count and the position of each entry are both checked, so adding, removing or reordering a
  // built-in must change kBuiltinNames to match.
  ASSERT_EQ(list_.size(), 13u);
  for (size_t i = 0; i < list_.size(); ++i) {
    EXPECT_EQ(list_[i].As<object::Builtin>()->name, kBuiltinNames[i]);
  }
}

TEST_F(BuiltinsTest, Results) {
  // After "x" is deleted, d holds "y": 2 and 3: 3. The keys and values cases expect insertion
  // order to survive the deletion.
  Value d = NewDict();
  d.As<Dict>()->Set(NewString("x"), Value::Int(1));
  d.As<Dict>()->Set(NewString("y"), Value::Int(2));
  d.As<Dict>()->Set(Value::Int(3), Value::Int(3));
  d.As<Dict>()->Delete(NewString("x"));
  struct Case {
    const char* name;
    std::vector<Value> args;
    const char* want;  // Repr of the result
  } cases[] = {
      {"len", {NewString("h\xc3\xa9llo")}, "6"},
      {"len", {NewList({Value::Int(1), Value::Null()})}, "2"},
      {"len", {NewDict()}, "0"},
      {"len", {d}, "2"},
      {"keys", {d}, R"(["y", 3])"},
      {"values", {d}, "[2, 3]"},
      {"has", {d, NewString("y")}, "true"},
      {"has", {d, NewString("x")}, "false"},
      {"has", {d, Value::Float(3.0)}, "false"},
      {"int", {Value::Int(5)}, "5"},
      {"int", {Value::Float(-2.9)}, "-2"},
      {"int", {Value::Float(9.2e18)}, "9200000000000000000"},
      {"int", {Value::Float(-9223372036854775808.0)}, "-9223372036854775808"},
      {"int", {NewString(" \t42\n")}, "42"},
      {"int", {NewString("\xc2\xa0-7\xe3\x80\x80")}, "-7"},
      {"int", {Value::Bool(true)}, "1"},
      {"float", {Value::Int(3)}, "3.0"},
      {"float", {NewString(" -Inf ")}, "-Inf"},
      {"float", {NewString("0x1p-2")}, "0.25"},
      {"float", {NewString("1_000.5")}, "1000.5"},
      {"float", {Value::Bool(false)}, "0.0"},
      {"range", {Value::Int(0)}, "[]"},
      {"range", {Value::Int(3), Value::Int(3)}, "[]"},
      {"range", {Value::Int(3), Value::Int(0)}, "[]"},
      {"range", {Value::Int(4)}, "[0, 1, 2, 3]"},
      {"range", {Value::Int(0), Value::Int(10), Value::Int(3)}, "[0, 3, 6, 9]"},
      {"range", {Value::Int(5), Value::Int(1), Value::Int(-2)}, "[5, 3]"},
      {"range", {Value::Int(1), Value::Int(5), Value::Int(-1)}, "[]"},
      {"range",
       {Value::Int(INT64_MAX - 2), Value::Int(INT64_MAX), Value::Int(5)},
       "[9223372036854775805]"},
      {"range",
       {Value::Int(INT64_MIN + 3), Value::Int(INT64_MIN), Value::Int(-2)},
       "[-9223372036854775805, -9223372036854775807]"},
      {"range",
       {Value::Int(INT64_MIN), Value::Int(INT64_MAX), Value::Int(INT64_MAX)},
       "[-9223372036854775808, -1, 9223372036854775806]"},
      {"type", {Value::Int(1)}, R"("INTEGER")"},
      {"type", {d}, R"("DICT")"},
      {"type",
       {Value::Adopt(new object::Instance(object::New<object::Struct>("Point")))},
       R"("Point")"},
      {"str", {NewList({NewString("a")})}, R"("[\"a\"]")"},
      {"str", {NewString("a\n")}, R"("a\n")"},
      {"str", {Value::Float(1e16)}, R"("1e+16")"},
  };
  // The Case table's cases show several rules: len("h\xc3\xa9llo") is 6, so strings are counted in
  // bytes; has(d, 3.0) is false even though the integer 3 is a key; int(-2.9) truncates toward
  // zero to -2; float accepts "-Inf", hex "0x1p-2" (0.25) and underscores, all of which int
  // refuses; range is half-open and stops before overflowing, for example from INT64_MIN by
  // INT64_MAX gives -2^63, -1 and 2^63-2, and then ends.
  for (const Case& c : cases) {
    Value got = Call(c.name, c.args);
    // The arguments are printed with the failure so the failing case can be identified among cases
    // that share a name.
    EXPECT_EQ(got.Repr(), c.want) << c.name << " " << NewList(c.args).Inspect();
  }
}

TEST_F(BuiltinsTest, Messages) {
  Value l = NewList();
  struct Case {
    const char* name;
    std::vector<Value> args;
    const char* want;
  } cases[] = {
      {"len", {}, "wrong number of arguments to len: want=1, got=0"},
      {"len", {Value::Int(1)}, "argument to len not supported: INTEGER"},
      {"push", {l}, "wrong number of arguments to push: want=2, got=1"},
      {"push", {Value::Int(1), Value::Int(2)}, "first argument to push must be LIST, got INTEGER"},
      {"pop", {l, l}, "wrong number of arguments to pop: want=1, got=2"},
      {"pop", {NewDict()}, "argument to pop must be LIST, got DICT"},
      {"pop", {l}, "pop from empty list"},
      {"keys", {}, "wrong number of arguments to keys: want=1, got=0"},
      {"keys", {l}, "argument to keys must be DICT, got LIST"},
      {"values", {Value::Null()}, "argument to values must be DICT, got NULL"},
      {"values", {l, l}, "wrong number of arguments to values: want=1, got=2"},
      {"has", {l}, "wrong number of arguments to has: want=2, got=1"},
      {"has", {l, l}, "first argument to has must be DICT, got LIST"},
      {"has", {NewDict(), l}, "not a hashable dict key: LIST"},
      {"int", {}, "wrong number of arguments to int: want=1, got=0"},
      {"int", {l}, "argument to int not supported: LIST"},
      {"int", {NewString("4_2")}, R"(cannot convert "4_2" to int)"},
      {"int", {NewString("0x10")}, R"(cannot convert "0x10" to int)"},
      {"int", {NewString(" 1.5\n")}, R"(cannot convert " 1.5\n" to int)"},
      {"int", {NewString("9223372036854775808")}, R"(cannot convert "9223372036854775808" to int)"},
      {"int", {Value::Float(std::nan(""))}, "cannot convert NaN to int"},
      {"int", {Value::Float(-HUGE_VAL)}, "cannot convert -Inf to int"},
      {"int", {Value::Float(1e19)}, "cannot convert 1e+19 to int"},
      {"int", {Value::Float(-1e19)}, "cannot convert -1e+19 to int"},
      {"int", {Value::Float(9223372036854775808.0)}, "cannot convert 9.223372036854776e+18 to int"},
      {"float", {l, l}, "wrong number of arguments to float: want=1, got=2"},
      {"float", {NewDict()}, "argument to float not supported: DICT"},
      {"float", {NewString("1e400")}, R"(cannot convert "1e400" to float)"},
      {"float", {NewString("abc")}, R"(cannot convert "abc" to float)"},
      {"range", {}, "wrong number of arguments to range: want=1..3, got=0"},
      {"range",
       {Value::Int(1), Value::Int(1), Value::Int(1), Value::Int(1)},
       "wrong number of arguments to range: want=1..3, got=4"},
      {"range",
       {Value::Float(1.0), Value::Int(2), Value::Int(0)},
       "arguments to range must be INTEGER, got FLOAT"},
      {"range", {Value::Int(1), NewString("2")}, "arguments to range must be INTEGER, got STRING"},
      {"range", {Value::Int(1), Value::Int(2), Value::Int(0)}, "range step must not be zero"},
      {"del", {l}, "wrong number of arguments to del: want=2, got=1"},
      {"del", {l, Value::Int(1)}, "first argument to del must be DICT, got LIST"},
      {"del", {NewDict(), NewDict()}, "not a hashable dict key: DICT"},
      {"del", {Dict1(), NewString("b")}, R"(key not found: "b")"},
      {"del", {Dict1(), Value::Float(1.0)}, "key not found: 1.0"},
      {"type", {}, "wrong number of arguments to type: want=1, got=0"},
      {"str", {l, l}, "wrong number of arguments to str: want=1, got=2"},
  };
  // Every case must produce an error value. ASSERT stops at the first success, because reading
  // message from a non-error would be invalid.
  for (const Case& c : cases) {
    Value got = Call(c.name, c.args);
    ASSERT_TRUE(got.IsError()) << c.want;
    EXPECT_EQ(got.As<object::Error>()->message, c.want);
  }
  // l was passed to push, pop, has, del and others with bad arguments, and it must still be empty,
  // so a failing call must not change its arguments.
  EXPECT_TRUE(l.As<List>()->elements.empty());
}

TEST_F(BuiltinsTest, ChangesInPlace) {
  Value l = NewList();
  // push appends in place and returns null. pop returns the last element and removes it.
  EXPECT_TRUE(Call("push", {l, Value::Int(1)}).IsNull());
  EXPECT_TRUE(Call("push", {l, NewString("b")}).IsNull());
  EXPECT_EQ(l.Inspect(), R"([1, "b"])");
  EXPECT_EQ(Call("pop", {l}).Repr(), R"("b")");
  EXPECT_EQ(l.Inspect(), "[1]");

  Value d = Dict1();
  d.As<Dict>()->Set(NewString("b"), Value::Int(2));
  EXPECT_TRUE(Call("del", {d, NewString("a")}).IsNull());
  EXPECT_EQ(d.Inspect(), R"({"b": 2})");
  Value k = Call("keys", {d});
  // Comparing AsObject checks identity: the list from keys holds the dict's own key objects, not
  // copies.
  EXPECT_EQ(k.As<List>()->elements[0].AsObject(), d.As<Dict>()->Keys()[0].AsObject());
}

TEST_F(BuiltinsTest, PrintWritesWholeLines) {
  // With no arguments print writes an empty line. Arguments are joined by single spaces, top-level
  // strings are unquoted, strings inside a list keep their quotes, and null prints as null.
  Call("print", {});
  Call("print",
       {NewString("a"), Value::Int(1), NewList({Value::Int(1), NewString("b")}), Value::Null()});
  // Output may hold lines in a buffer, so Flush is needed before the stream is read.
  out_.Flush();
  EXPECT_EQ(text_.str(), "\na 1 [1, \"b\"] null\n");
}

TEST(Output, BuffersUntilTheLockIsReleased) {
  std::ostringstream text;
  Output out(text);
  LockGIL();
  EXPECT_TRUE(HoldsGIL());
  // While this thread holds the lock, WriteLine only buffers. Constructing Blocking releases the
  // lock and writes the buffer out, and destroying it takes the lock back. UnlockGIL also flushes
  // what was buffered since then.
  out.WriteLine("one");
  EXPECT_EQ(text.str(), "");
  {
    Blocking unlocked;
    EXPECT_FALSE(HoldsGIL());
    EXPECT_EQ(text.str(), "one\n");
  }
  EXPECT_TRUE(HoldsGIL());
  out.WriteLine("two");
  UnlockGIL();
  EXPECT_EQ(text.str(), "one\ntwo\n");

  std::ostringstream lines;
  // A second argument of true makes Output write each line immediately. Here that is checked with
  // the lock not held.
  Output line_mode(lines, true);
  line_mode.WriteLine("now");
  EXPECT_EQ(lines.str(), "now\n");
}

TEST(GIL, BlockingTakesTheLockBackOnEveryWayOut) {
  LockGIL();
  try {
    // The callback throws, and afterwards HoldsGIL must be true, so RunBlocking takes the lock
    // back on an exceptional exit as well as a normal one.
    RunBlocking([] { throw 1; });
  } catch (int) {
  }
  EXPECT_TRUE(HoldsGIL());
  // Another thread can take the lock while this one is inside Blocking.
  bool ran = false;
  std::thread other;
  // RunBlocking returns the callback's value (7). The other thread must get the lock while the
  // callback runs; if the lock were kept, join would never return.
  int got = RunBlocking([&] {
    other = std::thread([&] {
      LockGIL();
      ran = true;
      UnlockGIL();
    });
    other.join();
    return 7;
  });
  EXPECT_EQ(got, 7);
  EXPECT_TRUE(ran);
  UnlockGIL();
}

TEST(Task, WaitersAreReleasedByFinish) {
  Value task = object::New<object::Task>();
  auto* t = task.As<object::Task>();
  // The waiter may begin waiting before or after Finish; join must return in both cases.
  std::thread waiter([t] { t->Wait(); });
  EXPECT_FALSE(t->Done());
  t->Finish(Value::Int(42));
  waiter.join();
  t->Wait();  // already fired: returns at once
  EXPECT_TRUE(t->Done());
  EXPECT_EQ(t->result().AsInt(), 42);
}

}  // namespace
}  // namespace roriv::eval
