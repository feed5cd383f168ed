// The insertion-ordered dictionary.
//
// Entries are kept in `entries_` in the order of first insertion. Deleting a key leaves a hole
// (an entry whose key is the hole marker) so that deletion never moves other entries; when
// holes make up half of the sequence it is compacted (live entries keep their order) and the
// indexes are rebuilt. Iteration through `Each` holds compaction off until it returns.
//
// Two open-addressing indexes with linear probing point into the entries. Their slots are 8
// bytes: a 32-bit hash and a 32-bit position (0 = empty, -1 = tombstone, otherwise the entry's
// index plus one). String keys, by far the most common, use the string table with the strings'
// cached keyed hashes and compare key bytes only when the hashes match. Integer, float,
// boolean and null keys use the other table, made on the first such insertion, which compares
// the kind and the 64 bits of the immediate value. A table grows before an insertion that
// would bring its non-empty slots (live plus tombstones) above three quarters; the rebuild
// drops tombstones and sizes the table to at least twice the live keys (minimum 8).
//
// Keys: 1, 1.0, "1" and true are four different keys; 0.0 and -0.0 differ; a NaN key is found
// only through a NaN with the same bits. Lists, dictionaries and every other kind are not
// hashable.
//
// Pointers returned by Get and references obtained through Live() stay valid only until the
// dictionary is next changed.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "object/object.h"

namespace roriv::object {

// The hash key of a value. `str` borrows the bytes of the key's String.
struct HK {
  char kind = 0;  // 'i', 's', 'b', 'n', 'f'
  int64_t num = 0;
  std::string_view str;
  uint32_t h = 0;
  bool operator==(const HK& o) const {
    return kind == o.kind && num == o.num && str == o.str && h == o.h;
  }
};

// Fills *out and returns true for the hashable kinds (INTEGER, STRING, BOOLEAN, NULL, FLOAT).
bool HashKey(const Value& v, HK* out);

struct DictPair {
  Value key;
  Value value;
  bool IsHole() const { return key.IsHole(); }
};

class Dict final : public Object {
 public:
  static constexpr Tag kTag = Tag::kDict;
  Dict() : Object(Tag::kDict) {}
  void Traverse(Visitor& v) override;
  void Clear() override;

  // Integer, float, string, boolean and null values can be keys.
  static bool Hashable(const Value& key) {
    Tag t = key.tag();
    return t == Tag::kString || t == Tag::kInteger || t == Tag::kNull || t == Tag::kBoolean ||
           t == Tag::kFloat;
  }

  // Keys as values. Set and Delete return false (and change nothing) for an unhashable key,
  // Get returns nullptr for an absent or unhashable one. Setting an existing key replaces its
  // key and value in place, keeping its position in the order.
  bool Set(Value key, Value value);
  const Value* Get(const Value& key) const;
  bool Has(const Value& key) const { return Get(key) != nullptr; }
  bool Delete(const Value& key);

  // Keys in hashed form (from HashKey); `key` is the value `hk` was made from.
  void Set(const HK& hk, Value key, Value value);
  const Value* Get(const HK& hk) const;
  bool Delete(const HK& hk);

  // String keys given as bytes: no String is made unless a new key is inserted.
  const Value* GetStr(std::string_view key) const;
  void SetStr(std::string_view key, Value value);

  int64_t Len() const { return static_cast<int64_t>(entries_.size()) - dead_; }

  // The live entries in insertion order, as a copy.
  std::vector<DictPair> InOrder() const;
  std::vector<Value> Keys() const;
  std::vector<Value> Values() const;

  // Calls fn(key, value) for each live entry in insertion order. `fn` gets its own references
  // and may change the dictionary: entries added meanwhile are visited too, deleted ones not.
  template <typename F>
  void Each(F&& fn);

  // Iterates the live entries without copying. The dictionary must not change meanwhile.
  class LiveIterator {
   public:
    LiveIterator(const DictPair* p, const DictPair* end) : p_(p), end_(end) { skip(); }
    const DictPair& operator*() const { return *p_; }
    const DictPair* operator->() const { return p_; }
    LiveIterator& operator++() {
      ++p_;
      skip();
      return *this;
    }
    bool operator!=(const LiveIterator& o) const { return p_ != o.p_; }
    bool operator==(const LiveIterator& o) const { return p_ == o.p_; }

   private:
    void skip() {
      while (p_ != end_ && p_->IsHole()) ++p_;
    }
    const DictPair* p_;
    const DictPair* end_;
  };
  struct LiveRange {
    const DictPair* b;
    const DictPair* e;
    LiveIterator begin() const { return LiveIterator(b, e); }
    LiveIterator end() const { return LiveIterator(e, e); }
  };
  LiveRange Live() const {
    const DictPair* b = entries_.data();
    return LiveRange{b, b + entries_.size()};
  }

  // For tests: the length of the string table (0 before the first string key).
  size_t TableSize() const { return s_table_.size(); }
  // For tests: the number of entries including holes.
  size_t EntryCount() const { return entries_.size(); }
  // For tests: the slots a lookup probes to reach each live string key, summed over the keys
  // (the key count when every key sits in its first slot).
  size_t StringProbeTotal() const;

 private:
  struct Slot {
    uint32_t hash;
    int32_t pos;
  };
  static_assert(sizeof(Slot) == 8);

  static int64_t rebuild(std::vector<Slot>& table, size_t length);
  int64_t sFind(uint32_t h, std::string_view s, const Object* same) const;
  void sSet(uint32_t h, std::string_view s, Value key, Value value, bool make_key);
  int64_t sDelete(uint32_t h, std::string_view s);
  void sGrow();

  static uint32_t otherHash(const Value& key);
  int64_t oFind(const Value& key, uint32_t h) const;
  void oSet(Value key, Value value);
  int64_t oDelete(const Value& key);
  void oGrow();

  void makeHole(int64_t pos);
  void maybeCompact();
  void compact();

  std::vector<Slot> s_table_;
  int64_t s_count_ = 0;
  int64_t s_used_ = 0;
  std::vector<Slot> o_table_;  // empty until the first non-string key
  int64_t o_count_ = 0;
  int64_t o_used_ = 0;
  std::vector<DictPair> entries_;
  int64_t dead_ = 0;
  uint32_t iterating_ = 0;
};

Value NewDict();

template <typename F>
void Dict::Each(F&& fn) {
  struct Guard {
    Dict* d;
    ~Guard() {
      if (--d->iterating_ == 0) d->maybeCompact();
    }
  };
  ++iterating_;
  Guard guard{this};
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].IsHole()) continue;
    Value k = entries_[i].key;
    Value v = entries_[i].value;
    fn(k, v);
  }
}

}  // namespace roriv::object
