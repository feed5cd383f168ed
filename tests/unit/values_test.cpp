/*
 * Checks how runtime values print: Inspect gives the display form, Repr the quoted form used for
 * strings inside containers, and TypeName the name of each kind. Tables of cases cover float
 * formatting thresholds, every value kind shown, string escaping, the order of instance fields,
 * placeholders for self-containing values and a limit on deep nesting. Tests that build cycles
 * clear them before they end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "object/compiled.h"
#include "object/dict.h"
#include "object/function.h"
#include "object/object.h"
#include "util/intern.h"

namespace roriv::object {
namespace {

// Fixed notation keeps a trailing .0 up to 1e15 and switches to exponent form at 1e16. Small
// values stay fixed at 0.0001 and switch at 0.00009. Exponents keep at least two digits, as in
// 1e-05.
TEST(FloatPrinting, ShortestFormsAndThresholds) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {1.0, "1.0"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e300, "1e+300"},
      {0.00001, "1e-05"},
      {1.5e-5, "1.5e-05"},
      {-2.5e300, "-2.5e+300"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {9999999999999998.0, "9999999999999998.0"},
      {0.0001, "0.0001"},
      {0.00009, "9e-05"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {inf, "+Inf"},
      {-inf, "-Inf"},
      {std::nan(""), "NaN"},
      {1e300 * 1e300, "+Inf"},
  };
  for (const Case& c : cases) {
    // The expected text is streamed as the failure message, so a failing row names itself among
    // the many.
    EXPECT_EQ(Value::Float(c.v).Inspect(), c.want) << c.want;
  }
}

TEST(Printing, ScalarsAndNamedKinds) {
  Value strukt = New<Struct>("Point");
  Value inst = New<Instance>(strukt);
  // A function's parameter names outlive it (the evaluator keeps them with the tree).
  static const util::Name params[] = {util::Intern("a"), util::Intern("b")};
  Value fn = New<Function>("add", params, nullptr, Value(), false);
  Value task = New<Task>();
  // With no parameter names, a compiled function prints them as "...". Its closure reports
  // FUNCTION but prints the compiled function's text.
  Value compiled = NewCompiledFunction("step", {}, {}, 0, 0, false);
  Value closure = NewClosure(compiled, {}, Value(), Value(), Value());
  struct Case {
    Value v;
    const char* type;
    const char* inspect;
  } cases[] = {
      {Value::Int(-42), "INTEGER", "-42"},
      {Value::Int(INT64_MIN), "INTEGER", "-9223372036854775808"},
      {Value::Bool(true), "BOOLEAN", "true"},
      {Value::Null(), "NULL", "null"},
      {NewString("a\nb"), "STRING", "a\nb"},
      {NewError("boom"), "ERROR", "ERROR: boom"},
      {fn, "FUNCTION", "def add(a, b) ... end"},
      {strukt, "STRUCT", "struct Point"},
      {inst, "Point", "Point{}"},
      {New<Module>("m", "/x/m.roriv"), "MODULE", "module m"},
      {NewBuiltin("len", nullptr), "BUILTIN", "builtin function len"},
      {NewNative("tcp_connection", nullptr), "TCP_CONNECTION", "<tcp_connection>"},
      {task, "TASK", "<task: running>"},
      {compiled, "COMPILED_FUNCTION", "def step(...) ... end"},
      {closure, "FUNCTION", "def step(...) ... end"},
      {NewIterator({}), "ITERATOR", "iterator"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.v.TypeName(), c.type);
    EXPECT_EQ(c.v.Inspect(), c.inspect);
  }
  // Finishing the task with a result moves its printed state from running to done.
  task.As<Task>()->Finish(Value::Int(1));
  EXPECT_EQ(task.Inspect(), "<task: done>");
}

TEST(Printing, ReprQuotesStringsInsideContainers) {
  struct Case {
    std::string s;
    const char* repr;
  } cases[] = {
      {"a", R"("a")"},
      {"line\nfeed", R"("line\nfeed")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\a\b\f\r\t\v", R"("\a\b\f\r\t\v")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {"bad\xff", R"("bad\xff")"},
      {"h\xc3\xa9 \xe4\xb8\x96", "\"h\xc3\xa9 \xe4\xb8\x96\""},
      {"\xc2\x85", R"("\u0085")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
  };
  for (const Case& c : cases) {
    Value s = NewString(c.s);
    EXPECT_EQ(s.Repr(), c.repr);
    // Inside a list, a string prints in its Repr form, so the escapes must match the bare Repr
    // exactly.
    EXPECT_EQ(NewList({s}).Inspect(), std::string("[") + c.repr + "]");
  }

  Value d = NewDict();
  d.As<Dict>()->Set(NewString("k"), NewList({Value::Int(1), Value::Float(2.0)}));
  EXPECT_EQ(NewList({d}).Inspect(), R"([{"k": [1, 2.0]}])");

  Value inst = New<Instance>(New<Struct>("P"));
  inst.As<Instance>()->SetField(util::Intern("x"), NewString("s"));
  inst.As<Instance>()->SetField(util::Intern("y"), Value::Null());
  // Setting x again replaces its value but keeps its first position, so fields print in the order
  // first set: x before y.
  inst.As<Instance>()->SetField(util::Intern("x"), Value::Int(3));
  EXPECT_EQ(inst.Inspect(), "P{x: 3, y: null}");
}

TEST(Printing, SelfContainingValuesPrintPlaceholders) {
  Value list = NewList({Value::Int(1)});
  // The list now holds itself, so the inner occurrence prints as [...] while the outer one is
  // still being printed.
  list.As<List>()->elements.push_back(list);
  EXPECT_EQ(list.Inspect(), "[1, [...]]");

  Value d = NewDict();
  d.As<Dict>()->Set(NewString("self"), d);
  d.As<Dict>()->Set(NewString("l"), list);
  EXPECT_EQ(d.Inspect(), R"({"self": {...}, "l": [1, [...]]})");

  Value a = New<Instance>(New<Struct>("Node"));
  Value b = New<Instance>(New<Struct>("Node"));
  a.As<Instance>()->SetField(util::Intern("next"), b);
  b.As<Instance>()->SetField(util::Intern("next"), a);
  // The cycle runs through two instances: a, then b, then a again, which is cut short to
  // Node{...}.
  EXPECT_EQ(a.Inspect(), "Node{next: Node{next: Node{...}}}");

  // A value shared twice without a cycle prints fully both times.
  Value inner = NewList({Value::Int(7)});
  EXPECT_EQ(NewList({inner, inner}).Inspect(), "[[7], [7]]");

  // Break the cycles so that the test does not leak.
  list.As<List>()->Clear();
  d.As<Dict>()->Clear();
  a.As<Instance>()->Clear();
}

TEST(Printing, DeepNestingIsCutOff) {
  Value v = NewList();
  // Each pass wraps the previous list, giving 100000 levels. The printed text must show "..." and
  // stay under 10000 characters while still opening with the outer brackets.
  for (int i = 0; i < 100000; ++i) v = NewList({v});
  std::string s = v.Inspect();
  EXPECT_NE(s.find("..."), std::string::npos);
  EXPECT_LT(s.size(), 10000u);
  EXPECT_EQ(s.substr(0, 3), "[[[");
}

}  // namespace
}  // namespace roriv::object
