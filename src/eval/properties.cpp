// Properties of instances and modules, and the interned names that machines read them by.
#include "eval/errors.h"
#include "eval/runtime.h"

namespace roriv::eval {

using object::Tag;
using object::Value;

// A field is looked up before any method, so a field shadows a method of the same name; a method
// name used bare gets a hint to add parentheses, and any tag other than module or instance is an
// error naming its type.
Value GetProperty(const Value& receiver, util::Name name, int line) {
  switch (receiver.tag()) {
    case Tag::kModule: {
      auto* m = receiver.As<object::Module>();
      if (const Value* v = m->Member(name)) return *v;
      return NoModuleMember(m->name, name->text, line);
    }
    case Tag::kInstance: {
      auto* inst = receiver.As<object::Instance>();
      if (const Value* v = inst->Field(name)) return *v;
      object::Struct* s = inst->GetStruct();
      if (s->Method(name) != nullptr) {
        return errorfAt(line, "%s.%s is a method \u2014 call it with parentheses", s->name.c_str(),
                        name->text.c_str());
      }
      return errorfAt(line, "%s has no field '%s'", s->name.c_str(), name->text.c_str());
    }
    default:
      return errorfAt(line, "%s has no property '%s'", TypeOf(receiver).c_str(),
                      name->text.c_str());
  }
}

// Only instances take assignment; success returns `value` itself, so a caller can tell it from an
// Error, while modules and every other tag give a message.
Value SetProperty(const Value& receiver, util::Name name, const Value& value, int line) {
  switch (receiver.tag()) {
    case Tag::kModule:
      return errorfAt(line, "cannot assign to module '%s'",
                      receiver.As<object::Module>()->name.c_str());
    case Tag::kInstance:
      receiver.As<object::Instance>()->SetField(name, value);
      return value;
    default:
      return errorfAt(line, "%s does not support property assignment", TypeOf(receiver).c_str());
  }
}

// Non-string constants keep nullptr, so the result has exactly one slot per constant and an
// instruction's constant index reads its name directly.
std::vector<util::Name> InternStringConstants(std::span<const Value> constants) {
  std::vector<util::Name> names(constants.size(), nullptr);
  for (size_t i = 0; i < constants.size(); ++i) {
    if (constants[i].Is(Tag::kString)) {
      names[i] = util::Intern(constants[i].As<object::String>()->value());
    }
  }
  return names;
}

}  // namespace roriv::eval
