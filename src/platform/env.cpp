/*
 * Reads and sets the process's environment through the C library, refusing names no variable can
 * have, and edits copied NAME=VALUE lists without touching the process. A name is valid when it is
 * non-empty and holds neither '=' nor a NUL byte.
 */
#include "platform/env.h"

#include <errno.h>
#include <stdlib.h>

#include <unordered_map>

#include "platform/file.h"

// The C library's array of NAME=VALUE texts, ended by a null pointer, which EnvironmentList walks.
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
  // The overwrite flag 1 replaces an existing value; both texts are copied so that each ends with
  // a NUL.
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

void SetInEnvironment(std::vector<std::string>* env, const std::vector<EnvSetting>& settings) {
  // Position of each name's first entry. Entries are only ever replaced by entries of the same
  // name or appended, so the positions stay valid.
  std::unordered_map<std::string, size_t> position;
  position.reserve(env->size() + settings.size());
  for (size_t i = 0; i < env->size(); ++i) {
    const std::string& e = (*env)[i];
    // An entry without '=' gives npos, so its whole text is the name; emplace keeps the first
    // entry of a repeated name.
    size_t eq = e.find('=');
    position.emplace(e.substr(0, eq), i);
  }
  for (const auto& [name, value] : settings) {
    std::string entry;
    entry.reserve(name.size() + 1 + value.size());
    entry.append(name).append("=").append(value);
    // A new name is mapped to the index its appended entry will take: with 3 entries, it maps to
    // 3.
    auto [it, fresh] = position.emplace(std::string(name), env->size());
    if (fresh) {
      env->push_back(std::move(entry));
    } else {
      (*env)[it->second] = std::move(entry);
    }
  }
}

}  // namespace roriv::platform
