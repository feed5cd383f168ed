/*
 * Binds names to where they live: Define hands out consecutive slots, DefineBuiltin and
 * DefineFunctionName bind a name without a slot, and Resolve recurses outward through the
 * enclosing tables. A global or built-in found further out is returned as it is. Any other name is
 * captured as a free value in each table on the way back in.
 */
#include "compiler/symbol_table.h"

#include "eval/builtin_names.h"

namespace roriv::compiler {

Symbol SymbolTable::Define(util::Name name) {
  // The slot is the count before this call, so slots run 0, 1, 2; redefining a name takes a fresh
  // slot rather than reusing the old one.
  Symbol s{name, outer_ == nullptr ? SymbolScope::kGlobal : SymbolScope::kLocal, num_definitions_};
  store_[name] = s;
  ++num_definitions_;
  slot_names_.push_back(name);
  return s;
}

Symbol SymbolTable::DefineBuiltin(int64_t index, util::Name name) {
  Symbol s{name, SymbolScope::kBuiltin, index};
  store_[name] = s;
  return s;
}

Symbol SymbolTable::DefineFunctionName(util::Name name) {
  Symbol s{name, SymbolScope::kFunction, 0};
  store_[name] = s;
  return s;
}

Symbol SymbolTable::defineFree(const Symbol& outer_symbol) {
  free_symbols_.push_back(outer_symbol);
  // The captured position is the index in free_symbols_: the first capture is 0, the second 1. A
  // later Resolve of the same name hits store_ and captures nothing again.
  Symbol s{outer_symbol.name, SymbolScope::kFree, static_cast<int64_t>(free_symbols_.size()) - 1};
  store_[outer_symbol.name] = s;
  return s;
}

bool SymbolTable::Resolve(util::Name name, Symbol* out) {
  // Walk out to the table that knows the name, then capture it on the way back in.
  if (auto it = store_.find(name); it != store_.end()) {
    *out = it->second;
    return true;
  }
  if (outer_ == nullptr) return false;
  Symbol found;
  if (!outer_->Resolve(name, &found)) return false;
  if (found.scope == SymbolScope::kGlobal || found.scope == SymbolScope::kBuiltin) {
    *out = found;
    return true;
  }
  *out = defineFree(found);
  return true;
}

bool SymbolTable::ResolveCurrent(util::Name name, Symbol* out) const {
  auto it = store_.find(name);
  if (it == store_.end()) return false;
  *out = it->second;
  return true;
}

std::unordered_map<std::string, int64_t> SymbolTable::GlobalSymbols() const {
  std::unordered_map<std::string, int64_t> out;
  for (const auto& [name, sym] : store_) {
    if (sym.scope == SymbolScope::kGlobal) out.emplace(name->text, sym.index);
  }
  return out;
}

std::shared_ptr<SymbolTable> NewGlobalSymbolTable() {
  auto table = std::make_shared<SymbolTable>();
  int64_t i = 0;
  for (const char* name : eval::kBuiltinNames) table->DefineBuiltin(i++, util::Intern(name));
  return table;
}

}  // namespace roriv::compiler
