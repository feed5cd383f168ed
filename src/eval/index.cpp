// Indexing, index assignment and what a for loop iterates; shared by both engines.
#include <string>
#include <vector>

#include "eval/errors.h"
#include "eval/runtime.h"
#include "object/dict.h"
#include "util/utf8.h"

namespace roriv::eval {

using object::Tag;
using object::Value;

// Made once each and shared (strings are immutable); they live as long as the process.
Value ByteString(unsigned char b) {
  // Filled lazily: each byte's string is built on its first use, and the pointer is never freed.
  static Value* table[256] = {};
  if (table[b] == nullptr) {
    std::string s;
    util::AppendRune(s, b);
    table[b] = new Value(object::NewString(std::move(s)));
  }
  return *table[b];
}

namespace {

// Normalises a negative index; false when it is out of range.
bool normalise(int64_t* i, size_t size) {
  // Examples with size 3: -1 becomes 2 and is valid; -4 becomes -1 and is rejected; 3 is rejected.
  auto n = static_cast<int64_t>(size);
  if (*i < 0) *i += n;
  return *i >= 0 && *i < n;
}

Value indexError(const char* what, const Value& index, int line) {
  // An integer index only reaches here when it was out of range; any other type is reported as a
  // type error.
  if (index.IsInt()) {
    return errorfAt(line, "%s index out of range: %lld", what,
                    static_cast<long long>(index.AsInt()));
  }
  return errorfAt(line, "%s index must be an integer, got %s", what, TypeOf(index).c_str());
}

Value unhashable(const Value& key, int line) { return UnhashableKey(key, line); }

}  // namespace

Value IndexGet(const Value& container, const Value& index, int line) {
  switch (container.tag()) {
    case Tag::kString: {
      const std::string& s = container.As<object::String>()->value();
      // The 0 is a placeholder: for a non-integer index the || stops before normalise, and
      // indexError reports the type.
      int64_t i = index.IsInt() ? index.AsInt() : 0;
      if (!index.IsInt() || !normalise(&i, s.size())) return indexError("string", index, line);
      // Indexing is by byte, not by character: a character stored as several bytes comes back one
      // byte at a time.
      return ByteString(static_cast<unsigned char>(s[static_cast<size_t>(i)]));
    }
    case Tag::kList: {
      const auto& elems = container.As<object::List>()->elements;
      int64_t i = index.IsInt() ? index.AsInt() : 0;
      if (!index.IsInt() || !normalise(&i, elems.size())) return indexError("list", index, line);
      return elems[static_cast<size_t>(i)];
    }
    case Tag::kDict: {
      // Hashability is checked first so an unhashable key gets its own error rather than "key not
      // found".
      if (!object::Dict::Hashable(index)) return unhashable(index, line);
      if (const Value* v = container.As<object::Dict>()->Get(index)) return *v;
      return errorfAt(line, "key not found: %s", index.Repr().c_str());
    }
    default:
      return errorfAt(line, "type is not indexable: %s", TypeOf(container).c_str());
  }
}

Value IndexSet(const Value& container, const Value& index, const Value& value, int line) {
  switch (container.tag()) {
    case Tag::kString:
      return errorfAt(line, "strings are immutable");
    case Tag::kList: {
      auto& elems = container.As<object::List>()->elements;
      int64_t i = index.IsInt() ? index.AsInt() : 0;
      if (!index.IsInt() || !normalise(&i, elems.size())) return indexError("list", index, line);
      // Called only after the index is checked, so a rejected assignment leaves the list
      // untouched.
      container.As<object::List>()->WillChange();
      elems[static_cast<size_t>(i)] = value;
      // An index assignment evaluates to the assigned value.
      return value;
    }
    case Tag::kDict:
      if (!object::Dict::Hashable(index)) return unhashable(index, line);
      container.As<object::Dict>()->Set(index, value);
      return value;
    default:
      return errorfAt(line, "type does not support index assignment: %s",
                      TypeOf(container).c_str());
  }
}

Value IterItems(const Value& value, int line) {
  switch (value.tag()) {
    case Tag::kString: {
      const std::string& s = value.As<object::String>()->value();
      std::vector<Value> items;
      items.reserve(s.size());
      // Like indexing, iteration yields one single-byte string per byte.
      for (char c : s) items.push_back(ByteString(static_cast<unsigned char>(c)));
      return object::NewList(std::move(items));
    }
    case Tag::kList:
      // The loop gets a copy of the elements, so changes to the list made in its body do not alter
      // what it visits.
      return object::NewList(value.As<object::List>()->elements);
    case Tag::kDict:
      // A dict iterates over its keys only.
      return object::NewList(value.As<object::Dict>()->Keys());
    default:
      return errorfAt(line, "type is not iterable: %s", TypeOf(value).c_str());
  }
}

}  // namespace roriv::eval
