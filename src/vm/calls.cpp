// What calls need besides entering a closure, which the run loop does itself: the checks a
// first call of a function needs, built-ins, structs without `init`, asynchronous calls, the
// errors of failed calls, calls from native code; and imports.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ast/ast.h"
#include "compiler/compiler.h"
#include "eval/gil.h"
#include "eval/runtime.h"
#include "vm/translate.h"
#include "vm/verify.h"
#include "vm/vm.h"

namespace roriv::vm {

using object::Closure;
using object::CompiledFunction;
using object::Tag;
using object::Value;

namespace {

const std::string& messageOf(const Value& err) { return err.As<object::Error>()->message; }

}  // namespace

bool VM::prepareCall(Closure* c, CompiledFunction* fn, size_t base) {
  if (frames_.size() >= kMaxFrames) return runtimeError("stack overflow");
  if (!Verified(*fn, *c->Constants())) {
    std::string err =
        Verify(*fn, *c->Constants(), c->Builtins()->values.size(), c->Globals()->values.size());
    if (!err.empty()) return plainError(err);
  }
  if (c->free.size() < static_cast<size_t>(fn->free_needed)) {
    return plainError("function " + fn->name + " reads more captured values than it has");
  }
  size_t top = base + static_cast<size_t>(fn->num_locals);
  return ensureStack(top + static_cast<size_t>(fn->max_stack) + 2);
}

bool VM::callOther(size_t argc) {
  size_t base = sp_ - argc;
  const Value& callee = stack_[base - 1];
  switch (callee.tag()) {
    case Tag::kClosure: {
      CompiledFunction* fn = callee.As<Closure>()->Fn();
      if (fn->async) return spawnAsync(argc);
      return wrapError(eval::WrongArgCount(fn->name, static_cast<size_t>(fn->num_params), argc));
    }
    case Tag::kStruct: {
      Value sv = callee;
      auto* s = sv.As<object::Struct>();
      const Value* init = s->Method(eval::InitName());
      if (init == nullptr) {
        if (argc != 0) return wrapError(eval::MethodArgCount(s->name, {}, 0, argc, 0));
        stack_[base - 1] = object::New<object::Instance>(sv);
        return true;
      }
      if (!init->Is(Tag::kClosure)) return wrapError(eval::NotAFunction(*init));
      CompiledFunction* fn = init->As<Closure>()->Fn();
      return wrapError(
          eval::MethodArgCount(s->name, {}, static_cast<size_t>(fn->num_params) - 1, argc, 0));
    }
    case Tag::kBuiltin:
      return callBuiltin(argc);
    default:
      return wrapError(eval::NotAFunction(callee));
  }
}

bool VM::callBuiltin(size_t argc) {
  Value callee = stack_[sp_ - argc - 1];
  // A result too large for memory fails the call instead of ending the process.
  Value r;
  try {
    r = callee.As<object::Builtin>()->fn(std::span<const Value>(&stack_[sp_ - argc], argc));
  } catch (const std::bad_alloc&) {
    r = object::NewError(callee.As<object::Builtin>()->name + ": out of memory");
  }
  if (r.IsError()) return builtinError(r);
  popTo(sp_ - argc - 1);
  stack_[sp_++] = std::move(r);
  return true;
}

bool VM::methodCallError(const object::Struct* s, const Value* method, util::Name name,
                         size_t argc) {
  if (method == nullptr) return wrapError(eval::NoMethod(s->name, name->text));
  if (!method->Is(Tag::kClosure)) return wrapError(eval::NotAFunction(*method));
  CompiledFunction* fn = method->As<Closure>()->Fn();
  return wrapError(
      eval::MethodArgCount(s->name, name->text, static_cast<size_t>(fn->num_params) - 1, argc, 0));
}

bool VM::spawnAsync(size_t argc) {
  Value closure = stack_[sp_ - argc - 1];
  CompiledFunction* fn = closure.As<Closure>()->Fn();
  if (argc != static_cast<size_t>(fn->num_params)) {
    return wrapError(eval::WrongArgCount(fn->name, static_cast<size_t>(fn->num_params), argc));
  }
  Value task =
      eval::SpawnCall(closure, std::span<const Value>(&stack_[sp_ - argc], argc), 0, &runInTask);
  popTo(sp_ - argc - 1);
  if (task.IsError()) return wrapError(task);
  stack_[sp_++] = std::move(task);
  return true;
}

// The task of an asynchronous call runs the closure itself on a machine of its own: its
// captured values, constants and globals are the program's.
Value VM::runInTask(const Value& closure, std::span<const Value> args, int) {
  VM nested(NestedTag{}, closure, args);
  return nested.runNested();
}

Value VM::runNested() {
  Value r = Run();
  if (r.IsError()) return r;
  return stack_[0];
}

Value VM::CallClosure(const Value& closure, std::span<const Value> args) {
  CompiledFunction* fn = closure.As<Closure>()->Fn();
  if (args.size() != static_cast<size_t>(fn->num_params)) {
    return eval::WrongArgCount(fn->name, static_cast<size_t>(fn->num_params), args.size());
  }
  if (fn->async) return eval::SpawnCall(closure, args, 0, &runInTask);
  Value entered = eval::EnterCall(0);
  if (entered.IsError()) return entered;
  Value r;
  {
    VM nested(NestedTag{}, closure, args);
    r = nested.runNested();
  }
  eval::LeaveCall();
  return r;
}

namespace {
const bool kRegistered = [] {
  eval::RegisterClosureCaller(&VM::CallClosure);
  return true;
}();
}  // namespace

bool VM::import(const Value& path) {
  (void)kRegistered;
  const std::string& text = path.As<object::String>()->value();
  // A source module is compiled on its own (its own globals and constants) and run on a child
  // machine with this machine's built-ins and module cache; its members are its globals. The
  // syntax tree and the compiler are dropped before the module runs: in a chain of imports
  // every level waits in its run for the levels below it.
  eval::ModuleRunner run = [this](std::unique_ptr<ast::Program> program,
                                  eval::ModuleMembers* members) -> Value {
    std::unique_ptr<VM> child;
    std::vector<std::pair<util::Name, size_t>> globals;
    {
      compiler::Compiler c;
      if (std::optional<std::string> err = c.Compile(*program)) {
        return object::NewError("compile error: " + *err);
      }
      program.reset();
      for (const auto& [name, slot] : c.GlobalSymbols()) {
        globals.emplace_back(util::Intern(name), static_cast<size_t>(slot));
      }
      child.reset(new VM(c.TakeBytecode(), builtins_, modules_));
    }
    Value r = child->Run();
    if (r.IsError()) return r;
    for (const auto& [name, slot] : globals) members->emplace_back(name, child->Global(slot));
    return Value();
  };
  Value m = eval::LoadModule(*modules_.As<object::ModuleCache>(), text, 0, run);
  if (m.IsError()) return runtimeError(messageOf(m));
  stack_[sp_++] = std::move(m);
  return true;
}

}  // namespace roriv::vm
