/*
 * An insertion-ordered dictionary: `entries_` keeps the key/value pairs in the order they were
 * added, and two open-addressed tables of slots point into it, one for string keys and one for the
 * other keys HashKey accepts. A slot holds the key's 32-bit hash and its entry position plus one,
 * where 0 marks a slot never used and a negative value a deleted one. Deleting leaves a hole in
 * `entries_` and a tombstone in the table. Once holes make up half of the entries and no iteration
 * is open, compaction squeezes them out and rebuilds both tables. The HK overloads take a key
 * already described by HashKey, so a string can be looked up without a String object.
 */
#include "object/dict.h"

#include <bit>
#include <cstdlib>

namespace roriv::object {

namespace {

// The immediate value that a non-string hash key was made from (null for 'n').
Value immediateKey(const HK& hk) {
  switch (hk.kind) {
    case 'i':
      return Value::Int(hk.num);
    case 'f':
      // The float's 64 bits were stored unchanged by HashKey, so the same double comes back.
      return Value::Float(std::bit_cast<double>(hk.num));
    case 'b':
      return Value::Bool(hk.num != 0);
    default:
      return Value();
  }
}

// Positions are stored as int32 plus one.
constexpr size_t kMaxEntries = 0x7FFFFFFE;

int64_t keyBits(const Value& v) {
  switch (v.tag()) {
    case Tag::kInteger:
      return v.AsInt();
    case Tag::kFloat:
      // A float is compared by its bits, so 0.0 and -0.0 are different keys.
      return std::bit_cast<int64_t>(v.AsFloat());
    case Tag::kBoolean:
      return v.AsBool() ? 1 : 0;
    default:
      return 0;
  }
}

// Same kind and same 64 bits: the equality of non-string keys.
bool sameOther(const Value& a, const Value& b) {
  // The tag is compared as well, so integer 1, float 1.0 and true are three distinct keys.
  return a.tag() == b.tag() && keyBits(a) == keyBits(b);
}

// The table length after a rebuild: a power of two, at least 8 and at least 2 * (live + 1).
size_t tableLength(int64_t live) {
  // For 5 live keys the target is 12, and the length doubles from 8 to 16. For 2 live keys the
  // target is 6, and the length stays at 8.
  size_t want = static_cast<size_t>(2 * (live + 1));
  size_t n = 8;
  while (n < want) n <<= 1;
  return n;
}

Value holeKey() { return Value::Hole(); }

}  // namespace

bool HashKey(const Value& v, HK* out) {
  switch (v.tag()) {
    case Tag::kInteger:
      *out = HK{'i', v.AsInt(), {}, 0};
      return true;
    case Tag::kString: {
      String* s = v.As<String>();
      *out = HK{'s', 0, s->value(), s->hash()};
      return true;
    }
    case Tag::kBoolean:
      *out = HK{'b', v.AsBool() ? 1 : 0, {}, 0};
      return true;
    case Tag::kNull:
      *out = HK{'n', 0, {}, 0};
      return true;
    case Tag::kFloat:
      *out = HK{'f', std::bit_cast<int64_t>(v.AsFloat()), {}, 0};
      return true;
    default:
      return false;
  }
}

void Dict::Traverse(Visitor& v) {
  for (const DictPair& p : entries_) {
    if (p.key.IsHeap()) v.Visit(p.key.AsObject());
    if (p.value.IsHeap()) v.Visit(p.value.AsObject());
  }
}

void Dict::Clear() {
  std::vector<DictPair> old;
  old.swap(entries_);
  s_table_.clear();
  o_table_.clear();
  s_count_ = s_used_ = o_count_ = o_used_ = dead_ = 0;
}

// ---- string table ----

int64_t Dict::sFind(uint32_t h, std::string_view s, const Object* same) const {
  if (s_table_.empty()) return -1;
  size_t mask = s_table_.size() - 1;
  // Linear probing. The loop ends because the load rule in sSet keeps at least one slot with pos
  // 0.
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    Slot slot = s_table_[i];
    if (slot.pos == 0) return -1;
    if (slot.pos < 0 || slot.hash != h) continue;
    const Value& k = entries_[static_cast<size_t>(slot.pos - 1)].key;
    // Pointer identity with `same` is checked before the text. Callers without a String object
    // pass nullptr, and the text then decides.
    if (k.AsObject() == same || k.As<String>()->value() == s) return slot.pos - 1;
  }
}

void Dict::sSet(uint32_t h, std::string_view s, Value key, Value value, bool make_key) {
  // `s_used_` counts slots ever filled, tombstones included, and the table grows when one more
  // would pass three quarters. With 8 slots, 6 used gives 28 > 24 and a rebuild. An empty table
  // always rebuilds, to at least 8 slots.
  if ((s_used_ + 1) * 4 > static_cast<int64_t>(s_table_.size()) * 3) sGrow();
  size_t mask = s_table_.size() - 1;
  size_t tomb = SIZE_MAX;
  size_t i = h & mask;
  for (;; i = (i + 1) & mask) {
    Slot slot = s_table_[i];
    if (slot.pos == 0) break;
    if (slot.pos < 0) {
      // The first tombstone is remembered for reuse, but probing goes on so that a key stored
      // further along the chain is still found and updated.
      if (tomb == SIZE_MAX) tomb = i;
      continue;
    }
    if (slot.hash != h) continue;
    DictPair& e = entries_[static_cast<size_t>(slot.pos - 1)];
    if (e.key.AsObject() == key.AsObject() || e.key.As<String>()->value() == s) {
      // With make_key the incoming key is an empty placeholder, so the stored key is kept.
      if (!make_key) e.key = std::move(key);
      e.value = std::move(value);
      return;
    }
  }
  if (entries_.size() >= kMaxEntries) std::abort();  // beyond any memory this could take
  // SetStr passes no key, so a String is made only when a new entry is actually added.
  if (make_key) key = NewString(s);
  int32_t pos = static_cast<int32_t>(entries_.size()) + 1;
  if (tomb != SIZE_MAX) {
    s_table_[tomb] = Slot{h, pos};
  } else {
    s_table_[i] = Slot{h, pos};
    ++s_used_;
  }
  ++s_count_;
  entries_.push_back(DictPair{std::move(key), std::move(value)});
}

int64_t Dict::sDelete(uint32_t h, std::string_view s) {
  if (s_table_.empty()) return -1;
  size_t mask = s_table_.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    Slot& slot = s_table_[i];
    if (slot.pos == 0) return -1;
    if (slot.pos < 0 || slot.hash != h) continue;
    int64_t pos = slot.pos - 1;
    if (entries_[static_cast<size_t>(pos)].key.As<String>()->value() == s) {
      // The slot becomes a tombstone rather than empty, so probe chains through it still reach
      // keys stored beyond it. `s_used_` is left unchanged.
      slot.pos = -1;
      --s_count_;
      return pos;
    }
  }
}

// Moves the live slots of `old` into a new table of `length` slots; returns how many moved.
// The slots hold the hashes, so a rebuild never touches the keys.
int64_t Dict::rebuild(std::vector<Slot>& old, size_t length) {
  std::vector<Slot> table(length, Slot{0, 0});
  size_t mask = length - 1;
  int64_t used = 0;
  for (Slot slot : old) {
    // Empty slots and tombstones are skipped, so a rebuild drops every tombstone. The returned
    // count becomes the new used count, and the table may shrink since its length follows the live
    // count.
    if (slot.pos <= 0) continue;
    size_t i = slot.hash & mask;
    while (table[i].pos != 0) i = (i + 1) & mask;
    table[i] = slot;
    ++used;
  }
  old.swap(table);
  return used;
}

size_t Dict::StringProbeTotal() const {
  size_t mask = s_table_.size() - 1;
  size_t total = 0;
  for (size_t i = 0; i < s_table_.size(); ++i) {
    // A slot's probe length is its distance from its home slot, wrapping at the table end, plus
    // one. In 8 slots, a key whose home is 6 and which sits at 1 gives (1 - 6) & 7 = 3, plus 1 = 4
    // probes: 6, 7, 0, 1.
    if (s_table_[i].pos > 0) total += ((i - (s_table_[i].hash & mask)) & mask) + 1;
  }
  return total;
}

void Dict::sGrow() { s_used_ = rebuild(s_table_, tableLength(s_count_)); }

// ---- table of the other keys ----

uint32_t Dict::otherHash(const Value& key) {
  // A 64-bit finaliser over kind and bits, so that runs of integers and floats that differ
  // only in high bits still spread over the low bits that pick a slot.
  uint64_t x = static_cast<uint64_t>(keyBits(key)) ^ (static_cast<uint64_t>(key.tag()) << 56);
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  // Only the low 32 bits are kept, and the table mask picks the slot from the lowest of them.
  return static_cast<uint32_t>(x);
}

int64_t Dict::oFind(const Value& key, uint32_t h) const {
  if (o_table_.empty()) return -1;
  size_t mask = o_table_.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    Slot slot = o_table_[i];
    if (slot.pos == 0) return -1;
    if (slot.pos < 0 || slot.hash != h) continue;
    if (sameOther(entries_[static_cast<size_t>(slot.pos - 1)].key, key)) return slot.pos - 1;
  }
}

void Dict::oSet(Value key, Value value) {
  if ((o_used_ + 1) * 4 > static_cast<int64_t>(o_table_.size()) * 3) oGrow();
  uint32_t h = otherHash(key);
  size_t mask = o_table_.size() - 1;
  size_t tomb = SIZE_MAX;
  size_t i = h & mask;
  for (;; i = (i + 1) & mask) {
    Slot slot = o_table_[i];
    if (slot.pos == 0) break;
    if (slot.pos < 0) {
      if (tomb == SIZE_MAX) tomb = i;
      continue;
    }
    if (slot.hash != h) continue;
    DictPair& e = entries_[static_cast<size_t>(slot.pos - 1)];
    if (sameOther(e.key, key)) {
      // The stored key is replaced with one of the same tag and bits.
      e.key = std::move(key);
      e.value = std::move(value);
      return;
    }
  }
  if (entries_.size() >= kMaxEntries) std::abort();
  int32_t pos = static_cast<int32_t>(entries_.size()) + 1;
  if (tomb != SIZE_MAX) {
    o_table_[tomb] = Slot{h, pos};
  } else {
    o_table_[i] = Slot{h, pos};
    ++o_used_;
  }
  ++o_count_;
  entries_.push_back(DictPair{std::move(key), std::move(value)});
}

int64_t Dict::oDelete(const Value& key) {
  if (o_table_.empty()) return -1;
  uint32_t h = otherHash(key);
  size_t mask = o_table_.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    Slot& slot = o_table_[i];
    if (slot.pos == 0) return -1;
    if (slot.pos < 0 || slot.hash != h) continue;
    int64_t pos = slot.pos - 1;
    if (sameOther(entries_[static_cast<size_t>(pos)].key, key)) {
      slot.pos = -1;
      --o_count_;
      return pos;
    }
  }
}

void Dict::oGrow() { o_used_ = rebuild(o_table_, tableLength(o_count_)); }

// ---- holes and compaction ----

void Dict::makeHole(int64_t pos) {
  DictPair& e = entries_[static_cast<size_t>(pos)];
  // Move the pair out first: dropping it may run destructors that look at this dictionary.
  DictPair old{std::move(e.key), std::move(e.value)};
  // The position stays occupied by a hole key, so the positions held in other slots stay valid
  // until compaction.
  e.key = holeKey();
  e.value = Value();
  ++dead_;
  // The removed pair in `old` is dropped only after this, when the function returns.
  maybeCompact();
}

void Dict::maybeCompact() {
  // Compaction moves entries, so it waits while any iteration is open. With 10 entries and 5
  // holes, 10 >= 10 triggers it.
  if (iterating_ == 0 && dead_ > 0 && static_cast<size_t>(dead_) * 2 >= entries_.size()) {
    compact();
  }
}

void Dict::compact() {
  // new_pos[p] is the position that the live entry at p moves to.
  std::vector<int32_t> new_pos(entries_.size(), -1);
  size_t out = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].IsHole()) continue;
    new_pos[i] = static_cast<int32_t>(out);
    if (out != i) entries_[out] = std::move(entries_[i]);
    ++out;
  }
  entries_.resize(out);
  dead_ = 0;
  for (std::vector<Slot>* table : {&s_table_, &o_table_}) {
    for (Slot& slot : *table) {
      // Tombstones keep their negative marker here and are then dropped by the rebuilds below.
      if (slot.pos > 0) slot.pos = new_pos[static_cast<size_t>(slot.pos - 1)] + 1;
    }
  }
  if (!s_table_.empty()) sGrow();
  if (!o_table_.empty()) oGrow();
}

// ---- public interface ----

void Dict::Set(const HK& hk, Value key, Value value) {
  if (hk.kind == 's') {
    sSet(hk.h, hk.str, std::move(key), std::move(value), false);
  } else {
    oSet(std::move(key), std::move(value));
  }
}

const Value* Dict::Get(const HK& hk) const {
  int64_t pos;
  if (hk.kind == 's') {
    pos = sFind(hk.h, hk.str, nullptr);
  } else {
    // The immediate value is rebuilt so that it hashes and compares like the keys stored by oSet.
    Value key = immediateKey(hk);
    pos = oFind(key, otherHash(key));
  }
  return pos < 0 ? nullptr : &entries_[static_cast<size_t>(pos)].value;
}

bool Dict::Delete(const HK& hk) {
  int64_t pos;
  if (hk.kind == 's') {
    pos = sDelete(hk.h, hk.str);
  } else {
    Value key = immediateKey(hk);
    pos = oDelete(key);
  }
  if (pos < 0) return false;
  makeHole(pos);
  return true;
}

bool Dict::Set(Value key, Value value) {
  if (key.Is(Tag::kString)) {
    String* s = key.As<String>();
    uint32_t h = s->hash();
    sSet(h, s->value(), std::move(key), std::move(value), false);
    return true;
  }
  // An unhashable key leaves the dictionary unchanged and returns false.
  if (!Hashable(key)) return false;
  oSet(std::move(key), std::move(value));
  return true;
}

const Value* Dict::Get(const Value& key) const {
  int64_t pos;
  if (key.Is(Tag::kString)) {
    String* s = key.As<String>();
    // Passing the String lets an identical stored object match without comparing text.
    pos = sFind(s->hash(), s->value(), s);
  } else if (Hashable(key)) {
    pos = oFind(key, otherHash(key));
  } else {
    return nullptr;
  }
  return pos < 0 ? nullptr : &entries_[static_cast<size_t>(pos)].value;
}

bool Dict::Delete(const Value& key) {
  int64_t pos;
  if (key.Is(Tag::kString)) {
    String* s = key.As<String>();
    pos = sDelete(s->hash(), s->value());
  } else if (Hashable(key)) {
    pos = oDelete(key);
  } else {
    return false;
  }
  if (pos < 0) return false;
  makeHole(pos);
  return true;
}

const Value* Dict::GetStr(std::string_view key) const {
  // Entries stored through String keys use String::hash(), so this lookup finds them only while
  // ComputeHash gives the same value for the same text.
  int64_t pos = sFind(String::ComputeHash(key), key, nullptr);
  return pos < 0 ? nullptr : &entries_[static_cast<size_t>(pos)].value;
}

void Dict::SetStr(std::string_view key, Value value) {
  sSet(String::ComputeHash(key), key, Value(), std::move(value), true);
}

std::vector<DictPair> Dict::InOrder() const {
  std::vector<DictPair> out;
  out.reserve(static_cast<size_t>(Len()));
  // The output is reserved for Len() entries and filled in the order Live() yields them.
  for (const DictPair& p : Live()) out.push_back(p);
  return out;
}

std::vector<Value> Dict::Keys() const {
  std::vector<Value> out;
  out.reserve(static_cast<size_t>(Len()));
  for (const DictPair& p : Live()) out.push_back(p.key);
  return out;
}

std::vector<Value> Dict::Values() const {
  std::vector<Value> out;
  out.reserve(static_cast<size_t>(Len()));
  for (const DictPair& p : Live()) out.push_back(p.value);
  return out;
}

Value NewDict() { return New<Dict>(); }

}  // namespace roriv::object
