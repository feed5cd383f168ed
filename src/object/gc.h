// Memory management: reference counts, and a collector for the cycles they cannot free.
//
// Every heap object carries a reference count (value.h). Each `Value` that points to an
// object owns one reference, wherever that value lives: in a container, in an environment, in
// a C++ local of the evaluator or of a native module, in the start function of a task's
// thread. An object is deleted the moment its count reaches zero, so almost all memory goes
// back at once and in a predictable order.
//
// Counting alone never frees a cycle, and cycles are ordinary here: a function defined inside
// a call holds the call's environment, which holds the function; a list can contain itself;
// two instances can point at each other. The cycle collector finds such groups by trial
// deletion, looking at nothing but the counts and the containers' own references:
//
//   1. Every tracked container gets a scratch count equal to its reference count.
//   2. Each container reports the objects it points to (`Traverse`); every reference from one
//      tracked container to another is subtracted from the target's scratch count. What is
//      left over is the number of references held from outside the tracked set: by C++ frames
//      on any thread, by untracked holders (built-ins, native handles, caches), by environments
//      that no function has captured.
//   3. Containers with references left over are alive, and so is everything reachable from
//      them through `Traverse`. Everything else is garbage: only its own members refer to it.
//   4. The collector takes a reference to every garbage object, tells each to drop what it
//      holds (`Clear`), and then lets its references go, so ordinary counting deletes them.
//
// Why this is safe: there is no root scanning to get wrong. Any C++ code that keeps a value
// keeps a counted reference, which shows up as an outside reference in step 2, so the object
// and everything it reaches survive; this holds for threads waiting without the interpreter
// lock too. A kind that forgets to report a reference in `Traverse` only makes its targets look
// externally held (a leak, never a premature free). `Clear` only drops values; no script code
// runs during a collection, and because the collector holds a reference to every garbage
// object while clearing, nothing is deleted under a traversal; deletions happen afterwards, in
// the order counting dictates.
//
// What is tracked: lists, dictionaries, errors, functions, closures, slot arrays, structs,
// instances, modules, tasks and iterators from birth (the Object constructor links them into a
// doubly linked list through gc_prev_/gc_next_; the destructor unlinks them).
// Environments are made and dropped on every call, so they join only when a function captures
// one (with the chain of environments around it): an environment nobody captured can only be
// part of a cycle through something that captured it. Strings, built-ins, native handles and
// compiled functions hold no values the collector could follow and are never tracked.
//
// When it runs: every tracked allocation spends one unit of a budget. When the budget is spent,
// the evaluator collects at its next safe point (the start of a block or of a top-level
// statement), on the thread that holds the interpreter lock. The budget after a collection is
// the larger of a fixed minimum and twice the size of what survived it (objects plus their
// references), so the collector's cost stays a small, bounded share of the
// allocations that pay for it however large the live heap grows.
//
// Switches (read once, at start-up):
//   RORIV_GC=0        never collect (reference counting only), for comparisons.
//   RORIV_GC_STRESS=1 collect at the first safe point after every tracked allocation.
//   RORIV_GC_STATS=1  print the live heap object count and collection figures to standard
//                     error when the program exits.
#pragma once

#include <cstdint>
#include <cstdio>

#include "object/value.h"

namespace roriv::object {

struct GcStats {
  int64_t collections = 0;
  int64_t freed = 0;            // garbage objects reclaimed, all collections together
  int64_t last_work = 0;        // surviving objects plus their references, last collection
  int64_t live_objects = 0;     // heap objects alive now
  int64_t tracked_objects = 0;  // containers on the collector's list now
};

// True when enough containers were made since the last collection.
inline bool CollectionDue() { return gc_heap::budget <= 0; }

// Runs a full collection now (under the interpreter lock, at a point where every object in use
// is held by a counted reference). Returns the number of garbage objects found. Does nothing
// while disabled or already collecting.
int64_t CollectCycles();

// The evaluator's safe-point check.
inline void MaybeCollectCycles() {
  if (CollectionDue()) [[unlikely]]
    CollectCycles();
}

// Turns collection on or off (RORIV_GC=0 starts it off). Returns the previous setting.
bool SetCollectorEnabled(bool on);

// Turns the stress mode on or off (RORIV_GC_STRESS=1 starts it on). Returns the previous setting.
bool SetCollectorStress(bool on);

GcStats GetGcStats();
inline int64_t LiveObjectCount() { return gc_heap::live_objects; }

// Prints the figures to `out` when RORIV_GC_STATS=1 is set; called as the process ends.
void ReportGcStatsAtExit(std::FILE* out);

}  // namespace roriv::object
