// The methods of lists, dictionaries and strings.
//
// Each receiver kind has a fixed table of methods. A name is resolved by a switch on its length
// and first byte followed by one comparison, so dispatch costs no hashing and no chain of
// string compares. Methods return their failures without a line; CallMethod adds it.
#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eval/errors.h"
#include "eval/runtime.h"
#include "object/dict.h"
#include "util/casemap.h"
#include "util/utf8.h"

namespace roriv::eval {

using object::Tag;
using object::Value;
using Args = std::span<const Value>;

namespace {

// The argument checks of methods. Each gives a null value when the arguments are right and an
// Error (without a line) otherwise.
// wantArgs: exactly n arguments (WrongArgCount otherwise).
Value wantArgs(std::string_view name, Args args, size_t n) {
  if (args.size() == n) return Value();
  return WrongArgCount(name, n, args.size());
}

// oneStringArg: exactly one argument, a STRING, whose text is stored in *text.
Value oneStringArg(std::string_view name, Args args, std::string_view* text) {
  Value err = wantArgs(name, args, 1);
  if (err.IsError()) return err;
  // The count is checked first, so args[0] exists when its type is tested.
  if (!args[0].Is(Tag::kString)) {
    return errorf("argument to %.*s must be STRING, got %s", static_cast<int>(name.size()),
                  name.data(), TypeOf(args[0]).c_str());
  }
  *text = args[0].As<object::String>()->value();
  return Value();
}

// ---------------------------------------------------------------------------------------------
// Name lookup.

constexpr uint32_t key(size_t len, char first) {
  // Packs the length above the first byte: key(4, 'p') is 4 << 8 | 112 = 1136. The unsigned char
  // cast keeps a byte of 0x80 or more from sign-extending into the length bits. Lengths past 2^24
  // lose high bits, but each case still ends in a full compare, so a collision only falls through
  // to kNone.
  return static_cast<uint32_t>(len) << 8 | static_cast<unsigned char>(first);
}

// kNone marks a name with no method; callMethod turns it into a no-such-method error, so the
// method functions never act on it.
enum class ListMethod { kNone, kPush, kPop, kContains, kFind, kCount, kReverse, kSort };
enum class DictMethod { kNone, kKeys, kValues, kItems, kHas, kGet, kDel };
enum class StringMethod {
  kNone,
  kUpper,
  kLower,
  kStrip,
  kLstrip,
  kRstrip,
  kSplit,
  kJoin,
  kReplace,
  kContains,
  kStartswith,
  kEndswith,
  kFind,
  kCount,
};

// `candidate` when `name` is exactly `text`, else kNone.
template <typename E>
E match(std::string_view name, std::string_view text, E candidate) {
  return name == text ? candidate : E::kNone;
}

// Two names sharing a length and first byte would need one case label, which a switch forbids;
// such a pair needs an extra test inside its case, as strip and split do below.
ListMethod lookupList(std::string_view n) {
  // Checked before n[0] is read, since indexing an empty view is undefined.
  if (n.empty()) return ListMethod::kNone;
  switch (key(n.size(), n[0])) {
    case key(4, 'p'):
      return match(n, "push", ListMethod::kPush);
    case key(3, 'p'):
      return match(n, "pop", ListMethod::kPop);
    case key(8, 'c'):
      return match(n, "contains", ListMethod::kContains);
    case key(4, 'f'):
      return match(n, "find", ListMethod::kFind);
    case key(5, 'c'):
      return match(n, "count", ListMethod::kCount);
    case key(7, 'r'):
      return match(n, "reverse", ListMethod::kReverse);
    case key(4, 's'):
      return match(n, "sort", ListMethod::kSort);
    default:
      return ListMethod::kNone;
  }
}

DictMethod lookupDict(std::string_view n) {
  if (n.empty()) return DictMethod::kNone;
  switch (key(n.size(), n[0])) {
    case key(4, 'k'):
      return match(n, "keys", DictMethod::kKeys);
    case key(6, 'v'):
      return match(n, "values", DictMethod::kValues);
    case key(5, 'i'):
      return match(n, "items", DictMethod::kItems);
    case key(3, 'h'):
      return match(n, "has", DictMethod::kHas);
    case key(3, 'g'):
      return match(n, "get", DictMethod::kGet);
    case key(3, 'd'):
      return match(n, "del", DictMethod::kDel);
    default:
      return DictMethod::kNone;
  }
}

StringMethod lookupString(std::string_view n) {
  if (n.empty()) return StringMethod::kNone;
  switch (key(n.size(), n[0])) {
    case key(5, 'u'):
      return match(n, "upper", StringMethod::kUpper);
    case key(5, 'l'):
      return match(n, "lower", StringMethod::kLower);
    case key(5, 's'):
      // Both names are five bytes starting with 's', so the second byte picks the candidate; any
      // other five-byte 's' name fails the compare and gives kNone.
      return n[1] == 't' ? match(n, "strip", StringMethod::kStrip)
                         : match(n, "split", StringMethod::kSplit);
    case key(6, 'l'):
      return match(n, "lstrip", StringMethod::kLstrip);
    case key(6, 'r'):
      return match(n, "rstrip", StringMethod::kRstrip);
    case key(4, 'j'):
      return match(n, "join", StringMethod::kJoin);
    case key(7, 'r'):
      return match(n, "replace", StringMethod::kReplace);
    case key(8, 'c'):
      return match(n, "contains", StringMethod::kContains);
    case key(10, 's'):
      return match(n, "startswith", StringMethod::kStartswith);
    case key(8, 'e'):
      return match(n, "endswith", StringMethod::kEndswith);
    case key(4, 'f'):
      return match(n, "find", StringMethod::kFind);
    case key(5, 'c'):
      return match(n, "count", StringMethod::kCount);
    default:
      return StringMethod::kNone;
  }
}

// ---------------------------------------------------------------------------------------------
// Sorting.

// A stable merge sort that stays within bounds whatever `less` answers: NaN makes "less than"
// inconsistent, and the standard algorithms are only defined for a strict weak order.
template <typename T, typename Less>
void stableSort(std::vector<T>& v, Less less) {
  // Two phases: insertion sort within runs of kRun elements, then bottom-up merges that double the
  // run width each pass, moving elements back and forth between v and buf.
  const size_t n = v.size();
  constexpr size_t kRun = 16;
  for (size_t lo = 0; lo < n; lo += kRun) {
    size_t hi = std::min(n, lo + kRun);
    for (size_t i = lo + 1; i < hi; ++i) {
      T x = std::move(v[i]);
      size_t j = i;
      // The j > lo bound keeps the shift inside the run whatever less answers, and stopping once x
      // is not less than its left neighbour leaves equal elements in their first order.
      for (; j > lo && less(x, v[j - 1]); --j) v[j] = std::move(v[j - 1]);
      v[j] = std::move(x);
    }
  }
  // With at most kRun elements the single run is already sorted.
  if (n <= kRun) return;
  // Each merge pass overwrites every slot it covers, so T must be default-constructible and
  // movable.
  std::vector<T> buf(n);
  std::vector<T>* src = &v;
  std::vector<T>* dst = &buf;
  for (size_t width = kRun; width < n; width *= 2) {
    // With n = 40, after the runs [0,16), [16,32) and [32,40), width 16 merges the first two into
    // buf and copies [32,40) alone (mid = hi = 40 leaves only the tail loop); width 32 merges
    // [0,32) with [32,40) back into v, and the loop ends at width 64.
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      size_t mid = std::min(n, lo + width), hi = std::min(n, lo + 2 * width);
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        // Take from the right run only when strictly less: equal elements keep their order.
        if (less((*src)[j], (*src)[i])) {
          (*dst)[k++] = std::move((*src)[j++]);
        } else {
          (*dst)[k++] = std::move((*src)[i++]);
        }
      }
      while (i < mid) (*dst)[k++] = std::move((*src)[i++]);
      while (j < hi) (*dst)[k++] = std::move((*src)[j++]);
    }
    // The pass just written becomes the source of the next one.
    std::swap(src, dst);
  }
  // The sorted data is wherever the last pass wrote; with n = 20 a single pass writes to buf, so
  // the buffers are swapped to bring it into v.
  if (src != &v) v.swap(buf);
}

// Sorts a list holding only numbers or only strings in place. Any other element kind, or strings
// mixed with numbers, gives an error and leaves elems untouched, because nothing is moved until
// the keys are sorted.
Value sortList(std::vector<Value>& elems) {
  bool strings = false, numbers = false;
  for (const Value& e : elems) {
    if (e.IsInt() || e.IsFloat()) {
      numbers = true;
    } else if (e.Is(Tag::kString)) {
      strings = true;
    } else {
      std::string t = TypeOf(e);
      return errorf("cannot sort list containing %s", t.c_str());
    }
  }
  // An empty list sets neither flag and goes through the number branch with no keys, so it stays
  // empty.
  if (strings && numbers) return errorf("cannot sort list of mixed types");

  // Sort (key, position) pairs, then move the elements into their new places; the elements
  // themselves keep their kinds.
  std::vector<Value> sorted;
  sorted.reserve(elems.size());
  if (strings) {
    std::vector<std::pair<std::string_view, size_t>> keys;
    keys.reserve(elems.size());
    for (size_t i = 0; i < elems.size(); ++i) {
      // The views are only read inside stableSort, which finishes before any element is moved out
      // of elems.
      keys.emplace_back(elems[i].As<object::String>()->value(), i);
    }
    // string_view compares bytes as unsigned values, so the order is by byte, not by letter case
    // or locale: "Z" sorts before "a".
    stableSort(keys, [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& k : keys) sorted.push_back(std::move(elems[k.second]));
  } else {
    std::vector<std::pair<double, size_t>> keys;
    keys.reserve(elems.size());
    for (size_t i = 0; i < elems.size(); ++i) {
      const Value& e = elems[i];
      // Integers are compared as doubles, so 1 and 1.0 tie and keep their list order; integers
      // beyond 2^53 may also tie after rounding.
      keys.emplace_back(e.IsInt() ? static_cast<double>(e.AsInt()) : e.AsFloat(), i);
    }
    // A NaN key is never less than anything and nothing is less than it, and the bounded merge
    // sort still ends with every element present.
    stableSort(keys, [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& k : keys) sorted.push_back(std::move(elems[k.second]));
  }
  // elems now holds the sorted values; the moved-from originals are freed along with sorted.
  elems.swap(sorted);
  return Value();
}

// ---------------------------------------------------------------------------------------------
// List methods.

Value listMethod(ListMethod m, object::List* list, Args args) {
  auto& elems = list->elements;
  Value err;
  switch (m) {
    case ListMethod::kPush:
      if ((err = wantArgs("push", args, 1)).IsError()) return err;
      // WillChange runs before each mutation and only after the argument checks pass, so a call
      // with wrong arguments never reaches it.
      list->WillChange();
      elems.push_back(args[0]);
      return Value();
    case ListMethod::kPop: {
      if ((err = wantArgs("pop", args, 0)).IsError()) return err;
      // Checked before WillChange, so popping an empty list reports an error without touching the
      // list.
      if (elems.empty()) return errorf("pop from empty list");
      list->WillChange();
      Value last = std::move(elems.back());
      elems.pop_back();
      return last;
    }
    case ListMethod::kContains:
      if ((err = wantArgs("contains", args, 1)).IsError()) return err;
      for (const Value& e : elems) {
        // ObjectsEqual compares numbers across kinds and containers deeply, so [1].contains(1.0)
        // and [[1]].contains([1]) are both true.
        if (ObjectsEqual(e, args[0])) return Value::Bool(true);
      }
      return Value::Bool(false);
    case ListMethod::kFind:
      if ((err = wantArgs("find", args, 1)).IsError()) return err;
      for (size_t i = 0; i < elems.size(); ++i) {
        // The first matching index wins: [3, 1, 3].find(3) is 0; no match gives -1.
        if (ObjectsEqual(elems[i], args[0])) return Value::Int(static_cast<int64_t>(i));
      }
      return Value::Int(-1);
    case ListMethod::kCount: {
      if ((err = wantArgs("count", args, 1)).IsError()) return err;
      int64_t n = 0;
      for (const Value& e : elems) n += ObjectsEqual(e, args[0]) ? 1 : 0;
      return Value::Int(n);
    }
    case ListMethod::kReverse:
      if ((err = wantArgs("reverse", args, 0)).IsError()) return err;
      list->WillChange();
      std::reverse(elems.begin(), elems.end());
      return Value();
    case ListMethod::kSort:
      if ((err = wantArgs("sort", args, 0)).IsError()) return err;
      list->WillChange();
      // A sort error comes back after WillChange, but sortList leaves the elements in their old
      // order in that case.
      return sortList(elems);
    // callMethod filters kNone out, so this case only ends the switch.
    case ListMethod::kNone:
      break;
  }
  return Value();
}

// ---------------------------------------------------------------------------------------------
// Dictionary methods.

[[gnu::noinline]] Value notHashable(const Value& key) { return UnhashableKey(key); }

Value dictMethod(DictMethod m, object::Dict* dict, Args args) {
  Value err;
  // Filled by HashKey for has, get and del; a value HashKey rejects is reported as an unhashable
  // key rather than answered with false or null.
  object::HK hk;
  switch (m) {
    case DictMethod::kKeys:
      if ((err = wantArgs("keys", args, 0)).IsError()) return err;
      return object::NewList(dict->Keys());
    case DictMethod::kValues:
      if ((err = wantArgs("values", args, 0)).IsError()) return err;
      return object::NewList(dict->Values());
    case DictMethod::kItems: {
      if ((err = wantArgs("items", args, 0)).IsError()) return err;
      std::vector<Value> items;
      items.reserve(static_cast<size_t>(dict->Len()));
      // Each entry becomes a two-element [key, value] list, in the order Live yields them.
      for (const auto& e : dict->Live()) items.push_back(object::NewList({e.key, e.value}));
      return object::NewList(std::move(items));
    }
    case DictMethod::kHas:
      if ((err = wantArgs("has", args, 1)).IsError()) return err;
      if (!object::HashKey(args[0], &hk)) return notHashable(args[0]);
      return Value::Bool(dict->Get(hk) != nullptr);
    case DictMethod::kGet: {
      // get takes the key and an optional default; a missing key gives the default, or null when
      // none was passed, the same result as a key stored with null.
      if (args.empty() || args.size() > 2) {
        return WrongArgCount("get", "1..2", args.size());
      }
      if (!object::HashKey(args[0], &hk)) return notHashable(args[0]);
      const Value* v = dict->Get(hk);
      if (v != nullptr) return *v;
      return args.size() == 2 ? args[1] : Value();
    }
    case DictMethod::kDel:
      if ((err = wantArgs("del", args, 1)).IsError()) return err;
      if (!object::HashKey(args[0], &hk)) return notHashable(args[0]);
      // Delete reports whether the key existed; deleting a missing key is an error that shows the
      // key's Repr.
      if (!dict->Delete(hk)) {
        std::string k = args[0].Repr();
        return errorf("key not found: %s", k.c_str());
      }
      return Value();
    case DictMethod::kNone:
      break;
  }
  return Value();
}

// ---------------------------------------------------------------------------------------------
// String methods.

// Whether a white-space character starts at s[i]; *len is the length of the character there.
bool spaceAt(std::string_view s, size_t i, int* len) {
  // A negative rune means the bytes did not decode and counts as not white space; the caller still
  // steps forward by *len.
  int32_t r = util::DecodeRune(s, i, len);
  return r >= 0 && util::IsSpace(r);
}

// Splits on runs of white space and drops them: "  a  b " gives ["a", "b"], and an empty or
// all-space string gives an empty list.
Value splitSpace(std::string_view s) {
  std::vector<Value> out;
  size_t i = 0;
  while (i < s.size()) {
    int len;
    if (spaceAt(s, i, &len)) {
      i += static_cast<size_t>(len);
      continue;
    }
    size_t start = i;
    while (i < s.size() && !spaceAt(s, i, &len)) i += static_cast<size_t>(len);
    out.push_back(object::NewString(s.substr(start, i - start)));
  }
  return object::NewList(std::move(out));
}

// Keeps empty fields: "a,,b" split on "," gives ["a", "", "b"]. sep must not be empty, since find
// would then match at start again and the loop would not advance.
Value splitOn(std::string_view s, std::string_view sep) {
  std::vector<Value> out;
  size_t start = 0;
  for (size_t at; (at = s.find(sep, start)) != std::string_view::npos; start = at + sep.size()) {
    out.push_back(object::NewString(s.substr(start, at - start)));
  }
  out.push_back(object::NewString(s.substr(start)));
  return object::NewList(std::move(out));
}

// The receiver string is the separator placed between the list's strings.
Value join(std::string_view sep, Args args) {
  Value err = wantArgs("join", args, 1);
  if (err.IsError()) return err;
  if (!args[0].Is(Tag::kList)) {
    std::string t = TypeOf(args[0]);
    return errorf("argument to join must be LIST, got %s", t.c_str());
  }
  const auto& elems = args[0].As<object::List>()->elements;
  size_t total = 0;
  // Every element is type-checked and measured before any allocation, so a bad element fails
  // without building a partial result.
  for (const Value& e : elems) {
    if (!e.Is(Tag::kString)) {
      std::string t = TypeOf(e);
      return errorf("join requires a list of strings, got %s", t.c_str());
    }
    total += e.As<object::String>()->value().size();
  }
  // The size is the text plus one separator between each pair: ", " joining ["a", "b", "c"] needs
  // 3 + 2 * 2 = 7 bytes. elems.size() - 1 is only formed for a non-empty list, where it cannot
  // wrap.
  if (!elems.empty() && !FitsInMemory(total + SizeProduct(sep.size(), elems.size() - 1))) {
    return OutOfMemory("join");
  }
  std::string out;
  if (!elems.empty()) out.reserve(total + sep.size() * (elems.size() - 1));
  for (size_t i = 0; i < elems.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(elems[i].As<object::String>()->value());
  }
  return object::NewString(std::move(out));
}

// Declared ahead because replace counts matches with it before its definition below.
int64_t countOf(std::string_view s, std::string_view t);

Value replace(std::string_view s, Args args) {
  Value err = wantArgs("replace", args, 2);
  if (err.IsError()) return err;
  if (!args[0].Is(Tag::kString) || !args[1].Is(Tag::kString)) {
    return errorf("arguments to replace must be STRING");
  }
  std::string_view old = args[0].As<object::String>()->value();
  std::string_view repl = args[1].As<object::String>()->value();
  std::string out;
  // "ab" with an empty old and repl "-" gives "-a-b-": three insertion points for two characters.
  if (old.empty()) {
    // The replacement goes before every character and at the end.
    uint64_t runes = util::RuneCount(s);
    if (!FitsInMemory(s.size() + SizeProduct(repl.size(), runes + 1))) {
      return OutOfMemory("replace");
    }
    out.reserve(s.size() + repl.size() * (runes + 1));
    for (size_t i = 0; i < s.size();) {
      int len;
      // Decoding only supplies the byte length of the character, so a multi-byte character is
      // copied whole rather than split by an insertion.
      util::DecodeRune(s, i, &len);
      out.append(repl);
      out.append(s.substr(i, len));
      i += len;
    }
    out.append(repl);
    return object::NewString(std::move(out));
  }
  if (repl.size() > old.size()) {
    // The result grows: count the matches first, so that its size is known.
    uint64_t n = static_cast<uint64_t>(countOf(s, old));
    uint64_t size = s.size() + SizeProduct(n, repl.size() - old.size());
    if (!FitsInMemory(size)) return OutOfMemory("replace");
    out.reserve(size);
  } else {
    // When repl is no longer than old, the result never exceeds s.
    out.reserve(s.size());
  }
  size_t start = 0;
  // Matches are taken left to right without overlap, the search resuming just after each one.
  for (size_t at; (at = s.find(old, start)) != std::string_view::npos; start = at + old.size()) {
    out.append(s.substr(start, at - start));
    out.append(repl);
  }
  out.append(s.substr(start));
  return object::NewString(std::move(out));
}

int64_t countOf(std::string_view s, std::string_view t) {
  // An empty t counts the positions replace would fill: one before each character plus the end, so
  // "abc" gives 4.
  if (t.empty()) return static_cast<int64_t>(util::RuneCount(s)) + 1;
  int64_t n = 0;
  // Non-overlapping: "aaaa".count("aa") is 2, not 3.
  for (size_t at = s.find(t); at != std::string_view::npos; at = s.find(t, at + t.size())) ++n;
  return n;
}

// s views the receiver's text; every method here builds a new value and none changes the receiver.
Value stringMethod(StringMethod m, std::string_view s, Args args) {
  Value err;
  std::string_view t;
  switch (m) {
    case StringMethod::kUpper:
      if ((err = wantArgs("upper", args, 0)).IsError()) return err;
      return object::NewString(util::ToUpper(s));
    case StringMethod::kLower:
      if ((err = wantArgs("lower", args, 0)).IsError()) return err;
      return object::NewString(util::ToLower(s));
    case StringMethod::kStrip:
      if ((err = wantArgs("strip", args, 0)).IsError()) return err;
      // The two flags pick the left and right ends, as the lstrip and rstrip cases show.
      return object::NewString(util::TrimSpace(s, true, true));
    case StringMethod::kLstrip:
      if ((err = wantArgs("lstrip", args, 0)).IsError()) return err;
      return object::NewString(util::TrimSpace(s, true, false));
    case StringMethod::kRstrip:
      if ((err = wantArgs("rstrip", args, 0)).IsError()) return err;
      return object::NewString(util::TrimSpace(s, false, true));
    case StringMethod::kSplit:
      if (args.size() > 1) {
        return WrongArgCount("split", "0..1", args.size());
      }
      if (args.empty()) return splitSpace(s);
      if (!args[0].Is(Tag::kString)) {
        std::string tn = TypeOf(args[0]);
        return errorf("argument to split must be STRING, got %s", tn.c_str());
      }
      t = args[0].As<object::String>()->value();
      // Rejected here because splitOn needs a non-empty separator to advance.
      if (t.empty()) return errorf("empty separator");
      return splitOn(s, t);
    case StringMethod::kJoin:
      return join(s, args);
    case StringMethod::kReplace:
      return replace(s, args);
    case StringMethod::kContains:
      if ((err = oneStringArg("contains", args, &t)).IsError()) return err;
      // An empty argument is found at offset 0, so contains, startswith and endswith all return
      // true for it.
      return Value::Bool(s.find(t) != std::string_view::npos);
    case StringMethod::kStartswith:
      if ((err = oneStringArg("startswith", args, &t)).IsError()) return err;
      return Value::Bool(s.starts_with(t));
    case StringMethod::kEndswith:
      if ((err = oneStringArg("endswith", args, &t)).IsError()) return err;
      return Value::Bool(s.ends_with(t));
    case StringMethod::kFind: {
      if ((err = oneStringArg("find", args, &t)).IsError()) return err;
      size_t at = s.find(t);
      // The offset counts bytes, not characters: with é taking two bytes in UTF-8,
      // "héllo".find("l") is 3.
      return Value::Int(at == std::string_view::npos ? -1 : static_cast<int64_t>(at));
    }
    case StringMethod::kCount:
      if ((err = oneStringArg("count", args, &t)).IsError()) return err;
      return Value::Int(countOf(s, t));
    case StringMethod::kNone:
      break;
  }
  return Value();
}

[[gnu::noinline]] Value noMethod(const Value& receiver, std::string_view name, int line) {
  return NoMethod(receiver.TypeName(), name, line);
}

}  // namespace

namespace {

// Declared ahead so CallMethod can wrap it with the out-of-memory handler.
Value callMethod(const Value& receiver, std::string_view name, Args args, int line);

}  // namespace

// A method whose result is too large for memory (a replace or a join of huge strings, say)
// fails with an error instead of ending the process.
Value CallMethod(const Value& receiver, std::string_view name, Args args, int line) {
  // The catch covers lookup, argument checks and the method body alike; the message names the
  // method, not the receiver.
  try {
    return callMethod(receiver, name, args, line);
  } catch (const std::bad_alloc&) {
    return errorfAt(line, "%s: out of memory", std::string(name).c_str());
  }
}

namespace {

// The name is resolved before any argument is checked, so an unknown method reports no-such-method
// even when its arguments are also wrong.
Value callMethod(const Value& receiver, std::string_view name, Args args, int line) {
  Value result;
  switch (receiver.tag()) {
    case Tag::kList: {
      ListMethod m = lookupList(name);
      if (m == ListMethod::kNone) return noMethod(receiver, name, line);
      result = listMethod(m, receiver.As<object::List>(), args);
      break;
    }
    case Tag::kDict: {
      DictMethod m = lookupDict(name);
      if (m == DictMethod::kNone) return noMethod(receiver, name, line);
      result = dictMethod(m, receiver.As<object::Dict>(), args);
      break;
    }
    case Tag::kString: {
      StringMethod m = lookupString(name);
      if (m == StringMethod::kNone) return noMethod(receiver, name, line);
      result = stringMethod(m, receiver.As<object::String>()->value(), args);
      break;
    }
    default:
      return noMethod(receiver, name, line);
  }
  // Method errors carry no line, so one is attached here; a line below 1 leaves the error as the
  // method made it.
  if (result.IsError() && line >= 1) return errorAt(line, result.As<object::Error>()->message);
  return result;
}

}  // namespace

}  // namespace roriv::eval
