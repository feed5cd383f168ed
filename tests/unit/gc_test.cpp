/*
 * Tests the cycle collector. Objects that reach themselves through containers must outlive their
 * last outside reference, and CollectCycles must then reclaim them. Anything still held from C++,
 * or reachable from such a reference, must be kept. CollectorTest forces the collector on and
 * stress off for each test and restores both afterwards. Settle repeats passes to get a stable
 * live count; the checks compare that count before and after cycles are built directly, and before
 * and after scripts that make and drop cycles, including one run under stress collection.
 */
#include "object/gc.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "eval/eval.h"
#include "eval/gil.h"
#include "eval/output.h"
#include "eval/runtime.h"
#include "eval/source.h"
#include "object/compiled.h"
#include "object/dict.h"
#include "object/function.h"
#include "object/object.h"
#include "util/intern.h"

namespace roriv::object {
namespace {

// Keeps the collector on (and stress off) for one test whatever the environment says.
class CollectorTest : public ::testing::Test {
 protected:
  // Each setter's return value is the previous setting, which the destructor restores.
  CollectorTest()
      : was_enabled_(SetCollectorEnabled(true)), was_stress_(SetCollectorStress(false)) {}
  ~CollectorTest() override {
    SetCollectorStress(was_stress_);
    SetCollectorEnabled(was_enabled_);
  }

  // Collects until nothing more is found and returns the live object count.
  static int64_t Settle() {
    // Passes repeat until one reports zero objects found, so nothing collectable is left to skew
    // the returned count.
    while (CollectCycles() > 0) {
    }
    return LiveObjectCount();
  }

  bool was_enabled_;
  bool was_stress_;
};

// An environment chained to outer; with the default empty Value it has no outer environment.
Value NewEnv(Value outer = Value()) { return New<Environment>(std::move(outer)); }

Value NewFunction(const char* name, Value env) {
  // A function with no parameter names that captures env; that capture is what closes several
  // cycles below.
  return New<Function>(name, std::span<const util::Name>(), nullptr, std::move(env), false);
}

TEST_F(CollectorTest, ReclaimsCyclesOfEveryContainerKind) {
  const util::Name kX = util::Intern("x");
  struct Case {
    const char* name;
    std::function<void()> build;  // makes a cycle and drops every reference to it
  } cases[] = {
      {"list containing itself",
       [] {
         Value l = NewList({Value::Int(1), NewString("s")});
         l.As<List>()->elements.push_back(l);
       }},
      {"dictionary containing itself",
       [] {
         Value d = NewDict();
         d.As<Dict>()->Set(NewString("self"), d);
       }},
      {"instances pointing at each other",
       [kX] {
         Value s = New<Struct>("Node");
         Value a = New<Instance>(s);
         Value b = New<Instance>(s);
         a.As<Instance>()->SetField(kX, b);
         b.As<Instance>()->SetField(kX, a);
       }},
      {"function stored in the environment it captured",
       [kX] {
         Value outer = NewEnv();
         Value env = NewEnv(outer);
         env.As<Environment>()->Set(kX, NewFunction("f", env));
       }},
      {"function stored in an outer environment of the one it captured",
       [kX] {
         Value outer = NewEnv();
         Value env = NewEnv(outer);
         outer.As<Environment>()->Set(kX, NewFunction("f", env));
       }},
      {"struct whose method's environment holds the struct",
       [kX] {
         Value env = NewEnv();
         Value s = New<Struct>("S");
         s.As<Struct>()->methods.emplace_back(kX, NewFunction("m", env));
         env.As<Environment>()->Set(kX, s);
       }},
      {"error whose thrown value holds the error",
       [] {
         Value l = NewList();
         Value e = New<Error>("boom", l);
         l.As<List>()->elements.push_back(e);
       }},
      {"module whose member's environment holds the module",
       [kX] {
         Value env = NewEnv();
         Value m = New<Module>("m", "/m.roriv");
         m.As<Module>()->members.emplace_back(kX, NewFunction("f", env));
         env.As<Environment>()->Set(kX, m);
       }},
      {"closure stored in the global slots it reads",
       [] {
         Value globals = NewGlobalSlots(2);
         Value fn = NewCompiledFunction("f", {}, {}, 0, 0, false);
         Value c =
             NewClosure(fn, {}, NewConstantPool({NewString("k")}), globals, NewBuiltinSlots({}));
         globals.As<GlobalSlots>()->values[0] = c;
       }},
      {"iterator over a list that holds the iterator",
       [] {
         Value l = NewList();
         Value it = NewIterator({l});
         l.As<List>()->elements.push_back(it);
       }},
      {"iterator walking a list that holds the iterator",
       [] {
         Value l = NewList();
         Value it = NewListIterator(l);
         l.As<List>()->elements.push_back(it);
       }},
      {"iterator whose walk copied a list that holds the iterator",
       [] {
         Value x = NewList();
         Value l = NewList({x});
         Value it = NewListIterator(l);
         l.As<List>()->WillChange();  // the walk copies [x]
         x.As<List>()->elements.push_back(it);
       }},
      {"module cache holding a module whose function's environment holds the cache",
       [kX] {
         Value env = NewEnv();
         Value cache = NewModuleCache();
         env.As<Environment>()->SetModules(cache);
         Value m = New<Module>("m", "/m.roriv");
         m.As<Module>()->members.emplace_back(kX, NewFunction("f", NewEnv(env)));
         cache.As<ModuleCache>()->loaded["/m.roriv"] = m;
       }},
      {"finished task whose result holds the task",
       [] {
         Value t = New<Task>();
         Value l = NewList();
         l.As<List>()->elements.push_back(t);
         t.As<Task>()->Finish(l);
       }},
  };
  // For each case: settle for an exact baseline, build and drop the cycle, check reference
  // counting alone did not free it, then check one pass finds it and settling restores the
  // baseline.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t before = Settle();
    c.build();
    EXPECT_GT(LiveObjectCount(), before) << "the cycle should outlive its last reference";
    EXPECT_GT(CollectCycles(), 0);
    EXPECT_EQ(Settle(), before);
  }
}

TEST_F(CollectorTest, KeepsWhatIsHeldAndWhatItReaches) {
  const util::Name kX = util::Intern("x");
  Settle();
  int64_t before = LiveObjectCount();
  {
    // `held` is a self-containing list held from C++; `inner` is a cycle reachable only
    // through it; a struct instance in the cycle keeps its struct through its field.
    Value held = NewList();
    {
      // The objects made in this block are reachable only through `held` once the block ends.
      Value inner = NewList({NewString("payload")});
      inner.As<List>()->elements.push_back(inner);
      Value inst = New<Instance>(New<Struct>("Box"));
      inst.As<Instance>()->SetField(kX, inner);
      inner.As<List>()->elements.push_back(inst);
      held.As<List>()->elements.push_back(held);
      held.As<List>()->elements.push_back(inner);
    }
    // An object still being made has no reference yet; it must not be taken for garbage.
    auto* newborn = new List();
    newborn->elements.push_back(NewString("new"));

    // Every cycle here is still reachable, so the pass must find nothing.
    EXPECT_EQ(CollectCycles(), 0);
    Value adopted = Value::Adopt(newborn);
    EXPECT_EQ(adopted.Inspect(), "[\"new\"]");
    // "[...]" marks a list already being printed; the output shows both cycles and the Box
    // instance intact after the pass.
    EXPECT_EQ(held.Inspect(), "[[...], [\"payload\", [...], Box{x: [...]}]]");
  }
  // Once held and adopted leave scope, everything built here is garbage, and settling returns to
  // the baseline.
  EXPECT_EQ(Settle(), before);
}

TEST_F(CollectorTest, DisabledCollectorFreesNothing) {
  int64_t before = Settle();
  {
    Value l = NewList();
    l.As<List>()->elements.push_back(l);
  }
  // While disabled, a pass frees nothing even though the self-containing list is unreachable;
  // re-enabling lets it be reclaimed.
  SetCollectorEnabled(false);
  EXPECT_EQ(CollectCycles(), 0);
  EXPECT_GT(LiveObjectCount(), before);
  SetCollectorEnabled(true);
  EXPECT_EQ(Settle(), before);
}

// Runs a program in a fresh global environment, drops the environment and returns the output.
// (Parse once: string literals keep their String for as long as the tree lives.)
std::string RunProgram(const ast::Program& program) {
  std::ostringstream text;
  eval::LockGIL();
  {
    eval::Output out(text);
    Value env = eval::NewGlobalEnv(out);
    Value result = eval::Eval(program, env.As<Environment>());
    // A runtime error is written into the returned text instead of failing here, so the output
    // comparison reveals it.
    if (result.IsError()) text << "error: " << result.As<Error>()->message << "\n";
    out.Flush();
  }
  eval::UnlockGIL();
  return text.str();
}

// Cycles of every kind a program can make, dropped as it goes.
constexpr const char* kCyclicProgram = R"(
struct Node
  def init(name)
    self.name = name
    self.other = null
  end
  def pair(o)
    self.other = o
    o.other = self
  end
end

def helper(n)
  def inner(k)
    return n + k
  end
  let fs = [inner]
  fs.push(fs)
  return inner(1)
end

async def echo(box)
  return box
end

let total = 0
let i = 0
while i < 200
  let l = [i]
  l.push(l)
  let d = {"i": i}
  d["me"] = d
  d["list"] = l
  let a = Node("a")
  a.pair(Node("b"))
  let box = []
  let t = echo(box)
  box.push(t)
  await t
  total = total + helper(i) + len(l) + len(d)
  i = i + 1
end
print(total, len(str(d)) > 0)
)";

TEST_F(CollectorTest, ProgramThatDropsCyclesReturnsToItsStartingCount) {
  eval::ParsedSource parsed = eval::ParseSource(kCyclicProgram);
  ASSERT_TRUE(parsed.errors.empty()) << parsed.errors.front();
  const ast::Program& program = *parsed.program;
  std::string first = RunProgram(program);
  // The first run's settled count is the reference. Objects made once and kept, such as strings
  // held by the shared tree, are already counted in it, so a second run must add none.
  int64_t after_first = Settle();
  std::string second = RunProgram(program);
  int64_t after_second = Settle();
  // Each iteration adds helper(i) = i + 1, plus len(l) = 2 and len(d) = 3. Over i = 0..199 that is
  // 19900 + 200 * 6 = 21100.
  EXPECT_EQ(first, "21100 true\n");
  EXPECT_EQ(second, first);
  EXPECT_EQ(after_second, after_first);

  // Collecting at every opportunity changes nothing a program can see.
  SetCollectorStress(true);
  std::string stressed = RunProgram(program);
  SetCollectorStress(false);
  EXPECT_EQ(stressed, first);
  // The stressed run must also settle back to the same live count, leaving nothing extra behind.
  EXPECT_EQ(Settle(), after_first);
}

}  // namespace
}  // namespace roriv::object
