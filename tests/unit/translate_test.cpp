/*
 * Checks which bytecode sequences the translator fuses into single machine-code records. Each case
 * is written as rows of an opcode and its operands, and Assemble turns them into real bytecode.
 * The bytecode is wrapped in a compiled function with a line table and passed to Translate, and
 * Records renders the result as short strings compared with the expected list. Row(n) lets a jump
 * operand name a row instead of a byte offset. line_rows mark rows that begin a new source line,
 * and fusion must stop there just as it does at a jump target.
 */
#include "vm/translate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "code/code.h"
#include "object/compiled.h"

namespace roriv::vm {
namespace {

using code::Opcode;

// A jump operand in a row: the byte offset of row `n` of the same function.
constexpr int64_t Row(int64_t n) { return -1000 - n; }

// Bytecode of one assembled function, with the byte offset where each row begins; the offsets are
// used both to patch jump operands and to place line-table entries.
struct Function {
  std::vector<uint8_t> code;
  std::vector<size_t> offsets;  // of each row
};

// Works in two passes. The first appends every row with zeroed operands only to learn the row
// offsets, relying on an instruction's length not depending on its operand values. The second
// clears the buffer and appends the rows again with each row reference replaced by the real
// offset.
Function Assemble(const std::vector<std::vector<int64_t>>& rows) {
  Function f;
  for (const auto& row : rows) {
    f.offsets.push_back(f.code.size());
    code::AppendInstruction(f.code, static_cast<uint8_t>(row[0]),
                            std::vector<int64_t>(row.size() - 1, 0));
  }
  f.code.clear();
  for (const auto& row : rows) {
    std::vector<int64_t> operands(row.begin() + 1, row.end());
    for (int64_t& o : operands) {
      // Any operand at or below Row(0), that is -1000 or less, is a row reference. For example
      // Row(3) is -1003, and Row(0) - (-1003) = 3 selects offsets[3]. Every other operand in these
      // cases is small and non-negative, so none falls in this range.
      if (o <= Row(0)) o = static_cast<int64_t>(f.offsets[static_cast<size_t>(Row(0) - o)]);
    }
    code::AppendInstruction(f.code, static_cast<uint8_t>(row[0]), operands);
  }
  return f;
}

// One line per record (the closing BadResume left out): its kind, the fused operands with
// their source (L local, G global, K constant, F captured), a store's slot after '=', and a
// jump's target record after "->".
std::vector<std::string> Records(const MachineCode& mc) {
  std::vector<std::string> out;
  // The bound i + 1 < size also makes an empty record list print nothing instead of wrapping
  // around.
  for (size_t i = 0; i + 1 < mc.records.size(); ++i) {
    const Record& r = mc.records[i];
    std::string text(RecordOpName(r.op));
    auto operand = [&](Source src, uint16_t index) {
      text += ' ';
      // The Source value is used directly as an index into "LGKF", so its enumerators must keep
      // the order local, global, constant, captured.
      text += "LGKF"[static_cast<int>(src)];
      text += std::to_string(index);
    };
    if (IsBinaryRecord(r.op)) {
      // Forms that read both operands from variables or constants print two operands. The on-top
      // forms take the left value from the stack and print only the right one. The on-stack forms
      // fall to default and print none.
      switch (FormOf(r.op)) {
        case BinaryForm::kOperands:
        case BinaryForm::kOperandsBranch:
        case BinaryForm::kToLocal:
        case BinaryForm::kToGlobal:
          operand(r.a_source, r.a);
          operand(r.b_source, r.b);
          break;
        case BinaryForm::kOnTop:
        case BinaryForm::kOnTopBranch:
        case BinaryForm::kOnTopToLocal:
        case BinaryForm::kOnTopToGlobal:
          operand(r.b_source, r.b);
          break;
        default:
          break;
      }
      // Store forms also show the destination slot, as in "AddToLocal L0 K0 =1".
      if (StoresToLocal(FormOf(r.op)) || StoresToGlobal(FormOf(r.op))) {
        text += " =" + std::to_string(r.dest);
      }
    } else if (r.op == kGetLocalProperty) {
      text += " L" + std::to_string(r.a) + " K" + std::to_string(r.b);
    } else if (r.op == kSetPropertyPop) {
      text += " K" + std::to_string(r.a);
    } else if (r.op == kReturnOperand) {
      operand(r.a_source, r.a);
    } else if (r.op == kCopyToLocal || r.op == kCopyToGlobal) {
      operand(r.a_source, r.a);
      text += " =" + std::to_string(r.dest);
    } else if (r.op == kIterNextToLocal || r.op == kIterNextToGlobal) {
      // Iteration records keep their destination slot in a, not in dest.
      text += " =" + std::to_string(r.a);
    }
    // jump is relative to the record's own index. In the jump-target case OpJump is record 3 with
    // jump -2, which prints "->1".
    if (RecordJumps(r.op)) text += " ->" + std::to_string(static_cast<int64_t>(i) + r.jump);
    out.push_back(std::move(text));
  }
  return out;
}

struct FusionCase {
  const char* what;
  std::vector<std::vector<int64_t>> rows;
  std::vector<int64_t> line_rows;  // rows where a new source line starts (row 0 always does)
  std::vector<std::string> records;
};

// The fusion rules of the translator: which instruction sequences become one record, and
// where a jump target or a new line keeps them apart.
TEST(Translate, FusionRules) {
  // Unfused instructions keep their bytecode names, such as OpNull. In the `and` case the first
  // comparison absorbs Dup, the jump and Pop, and it branches straight to record 4, the second
  // test's target, instead of to that test's own jump at record 2. The jump to row 1 stops
  // AddOperands from forming and gives AddOnTop L1 instead. A new line at row 3 keeps OpSetLocal
  // out of the add.
  const std::vector<FusionCase> cases = {
      {"two reads and an operator",
       {{code::OpGetLocal, 0}, {code::OpGetGlobal, 3}, {code::OpBinary, 0}, {code::OpReturnValue}},
       {},
       {"AddOperands L0 G3", "OpReturnValue"}},
      {"constant and captured operands",
       {{code::OpConstant, 1}, {code::OpGetFree, 0}, {code::OpBinary, 2}, {code::OpReturnValue}},
       {},
       {"MulOperands K1 F0", "OpReturnValue"}},
      {"local and integer constant in one instruction",
       {{code::OpLocalConstBin, 2, 5, 1}, {code::OpReturnValue}},
       {},
       {"SubOperands L2 K5", "OpReturnValue"}},
      {"stored into a local",
       {{code::OpGetLocal, 0},
        {code::OpConstant, 0},
        {code::OpBinary, 0},
        {code::OpSetLocal, 1},
        {code::OpReturn}},
       {},
       {"AddToLocal L0 K0 =1", "OpReturn"}},
      {"stored into a global",
       {{code::OpGetGlobal, 0},
        {code::OpConstant, 0},
        {code::OpBinary, 4},
        {code::OpSetGlobal, 7},
        {code::OpReturn}},
       {},
       {"ModToGlobal G0 K0 =7", "OpReturn"}},
      {"branch on the result",
       {{code::OpGetLocal, 0},
        {code::OpConstant, 0},
        {code::OpBinary, 7},
        {code::OpJumpNotTruthy, Row(5)},
        {code::OpNull},
        {code::OpReturn}},
       {},
       {"LtOperandsBranch L0 K0 ->2", "OpNull", "OpReturn"}},
      {"top of the stack with one read",
       {{code::OpNull}, {code::OpConstant, 0}, {code::OpBinary, 5}, {code::OpReturnValue}},
       {},
       {"OpNull", "EqOnTop K0", "OpReturnValue"}},
      {"top with one read, branching",
       {{code::OpNull},
        {code::OpGetLocal, 1},
        {code::OpBinary, 8},
        {code::OpJumpNotTruthy, Row(4)},
        {code::OpReturn}},
       {},
       {"OpNull", "GtOnTopBranch L1 ->2", "OpReturn"}},
      {"two values on the stack",
       {{code::OpNull}, {code::OpNull}, {code::OpBinary, 6}, {code::OpReturnValue}},
       {},
       {"OpNull", "OpNull", "NeOnStack", "OpReturnValue"}},
      {"two values on the stack, branching",
       {{code::OpNull},
        {code::OpNull},
        {code::OpBinary, 9},
        {code::OpJumpNotTruthy, Row(4)},
        {code::OpReturn}},
       {},
       {"OpNull", "OpNull", "LeOnStackBranch ->3", "OpReturn"}},
      {"the head of an `and` jumps straight to the second test's target",
       {{code::OpGetLocal, 0},
        {code::OpGetLocal, 1},
        {code::OpBinary, 7},
        {code::OpDup},
        {code::OpJumpNotTruthy, Row(7)},
        {code::OpPop},
        {code::OpGetLocal, 0},
        {code::OpJumpNotTruthy, Row(9)},
        {code::OpNull},
        {code::OpNull},
        {code::OpReturnValue}},
       {},
       {"LtOperandsBranch L0 L1 ->4", "OpGetLocal", "OpJumpNotTruthy ->4", "OpNull", "OpNull",
        "OpReturnValue"}},
      {"property of a local",
       {{code::OpGetLocal, 0}, {code::OpGetProperty, 2}, {code::OpReturnValue}},
       {},
       {"GetLocalProperty L0 K2", "OpReturnValue"}},
      {"property stored and dropped",
       {{code::OpGetLocal, 0},
        {code::OpNull},
        {code::OpSetProperty, 1},
        {code::OpPop},
        {code::OpReturn}},
       {},
       {"OpGetLocal", "OpNull", "SetPropertyPop K1", "OpReturn"}},
      {"a call whose result a loop iterates keeps the loop's OpIterNew after it",
       {{code::OpGetBuiltin, 0}, {code::OpCall, 0}, {code::OpIterNew}, {code::OpReturnValue}},
       {},
       {"OpGetBuiltin", "CallForIter", "OpIterNew", "OpReturnValue"}},
      {"stack operands stored into a local",
       {{code::OpNull},
        {code::OpNull},
        {code::OpBinary, 0},
        {code::OpSetLocal, 1},
        {code::OpReturn}},
       {},
       {"OpNull", "OpNull", "AddOnStackToLocal =1", "OpReturn"}},
      {"top with one read stored into a global",
       {{code::OpNull},
        {code::OpGetLocal, 0},
        {code::OpBinary, 2},
        {code::OpSetGlobal, 3},
        {code::OpReturn}},
       {},
       {"OpNull", "MulOnTopToGlobal L0 =3", "OpReturn"}},
      {"a loop's next item stored into its variable",
       {{code::OpNull},
        {code::OpIterNew},
        {code::OpIterNext, Row(5)},
        {code::OpSetGlobal, 4},
        {code::OpJump, Row(2)},
        {code::OpPop},
        {code::OpReturn}},
       {},
       {"OpNull", "OpIterNew", "IterNextToGlobal =4 ->4", "OpJump ->2", "OpPop", "OpReturn"}},
      {"a read returned",
       {{code::OpGetFree, 1}, {code::OpReturnValue}, {code::OpReturn}},
       {},
       {"ReturnOperand F1", "OpReturn"}},
      {"reads stored into variables, and an element stored and dropped",
       {{code::OpConstant, 2},
        {code::OpSetLocal, 0},
        {code::OpGetLocal, 0},
        {code::OpSetGlobal, 1},
        {code::OpGetLocal, 0},
        {code::OpNull},
        {code::OpNull},
        {code::OpSetIndex},
        {code::OpPop},
        {code::OpReturn}},
       {},
       {"CopyToLocal K2 =0", "CopyToGlobal L0 =1", "OpGetLocal", "OpNull", "OpNull", "SetIndexPop",
        "OpReturn"}},
      {"no record spans a jump target",
       {{code::OpGetLocal, 0},
        {code::OpGetLocal, 1},
        {code::OpBinary, 0},
        {code::OpPop},
        {code::OpJump, Row(1)}},
       {},
       {"OpGetLocal", "AddOnTop L1", "OpPop", "OpJump ->1"}},
      {"no record spans a new line",
       {{code::OpGetLocal, 0},
        {code::OpGetLocal, 1},
        {code::OpBinary, 0},
        {code::OpSetLocal, 2},
        {code::OpReturn}},
       {3},
       {"AddOperands L0 L1", "OpSetLocal", "OpReturn"}},
  };
  // Each case gets a fresh assembly, so the row offsets and the line table match only that case's
  // rows.
  for (const FusionCase& c : cases) {
    Function f = Assemble(c.rows);
    std::vector<object::LineEntry> lines = {{0, 1}};
    for (int64_t row : c.line_rows) {
      lines.push_back({static_cast<int64_t>(f.offsets[static_cast<size_t>(row)]), row + 1});
    }
    object::Value fn = object::NewCompiledFunction("f", f.code, lines, 3, 0, false);
    std::unique_ptr<MachineCode> mc = Translate(*fn.As<object::CompiledFunction>());
    EXPECT_EQ(Records(*mc), c.records) << c.what;
  }
}

}  // namespace
}  // namespace roriv::vm
