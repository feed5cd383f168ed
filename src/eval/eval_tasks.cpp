// Asynchronous calls: each task runs on a thread of its own that takes the interpreter lock
// before it touches anything; `await` waits with the lock released.
#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "eval/errors.h"
#include "eval/gil.h"
#include "eval/runtime.h"
#include "eval/traceback.h"
#include "platform/thread.h"

namespace roriv::eval {

using object::Tag;
using object::Task;
using object::Value;

namespace {

// Who waits for whom, to refuse an await that would close a cycle (a task awaiting itself, or
// tasks awaiting each other), which would wait for ever. Both are read and changed under the
// interpreter lock only. The task running on this thread (null on a runner's thread, which no
// one can await); the tasks each waiting task waits for, kept alive by the waiting await.
thread_local Task* running_task = nullptr;
std::unordered_map<const Task*, std::vector<const Task*>> waiting_for;

// True when waiting for `targets` from the running task would close a cycle.
bool closesCycle(const std::vector<const Task*>& targets) {
  if (running_task == nullptr) return false;
  std::vector<const Task*> todo(targets.begin(), targets.end());
  std::vector<const Task*> seen;
  while (!todo.empty()) {
    const Task* t = todo.back();
    todo.pop_back();
    if (t == running_task) return true;
    if (std::find(seen.begin(), seen.end(), t) != seen.end()) continue;
    seen.push_back(t);
    auto it = waiting_for.find(t);
    if (it != waiting_for.end()) todo.insert(todo.end(), it->second.begin(), it->second.end());
  }
  return false;
}

// Waits for the tasks with the lock released; an error value when that would never end.
Value waitFor(const std::vector<const Task*>& tasks, int line) {
  if (closesCycle(tasks)) return errorfAt(line, "await: tasks wait for each other");
  if (running_task != nullptr) waiting_for[running_task] = tasks;
  RunBlocking([&tasks] {
    for (const Task* t : tasks) t->Wait();
  });
  if (running_task != nullptr) waiting_for.erase(running_task);
  return Value();
}

}  // namespace

Value SpawnTask(std::function<Value()> fn, int line) {
  Value task = object::New<Task>();
  // The thread's start function holds the task and `fn`; both are created here under the lock
  // and are emptied by the thread while it still holds the lock, so no reference count is
  // touched without it.
  auto start = [task, fn = std::move(fn)]() mutable {
    LockGIL();
    running_task = task.As<Task>();
    {
      Value result = GuardAllocation(fn);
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
    Value err = waitFor({t}, line);
    if (err.IsError()) return err;
    if (t->result().IsError()) return AwaitedError(t->result());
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
    std::vector<const Task*> waits;
    waits.reserve(tasks.size());
    for (const Value& e : tasks) waits.push_back(e.As<Task>());
    Value err = waitFor(waits, line);
    if (err.IsError()) return err;
    std::vector<Value> results;
    results.reserve(tasks.size());
    for (const Task* t : waits) {
      if (t->result().IsError()) return AwaitedError(t->result());
      results.push_back(t->result());
    }
    return object::NewList(std::move(results));
  }
  return errorfAt(line, "await expects a task or list of tasks, got %s", TypeOf(value).c_str());
}

}  // namespace roriv::eval
