// JSON reading and writing.
//
// The reader is a strict RFC 8259 scanner and decoder in one pass. It keeps the open arrays and
// objects on an explicit stack instead of recursing, so nesting depth costs heap, not native
// stack, and is bounded by kJsonMaxDepth. Its messages name the offending character and what the
// scanner was looking for; the text ending between tokens is "EOF", inside a token "unexpected
// EOF".
//
// The writer walks the value the same way, with the open containers on a stack: a container
// met again while it is still open is a cycle.
#include "modules/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "eval/errors.h"
#include "eval/native.h"
#include "modules/support.h"
#include "object/dict.h"
#include "util/numfmt.h"
#include "util/utf8.h"

namespace roriv::modules {

namespace {

using object::Dict;
using object::DictPair;
using object::List;
using object::Object;
using object::String;
using object::Tag;
using object::Value;

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character at `p` in single quotes, escaped as in a quoted string.
std::string quoteChar(const char* p, const char* end) {
  if (*p == '\'') return "'\\''";
  if (*p == '"') return "'\"'";
  int len;
  int32_t r = util::DecodeRune(std::string_view(p, static_cast<size_t>(end - p)), 0, &len);
  std::string q = util::Quote(std::string_view(p, r < 0 ? 1 : static_cast<size_t>(len)));
  q.front() = '\'';
  q.back() = '\'';
  return q;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool Read(Value* out, std::string* message);

 private:
  struct Frame {
    Value container;
    bool object;
    Value key;  // objects: the key whose value is being read
  };

  bool fail(std::string message) {
    message_ = std::move(message);
    return false;
  }
  bool invalid(const char* context) {
    return fail("invalid character " + quoteChar(p_, end_) + " " + context);
  }
  bool eof() { return fail("EOF"); }
  bool unexpectedEOF() { return fail("unexpected EOF"); }

  void skipSpace() {
    while (p_ != end_ && isSpace(*p_)) ++p_;
  }

  bool readValue(Value* out, bool* opened);
  bool readString(Value* out);
  bool readStringBytes(std::string_view* out);
  bool readNumber(Value* out);
  bool readLiteral(const char* word, Value v, Value* out);
  bool readKey(Frame* frame);
  Value keyString(std::string_view key);
  void push(Value container, bool object);

  const char* p_;
  const char* end_;
  std::vector<Frame> stack_;
  std::string scratch_;
  std::string message_;
  // Recent short object keys: documents repeat the same keys in every record, and strings are
  // immutable, so one String (with its hash computed once) serves them all.
  static constexpr size_t kKeySlots = 512;
  static constexpr size_t kMaxCachedKey = 32;
  std::vector<Value> keys_ = std::vector<Value>(kKeySlots);
};

Value Reader::keyString(std::string_view key) {
  if (key.size() > kMaxCachedKey) return object::NewString(key);
  uint32_t h = String::ComputeHash(key);
  Value& slot = keys_[h & (kKeySlots - 1)];
  if (slot.Is(Tag::kString) && slot.As<String>()->value() == key) return slot;
  slot = object::NewString(key);
  return slot;
}

void Reader::push(Value container, bool object) {
  stack_.push_back(Frame{std::move(container), object, Value()});
}

// After "{" or ",": the key string and the colon.
bool Reader::readKey(Frame* frame) {
  if (p_ == end_) return eof();
  if (*p_ != '"') return invalid("looking for beginning of object key string");
  std::string_view key;
  if (!readStringBytes(&key)) return false;
  frame->key = keyString(key);
  skipSpace();
  if (p_ == end_) return eof();
  if (*p_ != ':') return invalid("after object key");
  ++p_;
  skipSpace();
  return true;
}

// Reads a value where one must begin. An array or object that is not empty is left open on the
// stack (*opened is set) and its first element is read next.
bool Reader::readValue(Value* out, bool* opened) {
  *opened = false;
  if (p_ == end_) return eof();
  if ((*p_ == '{' || *p_ == '[') && stack_.size() >= kJsonMaxDepth) {
    return fail("nesting deeper than " + std::to_string(kJsonMaxDepth) + " levels");
  }
  switch (*p_) {
    case '{': {
      ++p_;
      skipSpace();
      Value dict = object::NewDict();
      if (p_ != end_ && *p_ == '}') {
        ++p_;
        *out = std::move(dict);
        return true;
      }
      push(std::move(dict), true);
      *opened = true;
      return readKey(&stack_.back());
    }
    case '[': {
      ++p_;
      skipSpace();
      Value list = object::NewList();
      if (p_ == end_) return eof();
      if (*p_ == ']') {
        ++p_;
        *out = std::move(list);
        return true;
      }
      push(std::move(list), false);
      *opened = true;
      return true;
    }
    case '"':
      return readString(out);
    case 't':
      return readLiteral("true", Value::Bool(true), out);
    case 'f':
      return readLiteral("false", Value::Bool(false), out);
    case 'n':
      return readLiteral("null", Value::Null(), out);
    default:
      if (*p_ == '-' || isDigit(*p_)) return readNumber(out);
      return invalid("looking for beginning of value");
  }
}

bool Reader::Read(Value* out, std::string* message) {
  skipSpace();
  Value v;
  bool ok = [&] {
    for (;;) {
      bool opened;
      if (!readValue(&v, &opened)) return false;
      if (opened) continue;
      // A value is complete: add it to the innermost open container, then look at what follows
      // it there; close containers as long as their end follows.
      for (;;) {
        if (stack_.empty()) return true;
        Frame& top = stack_.back();
        if (top.object) {
          top.container.As<Dict>()->Set(std::move(top.key), std::move(v));
        } else {
          top.container.As<List>()->elements.push_back(std::move(v));
        }
        skipSpace();
        if (p_ == end_) return eof();
        char c = *p_;
        if (c == ',') {
          ++p_;
          skipSpace();
          if (top.object && !readKey(&top)) return false;
          break;  // next element
        }
        if (c == (top.object ? '}' : ']')) {
          ++p_;
          v = std::move(top.container);
          stack_.pop_back();
          continue;
        }
        return invalid(top.object ? "after object key:value pair" : "after array element");
      }
    }
  }();
  if (!ok) {
    *message = std::move(message_);
    return false;
  }
  skipSpace();
  if (p_ != end_) {
    *message = "unexpected data after JSON value";
    return false;
  }
  *out = std::move(v);
  return true;
}

bool Reader::readLiteral(const char* word, Value v, Value* out) {
  ++p_;
  for (const char* w = word + 1; *w; ++w, ++p_) {
    if (p_ == end_) return unexpectedEOF();
    if (*p_ != *w) {
      return invalid((std::string("in literal ") + word + " (expecting '" + *w + "')").c_str());
    }
  }
  *out = std::move(v);
  return true;
}

bool Reader::readNumber(Value* out) {
  const char* start = p_;
  bool is_float = false;
  if (*p_ == '-') {
    ++p_;
    if (p_ == end_) return unexpectedEOF();
    if (!isDigit(*p_)) return invalid("in numeric literal");
  }
  if (*p_ == '0') {
    ++p_;
  } else {
    while (p_ != end_ && isDigit(*p_)) ++p_;
  }
  if (p_ != end_ && *p_ == '.') {
    is_float = true;
    ++p_;
    if (p_ == end_) return unexpectedEOF();
    if (!isDigit(*p_)) return invalid("after decimal point in numeric literal");
    while (p_ != end_ && isDigit(*p_)) ++p_;
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    is_float = true;
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) return unexpectedEOF();
    if (!isDigit(*p_)) return invalid("in exponent of numeric literal");
    while (p_ != end_ && isDigit(*p_)) ++p_;
  }
  if (!is_float) {
    int64_t i;
    auto r = std::from_chars(start, p_, i);
    if (r.ec == std::errc() && r.ptr == p_) {
      *out = Value::Int(i);
      return true;
    }
  }
  double d;
  auto r = std::from_chars(start, p_, d);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double. Find the decimal exponent of the first significant
    // digit: at 0 or above the magnitude overflowed, below it the number reads as zero.
    const char* q = start;
    bool negative = *q == '-';
    if (negative) ++q;
    const char* int_begin = q;
    while (q != p_ && isDigit(*q)) ++q;
    const char* int_end = q;
    const char* frac_begin = q;
    if (q != p_ && *q == '.') {
      frac_begin = ++q;
      while (q != p_ && isDigit(*q)) ++q;
    }
    const char* frac_end = q;
    int64_t lead = -1;
    const char* nz = std::find_if(int_begin, int_end, [](char c) { return c != '0'; });
    if (nz != int_end) {
      lead = int_end - nz - 1;
    } else {
      nz = std::find_if(frac_begin, frac_end, [](char c) { return c != '0'; });
      if (nz != frac_end) lead = -(nz - frac_begin) - 1;
    }
    if (q != p_) {  // the exponent
      ++q;
      bool exp_negative = false;
      if (*q == '+' || *q == '-') exp_negative = *q++ == '-';
      int64_t exp = 0;
      for (; q != p_; ++q) {
        if (exp < 1000000000) exp = exp * 10 + (*q - '0');
      }
      lead += exp_negative ? -exp : exp;
    }
    if (lead >= 0) {
      return fail("invalid number " + util::Quote(std::string_view(start, p_ - start)));
    }
    *out = Value::Float(negative ? -0.0 : 0.0);
    return true;
  }
  *out = Value::Float(d);
  return true;
}

bool Reader::readString(Value* out) {
  std::string_view s;
  if (!readStringBytes(&s)) return false;
  *out = object::NewString(s);
  return true;
}

// Reads a string literal starting at its opening quote. *out views either the source (no
// escapes, valid UTF-8) or scratch_, valid until the next string is read.
bool Reader::readStringBytes(std::string_view* out) {
  ++p_;
  const char* start = p_;
  // Fast path: plain ASCII up to the closing quote.
  while (p_ != end_) {
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      *out = std::string_view(start, static_cast<size_t>(p_ - start));
      ++p_;
      return true;
    }
    if (c == '\\' || c < 0x20 || c >= 0x80) break;
    ++p_;
  }
  scratch_.assign(start, p_);
  while (p_ != end_) {
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      *out = scratch_;
      return true;
    }
    if (c < 0x20) return invalid("in string literal");
    if (c < 0x80 && c != '\\') {
      scratch_.push_back(static_cast<char>(c));
      ++p_;
      continue;
    }
    if (c >= 0x80) {
      int len;
      int32_t r = util::DecodeRune(std::string_view(p_, static_cast<size_t>(end_ - p_)), 0, &len);
      if (r < 0) {
        util::AppendRune(scratch_, util::kRuneError);
        ++p_;
      } else {
        scratch_.append(p_, static_cast<size_t>(len));
        p_ += len;
      }
      continue;
    }
    // An escape.
    ++p_;
    if (p_ == end_) return unexpectedEOF();
    char e = *p_;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        scratch_.push_back(e);
        ++p_;
        continue;
      case 'b':
        scratch_.push_back('\b');
        ++p_;
        continue;
      case 'f':
        scratch_.push_back('\f');
        ++p_;
        continue;
      case 'n':
        scratch_.push_back('\n');
        ++p_;
        continue;
      case 'r':
        scratch_.push_back('\r');
        ++p_;
        continue;
      case 't':
        scratch_.push_back('\t');
        ++p_;
        continue;
      case 'u':
        break;
      default:
        return invalid("in string escape code");
    }
    ++p_;
    int32_t r = 0;
    for (int i = 0; i < 4; ++i, ++p_) {
      if (p_ == end_) return unexpectedEOF();
      int h = hexValue(*p_);
      if (h < 0) return invalid("in \\u hexadecimal character escape");
      r = r * 16 + h;
    }
    if (r >= 0xD800 && r < 0xDC00) {
      // A high surrogate: one code point if a low surrogate escape follows, else U+FFFD (and
      // whatever follows is read on its own).
      if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
        int32_t low = 0;
        bool hex = true;
        for (int i = 2; i < 6; ++i) {
          int h = hexValue(p_[i]);
          if (h < 0) hex = false;
          low = low * 16 + h;
        }
        if (hex && low >= 0xDC00 && low < 0xE000) {
          util::AppendRune(scratch_, 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00));
          p_ += 6;
          continue;
        }
      }
      r = util::kRuneError;
    } else if (r >= 0xDC00 && r < 0xE000) {
      r = util::kRuneError;
    }
    util::AppendRune(scratch_, r);
  }
  return unexpectedEOF();
}

// --- Writing ---

// Bytes that a JSON string cannot carry as themselves (ASCII only; non-ASCII is checked apart).
struct EscapeTable {
  bool escape[128];
  constexpr EscapeTable() : escape() {
    for (int c = 0; c < 0x20; ++c) escape[c] = true;
    escape[static_cast<int>('"')] = true;
    escape[static_cast<int>('\\')] = true;
    escape[static_cast<int>('<')] = true;
    escape[static_cast<int>('>')] = true;
    escape[static_cast<int>('&')] = true;
  }
};
constexpr EscapeTable kEscape;

void writeJSONString(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0, run = 0;  // s[run, i) is copied as it is
  const size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!kEscape.escape[c]) {
        ++i;
        continue;
      }
      out.append(s.data() + run, i - run);
      out.push_back('\\');
      switch (c) {
        case '"':
        case '\\':
          out.push_back(static_cast<char>(c));
          break;
        case '\b':
          out.push_back('b');
          break;
        case '\f':
          out.push_back('f');
          break;
        case '\n':
          out.push_back('n');
          break;
        case '\r':
          out.push_back('r');
          break;
        case '\t':
          out.push_back('t');
          break;
        default:
          out.append("u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
      }
      run = ++i;
      continue;
    }
    int len;
    int32_t r = util::DecodeRune(s, i, &len);
    if (r >= 0 && r != 0x2028 && r != 0x2029) {
      i += static_cast<size_t>(len);
      continue;
    }
    out.append(s.data() + run, i - run);
    out.append(r < 0 ? "\\ufffd" : r == 0x2028 ? "\\u2028" : "\\u2029");
    i += static_cast<size_t>(len);
    run = i;
  }
  out.append(s.data() + run, n - run);
  out.push_back('"');
}

// Indentation may make the text at most this long; a larger indent is refused rather than
// left to exhaust memory (an indent of 2^62 would ask for exabytes at the first level).
constexpr size_t kMaxIndentedText = size_t{1} << 30;

class Writer {
 public:
  Writer(int64_t indent, std::string* out) : indent_(indent), out_(*out) {}

  bool Write(const Value& root, std::string* message);

 private:
  struct Frame {
    Object* container;
    size_t index;  // lists: next element; dicts: entries written
    const DictPair* next;
    const DictPair* end;
  };

  bool fail(std::string message) {
    message_ = std::move(message);
    return false;
  }
  bool isOpen(Object* o) const;
  bool open(Object* o);
  bool close();
  // Writes a value; a list or dict is opened (its "[" or "{" written) and left on the stack.
  bool writeValue(const Value& v);
  bool writeKey(const Value& key);
  // A line feed and the indentation of `depth` levels; nothing without an indent.
  bool newlineIndent(size_t depth);

  int64_t indent_;
  std::string& out_;
  std::vector<Frame> stack_;
  // The open containers below the first kLinearOpen levels, for a quick identity test.
  static constexpr size_t kLinearOpen = 32;
  std::unordered_set<Object*> deep_open_;
  std::string message_;
};

bool Writer::isOpen(Object* o) const {
  size_t linear = std::min(stack_.size(), kLinearOpen);
  for (size_t i = 0; i < linear; ++i) {
    if (stack_[i].container == o) return true;
  }
  return stack_.size() > kLinearOpen && deep_open_.count(o) != 0;
}

bool Writer::open(Object* o) {
  if (isOpen(o)) return fail("circular reference detected");
  if (stack_.size() >= kJsonMaxDepth) {
    return fail("nesting deeper than " + std::to_string(kJsonMaxDepth) + " levels");
  }
  if (stack_.size() >= kLinearOpen) deep_open_.insert(o);
  Frame f{o, 0, nullptr, nullptr};
  if (o->tag() == Tag::kDict) {
    auto live = static_cast<Dict*>(o)->Live();
    f.next = live.b;
    f.end = live.e;
    while (f.next != f.end && f.next->IsHole()) ++f.next;
    out_.push_back('{');
  } else {
    out_.push_back('[');
  }
  stack_.push_back(f);
  return true;
}

bool Writer::close() {
  Frame& f = stack_.back();
  if (f.index > 0 && !newlineIndent(stack_.size() - 1)) return false;
  out_.push_back(f.container->tag() == Tag::kDict ? '}' : ']');
  if (stack_.size() > kLinearOpen) deep_open_.erase(f.container);
  stack_.pop_back();
  return true;
}

bool Writer::newlineIndent(size_t depth) {
  if (indent_ == 0) return true;
  uint64_t room = kMaxIndentedText - std::min(kMaxIndentedText, out_.size() + 1);
  if (static_cast<uint64_t>(indent_) > room / std::max<size_t>(depth, 1)) {
    return fail("indent " + std::to_string(indent_) + " makes the text longer than " +
                std::to_string(kMaxIndentedText) + " bytes");
  }
  out_.push_back('\n');
  out_.append(static_cast<size_t>(indent_) * depth, ' ');
  return true;
}

bool Writer::writeValue(const Value& v) {
  switch (v.tag()) {
    case Tag::kNull:
      out_.append("null");
      return true;
    case Tag::kBoolean:
      out_.append(v.AsBool() ? "true" : "false");
      return true;
    case Tag::kInteger: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.AsInt());
      out_.append(buf, r.ptr);
      return true;
    }
    case Tag::kFloat:
      if (!std::isfinite(v.AsFloat())) {
        return fail("cannot serialize " + util::FormatFloat(v.AsFloat()));
      }
      util::AppendFloat(out_, v.AsFloat());
      return true;
    case Tag::kString:
      writeJSONString(out_, v.As<String>()->value());
      return true;
    case Tag::kList:
    case Tag::kDict:
      return open(v.AsObject());
    default:
      return fail("cannot serialize " + TypeOf(v));
  }
}

bool Writer::writeKey(const Value& key) {
  switch (key.tag()) {
    case Tag::kString:
      writeJSONString(out_, key.As<String>()->value());
      return true;
    case Tag::kInteger:
    case Tag::kFloat:
    case Tag::kBoolean:
    case Tag::kNull:
      writeJSONString(out_, key.Inspect());
      return true;
    default:
      return fail("dict key cannot be " + TypeOf(key));
  }
}

bool Writer::Write(const Value& root, std::string* message) {
  bool ok = [&] {
    if (!writeValue(root)) return false;
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      size_t depth = stack_.size();  // of the elements
      if (f.container->tag() == Tag::kList) {
        const auto& elements = static_cast<List*>(f.container)->elements;
        if (f.index == elements.size()) {
          if (!close()) return false;
          continue;
        }
        if (f.index > 0) out_.push_back(',');
        if (!newlineIndent(depth)) return false;
        const Value& e = elements[f.index++];
        if (!writeValue(e)) return false;
      } else {
        if (f.next == f.end) {
          if (!close()) return false;
          continue;
        }
        const DictPair& pair = *f.next;
        // Step to the next live entry before the value may push a new frame.
        do {
          ++f.next;
        } while (f.next != f.end && f.next->IsHole());
        if (f.index++ > 0) out_.push_back(',');
        if (!newlineIndent(depth)) return false;
        if (!writeKey(pair.key)) return false;
        out_.push_back(':');
        if (indent_ > 0) out_.push_back(' ');
        if (!writeValue(pair.value)) return false;
      }
    }
    return true;
  }();
  if (!ok) *message = std::move(message_);
  return ok;
}

Value jsonParse(Args args) {
  if (args.size() != 1) {
    return eval::WrongArgCount("json.parse", 1, args.size());
  }
  if (!args[0].Is(Tag::kString)) {
    return eval::errorf("json.parse: argument must be STRING, got %s", TypeOf(args[0]).c_str());
  }
  Value out;
  std::string message;
  if (!ParseJson(args[0].As<String>()->value(), &out, &message)) {
    return object::NewError("json.parse: " + message);
  }
  return out;
}

Value jsonStringify(Args args) {
  if (args.size() != 1 && args.size() != 2) {
    return eval::WrongArgCount("json.stringify", "1..2", args.size());
  }
  int64_t indent = 0;
  if (args.size() == 2) {
    if (!args[1].IsInt() || args[1].AsInt() < 0) {
      return eval::errorf("json.stringify: indent must be a non-negative INTEGER");
    }
    indent = args[1].AsInt();
  }
  std::string out, message;
  if (!StringifyJson(args[0], indent, &out, &message)) {
    return object::NewError("json.stringify: " + message);
  }
  return object::NewString(std::move(out));
}

}  // namespace

bool ParseJson(std::string_view text, Value* out, std::string* message) {
  Reader reader(text);
  return reader.Read(out, message);
}

bool StringifyJson(const Value& value, int64_t indent, std::string* out, std::string* message) {
  Writer writer(indent, out);
  return writer.Write(value, message);
}

Value NewJsonModule() {
  return eval::MakeNativeModule(
      "json", {{"parse", object::NewBuiltin("json.parse", jsonParse)},
               {"stringify", object::NewBuiltin("json.stringify", jsonStringify)}});
}

}  // namespace roriv::modules
