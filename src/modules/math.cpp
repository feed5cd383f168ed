#include <cmath>
#include <cstdint>
#include <random>

#include "eval/errors.h"
#include "eval/native.h"
#include "modules/math_module.h"
#include "modules/support.h"
#include "platform/numeric.h"
#include "util/numfmt.h"

namespace roriv::modules {

namespace {

using eval::errorf;
using object::List;
using object::Tag;
using object::Value;

constexpr double kPi = 3.141592653589793;
constexpr double kE = 2.718281828459045;

// Reads a number argument as a double. On failure returns false with *err set.
bool toDouble(const char* member, const Value& v, double* out, Value* err) {
  // Int and Float are the only accepted tags; any other value leaves *out untouched and sets *err.
  if (v.IsFloat()) {
    *out = v.AsFloat();
    return true;
  }
  if (v.IsInt()) {
    *out = static_cast<double>(v.AsInt());
    return true;
  }
  *err = errorf("math.%s: argument must be a number, got %s", member, TypeOf(v).c_str());
  return false;
}

// The name gains the "math." prefix here so each caller passes the bare member name.
Value wrongCount(const char* member, int want, size_t got) {
  return eval::WrongArgCount(std::string("math.") + member, static_cast<size_t>(want), got);
}

enum class Domain { kAny, kNonNegative, kPositive };

// The domain is checked before fn runs, so sqrt(-1) and log(0) give an error value instead of a
// NaN or an infinity.
Value unary(const char* member, double (*fn)(double), Domain domain, Args args) {
  if (args.size() != 1) return wrongCount(member, 1, args.size());
  double x;
  Value err;
  if (!toDouble(member, args[0], &x, &err)) return err;
  // Written as negated comparisons so that NaN fails too.
  if ((domain == Domain::kNonNegative && !(x >= 0)) || (domain == Domain::kPositive && !(x > 0))) {
    return errorf("math.%s: math domain error", member);
  }
  return Value::Float(fn(x));
}

// Nearest integer, halves to the even neighbour.
double roundHalfEven(double x) {
  // For negative halves the floor is odd, so the result moves up toward the even neighbour. For
  // example, -2.5 gives r = -3, diff = 0.5, fmod(-3, 2) = -1, so r becomes -2. For 3.5, r = 3 is
  // odd and becomes 4. For 2.5, r = 2 is even and stays 2.
  double r = std::floor(x);
  double diff = x - r;  // exact: r and x are within one unit of each other
  if (diff > 0.5 || (diff == 0.5 && std::fmod(r, 2.0) != 0)) r += 1;
  return r;
}

Value toInt(const char* member, double (*fn)(double), Args args) {
  if (args.size() != 1) return wrongCount(member, 1, args.size());
  // An Int comes back unchanged, with no trip through double, so integers beyond 2^53 stay exact.
  if (args[0].IsInt()) return args[0];
  double x;
  Value err;
  if (!toDouble(member, args[0], &x, &err)) return err;
  // A non-finite x skips fn, so r is that infinity or NaN and fails the range check below.
  double r = std::isfinite(x) ? fn(x) : x;
  // The 64-bit range is [-2^63, 2^63); both bounds are exact doubles. A value outside it (or
  // NaN, or an infinity) has no integer to give.
  constexpr double kLimit = 9223372036854775808.0;
  // For example, floor(1e19) gives r = 1e19, which is at least kLimit, so the result is an error
  // rather than an undefined cast.
  if (!(r >= -kLimit && r < kLimit)) {
    return errorf("math.%s: cannot convert %s to int", member, util::FormatFloat(x).c_str());
  }
  return Value::Int(static_cast<int64_t>(r));
}

Value mathAbs(Args args) {
  if (args.size() != 1) return wrongCount("abs", 1, args.size());
  const Value& v = args[0];
  if (v.IsInt()) {
    // Negation wraps: abs of the most negative integer is itself.
    uint64_t u = static_cast<uint64_t>(v.AsInt());
    return v.AsInt() >= 0 ? v : Value::Int(static_cast<int64_t>(0 - u));
  }
  if (v.IsFloat()) return Value::Float(std::fabs(v.AsFloat()));
  return errorf("math.abs: argument must be a number, got %s", TypeOf(v).c_str());
}

Value mathPow(Args args) {
  if (args.size() != 2) return wrongCount("pow", 2, args.size());
  double x, y;
  Value err;
  if (!toDouble("pow", args[0], &x, &err)) return err;
  if (!toDouble("pow", args[1], &y, &err)) return err;
  // Both operands are converted to double first, so the result is always a Float; pow(2, 3) gives
  // 8.0.
  return Value::Float(platform::Pow(x, y));
}

Value extreme(const char* member, bool want_max, Args args) {
  std::span<const Value> elements = args;
  if (args.size() == 1) {
    if (!args[0].Is(Tag::kList)) {
      return errorf("math.%s: want two or more numbers, or one list", member);
    }
    elements = args[0].As<List>()->elements;
  }
  // This catches both no arguments at all and a single empty list.
  if (elements.empty()) return errorf("math.%s: empty input", member);
  Value err;
  size_t best = 0;
  double best_value;
  if (!toDouble(member, elements[0], &best_value, &err)) return err;
  for (size_t i = 1; i < elements.size(); ++i) {
    double x;
    if (!toDouble(member, elements[i], &x, &err)) return err;
    // The strict comparison keeps the first of equal values. Since a NaN never compares true, a
    // NaN first element is never replaced.
    if (want_max ? x > best_value : x < best_value) {
      best = i;
      best_value = x;
    }
  }
  // The element is returned as given, so max(1, 2) gives the Int 2, not 2.0.
  return elements[best];
}

// The engine is built once, on the first call, from six random_device words. Every later call
// returns that same engine.
std::mt19937_64& generator() {
  static std::mt19937_64* gen = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device()};
    return new std::mt19937_64(seed);
  }();
  return *gen;
}

Value mathRandom(Args args) {
  if (args.size() != 0) return wrongCount("random", 0, args.size());
  // The top 53 bits give every double of [0, 1) with a step of 2^-53.
  return Value::Float(static_cast<double>(generator()() >> 11) * 0x1.0p-53);
}

double sqrtFn(double x) { return std::sqrt(x); }
double sinFn(double x) { return std::sin(x); }
double cosFn(double x) { return std::cos(x); }
double tanFn(double x) { return std::tan(x); }
double logFn(double x) { return std::log(x); }
double expFn(double x) { return std::exp(x); }
double floorFn(double x) { return std::floor(x); }
double ceilFn(double x) { return std::ceil(x); }

Value builtin(const char* member, object::BuiltinFunction fn) {
  return object::NewBuiltin(std::string("math.") + member, std::move(fn));
}

// The lambda copies member, fn and domain; member is a string literal, so the copied pointer stays
// valid.
Value unaryMember(const char* member, double (*fn)(double), Domain domain) {
  return builtin(member, [=](Args args) { return unary(member, fn, domain, args); });
}

Value roundingMember(const char* member, double (*fn)(double)) {
  return builtin(member, [=](Args args) { return toInt(member, fn, args); });
}

}  // namespace

Value NewMathModule() {
  generator();  // seed now, not on the first draw
  return eval::MakeNativeModule(
      "math", {
                  {"pi", Value::Float(kPi)},
                  {"e", Value::Float(kE)},
                  {"sqrt", unaryMember("sqrt", sqrtFn, Domain::kNonNegative)},
                  {"sin", unaryMember("sin", sinFn, Domain::kAny)},
                  {"cos", unaryMember("cos", cosFn, Domain::kAny)},
                  {"tan", unaryMember("tan", tanFn, Domain::kAny)},
                  {"log", unaryMember("log", logFn, Domain::kPositive)},
                  {"exp", unaryMember("exp", expFn, Domain::kAny)},
                  {"floor", roundingMember("floor", floorFn)},
                  {"ceil", roundingMember("ceil", ceilFn)},
                  {"round", roundingMember("round", roundHalfEven)},
                  {"abs", builtin("abs", mathAbs)},
                  {"pow", builtin("pow", mathPow)},
                  {"min", builtin("min", [](Args args) { return extreme("min", false, args); })},
                  {"max", builtin("max", [](Args args) { return extreme("max", true, args); })},
                  {"random", builtin("random", mathRandom)},
              });
}

}  // namespace roriv::modules
