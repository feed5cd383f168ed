/*
 * Holds the arguments in a function-local static, so they exist on first use; SetScriptArgs
 * replaces the whole list at once.
 */
#include "eval/script_args.h"

namespace roriv::eval {

namespace {
std::vector<std::string>& storage() {
  static std::vector<std::string> args;
  return args;
}
}  // namespace

void SetScriptArgs(std::vector<std::string> args) { storage() = std::move(args); }
const std::vector<std::string>& ScriptArgs() { return storage(); }

}  // namespace roriv::eval
