// Symbol tables: where each name of a program lives at run time. There is one table per
// function being compiled, chained to the table of the enclosing function; the outermost
// table holds the program's globals and the built-ins.
//
// A name resolves to a global slot, a local slot of the running frame, a built-in's position,
// a captured value of the running closure, or the running closure itself. A name that belongs
// to an enclosing function (other than the outermost) becomes a captured ("free") value of
// every function in between, numbered in order of first reference.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/intern.h"

namespace roriv::compiler {

enum class SymbolScope : uint8_t { kGlobal, kLocal, kBuiltin, kFree, kFunction };

struct Symbol {
  util::Name name = nullptr;
  SymbolScope scope = SymbolScope::kGlobal;
  int64_t index = 0;

  std::string_view Name() const { return name->text; }
  friend bool operator==(const Symbol&, const Symbol&) = default;
};

class SymbolTable {
 public:
  // The outermost table (no enclosing one), empty.
  SymbolTable() = default;
  // The table of a function nested in `outer`'s, which must outlive it.
  explicit SymbolTable(SymbolTable* outer) : outer_(outer) {}

  SymbolTable* Outer() const { return outer_; }
  bool IsOutermost() const { return outer_ == nullptr; }

  // A new slot for `name`: GLOBAL in the outermost table, LOCAL otherwise. Replaces whatever
  // the name meant in this table.
  Symbol Define(util::Name name);
  // `name` as built-in number `index` (takes no slot).
  Symbol DefineBuiltin(int64_t index, util::Name name);
  // `name` as the running closure itself (takes no slot).
  Symbol DefineFunctionName(util::Name name);

  // The symbol of `name` here or in an enclosing table, capturing it into this table (and
  // every table in between) when it is a local, captured or function name of an enclosing
  // function. False when no table knows the name.
  bool Resolve(util::Name name, Symbol* out);
  // The symbol of `name` in this table only, capturing nothing.
  bool ResolveCurrent(util::Name name, Symbol* out) const;

  // The symbols of the enclosing table that this function captures; position k is captured
  // value k.
  const std::vector<Symbol>& FreeSymbols() const { return free_symbols_; }
  // Slots handed out so far; for a function's table, its number of local slots.
  int64_t NumDefinitions() const { return num_definitions_; }
  // The name each slot was handed out for, by slot (for listings).
  const std::vector<util::Name>& SlotNames() const { return slot_names_; }
  // Name to slot of every GLOBAL symbol of this table.
  std::unordered_map<std::string, int64_t> GlobalSymbols() const;

  // What a temporary compilation (a copy of a finally block) may change: `restore` forgets
  // the names it defined or captured, but keeps their slots and captured positions taken, so
  // that later definitions and captures never share them with the copy's code.
  struct Snapshot {
    std::unordered_map<util::Name, Symbol> store;
  };
  Snapshot snapshot() const { return Snapshot{store_}; }
  void restore(Snapshot s) { store_ = std::move(s.store); }

  // Convenience for tests and tools: the same with names given as text.
  Symbol Define(std::string_view name) { return Define(util::Intern(name)); }
  bool Resolve(std::string_view name, Symbol* out) { return Resolve(util::Intern(name), out); }

 private:
  Symbol defineFree(const Symbol& outer_symbol);

  SymbolTable* outer_ = nullptr;
  std::vector<Symbol> free_symbols_;
  std::unordered_map<util::Name, Symbol> store_;
  int64_t num_definitions_ = 0;
  std::vector<util::Name> slot_names_;
};

// An outermost table holding the built-ins at their positions (0 to 12), ready for the
// program's first global in slot 0.
std::shared_ptr<SymbolTable> NewGlobalSymbolTable();

}  // namespace roriv::compiler
