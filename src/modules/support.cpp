/*
 * Builds a module value from a name and name-value pairs, interning each member name and sorting
 * the members once all are added.
 */
#include "modules/support.h"

#include "util/intern.h"

namespace roriv::modules {

object::Value MakeModule(std::string_view name,
                         std::vector<std::pair<std::string, object::Value>> members) {
  object::Value v = object::New<object::Module>(std::string(name), std::string(name));
  auto* m = v.As<object::Module>();
  for (auto& [member, value] : members) {
    m->members.emplace_back(util::Intern(member), std::move(value));
  }
  m->SortMembers();
  return v;
}

}  // namespace roriv::modules
