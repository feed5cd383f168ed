/*
 * POSIX file-system operations: each checks its path with IsCString (failing with EINVAL), calls
 * the system, and turns errno into a text "op path: reason" through ShownText and ErrnoText.
 * MakeDirAll creates parents by recursing toward the root before making the last element. ListDir
 * reads a directory through a descriptor and returns its names sorted. CurrentDir grows its buffer
 * until getcwd fits.
 */
#include "platform/fs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/file.h"

namespace roriv::platform {

namespace {

// Gives texts such as "stat a.txt: no such file or directory".
std::string Failure(const char* op, const std::string& path, int err) {
  return std::string(op) + " " + ShownText(path) + ": " + ErrnoText(err);
}

bool IsDir(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a directory counts as a directory.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<std::string> StatPath(const std::string& path, FileStatus* out) {
  if (!IsCString(path)) return Failure("stat", path, EINVAL);
  struct stat st;
  // A failing stat leaves *out unchanged.
  if (stat(path.c_str(), &st) != 0) return Failure("stat", path, errno);
  out->is_dir = S_ISDIR(st.st_mode);
  out->size = static_cast<int64_t>(st.st_size);
  return std::nullopt;
}

bool SameFile(const std::string& a, const std::string& b) {
  if (!IsCString(a) || !IsCString(b)) return false;
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  // Two paths are the same file exactly when device and inode both match; any stat failure counts
  // as different.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::optional<std::string> RemovePath(const std::string& path) {
  if (!IsCString(path)) return Failure("remove", path, EINVAL);
  // unlink is tried first and rmdir second, so the path's kind need not be looked up in advance.
  if (unlink(path.c_str()) == 0) return std::nullopt;
  int unlink_err = errno;
  if (rmdir(path.c_str()) == 0) return std::nullopt;
  int rmdir_err = errno;
  // rmdir's reason tells more ("directory not empty") unless the path is no directory at all,
  // in which case unlink's reason is the one that matters.
  return Failure("remove", path, rmdir_err == ENOTDIR ? unlink_err : rmdir_err);
}

std::optional<std::string> RenamePath(const std::string& from, const std::string& to) {
  // Both paths appear in the message, separated by a space.
  if (!IsCString(from) || !IsCString(to)) return Failure("rename", from + " " + to, EINVAL);
  if (rename(from.c_str(), to.c_str()) != 0) return Failure("rename", from + " " + to, errno);
  return std::nullopt;
}

std::optional<std::string> MakeDirAll(const std::string& path) {
  if (!IsCString(path)) return Failure("mkdir", path, EINVAL);
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return Failure("mkdir", path, ENOTDIR);
  }
  // Make the parent first: everything before the last element (trailing slashes ignored).
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  // For "a/b//c/": trailing slashes trimmed leave end 6, the last slash before it is at 4, and the
  // loop below trims to "a/b" as the parent; for "/x" the parent is empty and nothing recurses.
  size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
  if (slash != std::string::npos && end > 0) {
    size_t parent_end = slash;
    while (parent_end > 0 && path[parent_end - 1] == '/') --parent_end;
    if (parent_end > 0) {
      if (auto err = MakeDirAll(path.substr(0, parent_end))) return err;
    }
  }
  // The mode 0755 is further reduced by the process umask.
  if (mkdir(path.c_str(), 0755) != 0) {
    int err = errno;
    // Someone else may have made it meanwhile.
    if (err == EEXIST && IsDir(path)) return std::nullopt;
    return Failure("mkdir", path, err);
  }
  return std::nullopt;
}

std::optional<std::string> ListDir(const std::string& path, std::vector<std::string>* out) {
  if (!IsCString(path)) return Failure("open", path, EINVAL);
  // O_DIRECTORY makes a path that is no directory fail here with ENOTDIR.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failure("open", path, errno);
  // On success the DIR owns the descriptor and closedir closes it; on failure it is closed by
  // hand.
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    int err = errno;
    close(fd);
    return Failure("open", path, err);
  }
  out->clear();
  for (;;) {
    // readdir returns null both at the end and on error; only errno, cleared first, tells them
    // apart.
    errno = 0;
    struct dirent* e = readdir(dir);
    if (e == nullptr) {
      if (errno != 0) {
        int err = errno;
        closedir(dir);
        return Failure("readdir", path, err);
      }
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    out->emplace_back(name);
  }
  closedir(dir);
  // std::string compares as unsigned bytes.
  std::sort(out->begin(), out->end());
  return std::nullopt;
}

std::optional<std::string> CurrentDir(std::string* out) {
  // PATH_MAX is a first guess: ERANGE doubles the buffer and tries again; any other error fails.
  std::string buf(PATH_MAX, '\0');
  for (;;) {
    if (getcwd(buf.data(), buf.size()) != nullptr) {
      // Shortened to the text before the terminating NUL.
      buf.resize(std::char_traits<char>::length(buf.c_str()));
      *out = std::move(buf);
      return std::nullopt;
    }
    if (errno != ERANGE) return "getwd: " + ErrnoText(errno);
    buf.resize(buf.size() * 2);
  }
}

}  // namespace roriv::platform
