#include "object/gc.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"

namespace roriv::object {

namespace {

constexpr int64_t kMinBudget = 10000;
constexpr int64_t kNever = std::numeric_limits<int64_t>::max() / 2;

// Scratch flags beside gc_heap::kTracked, set only while a collection runs.
constexpr uint8_t kInSet = 2;
constexpr uint8_t kReachable = 4;

bool EnvFlag(const char* name, bool fallback) {
  std::optional<std::string> v = platform::GetEnv(name);
  if (!v || v->empty()) return fallback;
  return *v != "0" && *v != "off";
}

struct Settings {
  bool enabled = EnvFlag("RORIV_GC", true);
  bool stress = EnvFlag("RORIV_GC_STRESS", false);
  bool report = EnvFlag("RORIV_GC_STATS", false);
};

Settings& settings() {
  static Settings s;
  return s;
}

GcStats stats;
bool collecting = false;

void ResetBudget() {
  const Settings& s = settings();
  if (!s.enabled) {
    gc_heap::budget = kNever;
  } else if (s.stress) {
    gc_heap::budget = 1;
  } else {
    int64_t b = 2 * stats.last_work;
    gc_heap::budget = b > kMinBudget ? b : kMinBudget;
  }
}

// Applies the switches before main runs (objects made by static initialisers only spend from
// the default budget).
const bool kInitialised = [] {
  ResetBudget();
  return true;
}();

// Step 2: every reference between tracked objects is taken off the target's scratch count.
class Subtract final : public Visitor {
 public:
  void Visit(Object* o) override {
    if (o->gc_flags_ & kInSet) --o->gc_count_;
  }
};

// Step 3: marks what the externally held objects reach.
class Mark final : public Visitor {
 public:
  explicit Mark(std::vector<Object*>& stack) : stack_(stack) {}
  void Visit(Object* o) override {
    ++work;
    if ((o->gc_flags_ & (kInSet | kReachable)) == kInSet) {
      o->gc_flags_ |= kReachable;
      stack_.push_back(o);
    }
  }
  int64_t work = 0;

 private:
  std::vector<Object*>& stack_;
};

}  // namespace

int64_t CollectCycles() {
  (void)kInitialised;
  if (collecting || !settings().enabled) {
    ResetBudget();
    return 0;
  }
  collecting = true;

  // 1. Scratch counts. An object whose count is still 0 is being made or deleted right now;
  // it counts as held from outside so that the collector never frees it.
  int64_t objects = 0;
  for (Object* o = gc_heap::tracked_head; o != nullptr; o = o->gc_next_) {
    o->gc_flags_ |= kInSet;
    uint32_t rc = o->refcount();
    o->gc_count_ = rc == 0 ? std::numeric_limits<uint32_t>::max() : rc;
    ++objects;
  }

  // 2. Internal references.
  Subtract subtract;
  for (Object* o = gc_heap::tracked_head; o != nullptr; o = o->gc_next_) o->Traverse(subtract);

  // 3. Everything reachable from objects with outside references.
  std::vector<Object*> stack;
  for (Object* o = gc_heap::tracked_head; o != nullptr; o = o->gc_next_) {
    if (o->gc_count_ > 0) {
      o->gc_flags_ |= kReachable;
      stack.push_back(o);
    }
  }
  Mark mark(stack);
  while (!stack.empty()) {
    Object* o = stack.back();
    stack.pop_back();
    o->Traverse(mark);
  }

  // 4. The rest is garbage. Take a reference to each before anything is cleared, so that no
  // object is deleted while others still point to it; then clear; then let go.
  std::vector<Object*> garbage;
  for (Object* o = gc_heap::tracked_head; o != nullptr; o = o->gc_next_) {
    if (!(o->gc_flags_ & kReachable)) garbage.push_back(o);
    o->gc_flags_ &= static_cast<uint8_t>(~(kInSet | kReachable));
  }
  for (Object* o : garbage) o->Ref();
  for (Object* o : garbage) o->Clear();
  for (Object* o : garbage) o->Unref();

  ++stats.collections;
  stats.freed += static_cast<int64_t>(garbage.size());
  // The next budget follows what survived (objects plus their references), not what was
  // freed: a heap that is mostly garbage must not push the next collection further away.
  stats.last_work = objects - static_cast<int64_t>(garbage.size()) + mark.work;
  collecting = false;
  ResetBudget();
  return static_cast<int64_t>(garbage.size());
}

bool SetCollectorEnabled(bool on) {
  bool was = settings().enabled;
  settings().enabled = on;
  ResetBudget();
  return was;
}

bool SetCollectorStress(bool on) {
  bool was = settings().stress;
  settings().stress = on;
  ResetBudget();
  return was;
}

GcStats GetGcStats() {
  GcStats s = stats;
  s.live_objects = gc_heap::live_objects;
  s.tracked_objects = gc_heap::tracked_count;
  return s;
}

void ReportGcStatsAtExit(std::FILE* out) {
  if (!settings().report) return;
  GcStats s = GetGcStats();
  std::fprintf(out, "gc: live objects %lld, tracked %lld, collections %lld, freed %lld\n",
               static_cast<long long>(s.live_objects), static_cast<long long>(s.tracked_objects),
               static_cast<long long>(s.collections), static_cast<long long>(s.freed));
}

}  // namespace roriv::object
