// The proc module: run a program, or a command line through the system's command interpreter,
// wait for it and return its exit code and both captured output streams.
//
// The command is prepared under the interpreter lock (options read, environment copied) and
// run without it, so other tasks go on while the child runs.
#include "modules/proc.h"

#include <string>
#include <vector>

#include "eval/errors.h"
#include "eval/gil.h"
#include "eval/native.h"
#include "object/dict.h"
#include "object/object.h"
#include "platform/env.h"
#include "platform/process.h"

namespace roriv::modules {

namespace {

using object::Dict;
using object::List;
using object::String;
using object::Tag;
using object::Value;
using Args = std::span<const Value>;

using eval::TypeOf;

const std::string& Str(const Value& v) { return v.As<String>()->value(); }

// Applies the options DICT (when given), runs the command and builds the result DICT.
Value RunWithOptions(const char* member, platform::Command command, const Value* options) {
  Value input;  // keeps the input bytes alive while the lock is released
  if (options != nullptr) {
    const Dict* opts = options->As<Dict>();
    if (const Value* v = opts->GetStr("input")) {
      if (!v->Is(Tag::kString)) {
        return eval::errorf("proc.%s: input must be STRING, got %s", member, TypeOf(*v).c_str());
      }
      input = *v;
      command.has_input = true;
      command.input = Str(input);
    }
    if (const Value* v = opts->GetStr("dir")) {
      if (!v->Is(Tag::kString)) {
        return eval::errorf("proc.%s: dir must be STRING, got %s", member, TypeOf(*v).c_str());
      }
      command.dir = Str(*v);
    }
    if (const Value* v = opts->GetStr("env")) {
      if (!v->Is(Tag::kDict)) {
        return eval::errorf("proc.%s: env must be DICT, got %s", member, TypeOf(*v).c_str());
      }
      const Dict* env = v->As<Dict>();
      for (const object::DictPair& e : env->Live()) {
        if (!e.key.Is(Tag::kString) || !e.value.Is(Tag::kString)) {
          return eval::errorf("proc.%s: env names and values must be STRING", member);
        }
      }
      std::vector<platform::EnvSetting> settings;
      settings.reserve(static_cast<size_t>(env->Len()));
      for (const object::DictPair& e : env->Live()) {
        // A name the environment cannot hold would be read back as another variable.
        if (!platform::ValidEnvName(Str(e.key))) {
          return eval::errorf("proc.%s: invalid environment variable name %s", member,
                              e.key.Repr().c_str());
        }
        settings.emplace_back(Str(e.key), Str(e.value));
      }
      platform::SetInEnvironment(&command.env, settings);
    }
  }
  platform::Outcome outcome;
  std::optional<std::string> err;
  // Ctrl-C in an interactive loop ends the child (which may not have seen the signal).
  command.cancelled = [] { return eval::InterruptRequested(); };
  {
    eval::Blocking unlocked;
    err = platform::RunCommand(command, &outcome);
  }
  if (eval::InterruptRequested()) return eval::errorf("%s", eval::kInterruptedMessage);
  if (err) return eval::errorf("proc.%s: %s", member, err->c_str());
  Value result = object::NewDict();
  Dict* d = result.As<Dict>();
  d->SetStr("code", Value::Int(outcome.code));
  d->SetStr("stdout", object::NewString(std::move(outcome.out)));
  d->SetStr("stderr", object::NewString(std::move(outcome.err)));
  return result;
}

Value Run(Args args) {
  if (args.empty() || args.size() > 3) {
    return eval::WrongArgCount("proc.run", "1..3", args.size());
  }
  if (!args[0].Is(Tag::kString)) {
    return eval::errorf("proc.run: command must be STRING, got %s", TypeOf(args[0]).c_str());
  }
  std::vector<std::string> argv;
  if (args.size() >= 2) {
    if (!args[1].Is(Tag::kList)) {
      return eval::errorf("proc.run: args must be LIST, got %s", TypeOf(args[1]).c_str());
    }
    for (const Value& a : args[1].As<List>()->elements) {
      if (!a.Is(Tag::kString)) {
        return eval::errorf("proc.run: args must contain strings, got %s", TypeOf(a).c_str());
      }
      argv.push_back(Str(a));
    }
  }
  if (args.size() == 3 && !args[2].Is(Tag::kDict)) {
    return eval::errorf("proc.run: options must be DICT, got %s", TypeOf(args[2]).c_str());
  }
  return RunWithOptions("run", platform::NewCommand(Str(args[0]), std::move(argv)),
                        args.size() == 3 ? &args[2] : nullptr);
}

Value Shell(Args args) {
  if (args.empty() || args.size() > 2) {
    return eval::WrongArgCount("proc.shell", "1..2", args.size());
  }
  if (!args[0].Is(Tag::kString)) {
    return eval::errorf("proc.shell: command must be STRING, got %s", TypeOf(args[0]).c_str());
  }
  if (args.size() == 2 && !args[1].Is(Tag::kDict)) {
    return eval::errorf("proc.shell: options must be DICT, got %s", TypeOf(args[1]).c_str());
  }
  return RunWithOptions("shell", platform::NewShellCommand(Str(args[0])),
                        args.size() == 2 ? &args[1] : nullptr);
}

}  // namespace

object::Value NewProcModule() {
  std::vector<std::pair<std::string, Value>> members;
  members.emplace_back("run", object::NewBuiltin("proc.run", Run));
  members.emplace_back("shell", object::NewBuiltin("proc.shell", Shell));
  return eval::MakeNativeModule("proc", std::move(members));
}

}  // namespace roriv::modules
