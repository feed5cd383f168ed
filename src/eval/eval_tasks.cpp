// Asynchronous calls: each task runs on a thread of its own that takes the interpreter lock
// before it touches anything; `await` waits with the lock released.
#include <utility>

#include "eval/errors.h"
#include "eval/gil.h"
#include "eval/runtime.h"
#include "platform/thread.h"

namespace roriv::eval {

using object::Tag;
using object::Task;
using object::Value;

Value SpawnTask(std::function<Value()> fn, int line) {
  Value task = object::New<Task>();
  // The thread's start function holds the task and `fn`; both are created here under the lock
  // and are emptied by the thread while it still holds the lock, so no reference count is
  // touched without it.
  auto start = [task, fn = std::move(fn)]() mutable {
    LockGIL();
    {
      Value result = fn();
      fn = nullptr;
      task.As<Task>()->Finish(std::move(result));
      task = Value();
    }
    UnlockGIL();
  };
  if (auto err = platform::StartDetachedThread(platform::kTaskStackSize, std::move(start))) {
    return errorfAt(line, "cannot start task: %s", err->c_str());
  }
  return task;
}

Value AwaitValue(const Value& value, int line) {
  if (value.Is(Tag::kTask)) {
    Task* t = value.As<Task>();
    RunBlocking([t] { t->Wait(); });
    return t->result();
  }
  if (value.Is(Tag::kList)) {
    // The list may change while the lock is released: wait on a copy of its tasks.
    std::vector<Value> tasks = value.As<object::List>()->elements;
    for (const Value& e : tasks) {
      if (!e.Is(Tag::kTask)) {
        return errorfAt(line, "await: list must contain tasks, got %s", TypeOf(e).c_str());
      }
    }
    std::vector<Task*> waits;
    waits.reserve(tasks.size());
    for (const Value& e : tasks) waits.push_back(e.As<Task>());
    RunBlocking([&waits] {
      for (Task* t : waits) t->Wait();
    });
    std::vector<Value> results;
    results.reserve(tasks.size());
    for (Task* t : waits) {
      if (t->result().IsError()) return t->result();
      results.push_back(t->result());
    }
    return object::NewList(std::move(results));
  }
  return errorfAt(line, "await expects a task or list of tasks, got %s", TypeOf(value).c_str());
}

}  // namespace roriv::eval
