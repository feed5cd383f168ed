// The simple heap kinds: strings, lists, errors, built-ins, native handles.
// Dictionaries are in dict.h; functions, structs, instances, environments, modules and tasks
// in their own headers.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "object/value.h"

namespace roriv::object {

// Immutable byte string with a cached hash (0 = not computed yet; a hash that comes out as 0 is
// stored as 1). The hash is SipHash-1-3 under a key drawn per process, so that strings from
// outside (JSON objects, headers) cannot be chosen to share one and flood a dictionary; nothing
// observable depends on its value.
class String final : public Object {
 public:
  static constexpr Tag kTag = Tag::kString;
  explicit String(std::string s) : Object(Tag::kString), value_(std::move(s)) {}
  const std::string& value() const { return value_; }
  uint32_t hash() {
    if (hash_ == 0) hash_ = ComputeHash(value_);
    return hash_;
  }
  static uint32_t ComputeHash(std::string_view s);
  // Appends in place. Only for a string that nothing else refers to (refcount 1), which its
  // one holder is still building: no one else can see it change.
  void AppendUnshared(std::string_view s) {
    value_.append(s);
    hash_ = 0;
  }
  // Room for `size` bytes in all, so that appends up to it cannot fail. Grows geometrically.
  void ReserveUnshared(size_t size) { value_.reserve(size); }

 private:
  std::string value_;
  uint32_t hash_ = 0;
};

Value NewString(std::string s);
Value NewString(std::string_view s);
Value NewString(const char* s);

class ListWalk;

class List final : public Object {
 public:
  static constexpr Tag kTag = Tag::kList;
  List() : Object(Tag::kList) {}
  explicit List(std::vector<Value> elements) : Object(Tag::kList), elements(std::move(elements)) {}
  void Traverse(Visitor& v) override;
  void Clear() override;

  // Every change to `elements` (a store, growth, removal, reordering) calls this first, so that
  // the loops walking the list in place keep seeing the elements it had when they started.
  void WillChange() {
    if (walks != nullptr) [[unlikely]]
      DetachWalks();
  }

  std::vector<Value> elements;
  ListWalk* walks = nullptr;  // the loops walking `elements` in place, newest first

 private:
  void DetachWalks();
};

// A loop over a list's elements as they were when the loop started, without copying them: the
// walk reads the list's own storage until the list is about to change, and then takes a copy of
// the elements it has not visited yet (List::WillChange). The owner keeps a reference to the
// list for the walk's lifetime; walks live on the stack of the loop that runs them.
class ListWalk {
 public:
  explicit ListWalk(List* list)
      : list_(list),
        pos_(list->elements.data()),
        end_(list->elements.data() + list->elements.size()),
        next_(list->walks) {
    list->walks = this;
  }
  ~ListWalk();
  ListWalk(const ListWalk&) = delete;
  ListWalk& operator=(const ListWalk&) = delete;

  bool Done() const { return pos_ == end_; }
  // The next element; valid until the list or the walk changes, so copy it before running
  // anything that may change the list.
  const Value& Next() { return *pos_++; }
  // The elements the walk copied when its list changed (empty while it reads the list): the
  // references an owner that is a container reports to the collector.
  const std::vector<Value>& Copied() const { return copy_; }

 private:
  friend class List;
  void Detach();

  List* list_;  // null once the walk holds its own copy
  const Value* pos_;
  const Value* end_;
  ListWalk* next_;
  std::vector<Value> copy_;
};

Value NewList(std::vector<Value> elements = {});

// The carrier of every failure. `value` is null-tagged when empty (system errors) and holds
// the thrown value for `throw`; `has_value` tells the two apart (a thrown null is a value).
class Error final : public Object {
 public:
  static constexpr Tag kTag = Tag::kError;
  explicit Error(std::string message) : Object(Tag::kError), message(std::move(message)) {}
  Error(std::string message, Value thrown)
      : Object(Tag::kError),
        message(std::move(message)),
        value(std::move(thrown)),
        has_value(true) {}
  void Traverse(Visitor& v) override;
  void Clear() override;
  // What a catch clause binds: the thrown value, or the message as a new string.
  Value CaughtValue() const;

  std::string message;
  Value value;
  bool has_value = false;
  // The message begins with the "line N: " of the place where the error arose (set by the
  // machine, so that an await that meets the error does not put its own line in front).
  bool has_line = false;

  // The script calls the error went up through, innermost first: each function's name and the
  // line it was executing. Kept only while tracebacks are asked for (eval/traceback.h).
  // `trace_line` is the line of the innermost frame not yet left (0: none seen yet).
  struct TraceFrame {
    std::string function;
    int64_t line;
  };
  std::vector<TraceFrame> trace;
  int64_t trace_line = 0;
};

Value NewError(std::string message);

// printf-style formatting into a std::string.
[[gnu::format(printf, 1, 2)]] std::string Format(const char* fmt, ...);

// A host function taking the call's arguments; returns one value or an Error.
using BuiltinFunction = std::function<Value(std::span<const Value> args)>;

class Builtin final : public Object {
 public:
  static constexpr Tag kTag = Tag::kBuiltin;
  Builtin(std::string name, BuiltinFunction fn)
      : Object(Tag::kBuiltin), name(std::move(name)), fn(std::move(fn)) {}
  std::string name;
  BuiltinFunction fn;
};

Value NewBuiltin(std::string name, BuiltinFunction fn);

// An opaque host object (a connection, a listener, ...). Type name: kind in upper case.
class Native final : public Object {
 public:
  static constexpr Tag kTag = Tag::kNative;
  Native(std::string kind, std::shared_ptr<void> host)
      : Object(Tag::kNative), kind(std::move(kind)), host(std::move(host)) {}
  std::string kind;
  std::string type_name;  // kind in upper case, filled by NewNative
  std::shared_ptr<void> host;
};

Value NewNative(std::string kind, std::shared_ptr<void> host);

}  // namespace roriv::object
