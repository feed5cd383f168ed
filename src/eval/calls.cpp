// Calls from native code, the callable hook through which bytecode closures run, and the
// call-depth accounting of both engines.
#include <cstdint>
#include <functional>
#include <new>
#include <vector>

#include "eval/errors.h"
#include "eval/internal.h"
#include "eval/runtime.h"
#include "platform/thread.h"
#include "util/line_prefix.h"

namespace roriv::eval {

using object::Tag;
using object::Value;

namespace {

// This is null until RegisterClosureCaller runs; while it is unset, both callClosure functions
// return an error.
ClosureCaller closure_caller = nullptr;

// Keep this much stack free below a call: expressions nest up to the parser's limit within
// one function, and the sanitizers' frames are several times larger.
#ifdef RORIV_SANITIZED
constexpr size_t kStackReserve = size_t{96} << 20;
#else
constexpr size_t kStackReserve = size_t{24} << 20;
#endif

using call_limits::stack_floor;

// Sets the lowest stack address a call may reach on this thread. The reserve is the smaller of
// kStackReserve and a quarter of the stack, so an 8 MiB stack keeps 2 MiB. With no known bounds
// the floor is 1, which no stack address is below, so only the depth limit applies.
void findStackFloor() {
  uintptr_t low = 0;
  size_t size = 0;
  if (!platform::CurrentStackBounds(&low, &size)) {
    stack_floor = 1;
    return;
  }
  size_t reserve = kStackReserve < size / 4 ? kStackReserve : size / 4;
  stack_floor = low + reserve;
}

}  // namespace

namespace call_limits {
constinit thread_local int depth = 0;
constinit thread_local uintptr_t stack_floor = UINTPTR_MAX;
}  // namespace call_limits

Value EnterCallSlow(int line) {
  // UINTPTR_MAX marks a floor not yet computed; the floor is thread_local, so each thread finds
  // its own on first use.
  if (stack_floor == UINTPTR_MAX) findStackFloor();
  if (call_limits::depth >= kMaxCallDepth || platform::CurrentStackAddress() < stack_floor) {
    return errorfAt(line, "stack overflow");
  }
  ++call_limits::depth;
  // An empty Value means the call may proceed, with depth raised by one.
  return Value();
}

Value GuardAllocation(const std::function<Value()>& run) {
  int depth = call_limits::depth;
  try {
    return run();
  } catch (const std::bad_alloc&) {
    // The depth is put back to its value on entry, undoing any calls entered before the allocation
    // failed.
    call_limits::depth = depth;
    return OutOfMemory("");
  }
}

Value callClosure(const Value& closure, std::span<const Value> args, int line) {
  if (closure_caller == nullptr) return errorfAt(line, "compiled functions cannot be called here");
  return closure_caller(closure, args);
}

Value callClosureWithSelf(const Value& closure, const Value& self, std::span<const Value> args,
                          int line) {
  if (closure_caller == nullptr) return errorfAt(line, "compiled functions cannot be called here");
  std::vector<Value> all;
  all.reserve(args.size() + 1);
  // The receiver goes first, ahead of the given arguments.
  all.push_back(self);
  all.insert(all.end(), args.begin(), args.end());
  return closure_caller(closure, all);
}

Value CallCallable(const Value& callee, std::span<const Value> args) {
  if (callee.Is(Tag::kClosure)) return callClosure(callee, args, 0);
  if (callee.Is(Tag::kFunction)) {
    auto* fn = callee.As<object::Function>();
    // Only tree-walker functions have their argument count checked here; closures and other
    // callees go straight to their own calls.
    if (args.size() != fn->params.size()) {
      // A call from native code has no line; the tree-walker's argument-count message still
      // names one, as "line 0: ".
      Value err = WrongArgCount(fn->name, fn->params.size(), args.size());
      return object::NewError(util::LinePrefix(0) + err.As<object::Error>()->message);
    }
  }
  return applyFunction(callee, args, 0);
}

void RegisterClosureCaller(ClosureCaller fn) { closure_caller = fn; }

Value MethodArgCount(std::string_view owner, std::string_view method, size_t want, size_t got,
                     int line) {
  std::string name(owner);
  if (!method.empty()) name.append(".").append(method);
  return WrongArgCount(name, want, got, line);
}

util::Name InitName() {
  static const util::Name name = util::Intern("init");
  return name;
}

void AddMethod(object::Struct* s, util::Name name, Value fn) {
  // A method of the same name is replaced in place and keeps its position; a new name is appended
  // at the end.
  for (auto& entry : s->methods) {
    if (entry.first == name) {
      entry.second = std::move(fn);
      return;
    }
  }
  s->methods.emplace_back(name, std::move(fn));
}

Value SpawnCall(const Value& callee, std::span<const Value> args, int line, CallRunner run) {
  // The arguments are copied, so the spawned task owns them after the caller's span is gone.
  std::vector<Value> copied(args.begin(), args.end());
  return SpawnTask(
      [callee, copied = std::move(copied), line, run]() { return run(callee, copied, line); },
      line);
}

}  // namespace roriv::eval
