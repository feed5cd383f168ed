#include <gtest/gtest.h>

#include <string>

#include "eval/eval.h"
#include "eval/gil.h"
#include "eval/native.h"
#include "eval/runtime.h"
#include "eval/source.h"
#include "platform/library.h"

namespace roriv {
namespace {

using object::Value;

// Evaluates `source` in a fresh program and returns the printed form of its result.
std::string run(const std::string& source) {
  eval::ParsedSource parsed = eval::ParseSource(source);
  EXPECT_TRUE(parsed.errors.empty());
  eval::LockGIL();
  Value env = eval::NewGlobalEnv(eval::DiscardOutput());
  Value r = eval::Eval(*parsed.program, env.As<object::Environment>());
  std::string text = r.IsError() ? "error: " + r.As<object::Error>()->message : r.Inspect();
  r = Value();
  env = Value();
  eval::UnlockGIL();
  return text;
}

TEST(NativeRegistry, BuildsOnceAndImportsByExactName) {
  static int built = 0;
  eval::RegisterNativeModule("probe_mod", [] {
    ++built;
    return eval::MakeNativeModule(
        "probe_mod",
        {{"answer", Value::Int(42)},
         {"twice", object::NewBuiltin("probe_mod.twice", [](std::span<const Value> args) {
            return Value::Int(args[0].AsInt() * 2);
          })}});
  });
  EXPECT_EQ(run("import \"probe_mod\"\nprobe_mod.answer + probe_mod.twice(4)"), "50");
  EXPECT_EQ(run("import \"probe_mod\" as a\nimport \"probe_mod\" as b\na == b"), "true");
  EXPECT_EQ(built, 1);
  EXPECT_EQ(run("import \"probe_mod\"\nprobe_mod"), "module probe_mod");
  EXPECT_EQ(run("import \"probe_mod\"\nprobe_mod.missing"),
            "error: line 2: module 'probe_mod' has no member 'missing'");
  // Not a registered name: looked for as a file, relative to the base directory.
  EXPECT_TRUE(eval::NativeModule("no_such_native").IsNull());
  EXPECT_EQ(run("import \"probe_mod.roriv\"")
                .rfind("error: line 1: cannot import \"probe_mod.roriv\": open ", 0),
            0u);
}

// A module that cannot work here (its library is missing) fails the import with its own
// message, and is tried again by the next import instead of being looked for as a file.
TEST(NativeRegistry, ConstructorFailureFailsTheImport) {
  static int tries = 0;
  eval::RegisterNativeModule("broken_mod", [] {
    ++tries;
    return eval::errorf("broken_mod: cannot load libbroken");
  });
  EXPECT_EQ(run("import \"broken_mod\""), "error: line 1: broken_mod: cannot load libbroken");
  EXPECT_EQ(run("\nimport \"broken_mod\""), "error: line 2: broken_mod: cannot load libbroken");
  EXPECT_EQ(tries, 2);

  std::string error;
  EXPECT_EQ(platform::OpenLibrary("roriv-no-such-library", 7, &error), nullptr);
  EXPECT_NE(error.find("roriv-no-such-library"), std::string::npos) << error;
}

}  // namespace
}  // namespace roriv
