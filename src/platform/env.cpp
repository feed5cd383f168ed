#include "platform/env.h"

#include <errno.h>
#include <stdlib.h>

#include "platform/file.h"

extern char** environ;

namespace roriv::platform {

namespace {

bool ValidName(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos && IsCString(name);
}

}  // namespace

std::optional<std::string> GetEnv(std::string_view name) {
  if (!ValidName(name)) return std::nullopt;
  const char* v = getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> SetEnv(std::string_view name, std::string_view value) {
  if (!ValidName(name) || !IsCString(value)) return "setenv: " + ErrnoText(EINVAL);
  if (setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0) {
    return "setenv: " + ErrnoText(errno);
  }
  return std::nullopt;
}

std::vector<std::string> EnvironmentList() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

void SetInEnvironment(std::vector<std::string>* env, std::string_view name,
                      std::string_view value) {
  std::string entry;
  entry.reserve(name.size() + 1 + value.size());
  entry.append(name).append("=").append(value);
  for (std::string& e : *env) {
    if (e.size() > name.size() && e[name.size()] == '=' && e.compare(0, name.size(), name) == 0) {
      e = std::move(entry);
      return;
    }
  }
  env->push_back(std::move(entry));
}

}  // namespace roriv::platform
