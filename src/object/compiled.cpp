/*
 * Collector hooks, line lookup and constructors for the bytecode engine's value kinds. Each
 * Traverse reports every heap value the object holds, so the cycle collector can follow closures
 * into the shared pools, globals and built-ins. Each Clear moves the held values into locals
 * before they are dropped, so the object is already empty when their destructors run. LineAt
 * binary-searches the sorted line table, and the New functions wrap each constructor into a
 * counted Value.
 */
#include "object/compiled.h"

#include <algorithm>

namespace roriv::object {

namespace {
void visit(Visitor& v, const Value& x) {
  // Only heap values are objects the collector tracks; immediates are skipped.
  if (x.IsHeap()) v.Visit(x.AsObject());
}
void visitAll(Visitor& v, const std::vector<Value>& xs) {
  for (const Value& x : xs) visit(v, x);
}
}  // namespace

int64_t CompiledFunction::LineAt(int64_t pos) const {
  auto it = std::upper_bound(lines.begin(), lines.end(), pos,
                             [](int64_t p, const LineEntry& e) { return p < e.pos; });
  if (it == lines.begin()) return 0;
  return std::prev(it)->line;
}

void SlotArray::Traverse(Visitor& v) { visitAll(v, values); }

void SlotArray::Clear() {
  // The swap empties `values` before the old elements are dropped when `old` goes at the end of
  // the call.
  std::vector<Value> old;
  old.swap(values);
}

void Closure::Traverse(Visitor& v) {
  visit(v, fn);
  visitAll(v, free);
  visit(v, constants);
  visit(v, globals);
  visit(v, builtins);
}

void Closure::Clear() {
  std::vector<Value> old;
  old.swap(free);
  // `fn` stays, while the three shared arrays are moved into locals that are dropped on return.
  Value c = std::move(constants);
  Value g = std::move(globals);
  Value b = std::move(builtins);
}

Iterator::Iterator(WalkTag, Value list) : Object(kTag), kind_(Kind::kWalk), held_(std::move(list)) {
  walk_.emplace(held_.As<List>());
}

void Iterator::Traverse(Visitor& v) {
  visitAll(v, items_);
  visit(v, held_);
  // The walk may hold items of its own beside the list, and those are reported too.
  if (walk_) visitAll(v, walk_->Copied());
}

void Iterator::Clear() {
  // The walk ends before the list it may still be linked into goes.
  walk_.reset();
  Value held = std::move(held_);
  std::vector<Value> old;
  old.swap(items_);
  // With an empty item list and position 0, any later Next returns false.
  pos_ = 0;
  kind_ = Kind::kItems;
}

Value NewCompiledFunction(std::string name, std::vector<uint8_t> instructions,
                          std::vector<LineEntry> lines, int num_locals, int num_params,
                          bool async) {
  // The fields are set one by one after construction because the constructor takes none of them.
  auto* f = new CompiledFunction();
  f->name = std::move(name);
  f->instructions = std::move(instructions);
  f->lines = std::move(lines);
  f->num_locals = num_locals;
  f->num_params = num_params;
  f->async = async;
  return Value::Adopt(f);
}

Value NewClosure(Value fn, std::vector<Value> free, Value constants, Value globals,
                 Value builtins) {
  return New<Closure>(std::move(fn), std::move(free), std::move(constants), std::move(globals),
                      std::move(builtins));
}

Value NewConstantPool(std::vector<Value> values) { return New<ConstantPool>(std::move(values)); }
Value NewGlobalSlots(size_t n) { return New<GlobalSlots>(n); }
Value NewBuiltinSlots(std::vector<Value> values) { return New<BuiltinSlots>(std::move(values)); }

Value NewIterator(std::vector<Value> items) { return New<Iterator>(std::move(items)); }

Value NewListIterator(Value list) { return New<Iterator>(Iterator::WalkTag{}, std::move(list)); }

Value NewBytesIterator(Value text, Value (*byte)(unsigned char)) {
  return New<Iterator>(Iterator::BytesTag{}, std::move(text), byte);
}

Value NewCountIterator(int64_t start, int64_t step, uint64_t count) {
  return New<Iterator>(Iterator::CountTag{}, start, step, count);
}

}  // namespace roriv::object
