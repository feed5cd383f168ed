// Micro-benchmarks of the shared operators and the methods of values: integer and float
// arithmetic through BinaryOp, string concatenation, method dispatch, sorting and deep
// equality. Times are per operation unless the name says otherwise. Runs in the same binary as
// the dictionary benchmarks (roriv_micro_bench).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "eval/runtime.h"
#include "object/object.h"

namespace {

using roriv::eval::BinaryOp;
using roriv::eval::CallMethod;
using roriv::eval::ObjectsEqual;
using roriv::object::NewList;
using roriv::object::NewString;
using roriv::object::Value;
using roriv::token::Kind;

void BM_IntAdd(benchmark::State& state) {
  Value acc = Value::Int(0), one = Value::Int(1);
  for (auto _ : state) {
    acc = BinaryOp(Kind::kPlus, acc, one, 1);
    benchmark::DoNotOptimize(acc);
  }
}
BENCHMARK(BM_IntAdd);

void BM_IntLess(benchmark::State& state) {
  Value a = Value::Int(3), b = Value::Int(4);
  for (auto _ : state) benchmark::DoNotOptimize(BinaryOp(Kind::kLt, a, b, 1));
}
BENCHMARK(BM_IntLess);

void BM_MixedMultiply(benchmark::State& state) {
  Value acc = Value::Float(1.0), k = Value::Int(1);
  for (auto _ : state) {
    acc = BinaryOp(Kind::kAsterisk, acc, k, 1);
    benchmark::DoNotOptimize(acc);
  }
}
BENCHMARK(BM_MixedMultiply);

void BM_StringConcat(benchmark::State& state) {
  Value a = NewString(std::string(static_cast<size_t>(state.range(0)), 'a'));
  Value b = NewString("tail");
  for (auto _ : state) benchmark::DoNotOptimize(BinaryOp(Kind::kPlus, a, b, 1));
}
BENCHMARK(BM_StringConcat)->Arg(8)->Arg(1024);

void BM_StringEqual(benchmark::State& state) {
  Value a = NewString("some key of moderate length");
  Value b = NewString("some key of moderate length");
  for (auto _ : state) benchmark::DoNotOptimize(BinaryOp(Kind::kEq, a, b, 1));
}
BENCHMARK(BM_StringEqual);

// Dispatch and a cheap method: the cost of finding the method dominates.
void BM_MethodDispatch(benchmark::State& state) {
  Value s = NewString("abcdef");
  std::vector<Value> args{NewString("cd")};
  for (auto _ : state) benchmark::DoNotOptimize(CallMethod(s, "startswith", args, 1));
}
BENCHMARK(BM_MethodDispatch);

void BM_ListPushPop(benchmark::State& state) {
  Value list = NewList();
  std::vector<Value> one{Value::Int(1)};
  for (auto _ : state) {
    benchmark::DoNotOptimize(CallMethod(list, "push", one, 1));
    benchmark::DoNotOptimize(CallMethod(list, "pop", {}, 1));
  }
}
BENCHMARK(BM_ListPushPop);

// Per whole sort of n integers in a scrambled order.
void BM_SortInts(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::vector<Value> base;
  for (int64_t i = 0; i < n; ++i) base.push_back(Value::Int((i * 7919) % n));
  for (auto _ : state) {
    Value list = NewList(base);
    benchmark::DoNotOptimize(CallMethod(list, "sort", {}, 1));
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SortInts)->Arg(100)->Arg(100000);

void BM_SortStrings(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::vector<Value> base;
  for (int64_t i = 0; i < n; ++i) base.push_back(NewString("w" + std::to_string((i * 7919) % n)));
  for (auto _ : state) {
    Value list = NewList(base);
    benchmark::DoNotOptimize(CallMethod(list, "sort", {}, 1));
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SortStrings)->Arg(100000);

// Per whole comparison of two equal lists of n three-element lists.
void BM_DeepEqual(benchmark::State& state) {
  const int64_t n = state.range(0);
  auto make = [n] {
    std::vector<Value> rows;
    for (int64_t i = 0; i < n; ++i) {
      rows.push_back(NewList({Value::Int(i), NewString("x"), Value::Float(0.5)}));
    }
    return NewList(std::move(rows));
  };
  Value a = make(), b = make();
  for (auto _ : state) benchmark::DoNotOptimize(ObjectsEqual(a, b));
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DeepEqual)->Arg(10)->Arg(1000)->Arg(100000);

}  // namespace
