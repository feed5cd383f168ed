// Source text through the parser and the tree-walking evaluator. Any program that parses must
// run to a value or an Error without a crash, a sanitizer report or a runaway stack.
//
// Inputs that could run forever, reach outside the process or outlive the call are skipped:
// `while` loops, long number literals (they bound `range`, repetition and recursion depth),
// imports (the modules that touch files, processes and the network come in through them) and
// `async` calls (their tasks keep running after the program is gone). Print output is
// discarded.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "eval/eval.h"
#include "eval/gil.h"
#include "eval/output.h"
#include "eval/runtime.h"
#include "parser/parser.h"
#include "platform/thread.h"

namespace {

bool skipped(std::string_view source) {
  for (std::string_view word : {"while", "import", "async", "await"}) {
    if (source.find(word) != std::string_view::npos) return true;
  }
  int digits = 0;
  for (char c : source) {
    digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
    if (digits > 3) return true;
  }
  return false;
}

}  // namespace

// Closures and the environments they capture refer to each other, and reference counting
// leaves such cycles behind by design, so leak reports would stop every run at once.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string source(reinterpret_cast<const char*>(data), size);
  if (skipped(source)) return 0;
  roriv::parser::ParseResult parsed = roriv::parser::Parse(source);
  if (!parsed.errors.empty()) return 0;
  roriv::platform::RunWithStack(roriv::platform::kMainStackSize, [&] {
    namespace eval = roriv::eval;
    eval::LockGIL();
    {
      roriv::object::Value env = eval::NewGlobalEnv(eval::DiscardOutput());
      roriv::object::Value result =
          eval::Eval(*parsed.program, env.As<roriv::object::Environment>());
    }
    eval::UnlockGIL();
  });
  return 0;
}
