/*
 * Exercises SymbolTable resolution across tables linked by a pointer to their enclosing table.
 * Built-ins are seeded into the global table and can be hidden by globals, and each Define gives a
 * fresh slot. Resolving an outer local from a nested table records a capture in each table on the
 * way. Snapshot and restore forget names bound since the snapshot but keep the counters those
 * names advanced.
 */
#include "compiler/symbol_table.h"

#include <gtest/gtest.h>

#include <string>

namespace roriv::compiler {
namespace {

using S = SymbolScope;

Symbol sym(std::string_view name, SymbolScope scope, int64_t index) {
  return Symbol{util::Intern(name), scope, index};
}

Symbol resolve(SymbolTable& t, std::string_view name) {
  Symbol s;
  EXPECT_TRUE(t.Resolve(name, &s)) << name;
  return s;
}

TEST(SymbolTable, BuiltinsAndGlobalsShadowingThem) {
  auto g = NewGlobalSymbolTable();
  EXPECT_EQ(resolve(*g, "print"), sym("print", S::kBuiltin, 0));
  EXPECT_EQ(resolve(*g, "len"), sym("len", S::kBuiltin, 1));
  EXPECT_EQ(resolve(*g, "str"), sym("str", S::kBuiltin, 12));
  EXPECT_EQ(g->Define("x"), sym("x", S::kGlobal, 0));
  // Defining a name that is already a built-in creates global slot 1, after x. From then on
  // resolution finds the global instead of the built-in.
  EXPECT_EQ(g->Define("len"), sym("len", S::kGlobal, 1));
  EXPECT_EQ(resolve(*g, "len"), sym("len", S::kGlobal, 1));
  EXPECT_EQ(g->NumDefinitions(), 2);
  EXPECT_EQ(g->GlobalSymbols(), (std::unordered_map<std::string, int64_t>{{"x", 0}, {"len", 1}}));

  // Globals and built-ins are reached from any depth without capture.
  SymbolTable f1(g.get());
  SymbolTable f2(&f1);
  EXPECT_EQ(resolve(f2, "x"), sym("x", S::kGlobal, 0));
  EXPECT_EQ(resolve(f2, "type"), sym("type", S::kBuiltin, 11));
  EXPECT_TRUE(f2.FreeSymbols().empty());
  EXPECT_TRUE(f1.FreeSymbols().empty());

  Symbol none;
  EXPECT_FALSE(f2.Resolve("nowhere", &none));
}

TEST(SymbolTable, LocalsAndRedefinition) {
  SymbolTable g;
  SymbolTable f(&g);
  EXPECT_EQ(f.Define("a"), sym("a", S::kLocal, 0));
  // Redefining a name takes a new slot rather than reusing 0, and resolution then finds the newer
  // slot.
  EXPECT_EQ(f.Define("a"), sym("a", S::kLocal, 1));
  EXPECT_EQ(f.NumDefinitions(), 2);
  EXPECT_EQ(resolve(f, "a"), sym("a", S::kLocal, 1));
  EXPECT_TRUE(f.GlobalSymbols().empty());
  g.Define("b");
  Symbol s;
  // ResolveCurrent looks only at this table's own names, so b from the outer table is not found.
  EXPECT_FALSE(f.ResolveCurrent(util::Intern("b"), &s));
  EXPECT_TRUE(f.ResolveCurrent(util::Intern("a"), &s));
}

TEST(SymbolTable, FreeVariablesThroughNestedTables) {
  SymbolTable g;
  SymbolTable f1(&g);
  SymbolTable f2(&f1);
  SymbolTable f3(&f2);
  f1.Define("a");
  f1.Define("b");
  f1.DefineFunctionName(util::Intern("f"));
  EXPECT_EQ(resolve(f1, "f"), sym("f", S::kFunction, 0));

  // Three levels: f3 captures f2's capture of f1's local.
  EXPECT_EQ(resolve(f3, "b"), sym("b", S::kFree, 0));
  // Resolving b in f3 also made f2 capture it. f2's free list holds f1's local b at slot 1, and
  // f3's holds f2's free position 0.
  EXPECT_EQ(f3.FreeSymbols(), std::vector<Symbol>{sym("b", S::kFree, 0)});
  EXPECT_EQ(f2.FreeSymbols(), std::vector<Symbol>{sym("b", S::kLocal, 1)});

  // Positions follow the order of first reference; a second reference reuses the position.
  EXPECT_EQ(resolve(f2, "a"), sym("a", S::kFree, 1));
  EXPECT_EQ(resolve(f2, "b"), sym("b", S::kFree, 0));
  // f keeps its kFunction scope in f2's free list and takes the next position, 2, after b and a.
  EXPECT_EQ(resolve(f2, "f"), sym("f", S::kFree, 2));
  EXPECT_EQ(f2.FreeSymbols(), (std::vector<Symbol>{sym("b", S::kLocal, 1), sym("a", S::kLocal, 0),
                                                   sym("f", S::kFunction, 0)}));
  EXPECT_EQ(f2.NumDefinitions(), 0);
  EXPECT_TRUE(f1.FreeSymbols().empty());
}

TEST(SymbolTable, RestoreForgetsNamesButKeepsTheirSlotsAndCaptures) {
  SymbolTable g;
  SymbolTable outer(&g);
  outer.Define("x");
  outer.Define("y");
  SymbolTable f(&outer);
  f.Define("kept");
  SymbolTable::Snapshot snap = f.snapshot();

  EXPECT_EQ(f.Define("v"), sym("v", S::kLocal, 1));
  EXPECT_EQ(resolve(f, "x"), sym("x", S::kFree, 0));
  f.restore(std::move(snap));

  Symbol s;
  EXPECT_FALSE(f.ResolveCurrent(util::Intern("v"), &s));
  EXPECT_FALSE(f.ResolveCurrent(util::Intern("x"), &s));
  EXPECT_EQ(resolve(f, "kept"), sym("kept", S::kLocal, 0));
  // The slot and the captured position taken in between stay taken.
  EXPECT_EQ(f.Define("later"), sym("later", S::kLocal, 2));
  EXPECT_EQ(resolve(f, "y"), sym("y", S::kFree, 1));
  EXPECT_EQ(resolve(f, "x"), sym("x", S::kFree, 2));
  EXPECT_EQ(f.NumDefinitions(), 3);
  EXPECT_EQ(f.FreeSymbols().size(), 3u);
}

}  // namespace
}  // namespace roriv::compiler
