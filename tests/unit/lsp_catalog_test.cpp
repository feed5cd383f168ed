/*
 * Checks the language server's completion tables against each other and against the run-time. It
 * covers table sizes and order, unique member names whose texts carry their module's name, and
 * agreement with the interpreter's built-in names, native module members and value methods. It
 * also checks how global and member candidates are filtered and sorted. The run-time check
 * registers the native modules and holds the GIL while it builds values and calls methods on them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "eval/builtin_names.h"
#include "eval/gil.h"
#include "eval/runtime.h"
#include "lsp/catalog.h"
#include "modules/registry.h"
#include "object/dict.h"

namespace roriv::lsp {
namespace {

TEST(LspCatalog, TablesAreCompleteAndNamesUnique) {
  // The keyword list has 28 entries, from "let" to "self"; that count is part of the 50 global
  // candidates checked below.
  EXPECT_EQ(Keywords().size(), 28u);
  EXPECT_EQ(Keywords().front(), "let");
  EXPECT_EQ(Keywords().back(), "self");
  EXPECT_EQ(MethodCatalog().size(), 23u);
  std::vector<std::string> modules;
  for (const ModuleEntry& m : ModuleCatalog()) modules.emplace_back(m.name);
  EXPECT_EQ(modules, (std::vector<std::string>{"fs", "math", "os", "json", "time", "re", "http",
                                               "proc", "net"}));
  for (const ModuleEntry& m : ModuleCatalog()) {
    std::set<std::string_view> names;
    for (const CatalogEntry& e : m.members) {
      // insert gives false in second for a name already seen, so a duplicate member of one module
      // fails, naming the module and the member.
      EXPECT_TRUE(names.insert(e.name).second) << m.name << "." << e.name;
      // Every member's text names it with its module.
      std::string qualified = std::string(m.name) + "." + std::string(e.name);
      // A text shorter than the qualified name yields a shorter substring and fails the
      // comparison.
      EXPECT_EQ(e.text.substr(0, qualified.size()), qualified);
    }
  }
  // Module lookup is case-sensitive: "Math" finds nothing although "math" is listed.
  EXPECT_EQ(FindModule("Math"), nullptr);
  EXPECT_EQ(FindEntry(BuiltinCatalog(), "print")->text,
            "print(values...) — write values to stdout, space-separated");
  EXPECT_EQ(ModuleText("fs"), "built-in module — import \"fs\"");
}

// What completion offers is what the run-time has: its built-ins, each native module's members,
// and methods that strings, lists or dictionaries answer.
TEST(LspCatalog, MatchesTheRunTimesTables) {
  // Both sides go into sets, so order and repeats are ignored and only the names must match.
  std::set<std::string_view> builtins(std::begin(eval::kBuiltinNames),
                                      std::end(eval::kBuiltinNames));
  std::set<std::string_view> offered;
  for (const CatalogEntry& e : BuiltinCatalog()) offered.insert(e.name);
  EXPECT_EQ(offered, builtins);

  // The modules are registered before NativeModule is asked for them, and the GIL is taken before
  // any value is made or called.
  modules::RegisterAllModules();
  eval::LockGIL();
  for (const ModuleEntry& m : ModuleCatalog()) {
    object::Value module = eval::NativeModule(m.name);
    ASSERT_TRUE(module.Is(object::Tag::kModule)) << m.name;
    std::set<std::string_view> members, listed;
    for (const auto& [name, value] : module.As<object::Module>()->members) {
      members.insert(name->text);
    }
    for (const CatalogEntry& e : m.members) listed.insert(e.name);
    EXPECT_EQ(listed, members) << m.name;
  }
  {
    const object::Value receivers[] = {object::NewString("ab"), object::NewList({}),
                                       object::New<object::Dict>()};
    for (const CatalogEntry& e : MethodCatalog()) {
      bool answered = false;
      for (const object::Value& r : receivers) {
        // A method counts as answered when any of the three receivers returns a value or an error
        // other than "has no method". A call with no arguments may fail on its argument count and
        // still count as answered.
        object::Value result = eval::CallMethod(r, e.name, {}, 0);
        if (!result.IsError() ||
            result.As<object::Error>()->message.find("has no method") == std::string::npos) {
          answered = true;
        }
      }
      EXPECT_TRUE(answered) << e.name;
    }
  }  // the values go before the lock does
  eval::UnlockGIL();
}

TEST(LspCatalog, GlobalCandidatesAreFilteredAndSorted) {
  std::vector<Candidate> all = GlobalCandidates("");
  // 28 keywords, 13 built-ins and 9 modules; the empty prefix matches every one of them.
  EXPECT_EQ(all.size(), 28u + 13u + 9u);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) {
    return a.name < b.name;
  }));

  std::vector<std::pair<std::string, CandidateKind>> got;
  // Prefix "p" yields three built-ins and the module proc, sorted by name; no keyword begins with
  // it.
  for (const Candidate& c : GlobalCandidates("p")) got.emplace_back(c.name, c.kind);
  EXPECT_EQ(
      got, (std::vector<std::pair<std::string, CandidateKind>>{{"pop", CandidateKind::kBuiltin},
                                                               {"print", CandidateKind::kBuiltin},
                                                               {"proc", CandidateKind::kModule},
                                                               {"push", CandidateKind::kBuiltin}}));
  EXPECT_TRUE(GlobalCandidates("zzz").empty());
}

TEST(LspCatalog, MemberCandidates) {
  std::vector<Candidate> math = MemberCandidates("math", "");
  ASSERT_EQ(math.size(), 16u);
  for (const Candidate& c : math) {
    // Of math's 16 members only pi and e are constants; every other one is a function.
    bool constant = c.name == "pi" || c.name == "e";
    EXPECT_EQ(c.kind, constant ? CandidateKind::kConstant : CandidateKind::kFunction) << c.name;
  }
  std::vector<Candidate> s = MemberCandidates("math", "s");
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].name, "sin");
  EXPECT_EQ(s[1].name, "sqrt");
  EXPECT_EQ(s[1].text, "math.sqrt(x)");

  // Anything that is no module gets the value methods.
  std::vector<Candidate> methods = MemberCandidates("name", "");
  // Any base that is not a module, here "name" and "xs", gets the 23 entries of the method
  // catalog, sorted so that "contains" comes first.
  ASSERT_EQ(methods.size(), 23u);
  EXPECT_EQ(methods.front().name, "contains");
  EXPECT_EQ(methods.front().kind, CandidateKind::kMethod);
  EXPECT_EQ(MemberCandidates("xs", "re").size(), 2u);  // replace, reverse
}

}  // namespace
}  // namespace roriv::lsp
