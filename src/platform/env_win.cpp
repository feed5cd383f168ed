#include <stdlib.h>

#include <unordered_map>

#include "platform/env.h"
#include "platform/file.h"
#include "platform/windows.h"

namespace roriv::platform {

namespace {

bool ValidName(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos && IsCString(name);
}

}  // namespace

std::optional<std::string> GetEnv(std::string_view name) {
  if (!ValidName(name)) return std::nullopt;
  std::wstring wname = WideText(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n =
        GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return Utf8Text(value);
    }
    value.resize(n);
  }
}

std::optional<std::string> SetEnv(std::string_view name, std::string_view value) {
  if (!ValidName(name) || !IsCString(value)) return "setenv: " + ErrnoText(EINVAL);
  std::wstring wname = WideText(name);
  std::wstring wvalue = WideText(value);
  if (!SetEnvironmentVariableW(wname.c_str(), wvalue.c_str())) {
    return "setenv: " + SystemErrorText(GetLastError());
  }
  // The C library keeps a copy of its own that getenv reads (libraries ask it for proxies);
  // an empty value there would remove the variable, so only the system's copy holds that one.
  if (!wvalue.empty()) _wputenv_s(wname.c_str(), wvalue.c_str());
  return std::nullopt;
}

std::vector<std::string> EnvironmentList() {
  std::vector<std::string> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return out;
  for (const wchar_t* e = block; *e != L'\0';) {
    std::wstring_view entry(e);
    // Entries such as "=C:=C:\dir" hold the current directory of each drive: not variables.
    if (entry[0] != L'=') out.push_back(Utf8Text(entry));
    e += entry.size() + 1;
  }
  FreeEnvironmentStringsW(block);
  return out;
}

void SetInEnvironment(std::vector<std::string>* env, const std::vector<EnvSetting>& settings) {
  // Names compare without regard to ASCII case, as the system compares them. Position of each
  // name's first entry; entries are only ever replaced by entries of the same name or
  // appended, so the positions stay valid.
  auto key = [](std::string_view name) {
    std::string k(name);
    for (char& c : k) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return k;
  };
  std::unordered_map<std::string, size_t> position;
  position.reserve(env->size() + settings.size());
  for (size_t i = 0; i < env->size(); ++i) {
    const std::string& e = (*env)[i];
    position.emplace(key(std::string_view(e).substr(0, e.find('='))), i);
  }
  for (const auto& [name, value] : settings) {
    std::string entry;
    entry.reserve(name.size() + 1 + value.size());
    entry.append(name).append("=").append(value);
    auto [it, fresh] = position.emplace(key(name), env->size());
    if (fresh) {
      env->push_back(std::move(entry));
    } else {
      (*env)[it->second] = std::move(entry);
    }
  }
}

}  // namespace roriv::platform
