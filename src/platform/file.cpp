#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/fdio.h"
#include "platform/system.h"

namespace roriv::platform {

namespace {

std::string Failure(const char* op, const std::string& path, int err) {
  return std::string(op) + " " + ShownText(path) + ": " + ErrnoText(err);
}

// Opens `path` for writing with the extra flags, writes `data` and closes it.
std::optional<std::string> WriteWith(const std::string& path, std::string_view data, int flags,
                                     int mode = 0644) {
  if (!IsCString(path)) return Failure("open", path, EINVAL);
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Failure("open", path, errno);
  if (!WriteAll(fd, data)) {
    int err = errno;
    close(fd);
    return Failure("write", path, err);
  }
  // A failed close can mean the data never reached the file (network file systems, quotas):
  // report it rather than claim success.
  if (close(fd) != 0 && errno != EINTR) return Failure("close", path, errno);
  return std::nullopt;
}

// Creates a new file beside `target` (its name followed by a random suffix) and returns its
// descriptor, or -1 with errno set.
int CreateSibling(const std::string& target, int mode, std::string* name) {
  static unsigned counter = 0;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  unsigned seed = static_cast<unsigned>(ts.tv_nsec) ^ (static_cast<unsigned>(getpid()) << 16);
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned r = seed + 2654435761u * ++counter;
    char suffix[16];
    snprintf(suffix, sizeof suffix, ".%08x.tmp", r);
    *name = target + suffix;
    int fd;
    do {
      fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

std::optional<std::string> ReplaceFile(const std::string& path, std::string_view data, int mode) {
  if (!IsCString(path)) return Failure("open", path, EINVAL);
  // Replace what a symbolic link points to, not the link.
  std::string target = path;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) target = resolved;
  }
  bool exists = stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return WriteWith(path, data, O_TRUNC, mode);
  if (exists) {
    // Refuse a file we could not have written in place (read-only), with the same answer.
    int probe = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (probe < 0) return Failure("open", path, errno);
    close(probe);
  }
  std::string tmp;
  int fd = CreateSibling(target, mode, &tmp);
  if (fd < 0) return Failure("open", path, errno);
  auto fail = [&](const char* op, int err) {
    if (fd >= 0) close(fd);
    unlink(tmp.c_str());
    return Failure(op, path, err);
  };
  if (exists && fchmod(fd, st.st_mode & 07777) != 0) return fail("open", errno);
  if (!WriteAll(fd, data)) return fail("write", errno);
  if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) return fail("write", errno);
  int closed = close(fd);
  fd = -1;
  if (closed != 0 && errno != EINTR) return fail("close", errno);
  if (rename(tmp.c_str(), target.c_str()) != 0) return fail("rename", errno);
  return std::nullopt;
}

std::string ShownText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\0') {
      out += "\\x00";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string ErrnoText(int err) {
  std::string s = strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

std::optional<std::string> ReadFileChunks(const std::string& path,
                                          const std::function<void(std::string_view)>& sink,
                                          size_t* size_hint) {
  if (!IsCString(path)) return Failure("open", path, EINVAL);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failure("open", path, errno);
  // A file larger than this process can hold fails before reading; one that keeps growing (a
  // device, a pipe) fails when it passes that size, and so does a sink that runs out of memory.
  const size_t ceiling = MemoryCeiling();
  struct stat st;
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  if (regular && static_cast<uint64_t>(st.st_size) > ceiling) {
    close(fd);
    return Failure("read", path, ENOMEM);
  }
  if (size_hint != nullptr) *size_hint = regular ? static_cast<size_t>(st.st_size) : 0;
  char buf[65536];
  uint64_t total = 0;
  try {
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        close(fd);
        return Failure("read", path, err);
      }
      if (n == 0) break;
      total += static_cast<uint64_t>(n);
      if (total > ceiling) throw std::bad_alloc();
      sink(std::string_view(buf, static_cast<size_t>(n)));
    }
  } catch (const std::bad_alloc&) {
    close(fd);
    return Failure("read", path, ENOMEM);
  }
  close(fd);
  return std::nullopt;
}

std::optional<std::string> ReadFile(const std::string& path, std::string* out) {
  out->clear();
  size_t size = 0;
  bool reserved = false;
  return ReadFileChunks(
      path,
      [&](std::string_view piece) {
        if (!reserved) {
          out->reserve(size);
          reserved = true;
        }
        out->append(piece);
      },
      &size);
}

std::optional<std::string> WriteFile(const std::string& path, std::string_view data) {
  return WriteWith(path, data, O_TRUNC);
}

std::optional<std::string> AppendFile(const std::string& path, std::string_view data) {
  return WriteWith(path, data, O_APPEND);
}

}  // namespace roriv::platform
