// The value kinds of the bytecode engine: compiled functions, closures, the iterator of `for`
// loops, and the arrays of constants, global variables and built-ins that closures share.
//
// A `CompiledFunction` is plain data (instruction bytes, line table, counts, name) and refers
// to no other value, so the cycle collector never tracks it. A `Closure` holds its function,
// its captured values and the program-wide arrays it reads: the constant pool, the global
// slots and the built-ins, each a shared array of its own kind. Because globals hold closures and
// closures hold the globals, every one of these kinds is a container the collector can
// traverse and clear: a program's state becomes garbage like any other cycle once nothing
// outside refers to it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "object/line_entry.h"
#include "object/object.h"
#include "util/intern.h"

namespace roriv::object {

class CompiledFunction final : public Object {
 public:
  static constexpr Tag kTag = Tag::kCompiledFunction;
  CompiledFunction() : Object(kTag) {}

  // The source line of the instruction at byte offset `pos`: the line of the last entry at or
  // before it, 0 when the table has none.
  int64_t LineAt(int64_t pos) const;

  std::vector<uint8_t> instructions;
  std::vector<LineEntry> lines;  // increasing `pos`
  int num_locals = 0;
  int num_params = 0;
  std::string name;
  bool async = false;

  // Filled by the virtual machine when it first checks the instructions: the constant pool
  // they were checked against (nullptr before), the most values the code keeps on the stack
  // above its locals, and how many captured values it reads.
  const Object* checked_pool = nullptr;
  int max_stack = 0;
  int free_needed = 0;

  // The virtual machine's own form of `instructions`, made once after they first pass its
  // check (opaque here; see src/vm/translate.h).
  struct Translation {
    virtual ~Translation() = default;
  };
  std::unique_ptr<Translation> translation;
};

// A counted array of values shared by the closures of one program. Each use has a kind of its
// own (below), so that a closure's three arrays cannot be taken for one another.
class SlotArray : public Object {
 public:
  void Traverse(Visitor& v) override;
  void Clear() override;

  std::vector<Value> values;

 protected:
  SlotArray(Tag tag, std::vector<Value> values) : Object(tag), values(std::move(values)) {}
};

// A program's constants; instructions name one by its position.
class ConstantPool final : public SlotArray {
 public:
  static constexpr Tag kTag = Tag::kConstantPool;
  explicit ConstantPool(std::vector<Value> values) : SlotArray(kTag, std::move(values)) {}

  // The interned name of each STRING constant (nullptr for the others), filled by the virtual
  // machine before it runs code of the pool.
  std::vector<util::Name> names;
  // How many constants at the start of the pool the virtual machine has checked (every
  // function among them verified): a pool that later programs extend, as the interactive
  // loop's, is checked only from here on.
  size_t checked = 0;
};

// A program's global variables, one slot each.
class GlobalSlots final : public SlotArray {
 public:
  static constexpr Tag kTag = Tag::kGlobalSlots;
  explicit GlobalSlots(size_t n) : SlotArray(kTag, std::vector<Value>(n)) {}
};

// The built-in functions in the order OpGetBuiltin numbers them.
class BuiltinSlots final : public SlotArray {
 public:
  static constexpr Tag kTag = Tag::kBuiltinSlots;
  explicit BuiltinSlots(std::vector<Value> values) : SlotArray(kTag, std::move(values)) {}
};

// A function value of the bytecode engine. `fn` is a CompiledFunction; `constants`, `globals`
// and `builtins` are the ConstantPool, GlobalSlots and BuiltinSlots shared with every other closure
// of the same program. Scripts see a closure as a FUNCTION, like a tree-walking function.
class Closure final : public Object {
 public:
  static constexpr Tag kTag = Tag::kClosure;
  Closure(Value fn, std::vector<Value> free, Value constants, Value globals, Value builtins)
      : Object(kTag),
        fn(std::move(fn)),
        free(std::move(free)),
        constants(std::move(constants)),
        globals(std::move(globals)),
        builtins(std::move(builtins)) {}
  void Traverse(Visitor& v) override;
  void Clear() override;

  CompiledFunction* Fn() const { return fn.As<CompiledFunction>(); }
  // The shared arrays; each may be empty (null) after the collector cleared the closure.
  ConstantPool* Constants() const {
    return constants.IsNull() ? nullptr : constants.As<ConstantPool>();
  }
  GlobalSlots* Globals() const { return globals.IsNull() ? nullptr : globals.As<GlobalSlots>(); }
  BuiltinSlots* Builtins() const {
    return builtins.IsNull() ? nullptr : builtins.As<BuiltinSlots>();
  }

  Value fn;  // kept by Clear: printing and the type name of a cleared closure still need it
  std::vector<Value> free;
  Value constants;
  Value globals;
  Value builtins;
};

// What a bytecode `for` loop walks, in one of three ways:
//   - a list's elements in place, as they were when the loop started (a ListWalk: the list is
//     copied only if it is about to change while the loop runs);
//   - a count of integers, for a loop over the built-in range (its list is never made);
//   - the bytes of a string, read in place (a string never changes while anything else holds
//     it);
//   - items taken when the loop started (every other iterable).
class Iterator final : public Object {
 public:
  static constexpr Tag kTag = Tag::kIterator;
  explicit Iterator(std::vector<Value> items) : Object(kTag), items_(std::move(items)) {}
  struct WalkTag {};
  // Walks `list`, a List.
  Iterator(WalkTag, Value list);
  struct CountTag {};
  // `count` integers from `start`, `step` apart (the last one plus `step` may lie outside 64
  // bits).
  Iterator(CountTag, int64_t start, int64_t step, uint64_t count)
      : Object(kTag), kind_(Kind::kCount), at_(start), step_(step), left_(count) {}
  struct BytesTag {};
  // The bytes of `text`, a String, each as the value `byte` makes of it.
  Iterator(BytesTag, Value text, Value (*byte)(unsigned char))
      : Object(kTag), kind_(Kind::kBytes), held_(std::move(text)), byte_(byte) {}
  void Traverse(Visitor& v) override;
  void Clear() override;

  // Stores the next item in `*out`; false, leaving it alone, when every item has been visited.
  [[gnu::always_inline]] bool Next(Value* out) {
    switch (kind_) {
      case Kind::kCount:
        if (left_ == 0) return false;
        *out = Value::Int(at_);
        if (--left_ > 0) {
          at_ = static_cast<int64_t>(static_cast<uint64_t>(at_) + static_cast<uint64_t>(step_));
        }
        return true;
      case Kind::kWalk:
        if (walk_->Done()) return false;
        *out = walk_->Next();
        return true;
      case Kind::kBytes: {
        const std::string& text = held_.As<String>()->value();
        if (pos_ >= text.size()) return false;
        *out = byte_(static_cast<unsigned char>(text[pos_++]));
        return true;
      }
      case Kind::kItems:
        break;
    }
    if (pos_ >= items_.size()) return false;
    *out = items_[pos_++];
    return true;
  }

 private:
  enum class Kind : uint8_t { kItems, kWalk, kCount, kBytes };
  Kind kind_ = Kind::kItems;
  // kItems; kBytes reads from position `pos_` of the string too
  std::vector<Value> items_;
  size_t pos_ = 0;
  // kWalk: the list, held for as long as the walk (declared after it) may read it;
  // kBytes: the string
  Value held_;
  std::optional<ListWalk> walk_;
  Value (*byte_)(unsigned char) = nullptr;  // kBytes
  // kCount
  int64_t at_ = 0;
  int64_t step_ = 0;
  uint64_t left_ = 0;
};

Value NewCompiledFunction(std::string name, std::vector<uint8_t> instructions,
                          std::vector<LineEntry> lines, int num_locals, int num_params, bool async);
Value NewClosure(Value fn, std::vector<Value> free, Value constants, Value globals, Value builtins);
Value NewConstantPool(std::vector<Value> values);
Value NewGlobalSlots(size_t n);
Value NewBuiltinSlots(std::vector<Value> values);
Value NewIterator(std::vector<Value> items);
// An iterator over the elements of `list` (a List), read in place.
Value NewListIterator(Value list);
// An iterator over `count` integers from `start`, `step` apart.
Value NewCountIterator(int64_t start, int64_t step, uint64_t count);
// An iterator over the bytes of `text` (a String), each as the value `byte` makes of it.
Value NewBytesIterator(Value text, Value (*byte)(unsigned char));

}  // namespace roriv::object
