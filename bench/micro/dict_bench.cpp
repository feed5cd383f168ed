// Micro-benchmarks of the dictionary: insertion and lookup of string and integer keys, in
// time per operation ("time/op", with an SI prefix: 20n = 20 ns).
//
// This file holds the main() of roriv_micro_bench; the other files in this folder only register
// benchmarks. Run with no arguments for the Google Benchmark table. With "--million-strings" it
// instead times one million string-key insertions followed by one million lookups (with the same
// key objects, then with equal copies whose hashes are not cached yet) and prints the seconds of
// each phase; bench/dict_compare.py compares those with CPython.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "object/dict.h"

namespace {

using roriv::object::Dict;
using roriv::object::NewDict;
using roriv::object::NewString;
using roriv::object::Value;

std::vector<Value> stringKeys(int64_t n) {
  std::vector<Value> keys;
  keys.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) keys.push_back(NewString("key" + std::to_string(i)));
  return keys;
}

std::vector<Value> intKeys(int64_t n) {
  std::vector<Value> keys;
  keys.reserve(static_cast<size_t>(n));
  // Spread out, as hashes of real data would be; sequential keys are the easy case.
  for (int64_t i = 0; i < n; ++i) keys.push_back(Value::Int(i * 7919));
  return keys;
}

void perOp(benchmark::State& state, int64_t ops_per_iteration) {
  state.counters["time/op"] = benchmark::Counter(
      static_cast<double>(ops_per_iteration),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void insert(benchmark::State& state, const std::vector<Value>& keys) {
  for (auto _ : state) {
    Value d = NewDict();
    Dict* dict = d.As<Dict>();
    for (size_t i = 0; i < keys.size(); ++i) dict->Set(keys[i], Value::Int(int64_t(i)));
    benchmark::DoNotOptimize(dict->Len());
  }
  perOp(state, static_cast<int64_t>(keys.size()));
}

void lookup(benchmark::State& state, const std::vector<Value>& keys,
            const std::vector<Value>& probes) {
  Value d = NewDict();
  Dict* dict = d.As<Dict>();
  for (size_t i = 0; i < keys.size(); ++i) dict->Set(keys[i], Value::Int(int64_t(i)));
  for (auto _ : state) {
    int64_t sum = 0;
    for (const Value& k : probes) sum += dict->Get(k)->AsInt();
    benchmark::DoNotOptimize(sum);
  }
  perOp(state, static_cast<int64_t>(probes.size()));
}

void BM_InsertString(benchmark::State& state) { insert(state, stringKeys(state.range(0))); }
void BM_LookupString(benchmark::State& state) {
  auto keys = stringKeys(state.range(0));
  lookup(state, keys, keys);
}
// Equal strings that are different objects: byte comparison on every hit.
void BM_LookupStringCopies(benchmark::State& state) {
  auto keys = stringKeys(state.range(0));
  auto probes = stringKeys(state.range(0));
  lookup(state, keys, probes);
}
void BM_InsertInt(benchmark::State& state) { insert(state, intKeys(state.range(0))); }
void BM_LookupInt(benchmark::State& state) {
  auto keys = intKeys(state.range(0));
  lookup(state, keys, keys);
}
// A small record-like dictionary rebuilt and read repeatedly.
void BM_SmallRecord(benchmark::State& state) {
  auto keys = stringKeys(5);
  for (auto _ : state) {
    Value d = NewDict();
    Dict* dict = d.As<Dict>();
    for (size_t i = 0; i < keys.size(); ++i) dict->Set(keys[i], Value::Int(int64_t(i)));
    int64_t sum = 0;
    for (const Value& k : keys) sum += dict->Get(k)->AsInt();
    benchmark::DoNotOptimize(sum);
  }
  perOp(state, 10);
}
// Deleting and re-inserting keys: tombstones, holes and compaction.
void BM_DeleteReinsert(benchmark::State& state) {
  auto keys = stringKeys(state.range(0));
  Value d = NewDict();
  Dict* dict = d.As<Dict>();
  for (size_t i = 0; i < keys.size(); ++i) dict->Set(keys[i], Value::Int(int64_t(i)));
  for (auto _ : state) {
    for (const Value& k : keys) {
      dict->Delete(k);
      dict->Set(k, Value::Int(1));
    }
  }
  perOp(state, 2 * static_cast<int64_t>(keys.size()));
}

BENCHMARK(BM_InsertString)->Arg(8)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_LookupString)->Arg(8)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_LookupStringCopies)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_InsertInt)->Arg(8)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_LookupInt)->Arg(8)->Arg(1000)->Arg(1000000);
BENCHMARK(BM_SmallRecord);
BENCHMARK(BM_DeleteReinsert)->Arg(1000);

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int millionStrings() {
  constexpr int64_t kN = 1000000;
  std::vector<Value> keys = stringKeys(kN);
  std::vector<Value> copies = stringKeys(kN);
  auto t0 = std::chrono::steady_clock::now();
  Value d = NewDict();
  Dict* dict = d.As<Dict>();
  for (int64_t i = 0; i < kN; ++i) dict->Set(keys[static_cast<size_t>(i)], Value::Int(i));
  double insert_s = seconds(t0);
  t0 = std::chrono::steady_clock::now();
  int64_t sum = 0;
  for (const Value& k : keys) sum += dict->Get(k)->AsInt();
  double lookup_s = seconds(t0);
  t0 = std::chrono::steady_clock::now();
  int64_t sum2 = 0;
  for (const Value& k : copies) sum2 += dict->Get(k)->AsInt();
  double copies_s = seconds(t0);
  std::printf("insert %.4f\nlookup %.4f\nlookup_copies %.4f\nchecksum %lld %lld\n", insert_s,
              lookup_s, copies_s, static_cast<long long>(sum), static_cast<long long>(sum2));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--million-strings") == 0) return millionStrings();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
