/*
 * Keeps two process-wide tables keyed by name: the registered constructors and the modules already
 * built from them. NativeModule looks in the built table first, then runs the constructor and
 * keeps only a Module result, so each name is built at most once. An unknown name gives null.
 */
#include "eval/native.h"

#include <map>

namespace roriv::eval {

namespace {

std::map<std::string, NativeModuleConstructor, std::less<>>& constructors() {
  // Reached through a function-local static and created on first use, so a registration made at
  // any point of start-up finds the map ready.
  static auto* table = new std::map<std::string, NativeModuleConstructor, std::less<>>();
  return *table;
}

// Built modules live for the whole process (never destroyed: other threads may still use
// them while the process exits).
std::map<std::string, object::Value, std::less<>>& built() {
  static auto* table = new std::map<std::string, object::Value, std::less<>>();
  return *table;
}

}  // namespace

void RegisterNativeModule(std::string name, NativeModuleConstructor constructor) {
  constructors()[std::move(name)] = std::move(constructor);
}

object::Value NativeModule(std::string_view name) {
  auto& done = built();
  if (auto it = done.find(name); it != done.end()) return it->second;
  auto& table = constructors();
  auto it = table.find(name);
  if (it == table.end()) return object::Value();
  object::Value module = it->second();
  if (module.IsError()) return module;  // not kept: the next import tries again
  // A result that is neither an Error nor a Module is answered like an unknown name and is not
  // kept.
  if (!module.Is(object::Tag::kModule)) return object::Value();
  done.emplace(std::string(name), module);
  return module;
}

object::Value MakeNativeModule(std::string_view name,
                               std::vector<std::pair<std::string, object::Value>> members) {
  object::Value v = object::New<object::Module>(std::string(name), std::string(name));
  auto* m = v.As<object::Module>();
  for (auto& [member, value] : members) {
    m->members.emplace_back(util::Intern(member), std::move(value));
  }
  m->SortMembers();
  return v;
}

}  // namespace roriv::eval
