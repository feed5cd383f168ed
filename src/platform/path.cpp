/*
 * Lexical path handling that never touches the file system. A Windows drive or network-share
 * prefix is split off first, the rest is cleaned element by element, and the prefix is put back in
 * front. CleanPath does the real work. DirPath, JoinPath and AbsPath cut or combine text and then
 * clean it, while BasePath and IsAbsPath only inspect it.
 */
#include "platform/path.h"

#include <vector>

#include "platform/fs.h"

namespace roriv::platform {

namespace {

// The drive ("C:") or network share ("\\server\share") that a Windows path starts with;
// empty elsewhere.
std::string_view Volume(std::string_view path) {
#ifdef _WIN32
  if (path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2])) {
    size_t server_end = path.find_first_of("/\\", 2);
    // "\\server" with no further separator is all volume.
    if (server_end == std::string_view::npos) return path;
    size_t share_end = path.find_first_of("/\\", server_end + 1);
    // When share_end is npos the whole "\\server\share" is volume; a separator after the share
    // stays in path and makes it rooted.
    return path.substr(0, share_end);
  }
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
    return path.substr(0, 2);
  }
#endif
  (void)path;
  return {};
}

}  // namespace

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  std::string_view volume = Volume(path);
  path.remove_prefix(volume.size());
  // A bare volume such as "C:" is returned as it is, not as "C:.".
  if (path.empty()) return std::string(volume);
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
      // "a/../../b" becomes "../b" because a leading ".." in a relative path has nothing to
      // cancel; in a rooted path it stops at the root, so "/../a" gives "/a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out(volume);
  if (rooted) out.push_back(kSeparator);
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back(kSeparator);
    out.append(parts[k]);
  }
  // Nothing was appended: "a/.." gives "." and "C:a/.." gives "C:.".
  if (out.size() == volume.size()) out += ".";
  return out;
}

std::string DirPath(std::string_view path) {
  size_t i = path.size();
  while (i > 0 && !IsSeparator(path[i - 1])) --i;
  // The cut keeps the last separator, so "/a" gives "/", while "a" gives an empty string that
  // CleanPath turns into ".".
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

bool IsAbsPath(std::string_view path) {
  std::string_view volume = Volume(path);
  // A drive needs a separator after it, so "C:a" is relative.
  if (!volume.empty() && IsSeparator(volume[0])) return true;  // a network share
  path.remove_prefix(volume.size());
  return !path.empty() && IsSeparator(path[0]);
}

std::string JoinPath(std::string_view a, std::string_view b) {
  // Two empty sides give an empty string, not ".".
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
  if (CurrentDir(&cwd)) cwd.clear();
  return JoinPath(cwd, path);
}

}  // namespace roriv::platform
