/*
 * Implements the scope store and its memory handling. Environments come from a bounded free list
 * of raw blocks through the class's own new and delete. A binding is found first in the inline
 * array, then in extra_->more, and once there are more than kIndexFrom bindings through a hash
 * index. Set only ever appends, so a binding's position never changes, which FindAt and PositionOf
 * rely on. Traverse and Clear let the cycle collector see and release the outer scope, the bound
 * values and the module cache, and ModuleCache does the same for its loaded modules.
 */
#include "object/function.h"

namespace roriv::object {

Environment::Environment(Value outer) : Object(Tag::kEnvironment), outer_(std::move(outer)) {}

Environment::~Environment() { destroyInline(); }

void Environment::destroyInline() {
  // Only the first count_ inline slots, and never more than kInline, hold constructed bindings, so
  // only those are destroyed.
  uint32_t n = count_ < kInline ? count_ : kInline;
  for (uint32_t i = 0; i < n; ++i) inline_[i].~Binding();
}

namespace {

// Freed environments, linked through their first bytes; bounded so a burst of deep recursion
// does not keep its memory for ever.
struct FreeBlock {
  FreeBlock* next;
};
FreeBlock* free_list = nullptr;
size_t free_count = 0;
// Once kMaxFree blocks are held, later deletions go back to the global allocator.
constexpr size_t kMaxFree = 4096;

}  // namespace

void* Environment::operator new(size_t size) {
  // Environment is final, so only Environment's own size can ask for a block here; when the list
  // is empty, the global allocator is used.
  if (size == sizeof(Environment) && free_list != nullptr) {
    FreeBlock* b = free_list;
    free_list = b->next;
    --free_count;
    return b;
  }
  return ::operator new(size);
}

void Environment::operator delete(void* p) {
  if (free_count < kMaxFree) {
    auto* b = static_cast<FreeBlock*>(p);
    b->next = free_list;
    free_list = b;
    ++free_count;
    return;
  }
  ::operator delete(p);
}

Value* Environment::findExtra(util::Name name) {
  // Reached only when extra_ exists. Once built, the index holds every binding, so a miss there is
  // final. Before that, the inline bindings and then extra_->more are scanned in position order.
  if (!extra_->index.empty()) {
    auto it = extra_->index.find(name);
    return it == extra_->index.end() ? nullptr : &slot(it->second).second;
  }
  uint32_t n = count_ < kInline ? count_ : kInline;
  for (uint32_t i = 0; i < n; ++i) {
    if (inline_[i].first == name) return &inline_[i].second;
  }
  for (Binding& b : extra_->more) {
    if (b.first == name) return &b.second;
  }
  return nullptr;
}

int64_t Environment::PositionOf(util::Name name) const {
  if (extra_ && !extra_->index.empty()) {
    auto it = extra_->index.find(name);
    return it == extra_->index.end() ? int64_t{-1} : int64_t{it->second};
  }
  for (uint32_t i = 0; i < count_; ++i) {
    if (slot(i).first == name) return i;
  }
  return -1;
}

void Environment::Set(util::Name name, Value v) {
  if (Value* slot_value = find(name)) {
    *slot_value = std::move(v);
    return;
  }
  // Counted only for a new binding, because rebinding an existing name has already returned above.
  binders::Note(name);
  if (count_ < kInline) {
    new (&inline_[count_++]) Binding(name, std::move(v));
    return;
  }
  Extra& x = extra();
  // The position is the count before the increment: the fifth binding gets 4 and sits at
  // extra_->more[0].
  uint32_t i = count_++;
  x.more.emplace_back(name, std::move(v));
  if (!x.index.empty()) {
    x.index.emplace(name, i);
  } else if (count_ > kIndexFrom) {
    x.index.reserve(count_ * 2);
    for (uint32_t k = 0; k < count_; ++k) x.index.emplace(slot(k).first, k);
  }
}

bool Environment::Assign(util::Name name, const Value& v) {
  // Walks outward, so the innermost binding is the one replaced; no binding is created when no
  // environment holds the name.
  for (Environment* e = this; e != nullptr; e = e->Outer()) {
    if (Value* slot_value = e->find(name)) {
      *slot_value = v;
      return true;
    }
  }
  return false;
}

void TrackEnvironmentChain(const Value& env) {
  if (!env.Is(Tag::kEnvironment)) return;
  // The chain outside a tracked environment is tracked already.
  for (Environment* e = env.As<Environment>(); e != nullptr && !e->IsTracked(); e = e->Outer()) {
    e->Track();
  }
}

Environment* Environment::Root() {
  Environment* e = this;
  while (Environment* o = e->Outer()) e = o;
  return e;
}

ModuleCache* Environment::Modules() {
  for (Environment* e = this; e != nullptr; e = e->Outer()) {
    if (e->extra_ && !e->extra_->modules.IsNull()) return e->extra_->modules.As<ModuleCache>();
  }
  return nullptr;
}

std::vector<std::pair<util::Name, Value>> Environment::Snapshot() const {
  std::vector<std::pair<util::Name, Value>> out;
  out.reserve(count_);
  for (uint32_t i = 0; i < count_; ++i) out.push_back(slot(i));
  return out;
}

void Environment::Traverse(Visitor& v) {
  if (outer_.IsHeap()) v.Visit(outer_.AsObject());
  for (uint32_t i = 0; i < count_; ++i) {
    const Value& val = slot(i).second;
    if (val.IsHeap()) v.Visit(val.AsObject());
  }
  if (extra_ && extra_->modules.IsHeap()) v.Visit(extra_->modules.AsObject());
}

void Environment::Clear() {
  // Move everything out first: dropping a value may run destructors that look at this
  // environment again.
  Value outer = std::move(outer_);
  // The values land in these locals and are dropped only when Clear returns, after count_ is zero,
  // so a destructor that reaches this environment finds it empty.
  Value dropped[kInline];
  uint32_t n = count_ < kInline ? count_ : kInline;
  for (uint32_t i = 0; i < n; ++i) dropped[i] = std::move(inline_[i].second);
  std::vector<Binding> more;
  if (extra_) {
    more.swap(extra_->more);
    extra_->index.clear();
  }
  // Destroys the inline names and the moved-from values; the union slots stay unconstructed until
  // Set or Bind builds them again.
  destroyInline();
  count_ = 0;
  // The module cache stays: it is a container of its own, cleared by the collector when it
  // is garbage too.
}

void ModuleCache::Traverse(Visitor& v) {
  for (auto& [path, module] : loaded) {
    if (module.IsHeap()) v.Visit(module.AsObject());
  }
}

void ModuleCache::Clear() {
  // Moving the map out leaves loaded empty before any module is released, and clear makes the
  // moved-from map certainly empty.
  auto old = std::move(loaded);
  loaded.clear();
}

Value NewModuleCache() { return New<ModuleCache>(); }

}  // namespace roriv::object
