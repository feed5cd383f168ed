// The compiled-file reader.
//
// The reader follows the stream's own type definitions: it records each definition under the
// number the stream gives it and decodes a value by its type's description, matching record
// fields by name. Fields it does not know are skipped by their described type; fields that are
// absent keep their zero value.
//
// Nothing in the file is trusted. Every length is checked against the bytes left in its message
// before it is read, every count against the bytes left before anything is allocated for it
// (each element takes at least one byte), nesting is limited, and type numbers must be defined
// before a value uses them. A fault anywhere unwinds to `DecodeBytecode` as a `Fault` (an
// exception of this file only) and comes out as "corrupt compiled file: ..." with the offset.
#include <bit>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "compiler/compiled_file.h"
#include "object/compiled.h"
#include "object/object.h"

namespace roriv::compiler {

namespace {

using object::Format;

struct Fault {
  std::string what;
};

using namespace wire;  // NOLINT: the stream's constants

constexpr int64_t kMaxTypeId = int64_t{1} << 30;
constexpr int kMaxDepth = 64;

struct FieldDesc {
  std::string name;
  int64_t type = 0;
};

struct TypeDesc {
  bool is_list = false;
  std::string name;
  int64_t elem = 0;               // lists
  std::vector<FieldDesc> fields;  // records
};

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7f) {
      out += Format("\\x%02x", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data), pos_(kCompiledMagic.size()), end_(pos_) {}

  void ReadBytecode(Bytecode* out) {
    for (;;) {
      NextMessage("the program's value");
      size_t at = pos_;
      int64_t id = TypeNumber();
      if (id < 0) {
        ReadDefinition(-id, at);
        if (pos_ != end_) {
          Fail(Format("%zu bytes left over after the definition of type %lld at offset %zu",
                      end_ - pos_, static_cast<long long>(-id), at));
        }
        continue;
      }
      const TypeDesc& t = RecordType(id, at, "the program's value");
      ReadRecord(t, [&](const FieldDesc& f, size_t fat) {
        if (f.name == kInstructionsField) {
          std::string_view b = BytesField(f.type, fat, "the program's instructions");
          out->instructions.assign(b.begin(), b.end());
        } else if (f.name == kLinesField) {
          ReadLineTable(f.type, fat, &out->lines);
        } else if (f.name == kConstantsField) {
          ReadConstants(f.type, fat, &out->constants);
        } else {
          Skip(f.type, 1);
        }
      });
      if (pos_ != end_) {
        Fail(Format("%zu bytes left over after the program's value at offset %zu", end_ - pos_,
                    pos_));
      }
      return;
    }
  }

 private:
  [[noreturn]] static void Fail(std::string what) { throw Fault{std::move(what)}; }

  // --- primitives: each stays inside the current message (or confined value) ---

  uint64_t Uint() {
    size_t at = pos_;
    if (pos_ >= end_)
      Fail(Format("unsigned integer at offset %zu is past the end of its message", at));
    uint8_t b = Byte(pos_++);
    if (b < 0x80) return b;
    size_t n = 0x100 - b;
    if (n > 8) Fail(Format("bad unsigned integer length byte 0x%02x at offset %zu", b, at));
    if (n > end_ - pos_) {
      Fail(Format("unsigned integer at offset %zu runs past the end of its message", at));
    }
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | Byte(pos_++);
    return v;
  }

  int64_t Int() {
    uint64_t u = Uint();
    return (u & 1) != 0 ? static_cast<int64_t>(~(u >> 1)) : static_cast<int64_t>(u >> 1);
  }

  // A type number in a message head, a type sequence or a description.
  int64_t TypeNumber() {
    size_t at = pos_;
    int64_t id = Int();
    if (id == 0 || id > kMaxTypeId || id < -kMaxTypeId) {
      Fail(
          Format("type number %lld at offset %zu is out of range", static_cast<long long>(id), at));
    }
    return id;
  }

  std::string_view Bytes() {
    size_t at = pos_;
    uint64_t n = Uint();
    if (n > end_ - pos_) {
      Fail(
          Format("%llu-byte sequence at offset %zu runs past the end of its message (%zu bytes "
                 "left)",
                 static_cast<unsigned long long>(n), at, end_ - pos_));
    }
    std::string_view s = data_.substr(pos_, n);
    pos_ += n;
    return s;
  }

  // An element count. Every element takes at least one byte, so a count larger than the bytes
  // that can still hold elements is a fault. Outside a confined value a list may go on into
  // later messages, so there the limit is the rest of the file.
  size_t Count() {
    size_t at = pos_;
    uint64_t n = Uint();
    size_t left = (confined_ > 0 ? end_ : data_.size()) - pos_;
    if (n > left) {
      Fail(Format("count %llu at offset %zu is more than the %zu bytes left",
                  static_cast<unsigned long long>(n), at, left));
    }
    return static_cast<size_t>(n);
  }

  uint8_t Byte(size_t i) const { return static_cast<uint8_t>(data_[i]); }

  // Starts the next message: reads its length and confines reading to it.
  void NextMessage(const char* before) {
    size_t at = pos_;
    if (pos_ >= data_.size()) {
      Fail(Format("the stream ends at offset %zu before %s", at, before));
    }
    end_ = data_.size();
    uint64_t n = Uint();
    if (n == 0) Fail(Format("empty message at offset %zu", at));
    if (n > data_.size() - pos_) {
      Fail(Format("message at offset %zu claims %llu bytes but only %zu remain", at,
                  static_cast<unsigned long long>(n), data_.size() - pos_));
    }
    end_ = pos_ + static_cast<size_t>(n);
  }

  // Reads a record's fields by the delta encoding and calls fn(field description, offset) for
  // each one sent, in order.
  template <typename F>
  void ReadRecord(const TypeDesc& t, F&& fn) {
    ReadFields(t.fields.size(), [&](size_t i, size_t at) { fn(t.fields[i], at); });
  }

  template <typename F>
  void ReadFields(size_t count, F&& fn) {
    size_t next = 0;  // the lowest field number the next delta may reach
    for (;;) {
      size_t at = pos_;
      uint64_t delta = Uint();
      if (delta == 0) return;
      if (delta > count - next) {
        Fail(Format("field delta %llu at offset %zu goes past the last of %zu fields",
                    static_cast<unsigned long long>(delta), at, count));
      }
      size_t field = next + static_cast<size_t>(delta) - 1;
      next = field + 1;
      fn(field, pos_);
    }
  }

  // --- type definitions ---

  void ReadDefinition(int64_t id, size_t at) {
    if (id <= kLastFixedType) {
      Fail(Format("definition at offset %zu of the reserved type number %lld", at,
                  static_cast<long long>(id)));
    }
    if (types_.count(id) != 0) {
      Fail(Format("type %lld defined again at offset %zu", static_cast<long long>(id), at));
    }
    TypeDesc t;
    bool described = false;
    ReadFields(kDescriptionFields, [&](size_t f, size_t fat) {
      if (f != kListDescription && f != kRecordDescription) {
        Fail(
            Format("type %lld at offset %zu has a kind of description this reader does not "
                   "know (field %zu)",
                   static_cast<long long>(id), fat, f));
      }
      if (described) {
        Fail(
            Format("type %lld has two descriptions (offset %zu)", static_cast<long long>(id), fat));
      }
      described = true;
      t.is_list = f == kListDescription;
      ReadFields(2, [&](size_t g, size_t) {
        if (g == 0) {
          ReadCommon(&t.name);
        } else if (t.is_list) {
          t.elem = TypeNumber();
        } else {
          size_t n = Count();
          for (size_t i = 0; i < n; ++i) {
            FieldDesc fd;
            size_t dat = pos_;
            ReadFields(2, [&](size_t h, size_t) {
              if (h == 0) {
                fd.name = Bytes();
              } else {
                fd.type = TypeNumber();
              }
            });
            if (fd.type <= 0) {
              Fail(Format("field %s of type %lld at offset %zu has no type", Quote(fd.name).c_str(),
                          static_cast<long long>(id), dat));
            }
            t.fields.push_back(std::move(fd));
          }
        }
      });
    });
    if (!described) {
      Fail(Format("type %lld at offset %zu has an empty description", static_cast<long long>(id),
                  at));
    }
    if (t.is_list && t.elem <= 0) {
      Fail(Format("list type %lld at offset %zu has no element type", static_cast<long long>(id),
                  at));
    }
    types_.emplace(id, std::move(t));
  }

  // The common part of a description (name and number); the number is the message's.
  void ReadCommon(std::string* name) {
    ReadFields(2, [&](size_t f, size_t) {
      if (f == 0) {
        *name = Bytes();
      } else {
        Int();
      }
    });
  }

  const TypeDesc& Defined(int64_t id, size_t at, const char* what) {
    auto it = types_.find(id);
    if (it == types_.end()) {
      Fail(Format("%s at offset %zu has type %lld, which is not defined", what, at,
                  static_cast<long long>(id)));
    }
    return it->second;
  }

  const TypeDesc& RecordType(int64_t id, size_t at, const char* what) {
    if (id > kLastFixedType) {
      const TypeDesc& t = Defined(id, at, what);
      if (!t.is_list) return t;
    }
    Fail(Format("%s at offset %zu has type %lld, not a record", what, at,
                static_cast<long long>(id)));
  }

  const TypeDesc& ListType(int64_t id, size_t at, const char* what) {
    if (id > kLastFixedType) {
      const TypeDesc& t = Defined(id, at, what);
      if (t.is_list) return t;
    }
    Fail(
        Format("%s at offset %zu has type %lld, not a list", what, at, static_cast<long long>(id)));
  }

  // --- typed fields ---

  std::string_view BytesField(int64_t type, size_t at, const char* what) {
    if (type != kBytes && type != kText) {
      Fail(Format("%s at offset %zu has type %lld, not a byte sequence", what, at,
                  static_cast<long long>(type)));
    }
    return Bytes();
  }

  int64_t IntField(int64_t type, size_t at, const char* what) {
    if (type != kInt) {
      Fail(Format("%s at offset %zu has type %lld, not a signed integer", what, at,
                  static_cast<long long>(type)));
    }
    return Int();
  }

  // A count kept in an int: the encoding's value must fit.
  int CountField(int64_t type, size_t at, const char* what) {
    int64_t v = IntField(type, at, what);
    if (v < 0 || v > INT32_MAX) {
      Fail(Format("%s at offset %zu is %lld, out of range", what, at, static_cast<long long>(v)));
    }
    return static_cast<int>(v);
  }

  bool BoolField(int64_t type, size_t at, const char* what) {
    if (type != kBool) {
      Fail(Format("%s at offset %zu has type %lld, not a boolean", what, at,
                  static_cast<long long>(type)));
    }
    uint64_t v = Uint();
    if (v > 1) {
      Fail(Format("%s at offset %zu is %llu, not a boolean", what, at,
                  static_cast<unsigned long long>(v)));
    }
    return v == 1;
  }

  double FloatField(int64_t type, size_t at, const char* what) {
    if (type != kFloat) {
      Fail(Format("%s at offset %zu has type %lld, not a float", what, at,
                  static_cast<long long>(type)));
    }
    return std::bit_cast<double>(__builtin_bswap64(Uint()));
  }

  template <typename Lines>
  void ReadLineTable(int64_t type, size_t at, Lines* out) {
    const TypeDesc& list = ListType(type, at, "a line table");
    const TypeDesc& entry = RecordType(list.elem, at, "a line entry");
    size_t n = Count();
    out->clear();
    out->reserve(n);
    for (size_t i = 0; i < n; ++i) {
      typename Lines::value_type e{};
      ReadRecord(entry, [&](const FieldDesc& f, size_t fat) {
        if (f.name == kPosField) {
          e.pos = IntField(f.type, fat, "a line entry's position");
        } else if (f.name == kLineField) {
          e.line = IntField(f.type, fat, "a line entry's line");
        } else {
          Skip(f.type, 2);
        }
      });
      out->push_back(e);
    }
  }

  void ReadConstants(int64_t type, size_t at, std::vector<object::Value>* out) {
    const TypeDesc& list = ListType(type, at, "the constant list");
    if (list.elem != kPolymorphic) {
      Fail(
          Format("the constant list at offset %zu has elements of type %lld, not polymorphic "
                 "values",
                 at, static_cast<long long>(list.elem)));
    }
    size_t n = Count();
    out->clear();
    for (size_t i = 0; i < n; ++i) out->push_back(ReadConstant(i));
  }

  object::Value ReadConstant(size_t index) {
    size_t at = pos_;
    std::string_view name = Bytes();
    if (name.empty()) Fail(Format("constant %zu at offset %zu has no value", index, at));
    int kind = 0;
    while (kind < kKindCount && kKindNames[kind] != name) ++kind;
    if (kind == kKindCount) {
      Fail(Format("constant %zu at offset %zu is of the unknown kind %s", index, at,
                  Quote(name).c_str()));
    }
    size_t type_at = 0;
    int64_t type = ReadTypeSequence(&type_at);
    const TypeDesc& t = RecordType(type, type_at, "a constant");
    object::Value v;
    Confined([&] { v = ReadKindValue(static_cast<Kind>(kind), t); });
    return v;
  }

  // After a polymorphic value's name: inline definitions, then the value's type number. The
  // writer ends a message after an inline definition, so here (and only here, outside a
  // confined value) reading goes on into the next message.
  int64_t ReadTypeSequence(size_t* at) {
    for (;;) {
      if (pos_ == end_ && confined_ == 0) NextMessage("the rest of a value");
      *at = pos_;
      int64_t id = TypeNumber();
      if (id > 0) return id;
      ReadDefinition(-id, *at);
    }
  }

  // Reads a value's byte count and runs fn confined to that many bytes, all of which it must use.
  template <typename F>
  void Confined(F&& fn) {
    size_t at = pos_;
    uint64_t n = Uint();
    if (n > end_ - pos_) {
      Fail(Format("value of %llu bytes at offset %zu runs past the end of its message",
                  static_cast<unsigned long long>(n), at));
    }
    size_t saved = end_;
    end_ = pos_ + static_cast<size_t>(n);
    ++confined_;
    fn();
    if (pos_ != end_) {
      Fail(Format("value at offset %zu leaves %zu of its %llu bytes unread", at, end_ - pos_,
                  static_cast<unsigned long long>(n)));
    }
    --confined_;
    end_ = saved;
  }

  object::Value ReadKindValue(Kind kind, const TypeDesc& t) {
    switch (kind) {
      case kIntegerKind: {
        int64_t v = 0;
        ReadRecord(t, [&](const FieldDesc& f, size_t at) {
          if (f.name == kValueField) {
            v = IntField(f.type, at, "an integer constant");
          } else {
            Skip(f.type, 1);
          }
        });
        return object::Value::Int(v);
      }
      case kFloatKind: {
        double v = 0;
        ReadRecord(t, [&](const FieldDesc& f, size_t at) {
          if (f.name == kValueField) {
            v = FloatField(f.type, at, "a float constant");
          } else {
            Skip(f.type, 1);
          }
        });
        return object::Value::Float(v);
      }
      case kStringKind: {
        std::string_view v;
        ReadRecord(t, [&](const FieldDesc& f, size_t at) {
          if (f.name == kValueField) {
            v = BytesField(f.type, at, "a string constant");
          } else {
            Skip(f.type, 1);
          }
        });
        return object::NewString(v);
      }
      case kFunctionKind:
      case kKindCount:
        break;
    }
    object::Value v = object::New<object::CompiledFunction>();
    auto* fn = v.As<object::CompiledFunction>();
    ReadRecord(t, [&](const FieldDesc& f, size_t at) {
      if (f.name == kInstructionsField) {
        std::string_view b = BytesField(f.type, at, "a function's instructions");
        fn->instructions.assign(b.begin(), b.end());
      } else if (f.name == kLinesField) {
        ReadLineTable(f.type, at, &fn->lines);
      } else if (f.name == kNumLocalsField) {
        fn->num_locals = CountField(f.type, at, "a function's local count");
      } else if (f.name == kNumParamsField) {
        fn->num_params = CountField(f.type, at, "a function's parameter count");
      } else if (f.name == kNameField) {
        fn->name = BytesField(f.type, at, "a function's name");
      } else if (f.name == kAsyncField) {
        fn->async = BoolField(f.type, at, "a function's async flag");
      } else {
        Skip(f.type, 1);
      }
    });
    return v;
  }

  // Skips one value of the given type.
  void Skip(int64_t type, int depth) {
    size_t at = pos_;
    if (depth > kMaxDepth) {
      Fail(Format("values nested more than %d deep at offset %zu", kMaxDepth, at));
    }
    switch (type) {
      case kBool:
      case kInt:
      case kUint:
      case kFloat:
        Uint();
        return;
      case kBytes:
      case kText:
        Bytes();
        return;
      case kComplex:
        Uint();
        Uint();
        return;
      case kPolymorphic: {
        if (Bytes().empty()) return;
        size_t type_at = 0;
        ReadTypeSequence(&type_at);
        Confined([&] { pos_ = end_; });
        return;
      }
      default:
        break;
    }
    if (type <= kLastFixedType) {
      Fail(Format("value at offset %zu has type %lld, which this reader cannot read", at,
                  static_cast<long long>(type)));
    }
    const TypeDesc& t = Defined(type, at, "a value");
    if (t.is_list) {
      size_t n = Count();
      for (size_t i = 0; i < n; ++i) Skip(t.elem, depth + 1);
    } else {
      ReadRecord(t, [&](const FieldDesc& f, size_t) { Skip(f.type, depth + 1); });
    }
  }

  std::string_view data_;
  size_t pos_;
  size_t end_;        // end of the current message or confined value
  int confined_ = 0;  // how many confined values reading is inside
  std::map<int64_t, TypeDesc> types_;
};

}  // namespace

std::optional<std::string> DecodeBytecode(std::string_view data, Bytecode* out) {
  if (!IsCompiled(data)) return "not a compiled Roriv file (bad magic or version)";
  Bytecode bc;
  try {
    Reader(data).ReadBytecode(&bc);
  } catch (const Fault& f) {
    return "corrupt compiled file: " + f.what;
  }
  *out = std::move(bc);
  return std::nullopt;
}

}  // namespace roriv::compiler
