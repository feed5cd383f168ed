#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lsp/scopes.h"

namespace roriv::lsp {
namespace {

std::string show(const Range& r) {
  return std::to_string(r.start.line) + ":" + std::to_string(r.start.character) + "-" +
         std::to_string(r.end.line) + ":" + std::to_string(r.end.character);
}

constexpr std::string_view kDoc =
    "let total = 0\n"                     // 0
    "struct Counter\n"                    // 1
    "  def bump(by)\n"                    // 2
    "    self.count = self.count + by\n"  // 3
    "    return self.report()\n"          // 4
    "  end\n"                             // 5
    "  def init(start)\n"                 // 6
    "    self.count = start\n"            // 7
    "  end\n"                             // 8
    "  def report()\n"                    // 9
    "    return total\n"                  // 10
    "  end\n"                             // 11
    "end\n"                               // 12
    "def run(n, total)\n"                 // 13
    "  for i in range(n)\n"               // 14
    "    try\n"                           // 15
    "      let last = i + total\n"        // 16
    "    catch err\n"                     // 17
    "      print(err, last)\n"            // 18
    "    end\n"                           // 19
    "  end\n"                             // 20
    "  def inner()\n"                     // 21
    "    return n + undefined_name\n"     // 22
    "  end\n"                             // 23
    "  return last\n"                     // 24
    "end\n"                               // 25
    "total = total + 1\n";                // 26

TEST(LspScopes, NamesResolveToTheirDeclaration) {
  Index ix(kDoc);
  struct Case {
    long long line, character;
    std::string want;  // the declaration's range, or "" for none
  };
  for (const Case& c : std::vector<Case>{
           {3, 31, "2:11-2:13"},     // a parameter
           {3, 23, "7:9-7:14"},      // a field: init declares it, though bump comes first
           {3, 10, "7:9-7:14"},      // the same field, assigned
           {4, 17, "9:6-9:12"},      // a method through self
           {10, 12, "0:4-0:9"},      // a method sees the top level
           {16, 22, "13:11-13:16"},  // a parameter hides the top-level name
           {18, 13, "17:10-17:13"},  // a catch variable
           {18, 18, "16:10-16:14"},  // a let inside try: the function's, not the block's
           {16, 17, "14:6-14:7"},    // a loop variable
           {24, 10, "16:10-16:14"},  // still bound after the loop
           {22, 11, "13:8-13:9"},    // a nested function sees the enclosing one's names
           {22, 20, ""},             // declared nowhere
           {14, 13, ""},             // a built-in
           {26, 1, "0:4-0:9"},       // an assignment refers to the let
           {13, 5, "13:4-13:7"},     // a declaring name is its own occurrence
           {12, 1, ""},              // a keyword
       }) {
    const Occurrence* o = ix.occurrenceAt({c.line, c.character});
    std::string got = o == nullptr ? "" : show(ix.decls()[o->decl].range);
    EXPECT_EQ(got, c.want) << c.line << ":" << c.character;
  }
  // The top-level total and the parameter total are different names.
  int top = ix.member("total");
  ASSERT_GE(top, 0);
  std::vector<std::string> uses;
  for (const Occurrence* o : ix.occurrencesOf(top)) uses.push_back(show(o->range));
  EXPECT_EQ(uses, (std::vector<std::string>{"0:4-0:9", "10:11-10:16", "26:0-26:5", "26:8-26:13"}));
}

TEST(LspScopes, WhatIsVisibleWhere) {
  Index ix(kDoc);
  auto names = [&](Position p) {
    std::string out;
    for (int d : ix.localsAt(p)) out += ix.decls()[d].name + " ";
    return out;
  };
  EXPECT_EQ(names({18, 6}), "n total i last err inner ");
  EXPECT_EQ(names({22, 4}), "n total i last err inner ");  // inner has no names of its own
  EXPECT_EQ(names({3, 4}), "by ");
  EXPECT_EQ(names({26, 0}), "");  // the top level is the catalogue list's
  EXPECT_EQ(names({5, 5}), "");   // on a method's "end": outside it
  ASSERT_NE(ix.selfStructAt({4, 4}), nullptr);
  EXPECT_EQ(ix.selfStructAt({18, 4}), nullptr);
  std::string members;
  for (int d : ix.membersOf(ix.selfStructAt({4, 4}))) members += ix.decls()[d].name + " ";
  EXPECT_EQ(members, "count bump init report ");
}

TEST(LspScopes, Describe) {
  Index ix(kDoc);
  auto at = [&](long long line, long long ch) {
    const Occurrence* o = ix.occurrenceAt({line, ch});
    return o == nullptr ? std::string("none") : ix.describe(o->decl);
  };
  EXPECT_EQ(at(3, 31), "`by` — parameter of `Counter.def bump(by)`");
  EXPECT_EQ(at(3, 23), "`Counter.count` — field");
  EXPECT_EQ(at(4, 17), "`Counter.def report()`");
  EXPECT_EQ(at(18, 18), "`let last` — local of `def run(n, total)`");
  EXPECT_EQ(at(16, 17), "`for i` — loop variable of `def run(n, total)`");
  EXPECT_EQ(at(18, 13), "`catch err` — caught error of `def run(n, total)`");
  EXPECT_EQ(at(0, 5), "`let total`");
}

TEST(LspScopes, BrokenTextStillResolves) {
  // Typing in progress: a dangling dot and an unclosed function.
  Index ix("def f(a, b)\n  let c = a.\n  self.\n  return b");
  const Occurrence* o = ix.occurrenceAt({3, 9});
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(show(ix.decls()[o->decl].range), "0:9-0:10");
  std::string names;
  for (int d : ix.localsAt({2, 7})) names += ix.decls()[d].name + " ";
  EXPECT_EQ(names, "a b c ");
  EXPECT_EQ(ix.selfStructAt({2, 7}), nullptr);
}

TEST(LspScopes, CallAt) {
  struct Case {
    std::string text;
    Position pos;
    std::string want;  // "receiver.callee@active", or "" for no call
  };
  for (const Case& c : std::vector<Case>{
           {"f(a, b)", {0, 2}, "f@0"},
           {"f(a, b)", {0, 5}, "f@1"},
           {"f(a, b)", {0, 7}, ""},                    // after the closing parenthesis
           {"x = m.g(1, [2, 3], ", {0, 19}, "m.g@2"},  // commas inside brackets do not count
           {"f(1, g(2, 3", {0, 11}, "g@1"},            // the innermost call
           {"f(1,\n  2, (3)", {1, 7}, "f@2"},          // a call over lines; a group is no call
           {"f(1\ny(", {1, 2}, "y@0"},                 // still typing: the last line's call
           {"(1, 2", {0, 4}, ""},
           {"self.go(x", {0, 9}, "self.go@0"},
       }) {
    std::optional<CallSite> site = callAt(c.text, c.pos);
    std::string got;
    if (site) {
      got = (site->receiver.empty() ? "" : site->receiver + ".") + site->callee + "@" +
            std::to_string(site->active);
    }
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(LspScopes, CatalogParams) {
  EXPECT_EQ(catalogParams("math.pow(x, y)"), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(catalogParams("range(stop) / range(start, stop, step?)"),
            (std::vector<std::string>{"stop"}));
  EXPECT_EQ(catalogParams("print(values...) — write"), (std::vector<std::string>{"values..."}));
  EXPECT_EQ(catalogParams("math.pi"), (std::vector<std::string>{}));
  EXPECT_EQ(catalogParams("fs.cwd()"), (std::vector<std::string>{}));
}

}  // namespace
}  // namespace roriv::lsp
