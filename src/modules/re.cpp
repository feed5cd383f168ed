// Regular expressions on RE2.
//
// Compiled patterns are kept in one process-wide cache keyed by pattern text, used only under
// the interpreter lock. When a newly compiled pattern finds the cache holding more than
// kCacheLimit patterns, the cache is emptied and the new pattern is its first entry again.
#include <re2/re2.h>
#include <utf8proc.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "eval/errors.h"
#include "eval/native.h"
#include "modules/re_module.h"
#include "modules/support.h"
#include "util/utf8.h"

namespace roriv::modules {

namespace {

using eval::errorf;
using object::String;
using object::Tag;
using object::Value;

constexpr size_t kCacheLimit = 256;

using Cache = std::unordered_map<std::string, std::shared_ptr<const re2::RE2>>;

Cache& cache() {
  static Cache* c = new Cache();  // lives as long as the process
  return *c;
}

// The compiled pattern, from the cache or newly made; null with *err set when it does not
// compile.
std::shared_ptr<const re2::RE2> compilePattern(const char* member, const std::string& pattern,
                                               Value* err) {
  Cache& c = cache();
  if (auto it = c.find(pattern); it != c.end()) return it->second;
  re2::RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_shared<const re2::RE2>(pattern, options);
  if (!re->ok()) {
    *err = errorf("re.%s: %s", member, re->error().c_str());
    return nullptr;
  }
  if (c.size() > kCacheLimit) c.clear();
  c.emplace(pattern, re);
  return re;
}

struct Span {
  size_t begin, end;
};

// The leftmost match at or after `pos` (the text before `pos` still counts for \b and the
// like). `groups` receives `n` submatches when n > 0.
bool search(const re2::RE2& re, std::string_view text, size_t pos, re2::StringPiece* groups,
            int n) {
  return re.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(),
                  re2::RE2::UNANCHORED, groups, n);
}

size_t runeLength(std::string_view text, size_t pos) {
  int len;
  util::DecodeRune(text, pos, &len);
  return static_cast<size_t>(len);
}

// Every match from left to right. After a match the search goes on at its end, after an empty
// one a character further; an empty match where the previous match ended is skipped. `each`
// gets the submatches (n of them, at least the whole match) of every match kept.
template <typename F>
void eachMatch(const re2::RE2& re, std::string_view text, int n, F&& each) {
  std::vector<re2::StringPiece> groups(static_cast<size_t>(n));
  size_t pos = 0;
  size_t prev_end = std::string_view::npos;
  while (pos <= text.size()) {
    if (!search(re, text, pos, groups.data(), n)) break;
    size_t begin = static_cast<size_t>(groups[0].data() - text.data());
    size_t end = begin + groups[0].size();
    bool keep = true;
    if (begin == end) {
      keep = begin != prev_end;
      pos = end < text.size() ? end + runeLength(text, end) : text.size() + 1;
    } else {
      pos = end;
    }
    prev_end = end;
    if (keep) each(Span{begin, end}, groups.data());
  }
}

bool isNameRune(int32_t r) {
  if (r == '_' || (r >= '0' && r <= '9') || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z')) {
    return true;
  }
  if (r < 0x80) return false;
  switch (utf8proc_category(r)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
      return true;
    default:
      return false;
  }
}

// Appends `repl` with its group references expanded for one match.
void expand(std::string& out, std::string_view repl, const re2::RE2& re,
            const re2::StringPiece* groups, int n) {
  size_t i = 0;
  while (i < repl.size()) {
    size_t dollar = repl.find('$', i);
    if (dollar == std::string_view::npos) {
      out.append(repl.substr(i));
      return;
    }
    out.append(repl.substr(i, dollar - i));
    i = dollar + 1;
    if (i < repl.size() && repl[i] == '$') {
      out.push_back('$');
      ++i;
      continue;
    }
    // A name, or a name in braces: the longest run of letters, digits and underscores.
    bool brace = i < repl.size() && repl[i] == '{';
    size_t name_begin = brace ? i + 1 : i;
    size_t j = name_begin;
    while (j < repl.size()) {
      int len;
      int32_t r = util::DecodeRune(repl, j, &len);
      if (!isNameRune(r)) break;
      j += static_cast<size_t>(len);
    }
    std::string_view name = repl.substr(name_begin, j - name_begin);
    if (name.empty() || (brace && (j >= repl.size() || repl[j] != '}'))) {
      out.push_back('$');  // not a reference: copied as it is
      continue;
    }
    i = brace ? j + 1 : j;
    // Digits without a leading zero, below 100000000, number a group; anything else names one.
    int index = -1;
    bool number = name.size() <= 8 && (name.size() == 1 || name[0] != '0') &&
                  name.find_first_not_of("0123456789") == std::string_view::npos;
    if (number) {
      index = 0;
      for (char c : name) index = index * 10 + (c - '0');
    } else {
      const auto& named = re.NamedCapturingGroups();
      if (auto it = named.find(std::string(name)); it != named.end()) index = it->second;
    }
    if (index >= 0 && index < n && groups[index].data() != nullptr) {
      out.append(groups[index].data(), groups[index].size());
    }
  }
}

Value wrongCount(const char* member, int want, size_t got) {
  return eval::WrongArgCount(std::string("re.") + member, static_cast<size_t>(want), got);
}

// The common checks of the two-argument members; null with *err set on failure.
std::shared_ptr<const re2::RE2> prepare(const char* member, Args args, Value* err) {
  if (args.size() != 2) {
    *err = wrongCount(member, 2, args.size());
    return nullptr;
  }
  if (!args[0].Is(Tag::kString) || !args[1].Is(Tag::kString)) {
    *err = errorf("re.%s: pattern and text must be STRING", member);
    return nullptr;
  }
  return compilePattern(member, args[0].As<String>()->value(), err);
}

std::string_view textOf(const Value& v) { return v.As<String>()->value(); }

Value reMatches(Args args) {
  Value err;
  auto re = prepare("matches", args, &err);
  if (!re) return err;
  return Value::Bool(search(*re, textOf(args[1]), 0, nullptr, 0));
}

Value reFind(Args args) {
  Value err;
  auto re = prepare("find", args, &err);
  if (!re) return err;
  re2::StringPiece m;
  if (!search(*re, textOf(args[1]), 0, &m, 1)) return Value::Null();
  return object::NewString(std::string_view(m.data(), m.size()));
}

Value reFindAll(Args args) {
  Value err;
  auto re = prepare("find_all", args, &err);
  if (!re) return err;
  std::string_view text = textOf(args[1]);
  std::vector<Value> found;
  eachMatch(*re, text, 1, [&](Span s, const re2::StringPiece*) {
    found.push_back(object::NewString(text.substr(s.begin, s.end - s.begin)));
  });
  return object::NewList(std::move(found));
}

Value reGroups(Args args) {
  Value err;
  auto re = prepare("groups", args, &err);
  if (!re) return err;
  int n = re->NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> groups(static_cast<size_t>(n));
  if (!search(*re, textOf(args[1]), 0, groups.data(), n)) return Value::Null();
  std::vector<Value> out;
  out.reserve(groups.size());
  for (const auto& g : groups) {
    out.push_back(g.data() == nullptr ? Value::Null()
                                      : object::NewString(std::string_view(g.data(), g.size())));
  }
  return object::NewList(std::move(out));
}

Value reReplace(Args args) {
  if (args.size() != 3) return wrongCount("replace", 3, args.size());
  for (const Value& a : args) {
    if (!a.Is(Tag::kString)) return errorf("re.replace: all arguments must be STRING");
  }
  Value err;
  auto re = compilePattern("replace", args[0].As<String>()->value(), &err);
  if (!re) return err;
  std::string_view text = textOf(args[1]);
  std::string_view repl = textOf(args[2]);
  // Submatches are only needed when the replacement may refer to them.
  int n = repl.find('$') == std::string_view::npos ? 1 : re->NumberOfCapturingGroups() + 1;
  std::string out;
  size_t last = 0;
  eachMatch(*re, text, n, [&](Span s, const re2::StringPiece* groups) {
    out.append(text.substr(last, s.begin - last));
    expand(out, repl, *re, groups, n);
    last = s.end;
  });
  out.append(text.substr(last));
  return object::NewString(std::move(out));
}

Value reSplit(Args args) {
  Value err;
  auto re = prepare("split", args, &err);
  if (!re) return err;
  std::string_view pattern = textOf(args[0]);
  std::string_view text = textOf(args[1]);
  std::vector<Value> pieces;
  // An empty pattern makes a string of every character: a list that can take many times the
  // text's size, refused before it is made when it cannot fit.
  constexpr uint64_t kPieceBytes = sizeof(Value) + sizeof(object::String) + 16;
  if (pattern.empty() &&
      !eval::FitsInMemory(eval::SizeProduct(uint64_t{text.size()} + 1, kPieceBytes))) {
    return eval::OutOfMemory("re.split");
  }
  if (!pattern.empty() && text.empty()) {
    pieces.push_back(object::NewString(""));
    return object::NewList(std::move(pieces));
  }
  size_t start = 0;
  size_t last_begin = 0;
  eachMatch(*re, text, 1, [&](Span s, const re2::StringPiece*) {
    last_begin = s.begin;
    if (s.end != 0) pieces.push_back(object::NewString(text.substr(start, s.begin - start)));
    start = s.end;
  });
  if (last_begin != text.size()) pieces.push_back(object::NewString(text.substr(start)));
  return object::NewList(std::move(pieces));
}

Value builtin(const char* member, object::BuiltinFunction fn) {
  return object::NewBuiltin(std::string("re.") + member, std::move(fn));
}

}  // namespace

Value NewReModule() {
  return eval::MakeNativeModule("re", {
                                          {"matches", builtin("matches", reMatches)},
                                          {"find", builtin("find", reFind)},
                                          {"find_all", builtin("find_all", reFindAll)},
                                          {"groups", builtin("groups", reGroups)},
                                          {"replace", builtin("replace", reReplace)},
                                          {"split", builtin("split", reSplit)},
                                      });
}

size_t RePatternCacheSize() { return cache().size(); }

}  // namespace roriv::modules
