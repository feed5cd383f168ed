// Who may touch values: the checks behind the interpreter lock's rules.
//
// Values are not synchronised; a thread creates, copies, changes and drops them only while it
// holds the interpreter lock (eval/gil.h), and never inside a Blocking scope, where the lock is
// handed to others. The lock records its holder here and Blocking marks its scope, so that
// checked builds (RORIV_VALUE_CHECKS) test every object made and every reference taken or dropped
// (Object's constructor, Ref and Unref call CheckValueAccess).
//
// A thread that never takes the lock while no one else holds it (the language server, which
// runs no scripts; unit tests of a single component) touches only values of its own and is not
// checked.
#pragma once

#include <atomic>

namespace roriv::object {

namespace value_access {
// The thread that holds the interpreter lock (the address of its `self`), or null.
inline std::atomic<const void*> lock_holder{nullptr};
// The address of this variable tells threads apart.
inline thread_local char self = 0;
// Above 0 while this thread runs inside Blocking.
inline thread_local int blocked = 0;

[[noreturn, gnu::cold]] void Fail(const char* what);
}  // namespace value_access

// Called by the interpreter lock after taking it and before releasing it.
inline void NoteLockTaken() {
  value_access::lock_holder.store(&value_access::self, std::memory_order_relaxed);
}
inline void NoteLockReleased() {
  value_access::lock_holder.store(nullptr, std::memory_order_relaxed);
}

// Aborts with a message (checked builds only) when the calling thread may not touch values
// now: inside Blocking, or while another thread holds the interpreter lock.
inline void CheckValueAccess() {
#ifdef RORIV_VALUE_CHECKS
  if (value_access::blocked > 0) [[unlikely]]
    value_access::Fail("a value was touched inside Blocking");
  const void* holder = value_access::lock_holder.load(std::memory_order_relaxed);
  if (holder != nullptr && holder != &value_access::self) [[unlikely]]
    value_access::Fail("a value was touched while another thread holds the interpreter lock");
#endif
}

}  // namespace roriv::object
