// Compiled layouts, checked as listings (compiler/listing.h: the main sequence, its line
// table and pool, then each compiled function), and every compile error.
#include "compiler/compiler.h"

#include <gtest/gtest.h>

#include <string>

#include "compiler/listing.h"
#include "object/compiled.h"
#include "parser/parser.h"

namespace roriv::compiler {
namespace {

// Parses source and records a non-fatal failure if the parser reported errors. The streamed
// r.errors.front() is only evaluated when the check fails, and the list is non-empty at that
// point. The result is returned either way.
parser::ParseResult parse(const std::string& source) {
  parser::ParseResult r = parser::Parse(source);
  EXPECT_TRUE(r.errors.empty()) << r.errors.front();
  return r;
}

// The listing of `source` compiled in a fresh compiler, or "ERROR <message>".
std::string listing(const std::string& source) {
  parser::ParseResult r = parse(source);
  Bytecode b;
  // CompileProgram yields a message only on failure. That message is turned into listing text, so
  // a golden mismatch prints it in the diff in place of a listing.
  if (auto e = CompileProgram(*r.program, &b)) return "ERROR " + *e;
  return Listing(b);
}

// Compiles without keeping the bytecode and returns the message text. A success returns "no
// error", so CompileErrors and OperandLimits compare both outcomes as plain strings.
std::string compileError(const std::string& source) {
  parser::ParseResult r = parse(source);
  auto e = CompileProgram(*r.program);
  return e ? *e : "no error";
}

// One golden case. name labels failures through SCOPED_TRACE, and listing is the exact expected
// output of listing(source), including its final newline.
struct Golden {
  const char* name;
  const char* source;
  const char* listing;
};

// Uses EXPECT_EQ, so a mismatching case does not stop the ones after it; the trace names the case
// that failed.
void checkGolden(const Golden* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(listing(cases[i].source), cases[i].listing);
  }
}

// In these listings OpConstant, OpGetGlobal and OpSetGlobal take three bytes, OpBinary and
// OpPrefix two, and OpPop one, so the infix case runs 0, 3, 6, 8, 9. The line table lists an
// offset only where the source line changes. Variable stores used as statements (OpSetGlobal,
// OpSetFree) get no OpPop after them, while OpSetIndex and OpSetProperty are followed by one.
TEST(Compiler, ExpressionsAndSimpleStatements) {
  // In the prefix case, - compiles to OpPrefix 0, and both ! and not compile to OpPrefix 1. Jump
  // operands are absolute byte offsets. In true and false, OpJumpNotTruthy 7 targets the
  // statement's own OpPop, so only the duplicate of a falsy left side is left to pop. In the if
  // chain each taken branch ends with OpJump 26, the first byte after the chain. The else-less
  // empty if jumps to 30, the very next instruction.
  const Golden cases[] = {
      {"infix", "1 + 2", R"(== main ==
0000 OpConstant 0
0003 OpConstant 1
0006 OpBinary 0
0008 OpPop
0009 OpHalt
lines: 0000:1
constants: 0=1 1=2
)"},
      {"let and assignment reuse the global slot; equal literals get their own entries",
       "let x = 7\nx = 7\nlet x = x + 1", R"(== main ==
0000 OpConstant 0
0003 OpSetGlobal 0
0006 OpConstant 1
0009 OpSetGlobal 0
0012 OpGetGlobal 0
0015 OpConstant 2
0018 OpBinary 0
0020 OpSetGlobal 0
0023 OpHalt
lines: 0000:1 0006:2 0012:3
constants: 0=7 1=7 2=1
)"},
      {"prefix operators, literals", "-1\n!true\nnot false\nnull\n1.5\n\"s\"", R"(== main ==
0000 OpConstant 0
0003 OpPrefix 0
0005 OpPop
0006 OpTrue
0007 OpPrefix 1
0009 OpPop
0010 OpFalse
0011 OpPrefix 1
0013 OpPop
0014 OpNull
0015 OpPop
0016 OpConstant 1
0019 OpPop
0020 OpConstant 2
0023 OpPop
0024 OpHalt
lines: 0000:1 0006:2 0010:3 0014:4 0016:5 0020:6
constants: 0=1 1=1.5 2="s"
)"},
      {"and/or leave an operand", "true and false\nnull or 1", R"(== main ==
0000 OpTrue
0001 OpDup
0002 OpJumpNotTruthy 7
0005 OpPop
0006 OpFalse
0007 OpPop
0008 OpNull
0009 OpDup
0010 OpJumpTruthy 17
0013 OpPop
0014 OpConstant 0
0017 OpPop
0018 OpHalt
lines: 0000:1 0008:2
constants: 0=1
)"},
      {"assignment as a value is duplicated", "let a = 1\nprint(a = 5)", R"(== main ==
0000 OpConstant 0
0003 OpSetGlobal 0
0006 OpGetBuiltin 0
0008 OpConstant 1
0011 OpDup
0012 OpSetGlobal 0
0015 OpCall 1
0017 OpPop
0018 OpHalt
lines: 0000:1 0006:2
constants: 0=1 1=5
)"},
      {"collections, indexing, properties and methods",
       "let d = {1: 2, 3: 4, 5: 6}\nd[1] = [d[3], d.k]\nd.k = d.m(1, 2)", R"(== main ==
0000 OpConstant 0
0003 OpConstant 1
0006 OpConstant 2
0009 OpConstant 3
0012 OpConstant 4
0015 OpConstant 5
0018 OpDict 6
0021 OpSetGlobal 0
0024 OpGetGlobal 0
0027 OpConstant 6
0030 OpGetGlobal 0
0033 OpConstant 7
0036 OpIndex
0037 OpGetGlobal 0
0040 OpGetProperty 8
0043 OpList 2
0046 OpSetIndex
0047 OpPop
0048 OpGetGlobal 0
0051 OpGetGlobal 0
0054 OpConstant 9
0057 OpConstant 10
0060 OpMethodCall 11 2
0064 OpSetProperty 12
0067 OpPop
0068 OpHalt
lines: 0000:1 0024:2 0048:3
constants: 0=1 1=2 2=3 3=4 4=5 5=6 6=1 7=3 8="k" 9=1 10=2 11="m" 12="k"
)"},
      {"if, elif, else; an if without else and with an empty body",
       "if true\n1\nelif false\n2\nelse\n3\nend\nif null\nend", R"(== main ==
0000 OpTrue
0001 OpJumpNotTruthy 11
0004 OpConstant 0
0007 OpPop
0008 OpJump 26
0011 OpFalse
0012 OpJumpNotTruthy 22
0015 OpConstant 1
0018 OpPop
0019 OpJump 26
0022 OpConstant 2
0025 OpPop
0026 OpNull
0027 OpJumpNotTruthy 30
0030 OpHalt
lines: 0000:1 0004:2 0011:3 0015:4 0022:6 0026:8
constants: 0=1 1=2 2=3
)"},
      {"imports bind the alias or the file name", "import \"lib/util.roriv\"\nimport \"m\" as n",
       R"(== main ==
0000 OpImport 0
0003 OpSetGlobal 0
0006 OpImport 1
0009 OpSetGlobal 1
0012 OpHalt
lines: 0000:1 0006:2
constants: 0="lib/util.roriv" 1="m"
)"},
  };
  checkGolden(cases, std::size(cases));
}

// Each operator is compiled twice. At top level, global OP global gives the generic OpBinary k.
// Inside f, parameter OP integer literal gives the fused OpLocalConstBin. The array index k is the
// operator operand, so the order of binary must follow the compiler's operator numbering.
TEST(Compiler, EveryOperator) {
  const char* binary[] = {"+", "-", "*", "/", "%", "==", "!=", "<", ">", "<=", ">="};
  // 11 is the length of binary; this bound must change with the array.
  for (int k = 0; k < 11; ++k) {
    SCOPED_TRACE(binary[k]);
    std::string src = std::string("let a = 1\na ") + binary[k] + " a\ndef f(n)\nreturn n " +
                      binary[k] + " 3\nend";
    std::string l = listing(src);
    // The trailing newline makes the match exact, so "OpBinary 1" cannot match inside "OpBinary
    // 10".
    EXPECT_NE(l.find("OpBinary " + std::to_string(k) + "\n"), std::string::npos) << l;
    // The operands are local 0 (n), constant 1 (the 3, because main's 1 already took constant 0)
    // and operator k.
    EXPECT_NE(l.find("OpLocalConstBin 0 1 " + std::to_string(k) + "\n"), std::string::npos) << l;
  }
}

TEST(Compiler, FusedLocalConstantForm) {
  // Only local OP integer-literal is fused; the other shapes take three instructions.
  EXPECT_EQ(listing("let g = 1\ndef f(n)\nn + 1\n1 + n\nn + 1.5\ng + 1\nend"), R"(== main ==
0000 OpConstant 0
0003 OpSetGlobal 0
0006 OpClosure 5 0
0010 OpSetGlobal 1
0013 OpHalt
lines: 0000:1 0006:6
constants: 0=1 1=1 2=1 3=1.5 4=1 5=fn f
== fn f (constant 5): 1 params, 1 locals ==
0000 OpLocalConstBin 0 1 0
0005 OpPop
0006 OpConstant 2
0009 OpGetLocal 0
0011 OpBinary 0
0013 OpPop
0014 OpGetLocal 0
0016 OpConstant 3
0019 OpBinary 0
0021 OpPop
0022 OpGetGlobal 0
0025 OpConstant 4
0028 OpBinary 0
0030 OpPop
0031 OpReturn
lines: 0000:3 0006:4 0014:5 0022:6
)");
}

// In the while case, the loop condition's exit jump and break both target 25, the byte after the
// closing jump. continue and the closing OpJump both return to 4, where c is read again. The inner
// if has no else, so its jump target 19 is simply the continue that follows it.
TEST(Compiler, Loops) {
  // In the for case, OpIterNext carries the exit offset and otherwise leaves an item for
  // OpSetGlobal to store. continue jumps back to OpIterNext (13, then 33), not to OpIterNew.
  const Golden cases[] = {
      {"while with break and continue", "let c = true\nwhile c\nif c\nbreak\nend\ncontinue\nend",
       R"(== main ==
0000 OpTrue
0001 OpSetGlobal 0
0004 OpGetGlobal 0
0007 OpJumpNotTruthy 25
0010 OpGetGlobal 0
0013 OpJumpNotTruthy 19
0016 OpJump 25
0019 OpJump 4
0022 OpJump 4
0025 OpHalt
lines: 0000:1 0004:2 0010:3
constants:
)"},
      {"for: break and exhaustion land on the iterator's pop; the variable is reused",
       "let v = 0\nfor v in [1]\nbreak\nend\nfor v in [2]\ncontinue\nend", R"(== main ==
0000 OpConstant 0
0003 OpSetGlobal 0
0006 OpConstant 1
0009 OpList 1
0012 OpIterNew
0013 OpIterNext 25
0016 OpSetGlobal 0
0019 OpJump 25
0022 OpJump 13
0025 OpPop
0026 OpConstant 2
0029 OpList 1
0032 OpIterNew
0033 OpIterNext 45
0036 OpSetGlobal 0
0039 OpJump 33
0042 OpJump 33
0045 OpPop
0046 OpHalt
lines: 0000:1 0006:2 0026:5
constants: 0=0 1=1 2=2
)"},
  };
  checkGolden(cases, std::size(cases));
}

// The layouts of the examples with globals c, x and xs already defined and an empty pool.
TEST(Compiler, LoopOffsetsAgainstExistingGlobals) {
  // Defining c and x beforehand gives them slots 0 and 1, so the while reads global 0 and assigns
  // global 1, and the literal 1 becomes constant 0.
  auto table = NewGlobalSymbolTable();
  table->Define("c");
  table->Define("x");
  Compiler c(table, {});
  parser::ParseResult r = parse("while c\nx = 1\nend");
  // Compile returns a message only on failure. ASSERT_FALSE therefore ends the test before
  // bytecode from a failed compile is read.
  ASSERT_FALSE(c.Compile(*r.program));
  // InstructionsString prints only the instruction lines, without the line table and pool that
  // Listing adds.
  EXPECT_EQ(code::InstructionsString(c.Bytecode().instructions),
            "0000 OpGetGlobal 0\n0003 OpJumpNotTruthy 15\n0006 OpConstant 0\n0009 OpSetGlobal 1\n"
            "0012 OpJump 0\n0015 OpHalt\n");

  // A separate table and compiler: xs takes slot 0, so the new loop variable v is defined as slot
  // 1.
  auto table2 = NewGlobalSymbolTable();
  table2->Define("xs");
  Compiler c2(table2, {});
  r = parse("for v in xs\nend");
  ASSERT_FALSE(c2.Compile(*r.program));
  EXPECT_EQ(code::InstructionsString(c2.Bytecode().instructions),
            "0000 OpGetGlobal 0\n0003 OpIterNew\n0004 OpIterNext 13\n0007 OpSetGlobal 1\n"
            "0010 OpJump 4\n0013 OpPop\n0014 OpHalt\n");
}

// OpFinallyBegin 23 registers the finally body before OpTryBegin 14 registers the catch. The
// normal path ends the catch registration at 0010 and jumps to 21. The catch path stores the
// thrown value in e's slot. Both paths meet the OpTryEnd at 21, push null and fall into the
// finally body at 23, which OpEndFinally closes. In the third case, catch without a variable
// discards the value with OpPop at 0017.
TEST(Compiler, TryCatchFinally) {
  const Golden cases[] = {
      {"catch and finally", "try\n1\ncatch e\n2\nfinally\n3\nend", R"(== main ==
0000 OpFinallyBegin 23
0003 OpTryBegin 14
0006 OpConstant 0
0009 OpPop
0010 OpTryEnd
0011 OpJump 21
0014 OpSetGlobal 0
0017 OpConstant 1
0020 OpPop
0021 OpTryEnd
0022 OpNull
0023 OpConstant 2
0026 OpPop
0027 OpEndFinally
0028 OpHalt
lines: 0000:1 0006:2 0017:4 0023:6
constants: 0=1 1=2 2=3
)"},
      {"only finally", "try\n1\nfinally\n2\nend", R"(== main ==
0000 OpFinallyBegin 9
0003 OpConstant 0
0006 OpPop
0007 OpTryEnd
0008 OpNull
0009 OpConstant 1
0012 OpPop
0013 OpEndFinally
0014 OpHalt
lines: 0000:1 0003:2 0009:4
constants: 0=1 1=2
)"},
      {"catch without a variable; catch e reuses the global e",
       "let e = 0\ntry\nthrow 1\ncatch\nend\ntry\nthrow 2\ncatch e\nend",
       R"(== main ==
0000 OpConstant 0
0003 OpSetGlobal 0
0006 OpTryBegin 17
0009 OpConstant 1
0012 OpThrow
0013 OpTryEnd
0014 OpJump 18
0017 OpPop
0018 OpTryBegin 29
0021 OpConstant 2
0024 OpThrow
0025 OpTryEnd
0026 OpJump 32
0029 OpSetGlobal 0
0032 OpHalt
lines: 0000:1 0006:2 0009:3 0018:6 0021:7
constants: 0=0 1=1 2=2
)"},
  };
  checkGolden(cases, std::size(cases));
}

// In the break case the finally body appears twice: as the inline copy at 0008 to 0015 before the
// jump to 33, and as the regular body at 0021 to 0028. print(1) therefore takes two constants, 0
// and 1. In the first return case, the value 1 is pushed first, then two OpTryEnd run before the
// print(2) copy, and OpReturnValue finds the value still on the stack. In g, OpReturnValue follows
// the value with no OpTryEnd before it.
TEST(Compiler, LeavingTryThroughBreakAndReturn) {
  const Golden cases[] = {
      {"break through a finally: remove the handler, run a copy, jump to the loop's end",
       "def f()\nwhile true\ntry\nbreak\nfinally\nprint(1)\nend\nend\nend", R"(== main ==
0000 OpClosure 2 0
0004 OpSetGlobal 0
0007 OpHalt
lines: 0000:6
constants: 0=1 1=1 2=fn f
== fn f (constant 2): 0 params, 0 locals ==
0000 OpTrue
0001 OpJumpNotTruthy 33
0004 OpFinallyBegin 21
0007 OpTryEnd
0008 OpGetBuiltin 0
0010 OpConstant 0
0013 OpCall 1
0015 OpPop
0016 OpJump 33
0019 OpTryEnd
0020 OpNull
0021 OpGetBuiltin 0
0023 OpConstant 1
0026 OpCall 1
0028 OpPop
0029 OpEndFinally
0030 OpJump 0
0033 OpReturn
lines: 0000:2 0004:3 0008:6
)"},
      {"return in a try with catch and finally; return in a try with only a catch",
       "def f()\ntry\nreturn 1\ncatch e\nfinally\nprint(2)\nend\nend\n"
       "def g()\ntry\nreturn 2\ncatch e\nend\nend",
       R"(== main ==
0000 OpClosure 3 0
0004 OpSetGlobal 0
0007 OpClosure 5 0
0011 OpSetGlobal 1
0014 OpHalt
lines: 0000:6 0007:11
constants: 0=1 1=2 2=2 3=fn f 4=2 5=fn g
== fn f (constant 3): 0 params, 1 locals ==
0000 OpFinallyBegin 28
0003 OpTryBegin 24
0006 OpConstant 0
0009 OpTryEnd
0010 OpTryEnd
0011 OpGetBuiltin 0
0013 OpConstant 1
0016 OpCall 1
0018 OpPop
0019 OpReturnValue
0020 OpTryEnd
0021 OpJump 26
0024 OpSetLocal 0
0026 OpTryEnd
0027 OpNull
0028 OpGetBuiltin 0
0030 OpConstant 2
0033 OpCall 1
0035 OpPop
0036 OpEndFinally
0037 OpReturn
lines: 0000:2 0006:3 0011:6
== fn g (constant 5): 0 params, 1 locals ==
0000 OpTryBegin 11
0003 OpConstant 4
0006 OpReturnValue
0007 OpTryEnd
0008 OpJump 13
0011 OpSetLocal 0
0013 OpReturn
lines: 0000:10 0003:11
)"},
      // Each handler is removed just before the finally copies inside it, so the outer catch
      // is still registered while the inner finally's copy runs.
      {"return through nested try statements",
       "def f()\ntry\ntry\nreturn 1\nfinally\nprint(1)\nend\ncatch e\nend\nend", R"(== main ==
0000 OpClosure 3 0
0004 OpSetGlobal 0
0007 OpHalt
lines: 0000:6
constants: 0=1 1=1 2=1 3=fn f
== fn f (constant 3): 0 params, 1 locals ==
0000 OpTryBegin 35
0003 OpFinallyBegin 22
0006 OpConstant 0
0009 OpTryEnd
0010 OpGetBuiltin 0
0012 OpConstant 1
0015 OpCall 1
0017 OpPop
0018 OpTryEnd
0019 OpReturnValue
0020 OpTryEnd
0021 OpNull
0022 OpGetBuiltin 0
0024 OpConstant 2
0027 OpCall 1
0029 OpPop
0030 OpEndFinally
0031 OpTryEnd
0032 OpJump 37
0035 OpSetLocal 0
0037 OpReturn
lines: 0000:2 0003:3 0006:4 0010:6
)"},
      {"continue through two finally blocks inside the loop, newest first",
       "for i in [1]\ntry\ntry\ncontinue\nfinally\n1\nend\nfinally\n2\nend\nend", R"(== main ==
0000 OpConstant 0
0003 OpList 1
0006 OpIterNew
0007 OpIterNext 49
0010 OpSetGlobal 0
0013 OpFinallyBegin 41
0016 OpFinallyBegin 34
0019 OpTryEnd
0020 OpConstant 1
0023 OpPop
0024 OpTryEnd
0025 OpConstant 2
0028 OpPop
0029 OpJump 7
0032 OpTryEnd
0033 OpNull
0034 OpConstant 3
0037 OpPop
0038 OpEndFinally
0039 OpTryEnd
0040 OpNull
0041 OpConstant 4
0044 OpPop
0045 OpEndFinally
0046 OpJump 7
0049 OpPop
0050 OpHalt
lines: 0000:1 0013:2 0016:3 0020:6 0025:9 0034:6 0041:9
constants: 0=1 1=1 2=2 3=1 4=2
)"},
  };
  checkGolden(cases, std::size(cases));
}

// Names that a finally copy defines or captures are forgotten after it, but their slots and
// captured positions are not handed out again.
TEST(Compiler, FinallyCopyKeepsItsSlotsAndCaptures) {
  // The copy's loop variable takes local 1; `later` must get 2, the normal block's i 3.
  std::string l = listing(
      "def f()\nlet n = 0\nwhile true\ntry\nbreak\nlet later = 5\nfinally\nfor i in []\nend\n"
      "end\nend\nend");
  // The frame size counts every slot handed out, including the copy's. Three distinct names, n,
  // later and i, therefore make four locals.
  EXPECT_NE(l.find("4 locals"), std::string::npos) << l;
  // These offsets follow the break path. Constant 1 is later's 5, because n's 0 took constant 0
  // and the empty list adds none.
  EXPECT_NE(l.find("0029 OpConstant 1\n0032 OpSetLocal 2\n"), std::string::npos) << l;

  // The copy captures a first (position 0); b then takes position 1, the normal block's a 2.
  l = listing(
      "def outer()\nlet a = 1\nlet b = 2\ndef inner()\nwhile true\ntry\nbreak\nb\nfinally\na\n"
      "end\nend\nend\nend");
  // outer pushes local 0 (a), local 1 (b) and local 0 (a) again. a is captured twice because the
  // copy's capture position is not reused. OpClosure 2 3 is constant 2 (inner, after the 1 and 2)
  // with three captures.
  EXPECT_NE(l.find("0010 OpGetLocal 0\n0012 OpGetLocal 1\n0014 OpGetLocal 0\n0016 OpClosure 2 3\n"),
            std::string::npos)
      << l;
  // Inside inner, the break path's copy reads a as free 0 and leaves through the jump to 26, and
  // the try body's b is free 1.
  EXPECT_NE(l.find("OpTryEnd\n0008 OpGetFree 0\n0010 OpPop\n0011 OpJump 26\n0014 OpGetFree 1\n"),
            std::string::npos)
      << l;
  // The regular finally body, entered after OpNull, reads a through its own capture, free 2.
  EXPECT_NE(l.find("OpNull\n0019 OpGetFree 2\n"), std::string::npos) << l;
}

// Captured values are pushed just before OpClosure, which takes the function's constant and the
// capture count. g pushes three free values for h, and f pushes a, b and itself through
// OpCurrentClosure for g. f's recursive call also uses OpCurrentClosure, not global 0. a - 1 takes
// the fused form: local 0, constant 3 and operator 1, the index of - in EveryOperator.
TEST(Compiler, FunctionsAndClosures) {
  const Golden cases[] = {
      // h captures a, b and f in order of first reference, through g; f reaches itself as
      // the running closure.
      {"captures through a middle function",
       "def f(a)\nlet b = a\ndef g()\ndef h()\nreturn a + b + f(1)\nend\nreturn h\nend\n"
       "return f(a - 1)\nend",
       R"(== main ==
0000 OpClosure 4 0
0004 OpSetGlobal 0
0007 OpHalt
lines: 0000:9
constants: 0=1 1=fn h 2=fn g 3=1 4=fn f
== fn h (constant 1): 0 params, 0 locals ==
0000 OpGetFree 0
0002 OpGetFree 1
0004 OpBinary 0
0006 OpGetFree 2
0008 OpConstant 0
0011 OpCall 1
0013 OpBinary 0
0015 OpReturnValue
0016 OpReturn
lines: 0000:5
== fn g (constant 2): 0 params, 1 locals ==
0000 OpGetFree 0
0002 OpGetFree 1
0004 OpGetFree 2
0006 OpClosure 1 3
0010 OpSetLocal 0
0012 OpGetLocal 0
0014 OpReturnValue
0015 OpReturn
lines: 0000:5 0012:7
== fn f (constant 4): 1 params, 3 locals ==
0000 OpGetLocal 0
0002 OpSetLocal 1
0004 OpGetLocal 0
0006 OpGetLocal 1
0008 OpCurrentClosure
0009 OpClosure 2 3
0013 OpSetLocal 2
0015 OpCurrentClosure
0016 OpLocalConstBin 0 3 1
0021 OpCall 1
0023 OpReturnValue
0024 OpReturn
lines: 0000:2 0004:7 0015:9
)"},
      {"assignment to a captured name sets the closure's copy",
       "def f()\nlet n = 0\ndef inc()\nn = n + 1\nend\nend", R"(== main ==
0000 OpClosure 3 0
0004 OpSetGlobal 0
0007 OpHalt
lines: 0000:4
constants: 0=0 1=1 2=fn inc 3=fn f
== fn inc (constant 2): 0 params, 0 locals ==
0000 OpGetFree 0
0002 OpConstant 1
0005 OpBinary 0
0007 OpSetFree 0
0009 OpReturn
lines: 0000:4
== fn f (constant 3): 0 params, 2 locals ==
0000 OpConstant 0
0003 OpSetLocal 0
0005 OpGetLocal 0
0007 OpClosure 2 1
0011 OpSetLocal 1
0013 OpReturn
lines: 0000:2 0005:4
)"},
      {"struct with init and a method",
       "struct Point\ndef init(x, y)\nself.x = x\nend\n"
       "def area()\nreturn Point\nend\nend\nlet p = Point(1, 2)\n"
       "print(p.area())",
       R"(== main ==
0000 OpClosure 1 0
0004 OpClosure 2 0
0008 OpStruct 3 2
0012 OpSetGlobal 0
0015 OpGetGlobal 0
0018 OpConstant 4
0021 OpConstant 5
0024 OpCall 2
0026 OpSetGlobal 1
0029 OpGetBuiltin 0
0031 OpGetGlobal 1
0034 OpMethodCall 6 0
0038 OpCall 1
0040 OpPop
0041 OpHalt
lines: 0000:3 0004:6 0008:1 0015:9 0029:10
constants: 0="x" 1=fn init 2=fn area 3="Point" 4=1 5=2 6="area"
== fn init (constant 1): 3 params, 3 locals ==
0000 OpGetLocal 0
0002 OpGetLocal 1
0004 OpSetProperty 0
0007 OpPop
0008 OpReturn
lines: 0000:3
== fn area (constant 2): 1 params, 1 locals ==
0000 OpGetGlobal 0
0003 OpReturnValue
0004 OpReturn
lines: 0000:6
)"},
      {"async function and await",
       "async def work(n)\nreturn await n\nend\nlet t = work(1)\n"
       "await [t]",
       R"(== main ==
0000 OpClosure 0 0
0004 OpSetGlobal 0
0007 OpGetGlobal 0
0010 OpConstant 1
0013 OpCall 1
0015 OpSetGlobal 1
0018 OpGetGlobal 1
0021 OpList 1
0024 OpAwait
0025 OpPop
0026 OpHalt
lines: 0000:2 0007:4 0018:5
constants: 0=fn work 1=1
== async fn work (constant 0): 1 params, 1 locals ==
0000 OpGetLocal 0
0002 OpAwait
0003 OpReturnValue
0004 OpReturn
lines: 0000:2
)"},
  };
  checkGolden(cases, std::size(cases));
}

TEST(Compiler, RedefinitionReusesTheSlot) {
  // Both branches store into global 0, which print reads; a function compiled between two
  // definitions of g reads the same slot as the code after them.
  EXPECT_EQ(listing("if true\nlet a = 1\nelse\nlet a = 2\nend\nprint(a)"), R"(== main ==
0000 OpTrue
0001 OpJumpNotTruthy 13
0004 OpConstant 0
0007 OpSetGlobal 0
0010 OpJump 19
0013 OpConstant 1
0016 OpSetGlobal 0
0019 OpGetBuiltin 0
0021 OpGetGlobal 0
0024 OpCall 1
0026 OpPop
0027 OpHalt
lines: 0000:1 0004:2 0013:4 0019:6
constants: 0=1 1=2
)");
  // Here g takes slot 0 and f slot 1. The second let g, the second def f, struct f and import as f
  // each store into the existing slot rather than defining a new one.
  std::string l = listing(
      "let g = 1\ndef f()\nlet v = g\nlet v = v\nreturn v\nend\nlet g = 2\ndef f()\nend\n"
      "struct f\nend\nimport \"x\" as f");
  // The run starts at the first f's store. Constant 2 is the second g's 2, the second f is
  // constant 3, the struct name "f" is constant 4 (with 0 methods), and the import path "x" is
  // constant 5.
  EXPECT_NE(l.find("0010 OpSetGlobal 1\n0013 OpConstant 2\n0016 OpSetGlobal 0\n"
                   "0019 OpClosure 3 0\n0023 OpSetGlobal 1\n0026 OpStruct 4 0\n"
                   "0030 OpSetGlobal 1\n0033 OpImport 5\n0036 OpSetGlobal 1\n"),
            std::string::npos)
      << l;
  // In the first f, let v = v reads local 0 and writes it back, so the function keeps a single
  // local, and g is read from global 0.
  EXPECT_NE(l.find("1 locals ==\n0000 OpGetGlobal 0\n0003 OpSetLocal 0\n0005 OpGetLocal 0\n"
                   "0007 OpSetLocal 0\n"),
            std::string::npos)
      << l;
  // A built-in's name and a function's own name get a new slot.
  EXPECT_NE(listing("let len = 1\nlen = 2")
                .find("OpSetGlobal 0\n0006 OpConstant 1\n0009 "
                      "OpSetGlobal 0\n"),
            std::string::npos);
  // Inside f, let f defines a local. Compare CompileErrors, where a plain f = 1 inside f is
  // refused.
  EXPECT_NE(listing("def f()\nlet f = 1\nreturn f\nend").find("1 locals"), std::string::npos);
}

TEST(Compiler, CompileErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"print(z)", "line 1: undefined variable: z"},
      {"let x = 1\ny = 2", "line 2: undefined variable: y (use let to define it)"},
      {"len = 3", "line 1: cannot assign to len"},
      {"def f()\n\nf = 1\nend", "line 3: cannot assign to f"},
      {"def f()\nreturn g()\nend\ndef g()\nend", "line 2: undefined variable: g"},
      {"def f()\nlet a = 1\ndef h()\nreturn b\nend\nend", "line 4: undefined variable: b"},
      {"struct P\ndef m()\nreturn q\nend\nend", "line 3: undefined variable: q"},
      {"for i in [1]\nprint(i, j)\nend", "line 2: undefined variable: j"},
  };
  for (const auto& [source, message] : cases) {
    SCOPED_TRACE(source);
    EXPECT_EQ(compileError(source), message);
  }
}

// Messages for trees the parser never produces, made by hand or taken out of their context.
TEST(Compiler, CompileErrorsOfUnusualTrees) {
  // Statements taken out of a parsed while are compiled with no enclosing loop around them. r
  // stays in scope while its nodes are used.
  parser::ParseResult r = parse("while true\nbreak\ncontinue\nend");
  const auto* loop = r.program->statements[0]->As<ast::WhileStatement>();
  // One default-constructed compiler is reused for every call below, including after each error.
  Compiler c;
  EXPECT_EQ(c.Compile(loop->body->statements[0]), "line 2: 'break' outside loop");
  EXPECT_EQ(c.Compile(loop->body->statements[1]), "line 3: 'continue' outside loop");
  EXPECT_EQ(c.Compile(nullptr), "cannot compile nil");

  // Hand-built nodes are allocated in p's arena, so p must outlive the compile calls that read
  // them.
  ast::Program p;
  token::Token tok{token::Kind::kPlus, "+", 4};
  auto* prefix = p.arena.New<ast::PrefixExpression>(tok, token::Kind::kPlus, "+");
  prefix->right = p.arena.New<ast::NullLiteral>(tok);
  EXPECT_EQ(c.Compile(prefix), "unknown prefix operator +");
  // An infix node whose operator is assignment; its left and right sides point at the same null
  // node.
  auto* infix = p.arena.New<ast::InfixExpression>(tok, prefix->right, token::Kind::kAssign, "=");
  infix->right = prefix->right;
  EXPECT_EQ(c.Compile(infix), "unknown operator =");

  // The compiler takes more source after an error.
  r = parse("let ok = 1");
  // After the failures above, the same compiler still compiles new source, and ok receives global
  // slot 0.
  EXPECT_FALSE(c.Compile(*r.program));
  // at() throws if ok was never defined, which fails the test.
  EXPECT_EQ(c.GlobalSymbols().at("ok"), 0);
}

// Concatenates n copies of s; n of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Joins before + i + after for i from 0 to n - 1, with sep between items. For example,
// numbered("let v", " = null", 2, "\n") gives "let v0 = null\nlet v1 = null".
std::string numbered(const std::string& before, const std::string& after, int n,
                     const std::string& sep) {
  std::string out;
  // The separator is added only from the second item on; the conditional has type std::string, so
  // the + chain builds strings.
  for (int i = 0; i < n; ++i) out += (i ? sep : "") + before + std::to_string(i) + after;
  return out;
}

// Programs that need an operand wider than its field are refused, never cut.
TEST(Compiler, OperandLimits) {
  struct Case {
    std::string name, ok, too_big, message;
  };
  // For jump targets, each null line compiles to OpNull and OpPop, two bytes, so one repeated
  // chunk is six. The body starts at 4, after OpTrue and the three-byte jump. 10920 chunks end at
  // 65524. 10923 chunks would put the target at 65542.
  const Case cases[] = {
      {"constants", "let x = 0\n" + repeat("x = 1\n", 65535),
       "let x = 0\n" + repeat("x = 1\n", 65536),
       "line 65537: too many constants (the limit is 65536)"},
      {"globals", numbered("let v", " = null", 65536, "\n"),
       numbered("let v", " = null", 65537, "\n"),
       "line 65537: too many global variables (the limit is 65536)"},
      {"locals", "def f()\n" + numbered("let v", " = null", 256, "\n") + "\nend",
       "def f()\n" + numbered("let v", " = null", 257, "\n") + "\nend",
       "line 258: too many local variables in function f (the limit is 256, parameters "
       "included)"},
      {"parameters", "def f(" + numbered("p", "", 256, ", ") + ")\nend",
       "def f(" + numbered("p", "", 257, ", ") + ")\nend",
       "line 1: too many local variables in function f (the limit is 256, parameters included)"},
      // f3 captures f1's 128 locals through f2, and f2's own.
      {"captured values",
       "def f1()\n" + numbered("let a", " = null", 128, "\n") + "\ndef f2()\n" +
           numbered("let b", " = null", 127, "\n") + "\ndef f3()\nreturn [" +
           numbered("a", "", 128, ", ") + ", " + numbered("b", "", 127, ", ") + "]\nend\nend\nend",
       "def f1()\n" + numbered("let a", " = null", 128, "\n") + "\ndef f2()\n" +
           numbered("let b", " = null", 128, "\n") + "\ndef f3()\nreturn [" +
           numbered("a", "", 128, ", ") + ", " + numbered("b", "", 128, ", ") + "]\nend\nend\nend",
       "line 260: too many captured variables in function f3 (the limit is 255)"},
      {"arguments", "print(" + repeat("null, ", 254) + "null)",
       "print(" + repeat("null, ", 255) + "null)",
       "line 1: too many arguments in a call (the limit is 255)"},
      {"method arguments", "[].m(" + repeat("null, ", 254) + "null)",
       "[].m(" + repeat("null, ", 255) + "null)",
       "line 1: too many arguments in a call (the limit is 255)"},
      {"list elements", "[" + repeat("null, ", 65534) + "null]",
       "[" + repeat("null, ", 65535) + "null]",
       "line 1: too many elements in a list literal (the limit is 65535)"},
      {"dict pairs", "{" + numbered("", ": null", 32767, ", ") + "}",
       "{" + numbered("", ": null", 32768, ", ") + "}",
       "line 1: too many pairs in a dict literal (the limit is 32767)"},
      {"methods", "struct S\n" + numbered("def m", "()\nend", 255, "\n") + "\nend",
       "struct S\n" + numbered("def m", "()\nend", 256, "\n") + "\nend",
       "line 1: too many methods in struct S (the limit is 255)"},
      // Each line is 6 bytes of code: the jump over the body needs a target beyond 65535.
      {"jump targets", "if true\n" + repeat("null\nnull\nnull\n", 10920) + "end",
       "if true\n" + repeat("null\nnull\nnull\n", 10923) + "end",
       "line 32770: code too long: a jump target beyond byte 65535 in the main program"},
  };
  // Both bounds are checked for every case: ok must compile with no error, and too_big must give
  // exactly the expected message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compileError(c.ok), "no error");
    EXPECT_EQ(compileError(c.too_big), c.message);
  }
}
// Names read from a compiled file may hold any bytes: the listing shows a name that is not all
// printable characters quoted with escapes, so it never writes a control character.
TEST(Compiler, ListingEscapesNames) {
  Bytecode b;
  // Constants are built directly, without the parser, so names can hold control bytes and a quote
  // that source text would not produce.
  b.constants = {
      object::NewCompiledFunction("\x1b]0;title\x07", code::Make(code::OpReturn), {}, 0, 0, false),
      object::NewCompiledFunction("add", code::Make(code::OpReturn), {}, 0, 0, false),
      object::NewCompiledFunction("a\"b", code::Make(code::OpReturn), {}, 0, 0, false),
      object::NewString("\x1b[2J"),
  };
  // The annotated listing of --dis names constants and properties in its comment column too.
  b.instructions = code::Make(code::OpConstant, {0});
  // Appends the encoded instructions after OpConstant 0, giving OpGetProperty 3, OpPop and OpHalt.
  // The annotated listing then names constant 0 and the string constant 3 in its comment column.
  for (auto part :
       {code::Make(code::OpGetProperty, {3}), code::Make(code::OpPop), code::Make(code::OpHalt)}) {
    b.instructions.insert(b.instructions.end(), part.begin(), part.end());
  }
  // Both listings are scanned together; ListingNames{} is passed default-constructed.
  std::string text = Listing(b) + AnnotatedListing(b, ListingNames{});
  for (char c : text) {
    // The cast to unsigned char counts bytes from 0x80 upward as allowed rather than as negative.
    // Only a byte below 0x20 other than a newline fails.
    EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << text;
  }
  // The expected forms: 0x1b is written as \x1b, 0x07 as \a, a quote as \" inside a quoted name,
  // and the printable name add stays unquoted.
  for (const char* part : {R"(0=fn "\x1b]0;title\a")", "1=fn add 2=fn \"a\\\"b\"", R"(3="\x1b[2J")",
                           R"(== fn "\x1b]0;title\a" (constant 0))", "== fn add (constant 1)"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
}

}  // namespace
}  // namespace roriv::compiler
