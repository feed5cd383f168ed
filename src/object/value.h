// Run-time values.
//
// A `Value` is 16 bytes: a one-byte tag and an eight-byte payload. Null, booleans, 64-bit
// integers and doubles live in the payload itself, so arithmetic never allocates and copying
// such a value is a plain copy. Every other kind is a pointer to a heap `Object`.
//
// Heap objects carry an intrusive reference count. `Value` manages it: copying a value that
// points to an object adds a reference, destroying or overwriting it drops one, and the
// object is deleted when the count reaches zero. The counts are plain integers, not atomics:
// a value is created, copied, changed and destroyed only by a thread that holds the
// interpreter lock. Code that runs without the lock (inside `Blocking`) works on host data
// only, copied out before and turned into values after.
//
// Containers (lists, dictionaries, instances, structs, environments, functions, closures,
// slot arrays, modules, tasks, iterators, errors) report what they point to through `Traverse` and
// can drop it through `Clear`; the cycle collector uses both to reclaim reference cycles. Every
// container joins the collector's list when it is made (environments when a function first
// captures them) and leaves it when it is destroyed; see gc.h.
//
// The signal tags kReturn, kBreak and kContinue belong to the tree-walking evaluator alone: it
// uses them to unwind to the enclosing function or loop without allocating, and they never
// reach script code or any other part of the system. kHole marks "no value here" (a deleted
// dictionary entry, a slot never stored) and is never seen by scripts either.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "object/access.h"

namespace roriv::object {

enum class Tag : uint8_t {
  // Immediates.
  kNull,
  kBoolean,
  kInteger,
  kFloat,
  // Evaluator signals (immediate).
  kReturn,
  kBreak,
  kContinue,
  // No value: a dictionary hole or a slot never stored (immediate).
  kHole,
  // Heap objects: every tag from kString on.
  kString,
  kList,
  kDict,
  kError,
  kFunction,
  kClosure,
  kCompiledFunction,
  kStruct,
  kInstance,
  kModule,
  kBuiltin,
  kTask,
  kNative,
  kIterator,
  kEnvironment,
  kConstantPool,
  kGlobalSlots,
  kBuiltinSlots,
  kModuleCache,
};

inline constexpr bool IsHeapTag(Tag t) { return t >= Tag::kString; }

class Object;
class Value;

// Whether objects of this kind join the cycle collector's list when they are made. Environments
// join later, when a function captures them (see gc.h).
inline constexpr bool TrackedAtBirth(Tag t) {
  switch (t) {
    case Tag::kList:
    case Tag::kDict:
    case Tag::kError:
    case Tag::kFunction:
    case Tag::kClosure:
    case Tag::kStruct:
    case Tag::kInstance:
    case Tag::kModule:
    case Tag::kTask:
    case Tag::kIterator:
    case Tag::kConstantPool:
    case Tag::kGlobalSlots:
    case Tag::kBuiltinSlots:
    case Tag::kModuleCache:
      return true;
    default:
      return false;
  }
}

// State shared by Object's constructor and destructor and the collector (gc.cpp).
namespace gc_heap {
inline constexpr uint8_t kTracked = 1;
// Every heap object alive (a debugging and test figure; plain counter, changed under the lock).
inline int64_t live_objects = 0;
// Head of the doubly linked list of tracked containers.
inline Object* tracked_head = nullptr;
inline int64_t tracked_count = 0;
// Tracked allocations left before the next collection is due.
inline int64_t budget = 10000;
}  // namespace gc_heap

// Called by `Object::Traverse` once for each object reference that the object holds.
class Visitor {
 public:
  virtual void Visit(Object* o) = 0;

 protected:
  ~Visitor() = default;
};

class Object {
 public:
  explicit Object(Tag tag) : tag_(tag) {
    CheckValueAccess();
    ++gc_heap::live_objects;
    if (TrackedAtBirth(tag)) {
      Track();
      --gc_heap::budget;
    }
  }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() {
    --gc_heap::live_objects;
    if (gc_flags_ & gc_heap::kTracked) Untrack();
  }

  Tag tag() const { return tag_; }

  // Reports each object reference held (containers override).
  virtual void Traverse(Visitor&) {}
  // Drops every value held, leaving the object empty but valid (containers override).
  virtual void Clear() {}

  void Ref() {
    CheckValueAccess();
    ++refcount_;
  }
  void Unref() {
    CheckValueAccess();
    if (--refcount_ == 0) Release(this);
  }
  uint32_t refcount() const { return refcount_; }

  // Links this object into the collector's list (no-op when it is already there).
  void Track() {
    if (gc_flags_ & gc_heap::kTracked) return;
    gc_flags_ |= gc_heap::kTracked;
    gc_prev_ = nullptr;
    gc_next_ = gc_heap::tracked_head;
    if (gc_next_ != nullptr) gc_next_->gc_prev_ = this;
    gc_heap::tracked_head = this;
    ++gc_heap::tracked_count;
  }
  bool IsTracked() const { return (gc_flags_ & gc_heap::kTracked) != 0; }

 private:
  void Untrack() {
    if (gc_prev_ != nullptr) {
      gc_prev_->gc_next_ = gc_next_;
    } else {
      gc_heap::tracked_head = gc_next_;
    }
    if (gc_next_ != nullptr) gc_next_->gc_prev_ = gc_prev_;
    gc_flags_ &= static_cast<uint8_t>(~gc_heap::kTracked);
    --gc_heap::tracked_count;
  }

  [[gnu::noinline]] static void Release(Object* o);

  uint32_t refcount_ = 0;
  Tag tag_;

 public:
  // Bookkeeping of the cycle collector; owned by src/object/gc.*.
  uint8_t gc_flags_ = 0;
  uint32_t gc_count_ = 0;
  Object* gc_prev_ = nullptr;
  Object* gc_next_ = nullptr;
};

// Copies, moves and destruction are forced inline: they are the commonest operations of both
// engines, and the inliner otherwise gives up on them inside the machine's large loop.
class Value {
 public:
  Value() : tag_(Tag::kNull) { u_.i = 0; }
  // Takes a new reference to `o` (which must not be null).
  explicit Value(Object* o) : tag_(o->tag()) {
    u_.o = o;
    o->Ref();
  }
  [[gnu::always_inline]] Value(const Value& v) : tag_(v.tag_), u_(v.u_) {
    if (IsHeapTag(tag_)) u_.o->Ref();
  }
  [[gnu::always_inline]] Value(Value&& v) noexcept : tag_(v.tag_), u_(v.u_) { v.tag_ = Tag::kNull; }
  [[gnu::always_inline]] Value& operator=(const Value& v) {
    if (IsHeapTag(v.tag_)) v.u_.o->Ref();
    Value old(std::move(*this));
    tag_ = v.tag_;
    u_ = v.u_;
    return *this;
  }
  [[gnu::always_inline]] Value& operator=(Value&& v) noexcept {
    if (this != &v) {
      Value old(std::move(*this));
      tag_ = v.tag_;
      u_ = v.u_;
      v.tag_ = Tag::kNull;
    }
    return *this;
  }
  [[gnu::always_inline]] ~Value() {
    if (IsHeapTag(tag_)) u_.o->Unref();
  }

  static Value Null() { return Value(); }
  static Value Bool(bool b) {
    Value v;
    v.tag_ = Tag::kBoolean;
    // The whole payload in one store (the same bits as storing the byte into a zeroed
    // payload): a byte store followed by a copy of the payload stalls the processor.
    v.u_.i = b ? 1 : 0;
    return v;
  }
  static Value Int(int64_t i) {
    Value v;
    v.tag_ = Tag::kInteger;
    v.u_.i = i;
    return v;
  }
  static Value Float(double d) {
    Value v;
    v.tag_ = Tag::kFloat;
    v.u_.f = d;
    return v;
  }
  static Value Hole() {
    Value v;
    v.tag_ = Tag::kHole;
    return v;
  }
  // An evaluator signal (kReturn, kBreak or kContinue); for the evaluator only.
  static Value Signal(Tag t) {
    Value v;
    v.tag_ = t;
    return v;
  }
  // Wraps a freshly made object whose count is still 0 (see New<T> below).
  static Value Adopt(Object* o) { return Value(o); }

  Tag tag() const { return tag_; }
  bool IsNull() const { return tag_ == Tag::kNull; }
  bool IsBool() const { return tag_ == Tag::kBoolean; }
  bool IsInt() const { return tag_ == Tag::kInteger; }
  bool IsFloat() const { return tag_ == Tag::kFloat; }
  bool IsHeap() const { return IsHeapTag(tag_); }
  bool Is(Tag t) const { return tag_ == t; }
  bool IsError() const { return tag_ == Tag::kError; }
  bool IsHole() const { return tag_ == Tag::kHole; }

  bool AsBool() const { return u_.i != 0; }
  int64_t AsInt() const { return u_.i; }
  double AsFloat() const { return u_.f; }
  Object* AsObject() const { return u_.o; }
  // The object of a value whose tag is T::kTag. Checked builds test the tag.
  template <typename T>
  T* As() const {
#ifdef RORIV_VALUE_CHECKS
    if (tag_ != T::kTag) [[unlikely]]
      BadCast(tag_, T::kTag);
#endif
    return static_cast<T*>(u_.o);
  }

  // Identity of heap objects, equality of payload for immediates.
  bool SameAs(const Value& o) const {
    return tag_ == o.tag_ && std::memcmp(&u_, &o.u_, sizeof u_) == 0;
  }

  // The type name: "INTEGER", "LIST", a struct's name for its instances, ...
  std::string_view TypeName() const;
  // The printed form (what print and str show).
  std::string Inspect() const;
  void AppendInspect(std::string& out) const;
  // The quoted form: strings in double quotes with escapes, everything else as Inspect.
  std::string Repr() const;
  void AppendRepr(std::string& out) const;

 private:
  // Reports a value used as the wrong kind and aborts.
  [[noreturn, gnu::cold]] static void BadCast(Tag have, Tag want);

  Tag tag_;
  union Payload {
    bool b;
    int64_t i;
    double f;
    Object* o;
  } u_;
};

static_assert(sizeof(Value) == 16);

// Allocates an object and returns it as a value holding the only reference.
template <typename T, typename... Args>
Value New(Args&&... args) {
  return Value::Adopt(new T(std::forward<Args>(args)...));
}

}  // namespace roriv::object
