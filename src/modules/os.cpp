// The os module: script arguments, environment variables, the platform's name, the clock.
// Every member runs under the interpreter lock, which also serialises all changes to the
// process environment.
#include "modules/os.h"

#include <chrono>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "eval/native.h"
#include "eval/script_args.h"
#include "object/object.h"
#include "platform/env.h"
#include "platform/system.h"

namespace roriv::modules {

namespace {

using object::String;
using object::Tag;
using object::Value;
using Args = std::span<const Value>;

// want is text, so callers can state a range such as "1..2" as well as an exact count.
Value WrongCount(const char* member, const char* want, size_t got) {
  return eval::WrongArgCount(std::string("os.") + member, want, got);
}

Value ArgsMember(Args args) {
  if (!args.empty()) return WrongCount("args", "0", args.size());
  std::vector<Value> out;
  // Each script argument becomes a new String, in the order ScriptArgs gives them.
  for (const std::string& a : eval::ScriptArgs()) out.push_back(object::NewString(a));
  return object::NewList(std::move(out));
}

// Takes one or two arguments. When the variable is unset, the second argument is returned as
// given, with its type unchecked; with no second argument the default-constructed Value is
// returned.
Value Env(Args args) {
  if (args.empty() || args.size() > 2) return WrongCount("env", "1..2", args.size());
  if (!args[0].Is(Tag::kString)) {
    return eval::errorf("os.env: name must be STRING, got %s", eval::TypeOf(args[0]).c_str());
  }
  if (auto value = platform::GetEnv(args[0].As<String>()->value())) {
    return object::NewString(std::move(*value));
  }
  return args.size() == 2 ? args[1] : Value();
}

Value Setenv(Args args) {
  if (args.size() != 2) return WrongCount("setenv", "2", args.size());
  if (!args[0].Is(Tag::kString) || !args[1].Is(Tag::kString)) {
    return eval::errorf("os.setenv: name and value must be STRING");
  }
  // The message from platform::SetEnv is passed through after the "os.setenv: " prefix.
  if (auto err = platform::SetEnv(args[0].As<String>()->value(), args[1].As<String>()->value())) {
    return eval::errorf("os.setenv: %s", err->c_str());
  }
  return Value();
}

Value Platform(Args args) {
  if (!args.empty()) return WrongCount("platform", "0", args.size());
  return object::NewString(platform::SystemName());
}

Value Time(Args args) {
  if (!args.empty()) return WrongCount("time", "0", args.size());
  // The nanosecond count is divided by 1e9 to give seconds as a Float; for example, 1500000000 ns
  // gives 1.5.
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return Value::Float(static_cast<double>(ns) / 1e9);
}

}  // namespace

// Members are added in order through add, and each builtin is named "os.<name>". Because add takes
// a plain function pointer, every member must be a function without captured state.
object::Value NewOsModule() {
  std::vector<std::pair<std::string, Value>> members;
  auto add = [&](const char* name, Value (*fn)(Args)) {
    members.emplace_back(name, object::NewBuiltin(std::string("os.") + name, fn));
  };
  add("args", ArgsMember);
  add("env", Env);
  add("setenv", Setenv);
  add("platform", Platform);
  add("time", Time);
  return eval::MakeNativeModule("os", std::move(members));
}

}  // namespace roriv::modules
