#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fdio.h"

namespace roriv::platform {

namespace {

std::string Failure(const char* op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + ErrnoText(err);
}

// Opens `path` for writing with the extra flags, writes `data` and closes it.
std::optional<std::string> WriteWith(const std::string& path, std::string_view data, int flags) {
  if (!IsCString(path)) return Failure("open", path, EINVAL);
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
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

}  // namespace

std::string ErrnoText(int err) {
  std::string s = strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

std::optional<std::string> ReadFile(const std::string& path, std::string* out) {
  if (!IsCString(path)) return Failure("open", path, EINVAL);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "open " + path + ": " + ErrnoText(errno);
  out->clear();
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out->reserve(static_cast<size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      return "read " + path + ": " + ErrnoText(err);
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return std::nullopt;
}

std::optional<std::string> WriteFile(const std::string& path, std::string_view data) {
  return WriteWith(path, data, O_TRUNC);
}

std::optional<std::string> AppendFile(const std::string& path, std::string_view data) {
  return WriteWith(path, data, O_APPEND);
}

}  // namespace roriv::platform
