/*
 * Checks the bytecode instruction set: the definition table against a separately written list,
 * operand encoding by Make and decoding by ReadOperands, the text listing that InstructionsString
 * produces, and the operator tables. Opcode numbers and operand widths are a stored format, so
 * each row is compared exactly. The listing tests cover undefined bytes and truncated
 * instructions, which must produce an error line and must never read past the end. LineAt is
 * reached through a compiled function built only to hold a line table.
 */
#include "code/code.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "object/compiled.h"

namespace roriv::code {
namespace {

// The whole table, written out independently of opcodes.def: byte, name, widths. The
// numbering and widths are a file format, so any drift must fail here.
struct Row {
  int byte;
  const char* name;
  // Operand widths in bytes, in operand order. An instruction's length is 1 for the opcode plus
  // their sum, for example OpLocalConstBin is 1+1+2+1 = 5.
  std::vector<int> widths;
};
const Row kTable[] = {
    {0, "OpConstant", {2}},      {1, "OpPop", {}},
    {2, "OpTrue", {}},           {3, "OpFalse", {}},
    {4, "OpNull", {}},           {5, "OpBinary", {1}},
    {6, "OpPrefix", {1}},        {7, "OpDup", {}},
    {8, "OpJump", {2}},          {9, "OpJumpNotTruthy", {2}},
    {10, "OpJumpTruthy", {2}},   {11, "OpSetGlobal", {2}},
    {12, "OpGetGlobal", {2}},    {13, "OpSetLocal", {1}},
    {14, "OpGetLocal", {1}},     {15, "OpGetBuiltin", {1}},
    {16, "OpClosure", {2, 1}},   {17, "OpGetFree", {1}},
    {18, "OpSetFree", {1}},      {19, "OpCurrentClosure", {}},
    {20, "OpList", {2}},         {21, "OpDict", {2}},
    {22, "OpIndex", {}},         {23, "OpSetIndex", {}},
    {24, "OpCall", {1}},         {25, "OpReturnValue", {}},
    {26, "OpReturn", {}},        {27, "OpMethodCall", {2, 1}},
    {28, "OpIterNew", {}},       {29, "OpIterNext", {2}},
    {30, "OpTryBegin", {2}},     {31, "OpTryEnd", {}},
    {32, "OpThrow", {}},         {33, "OpStruct", {2, 1}},
    {34, "OpGetProperty", {2}},  {35, "OpSetProperty", {2}},
    {36, "OpFinallyBegin", {2}}, {37, "OpEndFinally", {}},
    {38, "OpImport", {2}},       {39, "OpHalt", {}},
    {40, "OpAwait", {}},         {41, "OpLocalConstBin", {1, 2, 1}},
};

TEST(Code, DefinitionTableMatchesTheInstructionSet) {
  ASSERT_EQ(std::size(kTable), static_cast<size_t>(kOpcodeCount));
  for (const Row& row : kTable) {
    SCOPED_TRACE(row.name);
    const Definition* def = Lookup(static_cast<uint8_t>(row.byte));
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->name, row.name);
    EXPECT_EQ(std::vector<int>(def->operand_widths().begin(), def->operand_widths().end()),
              row.widths);
    int length = 1;
    for (int w : row.widths) length += w;
    EXPECT_EQ(def->length, length);
  }
  EXPECT_EQ(OpConstant, 0);
  EXPECT_EQ(OpHalt, 39);
  EXPECT_EQ(OpLocalConstBin, 41);
  // Every byte from kOpcodeCount through 255 must be undefined, and Lookup must report it as
  // "opcode N undefined".
  for (int b = kOpcodeCount; b < 256; ++b) {
    std::string error;
    EXPECT_EQ(Lookup(static_cast<uint8_t>(b), &error), nullptr);
    EXPECT_EQ(error, "opcode " + std::to_string(b) + " undefined");
  }
}

TEST(Code, MakeEncodesBigEndianAndCutsToWidth) {
  struct Case {
    uint8_t op;
    std::vector<int64_t> operands;
    std::vector<uint8_t> bytes;
  };
  // Operands are written big-endian and keep only the low bits of their width: 65536 in two bytes
  // becomes 00 00, and 256 in one byte becomes 0. An undefined opcode gives an empty sequence, and
  // a missing trailing operand is written as 0.
  const Case cases[] = {
      {OpConstant, {65534}, {0, 255, 254}},
      {OpConstant, {65535}, {0, 255, 255}},
      {OpConstant, {65536}, {0, 0, 0}},  // cut to the low 16 bits
      {OpClosure, {3, 2}, {16, 0, 3, 2}},
      {OpLocalConstBin, {1, 2, 10}, {41, 1, 0, 2, 10}},
      {OpLocalConstBin, {255, 65535, 255}, {41, 255, 255, 255, 255}},
      {OpGetLocal, {256}, {14, 0}},
      {OpPop, {}, {1}},
      {OpMethodCall, {7}, {27, 0, 7, 0}},  // missing trailing operand is 0
      {42, {1}, {}},
      {255, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    EXPECT_EQ(Make(c.op, c.operands), c.bytes);
  }
}

TEST(Code, ReadOperandsRoundTripsAtTheWidthLimits) {
  const std::vector<std::pair<uint8_t, std::vector<int64_t>>> cases = {
      {OpConstant, {0}},
      {OpConstant, {65535}},
      {OpConstant, {256}},
      {OpGetLocal, {255}},
      {OpClosure, {65535, 255}},
      {OpMethodCall, {1, 0}},
      {OpStruct, {258, 255}},
      {OpLocalConstBin, {255, 65535, 10}},
      {OpLocalConstBin, {0, 0, 0}},
      {OpHalt, {}},
  };
  for (const auto& [op, operands] : cases) {
    SCOPED_TRACE(std::string(Lookup(op)->name));
    Instructions ins = Make(op, operands);
    const Definition* def = Lookup(ins[0]);
    ASSERT_NE(def, nullptr);
    // subspan(1) skips the opcode byte. bytes_read must equal the operand bytes, for example 4 for
    // OpLocalConstBin's 1+2+1.
    Operands read = ReadOperands(*def, std::span<const uint8_t>(ins).subspan(1));
    EXPECT_EQ(read.bytes_read, static_cast<int>(ins.size()) - 1);
    EXPECT_EQ(std::vector<int64_t>(read.span().begin(), read.span().end()), operands);
  }
  const uint8_t be[] = {0xAB, 0xCD};
  EXPECT_EQ(ReadUint16(be), 0xABCD);
}

Instructions concat(std::initializer_list<Instructions> parts) {
  Instructions out;
  for (const Instructions& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Code, Listing) {
  Instructions ins =
      concat({Make(OpConstant, {1}), Make(OpConstant, {2}), Make(OpBinary, {0}), Make(OpPop)});
  // Each offset is the previous one plus the instruction length: OpConstant takes 3 bytes, so the
  // second one starts at 0003, and OpBinary takes 2, so OpPop is at 0008.
  EXPECT_EQ(InstructionsString(ins),
            "0000 OpConstant 1\n0003 OpConstant 2\n0006 OpBinary 0\n0008 OpPop\n");

  ins = concat({Make(OpClosure, {65535, 255}), Make(OpLocalConstBin, {1, 2, 3}), Make(OpHalt)});
  EXPECT_EQ(InstructionsString(ins),
            "0000 OpClosure 65535 255\n0004 OpLocalConstBin 1 2 3\n0009 OpHalt\n");

  // An undefined byte lists as an error and listing goes on with the next byte.
  ins = concat({Make(OpTrue), Instructions{200}, Make(OpGetLocal, {3})});
  // An undefined byte's error line has no offset, and listing resumes one byte later, at 0002.
  EXPECT_EQ(InstructionsString(ins),
            "0000 OpTrue\nERROR: opcode 200 undefined\n0002 OpGetLocal 3\n");
}

TEST(Code, ListingNeverReadsPastACutSequence) {
  // Copies into exactly sized heap blocks, so a read past the end shows under the sanitizer.
  for (const Instructions& whole :
       {Make(OpConstant, {513}), Make(OpLocalConstBin, {1, 2, 3}), Make(OpClosure, {4, 5})}) {
    // Cutting a sequence after cut bytes leaves cut-1 operand bytes. For example, OpLocalConstBin
    // cut at 2 lists "1 of 4 operand bytes" and no operands.
    for (size_t cut = 1; cut < whole.size(); ++cut) {
      std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut));
      // The vector copy is exactly cut bytes long, so a read past its end touches unowned heap
      // memory, which the sanitizer detects.
      std::string listing = InstructionsString(std::vector<uint8_t>(part));
      std::string name(Lookup(whole[0])->name);
      EXPECT_EQ(listing, "0000 ERROR: " + name + " cut short: " + std::to_string(cut - 1) + " of " +
                             std::to_string(whole.size() - 1) + " operand bytes\n");
    }
  }
  EXPECT_EQ(InstructionsString({}), "");
}

TEST(Code, FmtInstructionChecksTheOperandCount) {
  const int64_t two[] = {1, 2};
  // fmtInstruction checks the number of operands against the definition's widths: OpConstant has
  // one width, so two operands give an error, while OpMethodCall has two.
  EXPECT_EQ(fmtInstruction(*Lookup(OpConstant), two),
            "ERROR: operand len 2 does not match defined 1");
  EXPECT_EQ(fmtInstruction(*Lookup(OpMethodCall), two), "OpMethodCall 1 2");
}

TEST(Code, OperatorTables) {
  EXPECT_EQ(BinaryOpIndex("+"), 0);
  EXPECT_EQ(BinaryOpIndex("<="), 9);
  EXPECT_EQ(BinaryOpIndex(">="), 10);
  EXPECT_EQ(BinaryOpIndex("and"), -1);
  EXPECT_EQ(BinaryOpIndex("="), -1);
  EXPECT_EQ(PrefixOps[0], "-");
  EXPECT_EQ(PrefixOps[1], "!");
}

// The line of an instruction offset: the last entry at or before it, 0 before the first.
TEST(Code, LineAt) {
  // A throwaway compiled function is built only to hold the table, because LineAt is called on a
  // function.
  auto lineAt = [](LineTable table, int64_t pos) {
    object::Value fn = object::NewCompiledFunction("", {}, std::move(table), 0, 0, false);
    return fn.As<object::CompiledFunction>()->LineAt(pos);
  };
  const LineTable table = {{0, 1}, {7, 3}};
  for (int64_t pos = 0; pos < 7; ++pos) EXPECT_EQ(lineAt(table, pos), 1) << pos;
  EXPECT_EQ(lineAt(table, 7), 3);
  EXPECT_EQ(lineAt(table, 1000), 3);
  EXPECT_EQ(lineAt({}, 0), 0);
  const LineTable late = {{4, 2}};
  // Before the first entry's position the result is 0: entry {4, 2} covers offsets 4 and up, so
  // offset 3 gives 0.
  EXPECT_EQ(lineAt(late, 3), 0);
  EXPECT_EQ(lineAt(late, 4), 2);
}

}  // namespace
}  // namespace roriv::code
