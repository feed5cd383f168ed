// The compiled-file writer. Its output is fixed byte for byte: the four definition messages
// of the bytecode's own types (64 bytecode, 66 line table, 65 line entry, 67 constant list),
// then the bytecode's value message. The kind of each constant is defined inline where it first
// occurs (68 and up, in order of first occurrence), and the value message ends right after
// such a definition and goes on in the next one.
#include <bit>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "compiler/compiled_file.h"
#include "object/compiled.h"
#include "object/object.h"

namespace roriv::compiler {

namespace wire {

// Values below 128 take one byte holding the value itself. Larger values take a byte holding the
// negated count n of significant bytes, then those n bytes, most significant first. For example,
// 300 is written as -2 (0xFE), 0x01, 0x2C. Since n is 1 to 8, that first byte is 0xF8 to 0xFF and
// never reads as a one-byte value.
void AppendUint(std::string* out, uint64_t v) {
  if (v < 128) {
    out->push_back(static_cast<char>(v));
    return;
  }
  int n = 0;
  for (uint64_t t = v; t != 0; t >>= 8) ++n;
  out->push_back(static_cast<char>(-n));
  for (int i = n - 1; i >= 0; --i) out->push_back(static_cast<char>(v >> (8 * i)));
}

void AppendInt(std::string* out, int64_t v) {
  // Non-negative v becomes 2v and negative v becomes 2(~v)+1, so small magnitudes of either sign
  // stay short: 3 gives 6, -1 gives 1 and -3 gives 5.
  uint64_t u = v < 0 ? (~static_cast<uint64_t>(v) << 1) | 1 : static_cast<uint64_t>(v) << 1;
  AppendUint(out, u);
}

void AppendFloat(std::string* out, double v) {
  // The bit pattern is byte-reversed before it is written, so the often-zero low mantissa bytes
  // become high bytes that AppendUint drops. For example, 1.0 is 0x3FF0000000000000; reversed it
  // is 0xF03F, which is written as -2, 0xF0, 0x3F.
  AppendUint(out, __builtin_bswap64(std::bit_cast<uint64_t>(v)));
}

}  // namespace wire

bool IsCompiled(std::string_view data) {
  // Data shorter than the magic is rejected before substr.
  return data.size() >= kCompiledMagic.size() &&
         data.substr(0, kCompiledMagic.size()) == kCompiledMagic;
}

namespace {

using namespace wire;  // NOLINT: the stream's constants

// The type numbers this writer gives the bytecode's own types.
enum TypeId : int64_t {
  kBytecodeType = 64,
  kLineEntryType = 65,
  kLineTableType = 66,
  kConstantListType = 67,
  // Kinds get numbers from here upward, one per kind, in the order Encode first meets them.
  kFirstKindType = 68,
};

// An unsigned length, then the raw bytes, with no terminator.
void AppendText(std::string* out, std::string_view s) {
  AppendUint(out, s.size());
  out->append(s);
}

// Writes a record's fields in order: each as the distance from the previous field sent.
class RecordWriter {
 public:
  explicit RecordWriter(std::string* out) : out_(out) {}
  // Writes the gap n - last_. Since last_ starts at -1, field 0 gives a gap of 1, and rising field
  // numbers always give positive gaps, which leaves 0 free for End. Writing fields 0 and 2 gives
  // gaps 1 and 2; skipped fields cost nothing.
  std::string* Field(int n) {
    AppendUint(out_, static_cast<uint64_t>(n - last_));
    last_ = n;
    return out_;
  }
  void End() { AppendUint(out_, 0); }

 private:
  std::string* out_;
  int last_ = -1;
};

// The common part of a description: the type's name and number.
void AppendCommon(std::string* out, std::string_view name, int64_t id) {
  RecordWriter r(out);
  AppendText(r.Field(0), name);
  AppendInt(r.Field(1), id);
  r.End();
}

// One field of a record description: its name and its type number.
struct FieldSpec {
  std::string_view name;
  int64_t type;
};

// A definition: the negated type number, then the description of a record type.
void AppendRecordDefinition(std::string* out, int64_t id, std::string_view name,
                            std::initializer_list<FieldSpec> fields) {
  // A negative leading number marks a definition, while values start with the positive type
  // number.
  AppendInt(out, -id);
  RecordWriter desc(out);
  // The common part is field 0 and the field count is field 1. The field records are then written
  // straight to out, so they sit between the count and record's terminator.
  RecordWriter record(desc.Field(static_cast<int>(kRecordDescription)));
  AppendCommon(record.Field(0), name, id);
  AppendUint(record.Field(1), fields.size());
  for (const FieldSpec& f : fields) {
    RecordWriter field(out);
    AppendText(field.Field(0), f.name);
    AppendInt(field.Field(1), f.type);
    field.End();
  }
  record.End();
  desc.End();
}

void AppendListDefinition(std::string* out, int64_t id, std::string_view name, int64_t elem) {
  AppendInt(out, -id);
  RecordWriter desc(out);
  // For the constant list the element type is kPolymorphic, so each element carries its own type
  // number.
  RecordWriter list(desc.Field(static_cast<int>(kListDescription)));
  AppendCommon(list.Field(0), name, id);
  AppendInt(list.Field(1), elem);
  list.End();
  desc.End();
}

// One message is its length followed by its body.
void AppendMessage(std::string* file, std::string_view body) {
  AppendUint(file, body.size());
  file->append(body);
}

// Writes the entry count, then one record per entry, leaving out a zero pos or line.
template <typename Lines>
void AppendLineTable(std::string* out, const Lines& lines) {
  AppendUint(out, lines.size());
  for (const auto& e : lines) {
    RecordWriter r(out);
    if (e.pos != 0) AppendInt(r.Field(0), e.pos);
    if (e.line != 0) AppendInt(r.Field(1), e.line);
    r.End();
  }
}

void AppendBytes(std::string* out, const std::vector<uint8_t>& bytes) {
  AppendUint(out, bytes.size());
  out->append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The function kind refers to kLineTableType, so its definition depends on the line table
// definition that Encode writes first.
void AppendKindDefinition(std::string* out, Kind kind, int64_t id) {
  switch (kind) {
    case kIntegerKind:
      AppendRecordDefinition(out, id, kIntegerTypeName, {{kValueField, kInt}});
      break;
    case kFloatKind:
      AppendRecordDefinition(out, id, kFloatTypeName, {{kValueField, kFloat}});
      break;
    case kStringKind:
      AppendRecordDefinition(out, id, kStringTypeName, {{kValueField, kText}});
      break;
    case kFunctionKind:
      AppendRecordDefinition(out, id, kFunctionTypeName,
                             {{kInstructionsField, kBytes},
                              {kLinesField, kLineTableType},
                              {kNumLocalsField, kInt},
                              {kNumParamsField, kInt},
                              {kNameField, kText},
                              {kAsyncField, kBool}});
      break;
    // kKindCount is not a real kind and KindOf never returns it, so nothing is written.
    case kKindCount:
      break;
  }
}

// The record of one constant; zero values are left out. A float counts as zero only when all
// its bits are, so that -0.0 keeps its sign.
void AppendKindValue(std::string* out, Kind kind, const object::Value& v) {
  RecordWriter r(out);
  switch (kind) {
    case kIntegerKind:
      if (v.AsInt() != 0) AppendInt(r.Field(0), v.AsInt());
      break;
    case kFloatKind:
      if (std::bit_cast<uint64_t>(v.AsFloat()) != 0) AppendFloat(r.Field(0), v.AsFloat());
      break;
    case kStringKind: {
      const std::string& s = v.As<object::String>()->value();
      if (!s.empty()) AppendText(r.Field(0), s);
      break;
    }
    case kFunctionKind: {
      const auto* fn = v.As<object::CompiledFunction>();
      // The field numbers here follow the field order given in AppendKindDefinition.
      if (!fn->instructions.empty()) AppendBytes(r.Field(0), fn->instructions);
      if (!fn->lines.empty()) AppendLineTable(r.Field(1), fn->lines);
      if (fn->num_locals != 0) AppendInt(r.Field(2), fn->num_locals);
      if (fn->num_params != 0) AppendInt(r.Field(3), fn->num_params);
      if (!fn->name.empty()) AppendText(r.Field(4), fn->name);
      // Async is written as 1 only when it is true.
      if (fn->async) AppendUint(r.Field(5), 1);
      break;
    }
    case kKindCount:
      break;
  }
  r.End();
}

// Any tag not listed gives nullopt, which makes Encode fail.
std::optional<Kind> KindOf(const object::Value& v) {
  switch (v.tag()) {
    case object::Tag::kInteger:
      return kIntegerKind;
    case object::Tag::kFloat:
      return kFloatKind;
    case object::Tag::kString:
      return kStringKind;
    case object::Tag::kCompiledFunction:
      return kFunctionKind;
    default:
      return std::nullopt;
  }
}

}  // namespace

// Returns nullopt on success and an error message otherwise. On failure, file still holds the
// magic and every message flushed before the bad constant.
std::optional<std::string> Encode(const Bytecode& bytecode, std::string* file) {
  // assign replaces anything already in file.
  file->assign(kCompiledMagic);
  std::string msg;
  AppendRecordDefinition(&msg, kBytecodeType, kBytecodeTypeName,
                         {{kInstructionsField, kBytes},
                          {kLinesField, kLineTableType},
                          {kConstantsField, kConstantListType}});
  AppendMessage(file, msg);
  msg.clear();
  AppendListDefinition(&msg, kLineTableType, kLineTableTypeName, kLineEntryType);
  AppendMessage(file, msg);
  msg.clear();
  AppendRecordDefinition(&msg, kLineEntryType, kLineEntryTypeName,
                         {{kPosField, kInt}, {kLineField, kInt}});
  AppendMessage(file, msg);
  msg.clear();
  AppendListDefinition(&msg, kConstantListType, kConstantListTypeName, kPolymorphic);
  AppendMessage(file, msg);

  msg.clear();
  AppendInt(&msg, kBytecodeType);
  RecordWriter top(&msg);
  if (!bytecode.instructions.empty()) AppendBytes(top.Field(0), bytecode.instructions);
  if (!bytecode.lines.empty()) AppendLineTable(top.Field(1), bytecode.lines);
  if (!bytecode.constants.empty()) {
    // The count comes first. Each constant is then written as its kind name, a kind definition on
    // first occurrence, the kind number and the value record as text.
    AppendUint(top.Field(2), bytecode.constants.size());
    // Zero means the kind is not defined yet, and ids start at 68, so 0 is never a real id.
    int64_t kind_ids[kKindCount] = {};
    int64_t next_id = kFirstKindType;
    std::string value;
    for (size_t i = 0; i < bytecode.constants.size(); ++i) {
      const object::Value& c = bytecode.constants[i];
      std::optional<Kind> kind = KindOf(c);
      if (!kind) {
        return object::Format(
            "constant %zu is a %s; a compiled file holds only integers, "
            "floats, strings and functions",
            i, std::string(c.TypeName()).c_str());
      }
      AppendText(&msg, kKindNames[*kind]);
      // For the constants [1, "a", 2], the integer kind gets 68 and the string kind gets 69,
      // causing two flushes; the third constant reuses 68 with no flush.
      if (kind_ids[*kind] == 0) {
        kind_ids[*kind] = next_id++;
        AppendKindDefinition(&msg, *kind, kind_ids[*kind]);
        AppendMessage(file, msg);
        msg.clear();
      }
      AppendInt(&msg, kind_ids[*kind]);
      value.clear();
      // The value is built in its own buffer so it can be length-prefixed, which lets a reader
      // skip it by its length.
      AppendKindValue(&value, *kind, c);
      AppendText(&msg, value);
    }
  }
  // The last message is whatever followed the last flush, closed by the bytecode record's
  // terminator.
  top.End();
  AppendMessage(file, msg);
  return std::nullopt;
}

}  // namespace roriv::compiler
