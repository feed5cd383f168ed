// Functions, structs, instances, modules, tasks and environments.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "object/object.h"
#include "util/intern.h"

namespace roriv::ast {
struct BlockStatement;
}

namespace roriv::object {

class Environment;
class Dict;

// Puts a captured environment and the environments around it on the cycle collector's list
// (see gc.h); `env` may be null.
void TrackEnvironmentChain(const Value& env);

// A tree-walking function made by `def`. `body` points into a syntax tree that lives until the
// process exits (runners and the module loader never free a parsed program), and `params`
// into storage that lives as long (the evaluator makes it once per `def` node).
class Function final : public Object {
 public:
  static constexpr Tag kTag = Tag::kFunction;
  Function(std::string name, std::span<const util::Name> params, const ast::BlockStatement* body,
           Value env, bool async)
      : Object(Tag::kFunction),
        name(std::move(name)),
        params(params),
        body(body),
        env(std::move(env)),
        async(async),
        distinct_params(DistinctParams(this->params)) {
    TrackEnvironmentChain(this->env);
  }
  void Traverse(Visitor& v) override;
  void Clear() override;
  Environment* Env() const { return env.IsNull() ? nullptr : env.As<Environment>(); }

  std::string name;
  std::span<const util::Name> params;
  const ast::BlockStatement* body;
  Value env;  // the defining Environment
  bool async;
  // No parameter name repeats and none is `self`, so a call may bind them without looking
  // for an earlier binding of the same name.
  bool distinct_params;

 private:
  static bool DistinctParams(std::span<const util::Name> params);
};

// A struct: its name and its methods (callable values), in definition order.
class Struct final : public Object {
 public:
  static constexpr Tag kTag = Tag::kStruct;
  explicit Struct(std::string name) : Object(Tag::kStruct), name(std::move(name)) {}
  void Traverse(Visitor& v) override;
  void Clear() override;
  // The method of that name, or nullptr.
  const Value* Method(util::Name name) const;

  std::string name;
  std::vector<std::pair<util::Name, Value>> methods;
  // The most fields an instance of this struct has had: a new instance makes room for as many
  // at once (instances of one struct mostly get the same fields).
  uint32_t fields_seen = 0;
};

// An instance: its struct and its fields in the order of first assignment.
class Instance final : public Object {
 public:
  static constexpr Tag kTag = Tag::kInstance;
  explicit Instance(Value strukt) : Object(Tag::kInstance), strukt(std::move(strukt)) {
    uint32_t seen = GetStruct()->fields_seen;
    fields.reserve(seen > 0 ? seen : 4);
  }
  void Traverse(Visitor& v) override;
  void Clear() override;
  Struct* GetStruct() const { return strukt.As<Struct>(); }
  const Value* Field(util::Name name) const;
  void SetField(util::Name name, Value v);

  Value strukt;
  std::vector<std::pair<util::Name, Value>> fields;
};

// A module: source modules carry their absolute path, native ones their name.
class Module final : public Object {
 public:
  static constexpr Tag kTag = Tag::kModule;
  Module(std::string name, std::string path)
      : Object(Tag::kModule), name(std::move(name)), path(std::move(path)) {}
  void Traverse(Visitor& v) override;
  void Clear() override;
  const Value* Member(util::Name name) const;
  // Puts `members` in the order Member relies on; call after filling it.
  void SortMembers();

  std::string name;
  std::string path;
  std::vector<std::pair<util::Name, Value>> members;  // sorted by name id for lookup
};

// The module cache of a program: the modules loaded so far by absolute path, the paths whose
// loading is under way, and the directory that relative import paths start from. Either
// engine holds one (the tree-walker's built-ins environment refers to it; a virtual machine
// and the child machines running its imports share one), and a counted object so that the
// cycle from the cache through a module's functions back to the program is collectable.
class ModuleCache final : public Object {
 public:
  static constexpr Tag kTag = Tag::kModuleCache;
  ModuleCache() : Object(kTag) {}
  void Traverse(Visitor& v) override;
  void Clear() override;

  std::string base_dir = ".";
  std::unordered_map<std::string, Value> loaded;  // absolute path -> Module
  std::unordered_map<std::string, bool> loading;
};

// A new, empty module cache whose base directory is ".".
Value NewModuleCache();

// The handle of an asynchronous call. `Finish` stores the result and fires the one-shot event;
// `Wait` may be called without the interpreter lock.
class Task final : public Object {
 public:
  static constexpr Tag kTag = Tag::kTask;
  Task() : Object(Tag::kTask) {}
  void Traverse(Visitor& v) override;
  void Clear() override;
  bool Done() const;
  void Wait() const;
  void Finish(Value result);  // under the interpreter lock
  const Value& result() const { return result_; }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool done_ = false;
  Value result_;
};

// How many environments have bound each name so far, counting stops at 2; kept by the
// environments, under the interpreter lock. A name bound in one environment only is found there
// without looking at the environments in between. Names share a count when their ids agree in
// the low 20 bits (past a million names): a shared count adds up the bindings of all of them,
// so 1 still means that the one binding made is the only one.
namespace binders {
inline constexpr uint32_t kSlots = uint32_t{1} << 20;
inline uint8_t counts[kSlots];  // zero pages until names are bound
inline uint8_t& CountOf(util::Name name) { return counts[name->id & (kSlots - 1)]; }
inline void Note(util::Name name) {
  uint8_t& c = CountOf(name);
  if (c < 2) ++c;
}
inline bool BoundOnce(util::Name name) { return CountOf(name) == 1; }
}  // namespace binders

// A scope: bindings from interned names to values, and the enclosing scope.
class Environment final : public Object {
 public:
  static constexpr Tag kTag = Tag::kEnvironment;
  explicit Environment(Value outer = Value());
  ~Environment() override;
  // Environments are made and dropped on every call: they come from a free list. Used under
  // the interpreter lock only, like every other value operation.
  static void* operator new(size_t size);
  static void operator delete(void* p);
  void Traverse(Visitor& v) override;
  void Clear() override;

  // Looks the name up along the chain.
  const Value* Get(util::Name name) const {
    for (const Environment* e = this; e != nullptr; e = e->Outer()) {
      if (const Value* v = e->find(name)) return v;
    }
    return nullptr;
  }
  // This environment's own binding of `name` if it is the one at position `hint` (positions
  // count bindings in order of first binding and never change while the environment lives),
  // else nullptr. A caller that remembers where it found a name checks it in O(1) this way.
  Value* FindAt(uint32_t hint, util::Name name) {
    if (hint < count_) {
      Binding& b = slot(hint);
      if (b.first == name) return &b.second;
    }
    return nullptr;
  }
  // The position of `name` among this environment's own bindings, or -1.
  int64_t PositionOf(util::Name name) const;
  // This environment's own binding of `name`, or nullptr.
  Value* Own(util::Name name) { return find(name); }
  // Binds in this environment's own store.
  void Set(util::Name name, Value v);
  // Set for a name known not to be bound here yet (a fresh call's distinct parameters).
  void Bind(util::Name name, Value v) {
    if (count_ < kInline) {
      binders::Note(name);
      new (&inline_[count_++]) Binding(name, std::move(v));
      return;
    }
    Set(name, std::move(v));
  }
  // Replaces the binding in the innermost environment that holds the name; false if none.
  bool Assign(util::Name name, const Value& v);
  Environment* Outer() const { return outer_.IsNull() ? nullptr : outer_.As<Environment>(); }
  Environment* Root();
  // This environment's module cache, or the nearest outer one's; nullptr if none.
  ModuleCache* Modules();
  // Makes `cache` (a ModuleCache value) the one this environment and those inside it use.
  void SetModules(Value cache) { extra().modules = std::move(cache); }
  // A copy of this environment's own bindings (names in order of first binding).
  std::vector<std::pair<util::Name, Value>> Snapshot() const;

 private:
  using Binding = std::pair<util::Name, Value>;
  static constexpr uint32_t kInline = 4;
  // Above this many bindings, lookups go through an index.
  static constexpr uint32_t kIndexFrom = 12;

  // What few environments need: bindings beyond the inline ones, their index, a module cache.
  struct Extra {
    std::vector<Binding> more;
    std::unordered_map<util::Name, uint32_t> index;  // filled above kIndexFrom bindings
    Value modules;                                   // a ModuleCache, or null
  };

  Extra& extra() {
    if (!extra_) extra_ = std::make_unique<Extra>();
    return *extra_;
  }
  Binding& slot(uint32_t i) { return i < kInline ? inline_[i] : extra_->more[i - kInline]; }
  const Binding& slot(uint32_t i) const {
    return i < kInline ? inline_[i] : extra_->more[i - kInline];
  }
  // The binding of `name` in this environment's own store, or nullptr.
  Value* find(util::Name name) {
    if (extra_) [[unlikely]]
      return findExtra(name);
    for (uint32_t i = 0; i < count_; ++i) {
      if (inline_[i].first == name) return &inline_[i].second;
    }
    return nullptr;
  }
  const Value* find(util::Name name) const { return const_cast<Environment*>(this)->find(name); }
  Value* findExtra(util::Name name);
  void destroyInline();

  Value outer_;
  // Bindings in order of first binding: the first kInline inline (a call's parameters and
  // locals usually fit), the rest in extra_->more. Only the first count_ inline bindings are
  // constructed: a call's environment is made and dropped on every call, and most use one or
  // two of them.
  uint32_t count_ = 0;
  union {
    Binding inline_[kInline];
  };
  std::unique_ptr<Extra> extra_;
};

}  // namespace roriv::object
