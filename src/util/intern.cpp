/*
 * Interns names in one table for the whole process, guarded by a mutex. A deque keeps every entry
 * at a fixed address, so each Name pointer, and each index key that views an entry's text, stays
 * valid as more names are added.
 */
#include "util/intern.h"

#include <deque>
#include <mutex>
#include <unordered_map>

#include "util/hash.h"

namespace roriv::util {

namespace {
struct Table {
  std::mutex mu;
  std::deque<InternedName> names;  // stable addresses
  std::unordered_map<std::string_view, Name> index;
};

Table& table() {
  static Table* t = new Table;  // never destroyed: names outlive every thread
  return *t;
}
}  // namespace

Name Intern(std::string_view text) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.index.find(text);
  if (it != t.index.end()) return it->second;
  t.names.push_back(
      InternedName{std::string(text), static_cast<uint32_t>(t.names.size()), Fnv1a(text)});
  Name n = &t.names.back();
  // The key views the text held by the deque entry rather than the caller's text, so it is added
  // only after the push.
  t.index.emplace(std::string_view(n->text), n);
  return n;
}

}  // namespace roriv::util
