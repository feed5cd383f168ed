// The process-wide script arguments: the script's path as typed and what follows it.
#pragma once

#include <string>
#include <vector>

namespace roriv::eval {

void SetScriptArgs(std::vector<std::string> args);
const std::vector<std::string>& ScriptArgs();

}  // namespace roriv::eval
