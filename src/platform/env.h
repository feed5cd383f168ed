// Environment variables of the process.
//
// The process environment is not synchronised by the system: callers read and change it only
// while holding the interpreter lock, and take a copy (EnvironmentList) for work done without
// it, such as starting a child.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace roriv::platform {

// The variable's value (possibly empty), or nothing when it is unset. A name that no variable
// can have (empty, holding '=' or a NUL byte) is unset.
std::optional<std::string> GetEnv(std::string_view name);

// Sets the variable for this process and the children it starts afterwards. Fails with
// "setenv: invalid argument" for an empty name, one holding '=', or a NUL byte in either text.
std::optional<std::string> SetEnv(std::string_view name, std::string_view value);

// A copy of the whole environment as NAME=VALUE texts, in the system's order.
std::vector<std::string> EnvironmentList();

// Applies NAME=VALUE settings to an environment list in order: each replaces the entry of that
// name where there is one (so a later setting wins over an earlier one), else it is appended.
// Takes time linear in the sizes of both.
using EnvSetting = std::pair<std::string_view, std::string_view>;
void SetInEnvironment(std::vector<std::string>* env, const std::vector<EnvSetting>& settings);

}  // namespace roriv::platform
