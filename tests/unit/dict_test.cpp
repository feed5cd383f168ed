#include "object/dict.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace roriv::object {
namespace {

Dict* D(const Value& v) { return v.As<Dict>(); }

std::string keysOf(const Value& d) {
  std::string out;
  for (const DictPair& p : D(d)->Live()) out += p.key.Repr() + " ";
  return out;
}

TEST(Dict, KeepsInsertionOrderAcrossSetDeleteAndReinsert) {
  Value d = NewDict();
  Value keys[] = {NewString("b"),    Value::Int(1), NewString("a"),
                  Value::Bool(true), Value::Null(), Value::Float(2.5)};
  int64_t i = 0;
  for (const Value& k : keys) ASSERT_TRUE(D(d)->Set(k, Value::Int(i++)));
  EXPECT_EQ(d.Inspect(), R"({"b": 0, 1: 1, "a": 2, true: 3, null: 4, 2.5: 5})");

  // Replacing keeps the place; deleting and setting again moves the key to the end.
  D(d)->Set(NewString("b"), Value::Int(10));
  D(d)->Set(Value::Int(1), Value::Int(11));
  EXPECT_EQ(keysOf(d), R"("b" 1 "a" true null 2.5 )");
  EXPECT_TRUE(D(d)->Delete(NewString("b")));
  EXPECT_TRUE(D(d)->Delete(Value::Bool(true)));
  EXPECT_FALSE(D(d)->Delete(Value::Bool(true)));
  D(d)->Set(NewString("b"), Value::Int(20));
  D(d)->Set(Value::Bool(true), Value::Int(21));
  EXPECT_EQ(d.Inspect(), R"({1: 11, "a": 2, null: 4, 2.5: 5, "b": 20, true: 21})");
  EXPECT_EQ(D(d)->Len(), 6);

  // Deleting everything leaves an empty dictionary that iterates over nothing.
  for (const Value& k : keys) EXPECT_TRUE(D(d)->Delete(k));
  EXPECT_EQ(D(d)->Len(), 0);
  EXPECT_EQ(d.Inspect(), "{}");
  int visits = 0;
  D(d)->Each([&](const Value&, const Value&) { ++visits; });
  EXPECT_EQ(visits, 0);
  EXPECT_EQ(D(d)->GetStr("a"), nullptr);
}

TEST(Dict, KeyKindsAreDistinct) {
  Value d = NewDict();
  Value keys[] = {Value::Int(1),     Value::Float(1.0),  NewString("1"), Value::Bool(true),
                  Value::Float(0.0), Value::Float(-0.0), Value::Int(0),  Value::Bool(false),
                  Value::Null(),     NewString("")};
  int64_t i = 0;
  for (const Value& k : keys) D(d)->Set(k, Value::Int(i++));
  EXPECT_EQ(D(d)->Len(), 10);
  i = 0;
  for (const Value& k : keys) {
    const Value* v = D(d)->Get(k);
    ASSERT_NE(v, nullptr) << k.Repr();
    EXPECT_EQ(v->AsInt(), i++) << k.Repr();
  }
  // A NaN key is found again through a NaN with the same bits.
  D(d)->Set(Value::Float(std::nan("")), Value::Int(99));
  EXPECT_EQ(D(d)->Get(Value::Float(std::nan("")))->AsInt(), 99);

  // Unhashable keys are refused without a change.
  EXPECT_FALSE(D(d)->Set(NewList(), Value::Int(1)));
  EXPECT_EQ(D(d)->Get(NewList()), nullptr);
  EXPECT_FALSE(D(d)->Delete(NewDict()));
  EXPECT_EQ(D(d)->Len(), 11);
}

TEST(Dict, HashedAndValueInterfacesAgree) {
  Value d = NewDict();
  Value keys[] = {NewString("s"), Value::Int(-5), Value::Float(2.5), Value::Bool(false),
                  Value::Null()};
  for (const Value& k : keys) {
    HK hk;
    ASSERT_TRUE(HashKey(k, &hk));
    D(d)->Set(hk, k, NewString(k.Repr()));
  }
  for (const Value& k : keys) {
    ASSERT_NE(D(d)->Get(k), nullptr);
    EXPECT_EQ(D(d)->Get(k)->Inspect(), k.Repr());
  }
  HK hk;
  EXPECT_FALSE(HashKey(NewList(), &hk));
  ASSERT_TRUE(HashKey(NewString(""), &hk));
  EXPECT_EQ(hk.h, String::ComputeHash(""));
  ASSERT_TRUE(HashKey(Value::Int(-5), &hk));
  EXPECT_TRUE(D(d)->Delete(hk));
  EXPECT_EQ(D(d)->GetStr("s")->Inspect(), R"("s")");
  D(d)->SetStr("t", Value::Int(1));
  EXPECT_EQ(D(d)->Get(NewString("t"))->AsInt(), 1);
  EXPECT_EQ(d.Inspect(), R"({"s": "\"s\"", 2.5: "2.5", false: "false", null: "null", "t": 1})");
}

TEST(Dict, StringTableGrowth) {
  Value d = NewDict();
  EXPECT_EQ(D(d)->TableSize(), 0u);
  for (int i = 0; i < 6; ++i) {
    D(d)->SetStr("k" + std::to_string(i), Value::Int(i));
    EXPECT_EQ(D(d)->TableSize(), 8u);
  }
  // (6 + 1) * 4 > 8 * 3: the seventh key grows the table to 16.
  D(d)->SetStr("k6", Value::Int(6));
  EXPECT_EQ(D(d)->TableSize(), 16u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(D(d)->GetStr("k" + std::to_string(i))->AsInt(), i);

  // One key at a time, many times: tombstones never fill the table.
  Value one = NewDict();
  for (int i = 0; i < 1000; ++i) {
    Value k = NewString("key" + std::to_string(i));
    D(one)->Set(k, Value::Int(i));
    ASSERT_EQ(D(one)->Get(k)->AsInt(), i);
    ASSERT_TRUE(D(one)->Delete(k));
    ASSERT_EQ(D(one)->TableSize(), 8u);
  }
  EXPECT_EQ(D(one)->Len(), 0);
}

TEST(Dict, CollidingHashesAreBothKept) {
  // Two keys with the same 32-bit hash, found by a birthday search (about 80,000 strings).
  std::unordered_map<uint32_t, std::string> seen;
  std::string first, second;
  for (int i = 0; second.empty() && i < 4'000'000; ++i) {
    std::string k = "k" + std::to_string(i);
    auto [it, added] = seen.emplace(String::ComputeHash(k), k);
    if (!added) first = it->second, second = k;
  }
  ASSERT_FALSE(second.empty());
  Value a = NewString(first);
  Value b = NewString(second);
  ASSERT_EQ(a.As<String>()->hash(), b.As<String>()->hash());
  Value d = NewDict();
  D(d)->Set(a, Value::Int(1));
  D(d)->Set(b, Value::Int(2));
  EXPECT_EQ(D(d)->Get(a)->AsInt(), 1);
  EXPECT_EQ(D(d)->Get(b)->AsInt(), 2);
  EXPECT_TRUE(D(d)->Delete(a));
  EXPECT_EQ(D(d)->Get(a), nullptr);
  EXPECT_EQ(D(d)->GetStr(second)->AsInt(), 2);
  D(d)->Set(NewString(first), Value::Int(3));
  EXPECT_EQ(keysOf(d), "\"" + second + "\" \"" + first + "\" ");
}

// The unkeyed 32-bit FNV-1a, which anyone can compute: keys chosen to collide under it.
uint32_t fnv1a(std::string_view s, uint32_t h = 2166136261u) {
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

TEST(Dict, KeysCollidingUnderAnUnkeyedHashSpreadOverTheTable) {
  // FNV-1a has no finalisation, so strings that reach one state stay together under any
  // suffix: 12 steps, each a pair of strings taking the state reached so far to one next
  // state, give 2^12 keys with one FNV-1a hash.
  // Counting strings ("1", "2", ...) differ in too few bytes to collide soon: the candidates
  // are scrambled counters written in letters.
  auto candidate = [](uint64_t x) {
    x = (x + 1) * 0x9e3779b97f4a7c15ULL;
    x ^= x >> 29;
    std::string s;
    for (int i = 0; i < 8; ++i, x >>= 5) s += static_cast<char>('a' + x % 26);
    return s;
  };
  uint32_t state = 2166136261u;
  std::vector<std::pair<std::string, std::string>> steps;
  for (uint64_t step = 0; step < 12; ++step) {
    std::unordered_map<uint32_t, std::string> seen;
    for (uint64_t i = 0;; ++i) {
      std::string s = candidate(step << 32 | i);
      auto [it, added] = seen.emplace(fnv1a(s, state), s);
      if (!added && it->second != s) {
        steps.emplace_back(it->second, s);
        state = it->first;
        break;
      }
    }
  }
  Value d = NewDict();
  for (uint32_t bits = 0; bits < (1u << steps.size()); ++bits) {
    std::string key;
    for (size_t i = 0; i < steps.size(); ++i) {
      key += (bits >> i & 1) ? steps[i].second : steps[i].first;
    }
    ASSERT_EQ(fnv1a(key), state);
    D(d)->SetStr(key, Value::Int(bits));
  }
  ASSERT_EQ(D(d)->Len(), 4096);
  // One shared chain would take 4096 * 4097 / 2 probes; a keyed hash at most three quarters
  // full needs about two per key.
  EXPECT_LT(D(d)->StringProbeTotal(), 4u * 4096);
}

TEST(Dict, CompactionKeepsOrder) {
  Value d = NewDict();
  for (int i = 0; i < 100; ++i) {
    D(d)->SetStr("s" + std::to_string(i), Value::Int(i));
    D(d)->Set(Value::Int(i), Value::Int(-i));
  }
  // Delete all but every tenth entry of each kind: holes pass half the entries.
  for (int i = 0; i < 100; ++i) {
    if (i % 10 == 0) continue;
    ASSERT_TRUE(D(d)->Delete(NewString("s" + std::to_string(i))));
    ASSERT_TRUE(D(d)->Delete(Value::Int(i)));
  }
  EXPECT_EQ(D(d)->Len(), 20);
  EXPECT_LE(D(d)->EntryCount(), 40u);
  std::string want;
  for (int i = 0; i < 100; i += 10) {
    want += "\"s" + std::to_string(i) + "\" " + std::to_string(i) + " ";
    EXPECT_EQ(D(d)->GetStr("s" + std::to_string(i))->AsInt(), i);
    EXPECT_EQ(D(d)->Get(Value::Int(i))->AsInt(), -i);
  }
  EXPECT_EQ(keysOf(d), want);
  // The rebuilt indexes still take new keys and deletions.
  D(d)->SetStr("new", Value::Int(1));
  EXPECT_TRUE(D(d)->Delete(Value::Int(0)));
  EXPECT_EQ(D(d)->Len(), 20);
  EXPECT_EQ(D(d)->Keys().back().Inspect(), "new");
}

TEST(Dict, EachToleratesChangesDuringIteration) {
  Value d = NewDict();
  for (int i = 0; i < 10; ++i) D(d)->Set(Value::Int(i), Value::Int(i));
  std::string seen;
  D(d)->Each([&](const Value& k, const Value&) {
    seen += k.Inspect() + " ";
    // Deleting most of the entries would compact; it must wait until the walk ends.
    if (k.AsInt() == 2) {
      for (int j = 3; j < 9; ++j) D(d)->Delete(Value::Int(j));
      D(d)->Set(Value::Int(100), Value::Int(0));
    }
  });
  EXPECT_EQ(seen, "0 1 2 9 100 ");
  EXPECT_EQ(D(d)->Len(), 5);
  EXPECT_EQ(D(d)->EntryCount(), 5u);
}

TEST(Dict, ManyIntegerKeys) {
  Value d = NewDict();
  for (int64_t i = 0; i < 5000; ++i) D(d)->Set(Value::Int(i << 32), Value::Int(i));
  for (int64_t i = 0; i < 5000; ++i) ASSERT_EQ(D(d)->Get(Value::Int(i << 32))->AsInt(), i);
  EXPECT_EQ(D(d)->Get(Value::Int(1)), nullptr);
  EXPECT_EQ(D(d)->Len(), 5000);
}

}  // namespace
}  // namespace roriv::object

namespace roriv::object {
namespace {

// Random sets and deletes over a small key space of mixed kinds, checked against a plain
// model (a vector of key texts in insertion order): growth, tombstones, holes and compaction
// all get exercised, and any lost, duplicated or misordered key shows up.
TEST(Dict, AgreesWithAModelUnderRandomChanges) {
  std::vector<Value> space;
  for (int i = 0; i < 40; ++i) {
    space.push_back(NewString("s" + std::to_string(i)));
    space.push_back(Value::Int(i));
    space.push_back(Value::Float(i + 0.5));
  }
  space.push_back(Value::Bool(true));
  space.push_back(Value::Null());
  std::vector<std::pair<std::string, int64_t>> model;
  auto find = [&](const std::string& k) {
    for (size_t i = 0; i < model.size(); ++i) {
      if (model[i].first == k) return static_cast<int64_t>(i);
    }
    return int64_t{-1};
  };
  Value d = NewDict();
  uint64_t rng = 12345;
  for (int step = 0; step < 20000; ++step) {
    rng = rng * 6364136223846793005ULL + 1442695040888963407ULL;
    const Value& k = space[(rng >> 33) % space.size()];
    std::string text = k.Repr();
    // Bias towards deletion in some phases so the dictionary empties and refills.
    bool del = ((rng >> 20) % 100) < ((step / 2000) % 2 ? 70u : 30u);
    int64_t at = find(text);
    if (del) {
      EXPECT_EQ(D(d)->Delete(k), at >= 0);
      if (at >= 0) model.erase(model.begin() + at);
    } else {
      D(d)->Set(k, Value::Int(step));
      if (at >= 0) {
        model[static_cast<size_t>(at)].second = step;
      } else {
        model.emplace_back(text, step);
      }
    }
    if (step % 97 == 0 || step == 19999) {
      ASSERT_EQ(D(d)->Len(), static_cast<int64_t>(model.size()));
      size_t i = 0;
      for (const DictPair& p : D(d)->Live()) {
        ASSERT_EQ(p.key.Repr(), model[i].first) << "step " << step;
        ASSERT_EQ(p.value.AsInt(), model[i].second) << "step " << step;
        ++i;
      }
      for (const Value& key : space) {
        const Value* v = D(d)->Get(key);
        int64_t m = find(key.Repr());
        ASSERT_EQ(v != nullptr, m >= 0) << key.Repr() << " step " << step;
      }
      ASSERT_LE(D(d)->EntryCount(), 2 * model.size() + 1);
    }
  }
}

}  // namespace
}  // namespace roriv::object
