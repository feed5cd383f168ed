// The vocabulary offered to editors and to the interactive loops' tab completion: keywords,
// built-in functions, native modules with their members, and the methods of strings, lists and
// dictionaries, each with a one-line text for the user. These tables are written for people
// and are kept apart from the run-time tables; they are fixed and never change.
//
// Plain C++ only: no JSON types, so any front end can use it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace roriv::lsp {

struct CatalogEntry {
  std::string_view name;
  std::string_view text;  // one line, UTF-8
};

struct ModuleEntry {
  std::string_view name;
  std::span<const CatalogEntry> members;  // in the order of the module's documentation
};

// The words offered as keywords, in their fixed order (includes "self").
std::span<const std::string_view> Keywords();
// The built-in functions, in their fixed order.
std::span<const CatalogEntry> BuiltinCatalog();
// The native modules, in their fixed order.
std::span<const ModuleEntry> ModuleCatalog();
// The methods shared by strings, lists and dictionaries.
std::span<const CatalogEntry> MethodCatalog();

// The module of that name, or nullptr.
const ModuleEntry* FindModule(std::string_view name);
// The entry of that name in `entries`, or nullptr.
const CatalogEntry* FindEntry(std::span<const CatalogEntry> entries, std::string_view name);

// "built-in module — import "NAME"": the text shown for a module name.
std::string ModuleText(std::string_view module);

// True when a member's text describes something to call (it holds a parenthesis); false for
// constants such as math.pi.
bool IsCallable(const CatalogEntry& entry);

enum class CandidateKind { kKeyword, kBuiltin, kModule, kFunction, kConstant, kMethod };

struct Candidate {
  std::string_view name;
  CandidateKind kind;
  std::string_view text;  // the catalogue text; empty for keywords and modules
};

// Keywords, built-ins and modules whose names start with `prefix`, sorted by name (byte
// order).
std::vector<Candidate> GlobalCandidates(std::string_view prefix);

// Completion after "receiver.": the members of the module named `receiver` (kFunction or
// kConstant) when it names one, otherwise the value methods (kMethod); only names that start
// with `prefix`, sorted by name.
std::vector<Candidate> MemberCandidates(std::string_view receiver, std::string_view prefix);

}  // namespace roriv::lsp
