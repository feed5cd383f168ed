/*
 * Holds the behaviour of functions, structs, instances, modules and tasks. Each Traverse reports
 * the heap values an object holds to the collector. Each Clear moves those values into a local so
 * they are dropped after the object is already empty. Methods and fields are found by a linear
 * scan, while module members use a binary search that is valid only after SortMembers. A Task
 * guards its done flag with a mutex and wakes waiters through a condition variable.
 */
#include "object/function.h"

#include <algorithm>

namespace roriv::object {

namespace {
void visit(Visitor& v, const Value& x) {
  if (x.IsHeap()) v.Visit(x.AsObject());
}
}  // namespace

void Function::Traverse(Visitor& v) { visit(v, env); }

// The environment is released when Clear returns, after env is already null.
void Function::Clear() { Value old = std::move(env); }

void Struct::Traverse(Visitor& v) {
  for (const auto& m : methods) visit(v, m.second);
}

void Struct::Clear() {
  std::vector<std::pair<util::Name, Value>> old;
  old.swap(methods);
}

bool Function::DistinctParams(std::span<const util::Name> params) {
  // A parameter named self also clears the flag, so calls to that function take the slower binding
  // path.
  static const util::Name self = util::Intern("self");
  for (size_t i = 0; i < params.size(); ++i) {
    if (params[i] == self) return false;
    // Pairwise check, quadratic in the parameter count: (a, b, a) fails at i 2, j 0.
    for (size_t j = 0; j < i; ++j) {
      if (params[j] == params[i]) return false;
    }
  }
  return true;
}

const Value* Struct::Method(util::Name name) const {
  for (const auto& m : methods) {
    if (m.first == name) return &m.second;
  }
  return nullptr;
}

void Instance::Traverse(Visitor& v) {
  visit(v, strukt);
  for (const auto& f : fields) visit(v, f.second);
}

void Instance::Clear() {
  // The struct stays: the type name and printing of a cleared instance still need it, and a
  // struct never points back to its instances.
  std::vector<std::pair<util::Name, Value>> old;
  old.swap(fields);
}

const Value* Instance::Field(util::Name name) const {
  for (const auto& f : fields) {
    if (f.first == name) return &f.second;
  }
  return nullptr;
}

void Instance::SetField(util::Name name, Value v) {
  for (auto& f : fields) {
    if (f.first == name) {
      f.second = std::move(v);
      return;
    }
  }
  fields.emplace_back(name, std::move(v));
  Struct* s = GetStruct();
  // Raises the struct's high-water mark, which the Instance constructor uses to reserve room for
  // fields.
  if (fields.size() > s->fields_seen) s->fields_seen = static_cast<uint32_t>(fields.size());
}

void Module::Traverse(Visitor& v) {
  for (const auto& m : members) visit(v, m.second);
}

void Module::Clear() {
  std::vector<std::pair<util::Name, Value>> old;
  old.swap(members);
}

const Value* Module::Member(util::Name name) const {
  // Binary search by name id over members already sorted by SortMembers; the entry found is then
  // checked for the exact name.
  auto it = std::lower_bound(
      members.begin(), members.end(), name,
      [](const std::pair<util::Name, Value>& m, util::Name n) { return m.first->id < n->id; });
  if (it == members.end() || it->first != name) return nullptr;
  return &it->second;
}

void Module::SortMembers() {
  std::sort(members.begin(), members.end(),
            [](const auto& a, const auto& b) { return a.first->id < b.first->id; });
}

void Task::Traverse(Visitor& v) {
  // The result is written once, under the interpreter lock, as is every traversal.
  visit(v, result_);
}

void Task::Clear() { Value old = std::move(result_); }

bool Task::Done() const {
  std::lock_guard<std::mutex> lock(mu_);
  return done_;
}

void Task::Wait() const {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate returns at once if Finish has already run, and it also guards against spurious
  // wakeups.
  cv_.wait(lock, [this] { return done_; });
}

void Task::Finish(Value result) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    result_ = std::move(result);
    done_ = true;
  }
  // Notifying after the lock is released lets the woken waiters take the mutex without blocking on
  // it.
  cv_.notify_all();
}

}  // namespace roriv::object
