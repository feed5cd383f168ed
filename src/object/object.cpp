#include "object/object.h"

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/system.h"
#include "util/siphash.h"

namespace roriv::object {

void value_access::Fail(const char* what) {
  std::fprintf(stderr, "internal error: %s\n", what);
  std::abort();
}

void Object::Release(Object* o) {
  // Deleting an object drops the references it holds, which may delete more objects. A long
  // chain (a linked list of a million instances) would recurse that deep; instead, deletions
  // that start while one is running are queued and run by the outermost call.
  static std::vector<Object*> pending;
  static bool active = false;
  if (active) {
    pending.push_back(o);
    return;
  }
  active = true;
  delete o;
  while (!pending.empty()) {
    Object* next = pending.back();
    pending.pop_back();
    delete next;
  }
  active = false;
}

namespace {

struct StringHashKey {
  uint64_t k0, k1;
};

// Drawn once per process from the system's random source, on the first string hashed.
const StringHashKey& stringHashKey() {
  static const StringHashKey key = [] {
    uint64_t k[2];
    platform::RandomBytes(k, sizeof k);
    return StringHashKey{k[0], k[1]};
  }();
  return key;
}

}  // namespace

uint32_t String::ComputeHash(std::string_view s) {
  const StringHashKey& key = stringHashKey();
  auto h = static_cast<uint32_t>(util::SipHash<1, 3>(key.k0, key.k1, s));
  return h == 0 ? 1 : h;
}

Value NewString(std::string s) { return New<String>(std::move(s)); }
Value NewString(std::string_view s) { return New<String>(std::string(s)); }
Value NewString(const char* s) { return New<String>(std::string(s)); }

void List::Traverse(Visitor& v) {
  for (const Value& e : elements) {
    if (e.IsHeap()) v.Visit(e.AsObject());
  }
}

void List::Clear() {
  WillChange();
  std::vector<Value> old;
  old.swap(elements);
}

void List::DetachWalks() {
  ListWalk* w = walks;
  walks = nullptr;
  while (w != nullptr) {
    ListWalk* next = w->next_;
    w->Detach();
    w = next;
  }
}

void ListWalk::Detach() {
  copy_.assign(pos_, end_);
  pos_ = copy_.data();
  end_ = copy_.data() + copy_.size();
  list_ = nullptr;
  next_ = nullptr;
}

ListWalk::~ListWalk() {
  if (list_ == nullptr) return;
  // Walks end in any order when loops of several tasks walk one list.
  for (ListWalk** link = &list_->walks; *link != nullptr; link = &(*link)->next_) {
    if (*link == this) {
      *link = next_;
      return;
    }
  }
}

Value NewList(std::vector<Value> elements) { return New<List>(std::move(elements)); }

void Error::Traverse(Visitor& v) {
  if (value.IsHeap()) v.Visit(value.AsObject());
}

void Error::Clear() { Value old = std::move(value); }

Value Error::CaughtValue() const {
  if (has_value) return value;
  return NewString(message);
}

Value NewError(std::string message) { return New<Error>(std::move(message)); }

std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  char buf[256];
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  std::string out;
  if (n < 0) {
    va_end(ap2);
    return out;
  }
  if (static_cast<size_t>(n) < sizeof buf) {
    out.assign(buf, static_cast<size_t>(n));
  } else {
    out.resize(static_cast<size_t>(n));
    std::vsnprintf(out.data(), out.size() + 1, fmt, ap2);
  }
  va_end(ap2);
  return out;
}

Value NewBuiltin(std::string name, BuiltinFunction fn) {
  return New<Builtin>(std::move(name), std::move(fn));
}

Value NewNative(std::string kind, std::shared_ptr<void> host) {
  auto* n = new Native(std::move(kind), std::move(host));
  n->type_name = n->kind;
  for (char& c : n->type_name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return Value::Adopt(n);
}

}  // namespace roriv::object
