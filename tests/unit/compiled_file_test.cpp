/*
 * Checks the compiled file format: the primitive wire encodings, a byte-for-byte file for
 * print(1), round trips of hand-made and compiled programs, and the reader's refusals. A file is
 * the 8-byte header followed by length-prefixed messages; each message either defines a type
 * (negative number) or is a value (positive type number). The helpers U, I, T, Message, RecordDef
 * and ListDef build such streams by hand, so the reader can be tested on orders and extra fields
 * that Encode never writes. Errors are returned as optional strings, and every refusal after the
 * header starts with "corrupt compiled file: ".
 */
#include "compiler/compiled_file.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "eval/gil.h"
#include "object/compiled.h"
#include "object/object.h"
#include "parser/parser.h"

namespace roriv::compiler {
namespace {

using object::Value;

// Bytes from hex pairs separated by blanks ("FF 80").
std::string Hex(std::string_view text) {
  std::string out;
  // Blanks are skipped and each other position must start a two-digit hex pair; std::stoi throws
  // on anything that is not hex.
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

std::string ShowHex(std::string_view bytes) {
  std::string out;
  // Expectations are compared as hex text so that a mismatch shows readable bytes in the failure
  // output.
  for (unsigned char c : bytes) out += object::Format("%02X ", c);
  return out;
}

TEST(CompiledFileWire, PrimitiveEncodings) {
  struct UintCase {
    uint64_t v;
    std::string_view hex;
  };
  // Values below 128 take one byte. Larger ones take the negated byte count followed by big-endian
  // bytes: 128 is FF (one byte) then 80, 256 is FE then 01 00, and the maximum is F8 then eight FF
  // bytes.
  for (const UintCase& c : std::vector<UintCase>{{0, "00"},
                                                 {7, "07"},
                                                 {127, "7F"},
                                                 {128, "FF 80"},
                                                 {256, "FE 01 00"},
                                                 {~uint64_t{0}, "F8 FF FF FF FF FF FF FF FF"}}) {
    std::string got;
    wire::AppendUint(&got, c.v);
    EXPECT_EQ(ShowHex(got), ShowHex(Hex(c.hex))) << c.v;
  }
  struct IntCase {
    int64_t v;
    std::string_view hex;
  };
  // Signed values are doubled, and negative ones are complemented with the low bit set, before the
  // unsigned encoding: 1 gives 2, -1 gives 1, 64 gives 128 (FF 80), and -65 gives 129 (FF 81).
  for (const IntCase& c :
       std::vector<IntCase>{{0, "00"},
                            {1, "02"},
                            {-1, "01"},
                            {64, "FF 80"},
                            {-65, "FF 81"},
                            {std::numeric_limits<int64_t>::min(), "F8 FF FF FF FF FF FF FF FF"}}) {
    std::string got;
    wire::AppendInt(&got, c.v);
    EXPECT_EQ(ShowHex(got), ShowHex(Hex(c.hex))) << c.v;
  }
  std::string got;
  // A float's bit pattern is written with its bytes reversed as an unsigned integer. 17.0 is
  // 0x4031000000000000; reversed it becomes 0x3140, which encodes as FE 31 40.
  wire::AppendFloat(&got, 17.0);
  EXPECT_EQ(ShowHex(got), ShowHex(Hex("FE 31 40")));
}

// The program print(1): OpGetBuiltin 0, OpConstant 0, OpCall 1, OpPop, OpHalt.
Bytecode PrintOne() {
  Bytecode bc;
  bc.instructions = {15, 0, 0, 0, 0, 24, 1, 1, 39};
  bc.lines.push_back({0, 1});
  bc.constants = {Value::Int(1)};
  return bc;
}

// The whole file of print(1), message by message.
std::string PrintOneFile() {
  // The six letters and the two bytes after them form the 8-byte header, which the reader checks
  // as a whole; the refusal tests expect 00 02 in place of 00 01 to be rejected.
  std::string f = "ZUDUDO" + Hex("00 01");
  // Type 64, a record: description field 2 { common {name, number}, 3 fields }.
  f += Hex("40 7F 03 01 01 08") + "Bytecode" + Hex("01 FF 80 00 01 03");
  f += Hex("01 0C") + "Instructions" + Hex("01 0A 00");
  f += Hex("01 05") + "Lines" + Hex("01 FF 84 00");
  f += Hex("01 09") + "Constants" + Hex("01 FF 86 00");
  f += Hex("00 00");
  // Type 66, a list: description field 1 { common, element 65 }.
  f += Hex("18 FF 83 02 01 01 09") + "LineTable" + Hex("01 FF 84 00 01 FF 82 00 00");
  // Type 65, a record of two signed integers.
  f += Hex("28 FF 81 03 01 01 09") + "LineEntry" + Hex("01 FF 82 00 01 02");
  f += Hex("01 03") + "Pos" + Hex("01 04 00");
  f += Hex("01 04") + "Line" + Hex("01 04 00");
  f += Hex("00 00");
  // Type 67, a list of polymorphic values.
  f += Hex("1D FF 85 02 01 01 0F") + "[]object.Object" + Hex("01 FF 86 00 01 10 00 00");
  // The value, cut after the inline definition of type 68 (Integer).
  f += Hex("43 FF 80 01 09 0F 00 00 00 00 18 01 01 27 01 01 02 02 00 01 01 0F") +
       "*object.Integer" + Hex("FF 87 03 01 01 07") + "Integer" + Hex("01 FF 88 00 01 01") +
       Hex("01 05") + "Value" + Hex("01 04 00 00 00");
  f += Hex("07 FF 88 03 01 02 00 00");
  return f;
}

TEST(CompiledFileWriter, PrintOneByteForByte) {
  std::string file;
  // Encode must reproduce the hand-built file exactly, so any change in field order, type
  // numbering or the encodings above fails this test.
  ASSERT_EQ(Encode(PrintOne(), &file), std::nullopt);
  EXPECT_EQ(ShowHex(file), ShowHex(PrintOneFile()));
}

Value Function(std::vector<uint8_t> code, std::vector<object::LineEntry> lines, int locals,
               int params, std::string name, bool async) {
  // Fields are set one by one so a test controls each of them, including values the compiler would
  // not produce.
  Value v = object::New<object::CompiledFunction>();
  auto* fn = v.As<object::CompiledFunction>();
  fn->instructions = std::move(code);
  fn->lines = std::move(lines);
  fn->num_locals = locals;
  fn->num_params = params;
  fn->name = std::move(name);
  fn->async = async;
  return v;
}

// Kinds, values and (for functions) every field; floats bit for bit.
std::string Describe(const Value& v) {
  switch (v.tag()) {
    case object::Tag::kInteger:
      return object::Format("int %lld", static_cast<long long>(v.AsInt()));
    case object::Tag::kFloat:
      // Floats are compared by bit pattern because NaN never equals itself and 0.0 equals -0.0, so
      // comparing values would hide round-trip errors.
      return object::Format("float %016llx",
                            static_cast<unsigned long long>(std::bit_cast<uint64_t>(v.AsFloat())));
    case object::Tag::kString:
      return "string " + v.Repr();
    case object::Tag::kCompiledFunction: {
      const auto* fn = v.As<object::CompiledFunction>();
      std::string out =
          object::Format("function %s locals=%d params=%d async=%d code=", fn->name.c_str(),
                         fn->num_locals, fn->num_params, fn->async);
      for (uint8_t b : fn->instructions) out += object::Format("%d,", b);
      out += " lines=";
      for (const auto& e : fn->lines) {
        out += object::Format("(%lld,%lld)", static_cast<long long>(e.pos),
                              static_cast<long long>(e.line));
      }
      return out;
    }
    default:
      return "other " + std::string(v.TypeName());
  }
}

std::string Describe(const Bytecode& bc) {
  std::string out = "code=";
  for (uint8_t b : bc.instructions) out += object::Format("%d,", b);
  out += " lines=";
  for (const auto& e : bc.lines) {
    out += object::Format("(%lld,%lld)", static_cast<long long>(e.pos),
                          static_cast<long long>(e.line));
  }
  for (const Value& c : bc.constants) out += "\n" + Describe(c);
  return out;
}

TEST(CompiledFile, RoundTrips) {
  std::vector<Bytecode> cases(4);
  // The empty program.
  cases[0].instructions = {39};
  cases[1] = PrintOne();
  // Every constant kind, zero values among them, kinds first met in another order.
  Bytecode& all = cases[2];
  all.instructions = {0, 0, 1, 1, 39};
  // The line entries include a large position, a line of 2^40 and negative numbers, so the
  // encoding must keep any int64 pair, not only the ones the compiler makes.
  all.lines = {{0, 3}, {3, 4}, {70000, 1LL << 40}, {-5, -7}};
  all.constants = {
      object::NewString(std::string("a\0b\xff", 4)),
      Value::Float(17.0),
      Value::Int(0),
      Function({14, 0, 25}, {{0, 2}}, 3, 2, "add", false),
      Value::Int(-65),
      Value::Float(0.0),
      Value::Float(-0.0),
      Value::Float(std::numeric_limits<double>::quiet_NaN()),
      Value::Float(-std::numeric_limits<double>::infinity()),
      object::NewString(""),
      Function({}, {}, 0, 0, "", false),
      Function({26}, {{0, 9}}, 0, 0, "job", true),
      Value::Int(std::numeric_limits<int64_t>::min()),
      Value::Int(std::numeric_limits<int64_t>::max()),
      object::NewString(std::string(300, 'x')),
  };
  // Only functions (the kind of number 68 is then a function).
  cases[3].instructions = {16, 0, 0, 0, 1, 39};
  cases[3].constants = {Function({4, 25}, {{0, 1}, {1, 2}}, 1, 1, "f", true)};
  for (const Bytecode& bc : cases) {
    std::string file;
    ASSERT_EQ(Encode(bc, &file), std::nullopt);
    ASSERT_TRUE(IsCompiled(file));
    Bytecode back;
    ASSERT_EQ(DecodeBytecode(file, &back), std::nullopt) << Describe(bc);
    EXPECT_EQ(Describe(back), Describe(bc));
    // Writing what was read gives the same bytes again.
    std::string again;
    ASSERT_EQ(Encode(back, &again), std::nullopt);
    // Encoding what was decoded must give the same bytes, so decoding loses nothing and encoding
    // depends only on the content.
    EXPECT_EQ(again, file);
  }
}

Bytecode CompileSource(std::string_view source) {
  parser::ParseResult parsed = parser::Parse(source);
  EXPECT_TRUE(parsed.errors.empty()) << source;
  Bytecode bc;
  EXPECT_EQ(CompileProgram(*parsed.program, &bc), std::nullopt) << source;
  return bc;
}

TEST(CompiledFile, CompiledPrintOneIsTheWorkedExample) {
  std::string file;
  // The compiler's output for "print(1)\n" must match PrintOne exactly, so the file also equals
  // PrintOneFile.
  ASSERT_EQ(Encode(CompileSource("print(1)\n"), &file), std::nullopt);
  EXPECT_EQ(ShowHex(file), ShowHex(PrintOneFile()));
}

// What the compiler makes of real programs reads back the same.
TEST(CompiledFile, CompiledProgramsRoundTrip) {
  const char* programs[] = {
      "",
      "let i = 0\nlet f = 2.5\nlet s = \"text\"\nlet z = 0\nlet e = \"\"\nlet g = 0.0\n"
      "print(i, f, s, z, e, g, -9223372036854775807, 123456789.125)\n",
      "def outer(a, b)\n  let c = a + b\n  def inner(x)\n    return x + c\n  end\n"
      "  return inner\nend\nprint(outer(1, 2)(3))\n",
      "async def job(n)\n  return n * 2\nend\nprint(await job(21))\n",
      "def nothing()\nend\ndef wrap()\n  def empty()\n  end\n  return empty\nend\n"
      "print(nothing(), wrap()())\n",
      "struct P\n  def init(x)\n    self.x = x\n  end\n  def get()\n    return self.x\n  end\nend\n"
      "for i in range(3)\n  try\n    throw P(i).get()\n  catch e\n    print(e)\n  finally\n"
      "    print(\"f\")\n  end\nend\n",
  };
  for (const char* source : programs) {
    Bytecode bc = CompileSource(source);
    std::string file;
    ASSERT_EQ(Encode(bc, &file), std::nullopt);
    Bytecode back;
    ASSERT_EQ(DecodeBytecode(file, &back), std::nullopt) << source;
    EXPECT_EQ(Describe(back), Describe(bc)) << source;
  }
}

TEST(CompiledFile, EmptyProgramSendsOnlyItsInstructions) {
  Bytecode bc;
  bc.instructions = {39};
  std::string file;
  ASSERT_EQ(Encode(bc, &file), std::nullopt);
  // The value message: length, type 64, field Instructions (delta 1, 1 byte), end.
  EXPECT_EQ(ShowHex(file.substr(file.size() - 7)), ShowHex(Hex("06 FF 80 01 01 27 00")));
}

TEST(CompiledFile, OnlyCompilerKindsAreWritten) {
  Bytecode bc;
  bc.instructions = {39};
  bc.constants = {object::NewList()};
  std::string file;
  // Encode refuses a list constant with a message that names the constant's index and kind.
  EXPECT_EQ(Encode(bc, &file),
            "constant 0 is a LIST; a compiled file holds only integers, floats, strings and "
            "functions");
}

// Hand-made streams, for what the writer never produces.
std::string U(uint64_t v) {
  std::string out;
  wire::AppendUint(&out, v);
  return out;
}
std::string I(int64_t v) {
  std::string out;
  wire::AppendInt(&out, v);
  return out;
}
// A string is written as its byte length followed by its bytes.
std::string T(std::string_view s) { return U(s.size()) + std::string(s); }
std::string Message(const std::string& body) { return U(body.size()) + body; }
// Field delta 1 gives the name, the next delta 1 gives the id, and 0 ends the common part.
std::string Common(std::string_view name, int64_t id) {
  return U(1) + T(name) + U(1) + I(id) + U(0);
}
std::string RecordDef(int64_t id, std::string_view name,
                      const std::vector<std::pair<std::string, int64_t>>& fields) {
  // A record and a list description differ in the first field delta (3 versus 2). Each field entry
  // gives a name and a type number, and the two trailing zeros close the field list and the
  // definition.
  std::string out = I(-id) + U(3) + U(1) + Common(name, id) + U(1) + U(fields.size());
  for (const auto& [field, type] : fields) out += U(1) + T(field) + U(1) + I(type) + U(0);
  return out + U(0) + U(0);
}
std::string ListDef(int64_t id, std::string_view name, int64_t elem) {
  return I(-id) + U(2) + U(1) + Common(name, id) + U(1) + I(elem) + U(0) + U(0);
}

// Other type numbers, definitions in another order (some used before they are defined, one
// kind defined up front and one inline without ending the message), extra fields everywhere.
TEST(CompiledFileReader, FollowsTheStreamsOwnDefinitions) {
  std::string f(kCompiledMagic);
  f += Message(RecordDef(101, "Entry", {{"Note", 6}, {"Line", 2}, {"Pos", 2}}));
  f += Message(ListDef(102, "Entries", 101));
  f += Message(RecordDef(104, "Int", {{"Extra", 103}, {"Value", 2}}));
  f += Message(ListDef(103, "Ints", 2));
  f += Message(ListDef(105, "Pool", 8));
  f += Message(RecordDef(100, "Program",
                         {{"Constants", 105}, {"Junk", 103}, {"Lines", 102}, {"Instructions", 5}}));
  // Type 100, field delta 1 (Constants), 2 elements. Each element is a kind name, then the type
  // number of its payload, then the payload as a length-prefixed byte string.
  std::string value = I(100) + U(1) + U(2);
  // Extra (a two-element list), then Value 5, then end. The reader must skip Extra and keep 5.
  std::string int_value = U(1) + U(2) + I(1) + I(2) + U(1) + I(5) + U(0);
  value += T("*object.Integer") + I(104) + T(int_value);
  // The definition of type 106 appears inline in the middle of the value message, and the element
  // must still read as the string "hi".
  value += T("*object.String") + RecordDef(106, "Str", {{"Value", 5}}) + I(106) +
           T(U(1) + T("hi") + U(0));
  value += U(1) + U(1) + I(7);
  value += U(1) + U(2) + U(1) + T("x") + U(1) + I(4) + U(0) + U(2) + I(5) + U(1) + I(3) + U(0);
  // Instructions holds the single byte 0x27, which is 39 (OpHalt); the final 0 ends the program
  // record.
  value += U(1) + T(Hex("27")) + U(0);
  f += Message(value);
  // The reader stops after the program's value, so trailing bytes are not an error.
  f += "whatever follows is not read";
  Bytecode bc;
  ASSERT_EQ(DecodeBytecode(f, &bc), std::nullopt);
  EXPECT_EQ(Describe(bc), "code=39, lines=(0,4)(3,5)\nint 5\nstring \"hi\"");
}

// A larger file with every kind of constant, for the damage tests.
std::string RichFile() {
  Bytecode bc;
  bc.instructions = {0, 0, 0, 0, 0, 1, 16, 0, 2, 0, 1, 39};
  bc.lines = {{0, 1}, {6, 2}};
  bc.constants = {Value::Int(300), object::NewString("name"),
                  Function({14, 0, 25}, {{0, 3}}, 1, 1, "f", true), Value::Float(2.5)};
  std::string file;
  EXPECT_EQ(Encode(bc, &file), std::nullopt);
  return file;
}

TEST(CompiledFileReader, RefusesWhatIsNotACompiledFile) {
  const std::string bad_magic = "not a compiled Roriv file (bad magic or version)";
  std::string good = RichFile();
  struct Case {
    std::string data;
    std::string message;
  };
  // The first five cases fail the header check: empty, magic only, one byte short, wrong byte
  // after the magic, and a changed first letter. A complete header with nothing after it passes
  // that check and is then refused as corrupt, at offset 8.
  const Case cases[] = {
      {"", bad_magic},
      {"ZUDUDO", bad_magic},
      {std::string("ZUDUDO\0", 7), bad_magic},
      {std::string("ZUDUDO\0\2", 8) + good.substr(8), bad_magic},
      {"zUDUDO" + good.substr(6), bad_magic},
      {std::string(kCompiledMagic),
       "corrupt compiled file: the stream ends at offset 8 before the program's value"},
  };
  for (const Case& c : cases) {
    Bytecode bc;
    EXPECT_EQ(DecodeBytecode(c.data, &bc), c.message) << ShowHex(c.data);
  }
}

TEST(CompiledFileReader, NamesTheFaultAndWhereItIs) {
  std::string good = PrintOneFile();
  size_t kind = good.find("*object.Integer");
  size_t value = good.size() - 8;  // the last message: 07 FF 88 03 01 02 00 00
  struct Case {
    std::string data;
    std::string message;
  };
  // Overwrites bytes in a copy of the good file. Offsets in the expected messages are absolute
  // file positions.
  auto with = [&](size_t at, std::string_view bytes) {
    std::string d = good;
    d.replace(at, bytes.size(), bytes);
    return d;
  };
  // For example, with(value, 08) makes the last message's length claim 8, but only the 7 bytes
  // after that length byte remain.
  const Case cases[] = {
      {with(kind + 14, "X"), "constant 0 at offset 190 is of the unknown kind \"*object.IntegeX\""},
      {with(8, Hex("7F")), "63 bytes left over after the definition of type 64 at offset 9"},
      {with(value, Hex("08")), "message at offset 237 claims 8 bytes but only 7 remain"},
      {with(value + 3, Hex("05")),
       "value of 5 bytes at offset 240 runs past the end of its message"},
      {with(value + 3, Hex("04")), "value at offset 240 leaves 1 of its 4 bytes unread"},
      {with(value + 4, Hex("02")), "field delta 2 at offset 241 goes past the last of 1 fields"},
      {with(value + 1, Hex("FF 90")), "a constant at offset 238 has type 72, which is not defined"},
      {with(value + 7, Hex("01")), "field delta 1 at offset 244 goes past the last of 3 fields"},
      {with(10, Hex("05")),
       "type 64 at offset 11 has a kind of description this reader does not know (field 4)"},
      {with(kind - 18, Hex("7F")),
       "127-byte sequence at offset 173 runs past the end of its message"},
      {with(value + 5, Hex("F0")), "bad unsigned integer length byte 0xf0 at offset 242"},
      {with(kind - 2, Hex("7F")), "count 127 at offset 189 is more than the 55 bytes left"},
  };
  for (const Case& c : cases) {
    Bytecode bc;
    std::optional<std::string> err = DecodeBytecode(c.data, &bc);
    ASSERT_TRUE(err.has_value()) << c.message;
    // Only the expected text must appear within the error, but every error must start with the
    // corrupt prefix.
    EXPECT_NE(err->find(c.message), std::string::npos) << *err;
    EXPECT_EQ(err->rfind("corrupt compiled file: ", 0), 0u) << *err;
  }
}

// Every cut of a real file is refused; every single-byte change either reads or is refused,
// never more (the sanitizer build checks the "never").
TEST(CompiledFileReader, SurvivesEveryTruncationAndByteChange) {
  std::string good = RichFile();
  // Cuts start at 8, after the header, so every refusal must be a "corrupt" error and never the
  // header message.
  for (size_t n = 8; n < good.size(); ++n) {
    Bytecode bc;
    std::optional<std::string> err = DecodeBytecode(good.substr(0, n), &bc);
    ASSERT_TRUE(err.has_value()) << n;
    EXPECT_EQ(err->rfind("corrupt compiled file: ", 0), 0u) << *err;
  }
  int read_back = 0;
  for (size_t at = 8; at < good.size(); ++at) {
    // The char cast makes each change wrap modulo 256. A damaged file that still reads must also
    // encode again without error.
    for (int delta : {1, 0x80, 0x7f, 0xff}) {
      std::string d = good;
      d[at] = static_cast<char>(d[at] + delta);
      Bytecode bc;
      std::optional<std::string> err = DecodeBytecode(d, &bc);
      if (!err) {
        ++read_back;
        std::string again;
        EXPECT_EQ(Encode(bc, &again), std::nullopt);
      } else {
        EXPECT_EQ(err->rfind("corrupt compiled file: ", 0), 0u) << *err;
      }
    }
  }
  EXPECT_GT(read_back, 0);  // changes inside instructions and values still read
}

}  // namespace
}  // namespace roriv::compiler
