// Damaged compiled files never crash the reader or the machine: every cut of a real file is
// refused, and every single-byte change either still reads (and then runs to its end or to an
// error) or is refused. The machine's step budget ends programs that the change made loop.
#include <gtest/gtest.h>

#include <string>

#include "compiler/compiled_file.h"
#include "compiler/compiler.h"
#include "eval/gil.h"
#include "eval/output.h"
#include "object/compiled.h"
#include "parser/parser.h"
#include "vm/vm.h"

namespace roriv::compiler {
namespace {

// Loops, calls, a closure, a handler, a struct, and constants of every kind.
constexpr std::string_view kProgram = R"(struct P
  def init(x)
    self.x = x
  end
end
def add(a, b)
  return a + b
end
let total = 0.5
let i = 0
while i < 4
  i = i + 1
  try
    if i == 3
      throw "three"
    end
    total = add(total, P(i).x)
  catch e
    print(e, "!")
  end
end
print(total, [i, "s"], {"k": -1})
)";

std::string SmallFile() {
  parser::ParseResult parsed = parser::Parse(kProgram);
  EXPECT_TRUE(parsed.errors.empty());
  Bytecode bc;
  EXPECT_EQ(CompileProgram(*parsed.program, &bc), std::nullopt);
  std::string file;
  EXPECT_EQ(Encode(bc, &file), std::nullopt);
  return file;
}

enum class Outcome { kRefused, kRan, kFailed };

// Reads and (when it reads) runs `file`; a refusal must carry the reader's message.
Outcome Attempt(const std::string& file) {
  Bytecode bc;
  if (std::optional<std::string> err = DecodeBytecode(file, &bc)) {
    EXPECT_EQ(err->rfind("corrupt compiled file: ", 0), 0u) << *err;
    return Outcome::kRefused;
  }
  for (const object::Value& c : bc.constants) {
    // A task would outlive the run; the program above has no async function to start with.
    if (c.Is(object::Tag::kCompiledFunction) && c.As<object::CompiledFunction>()->async) {
      return Outcome::kRan;
    }
  }
  vm::StepBudget budget(10000);
  vm::VM machine(bc, eval::DiscardOutput());
  bool failed = machine.Run().IsError();
  return failed ? Outcome::kFailed : Outcome::kRan;
}

TEST(CompiledFileDamage, EveryCutAndEveryByteChange) {
  eval::LockGIL();
  std::string good = SmallFile();
  EXPECT_EQ(Attempt(good), Outcome::kRan);
  for (size_t n = 8; n < good.size(); ++n) {
    EXPECT_EQ(Attempt(good.substr(0, n)), Outcome::kRefused) << "cut at " << n;
  }
  int counts[3] = {};
  for (size_t at = 8; at < good.size(); ++at) {
    for (int delta : {1, 0x80, 0xff}) {
      std::string damaged = good;
      damaged[at] = static_cast<char>(damaged[at] + delta);
      ++counts[static_cast<int>(Attempt(damaged))];
    }
  }
  eval::UnlockGIL();
  // The changes reach every outcome: refused by the reader, another program, a run-time error.
  EXPECT_GT(counts[0], 0);
  EXPECT_GT(counts[1], 0);
  EXPECT_GT(counts[2], 0);
}

// The budget ends a program that would never end, in a loop and in a recursion.
TEST(CompiledFileDamage, StepBudgetEndsEndlessPrograms) {
  eval::LockGIL();
  for (std::string_view source : {"while true\nend\n", "def f()\n  f()\nend\nf()\n",
                                  "def f()\n  try\n    throw 1\n  catch e\n    f()\n  end\n"
                                  "end\nf()\n"}) {
    parser::ParseResult parsed = parser::Parse(source);
    Bytecode bc;
    ASSERT_EQ(CompileProgram(*parsed.program, &bc), std::nullopt);
    vm::StepBudget budget(100);
    vm::VM machine(bc, eval::DiscardOutput());
    object::Value result = machine.Run();
    ASSERT_TRUE(result.IsError()) << source;
    EXPECT_EQ(result.As<object::Error>()->message, "step budget exhausted") << source;
  }
  eval::UnlockGIL();
}

}  // namespace
}  // namespace roriv::compiler
