/*
 * Implements the built-in functions over Value arguments and RangeOf, which checks range's
 * arguments and counts its elements without overflow. Each built-in checks its argument count and
 * types first and returns an error value rather than failing. Builtins assembles them in the fixed
 * order that the compiler's global table also takes from kBuiltinNames, with print bound to the
 * given Output.
 */
#include <cmath>
#include <string>

#include "eval/errors.h"
#include "eval/runtime.h"
#include "object/dict.h"
#include "util/numfmt.h"
#include "util/utf8.h"

namespace roriv::eval {

namespace {

using object::Dict;
using object::List;
using object::String;
using object::Tag;
using object::Value;
using Args = std::span<const Value>;

Value builtinLen(Args args) {
  if (args.size() != 1) return WrongArgCount("len", "1", args.size());
  const Value& x = args[0];
  switch (x.tag()) {
    case Tag::kString:
      // A string's length counts the bytes of its stored text, not characters.
      return Value::Int(static_cast<int64_t>(x.As<String>()->value().size()));
    case Tag::kList:
      return Value::Int(static_cast<int64_t>(x.As<List>()->elements.size()));
    case Tag::kDict:
      return Value::Int(x.As<Dict>()->Len());
    default:
      return errorf("argument to len not supported: %s", TypeOf(x).c_str());
  }
}

Value builtinPush(Args args) {
  if (args.size() != 2) return WrongArgCount("push", "2", args.size());
  if (!args[0].Is(Tag::kList)) {
    return errorf("first argument to push must be LIST, got %s", TypeOf(args[0]).c_str());
  }
  List* list = args[0].As<List>();
  // WillChange is called before each change to the list's elements, here and in pop.
  list->WillChange();
  list->elements.push_back(args[1]);
  return Value::Null();
}

Value builtinPop(Args args) {
  if (args.size() != 1) return WrongArgCount("pop", "1", args.size());
  if (!args[0].Is(Tag::kList)) {
    return errorf("argument to pop must be LIST, got %s", TypeOf(args[0]).c_str());
  }
  List* list = args[0].As<List>();
  auto& elements = list->elements;
  if (elements.empty()) return errorf("pop from empty list");
  list->WillChange();
  // The last element is moved out before pop_back, so the returned value outlives its slot.
  Value last = std::move(elements.back());
  elements.pop_back();
  return last;
}

Value builtinKeys(Args args) {
  if (args.size() != 1) return WrongArgCount("keys", "1", args.size());
  if (!args[0].Is(Tag::kDict)) {
    return errorf("argument to keys must be DICT, got %s", TypeOf(args[0]).c_str());
  }
  return object::NewList(args[0].As<Dict>()->Keys());
}

Value builtinValues(Args args) {
  if (args.size() != 1) return WrongArgCount("values", "1", args.size());
  if (!args[0].Is(Tag::kDict)) {
    return errorf("argument to values must be DICT, got %s", TypeOf(args[0]).c_str());
  }
  return object::NewList(args[0].As<Dict>()->Values());
}

Value builtinHas(Args args) {
  if (args.size() != 2) return WrongArgCount("has", "2", args.size());
  if (!args[0].Is(Tag::kDict)) {
    return errorf("first argument to has must be DICT, got %s", TypeOf(args[0]).c_str());
  }
  // Hashability is checked before Has, so the dict only sees hashable keys; del does the same
  // before Delete.
  if (!Dict::Hashable(args[1])) {
    return UnhashableKey(args[1]);
  }
  return Value::Bool(args[0].As<Dict>()->Has(args[1]));
}

Value builtinInt(Args args) {
  if (args.size() != 1) return WrongArgCount("int", "1", args.size());
  const Value& x = args[0];
  switch (x.tag()) {
    case Tag::kInteger:
      return x;
    case Tag::kFloat: {
      double f = x.AsFloat();
      // Truncation is toward zero: 3.9 becomes 3 and -3.9 becomes -3. NaN, infinities and anything
      // at or past 2^63 fail the test below, while -2^63 itself converts.
      double t = std::trunc(f);
      // Finite values outside the 64-bit range fail like the special values do.
      if (std::isnan(t) || t >= 9223372036854775808.0 || t < -9223372036854775808.0) {
        return errorf("cannot convert %s to int", util::FormatFloat(f).c_str());
      }
      return Value::Int(static_cast<int64_t>(t));
    }
    case Tag::kString: {
      const std::string& s = x.As<String>()->value();
      int64_t v;
      // Surrounding spaces are trimmed before parsing, so the text " 42 " gives 42; the error
      // quotes the untrimmed text.
      if (!util::ParseInt(util::TrimSpace(s), &v)) {
        return errorf("cannot convert %s to int", util::Quote(s).c_str());
      }
      return Value::Int(v);
    }
    case Tag::kBoolean:
      return Value::Int(x.AsBool() ? 1 : 0);
    default:
      return errorf("argument to int not supported: %s", TypeOf(x).c_str());
  }
}

Value builtinFloat(Args args) {
  if (args.size() != 1) return WrongArgCount("float", "1", args.size());
  const Value& x = args[0];
  switch (x.tag()) {
    case Tag::kInteger:
      return Value::Float(static_cast<double>(x.AsInt()));
    case Tag::kFloat:
      return x;
    case Tag::kString: {
      const std::string& s = x.As<String>()->value();
      double v;
      if (!util::ParseFloat(util::TrimSpace(s), &v)) {
        return errorf("cannot convert %s to float", util::Quote(s).c_str());
      }
      return Value::Float(v);
    }
    case Tag::kBoolean:
      return Value::Float(x.AsBool() ? 1.0 : 0.0);
    default:
      return errorf("argument to float not supported: %s", TypeOf(x).c_str());
  }
}

Value builtinRange(Args args) {
  RangeSteps r;
  if (Value err = RangeOf(args, &r); err.IsError()) return err;
  std::vector<Value> out;
  if (r.count > 0) {
    // The full list's size is checked against the memory ceiling before anything is allocated. The
    // reservation is capped at 2^20 elements, so a huge but permitted range grows as it fills.
    if (!FitsInMemory(SizeProduct(r.count, sizeof(Value)))) return OutOfMemory("range");
    out.reserve(static_cast<size_t>(std::min<uint64_t>(r.count, 1u << 20)));
    for (int64_t v = r.start;;) {
      out.push_back(Value::Int(v));
      // The size check comes before advancing, so no value past the last element is computed;
      // range(0, 10, 3) has count 4, and the loop pushes 0, 3, 6, 9 and stops.
      if (out.size() == r.count) break;
      v = r.After(v);
    }
  }
  return object::NewList(std::move(out));
}

Value builtinDel(Args args) {
  if (args.size() != 2) return WrongArgCount("del", "2", args.size());
  if (!args[0].Is(Tag::kDict)) {
    return errorf("first argument to del must be DICT, got %s", TypeOf(args[0]).c_str());
  }
  if (!Dict::Hashable(args[1])) {
    return UnhashableKey(args[1]);
  }
  // Delete reports whether the key was present; a missing key is an error that shows the key's
  // Repr.
  if (!args[0].As<Dict>()->Delete(args[1])) {
    return errorf("key not found: %s", args[1].Repr().c_str());
  }
  return Value::Null();
}

Value builtinType(Args args) {
  if (args.size() != 1) return WrongArgCount("type", "1", args.size());
  return object::NewString(args[0].TypeName());
}

Value builtinStr(Args args) {
  if (args.size() != 1) return WrongArgCount("str", "1", args.size());
  // A string is copied as its plain text; every other value becomes the text that Inspect gives
  // it.
  if (args[0].Is(Tag::kString)) return object::NewString(args[0].As<String>()->value());
  return object::NewString(args[0].Inspect());
}

}  // namespace

Value RangeOf(Args args, RangeSteps* out) {
  // One argument is the stop, with start 0 and step 1; two are start and stop; three add the step.
  if (args.empty() || args.size() > 3) return WrongArgCount("range", "1..3", args.size());
  for (const Value& a : args) {
    if (!a.IsInt()) return errorf("arguments to range must be INTEGER, got %s", TypeOf(a).c_str());
  }
  int64_t start = 0, stop, step = 1;
  if (args.size() == 1) {
    stop = args[0].AsInt();
  } else {
    start = args[0].AsInt();
    stop = args[1].AsInt();
    if (args.size() == 3) step = args[2].AsInt();
  }
  if (step == 0) return errorf("range step must not be zero");
  out->start = start;
  out->step = step;
  out->count = 0;
  // Only a range that moves toward stop has elements; range(5, 5) and range(0, 5, -1) keep count
  // 0.
  if (step > 0 ? start < stop : start > stop) {
    // The number of elements, computed without overflow: the last one is the last step that
    // stays short of stop, so no step ever passes the ends of the 64-bit range.
    uint64_t span = step > 0 ? static_cast<uint64_t>(stop) - static_cast<uint64_t>(start)
                             : static_cast<uint64_t>(start) - static_cast<uint64_t>(stop);
    // The step's magnitude is taken in unsigned arithmetic, so a step of INT64_MIN does not
    // overflow. For example, range(5, 0, -2) has span 5 and magnitude 2, so count is (5 - 1) / 2 +
    // 1 = 3, giving 5, 3, 1.
    uint64_t mag = step > 0 ? static_cast<uint64_t>(step) : 0 - static_cast<uint64_t>(step);
    out->count = (span - 1) / mag + 1;
  }
  return Value::Null();
}

bool IsBuiltinRange(const Value& v) {
  if (!v.Is(Tag::kBuiltin)) return false;
  // target yields a pointer only when the stored callable is a plain function of this type. The
  // print lambda yields null, so only a built-in wrapping builtinRange matches.
  auto* fn = v.As<object::Builtin>()->fn.target<Value (*)(Args)>();
  return fn != nullptr && *fn == &builtinRange;
}

std::vector<Value> Builtins(Output& out) {
  Output* sink = &out;
  auto print = [sink](Args args) {
    // Reused between calls: printing in a loop allocates nothing once the line fits.
    thread_local std::string line;
    line.clear();
    for (size_t i = 0; i < args.size(); ++i) {
      if (i > 0) line += ' ';
      args[i].AppendInspect(line);
    }
    sink->WriteLine(line);
    // A buffer grown past 4096 bytes is released, so one long line does not keep that memory for
    // the rest of the thread's life.
    if (line.capacity() > 4096) std::string().swap(line);
    return Value::Null();
  };
  std::vector<Value> list;
  // The push order must match kBuiltinNames, since the compiler gives built-ins their positions
  // from that list.
  list.reserve(13);
  list.push_back(object::NewBuiltin("print", print));
  list.push_back(object::NewBuiltin("len", builtinLen));
  list.push_back(object::NewBuiltin("push", builtinPush));
  list.push_back(object::NewBuiltin("pop", builtinPop));
  list.push_back(object::NewBuiltin("keys", builtinKeys));
  list.push_back(object::NewBuiltin("values", builtinValues));
  list.push_back(object::NewBuiltin("has", builtinHas));
  list.push_back(object::NewBuiltin("int", builtinInt));
  list.push_back(object::NewBuiltin("float", builtinFloat));
  list.push_back(object::NewBuiltin("range", builtinRange));
  list.push_back(object::NewBuiltin("del", builtinDel));
  list.push_back(object::NewBuiltin("type", builtinType));
  list.push_back(object::NewBuiltin("str", builtinStr));
  return list;
}

}  // namespace roriv::eval
