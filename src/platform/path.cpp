#include "platform/path.h"

#include <unistd.h>

#include <vector>

namespace roriv::platform {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = IsSeparator(path[0]);
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && IsSeparator(path[i])) ++i;
    size_t start = i;
    while (i < path.size() && !IsSeparator(path[i])) ++i;
    std::string_view elem = path.substr(start, i - start);
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out;
  if (rooted) out.push_back(kSeparator);
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back(kSeparator);
    out.append(parts[k]);
  }
  if (out.empty()) out = ".";
  return out;
}

std::string DirPath(std::string_view path) {
  size_t i = path.size();
  while (i > 0 && !IsSeparator(path[i - 1])) --i;
  return CleanPath(path.substr(0, i));
}

std::string BasePath(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && IsSeparator(path.back())) path.remove_suffix(1);
  if (path.size() == 1 && IsSeparator(path[0])) return std::string(1, kSeparator);
  size_t i = path.size();
  while (i > 0 && !IsSeparator(path[i - 1])) --i;
  return std::string(path.substr(i));
}

bool IsAbsPath(std::string_view path) { return !path.empty() && IsSeparator(path[0]); }

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return b.empty() ? std::string() : CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string s(a);
  s.push_back(kSeparator);
  s.append(b);
  return CleanPath(s);
}

std::string AbsPath(std::string_view path) {
  if (IsAbsPath(path)) return CleanPath(path);
  std::string cwd;
  char buf[4096];
  if (getcwd(buf, sizeof buf) != nullptr) cwd = buf;
  return JoinPath(cwd, path);
}

}  // namespace roriv::platform
