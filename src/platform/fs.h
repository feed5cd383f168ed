// File-system operations other than whole-file input and output (see file.h).
//
// Paths go to the system unchanged. Failures are texts naming the operation, the path and the
// system's reason ("stat PATH: no such file or directory").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace roriv::platform {

struct FileStatus {
  bool is_dir = false;
  int64_t size = 0;
};

// The status of `path`, following symbolic links.
std::optional<std::string> StatPath(const std::string& path, FileStatus* out);

// True when `a` and `b` both exist and name the same file (through links or different
// spellings of the path).
bool SameFile(const std::string& a, const std::string& b);

// Removes a file, or a directory that is empty.
std::optional<std::string> RemovePath(const std::string& path);

// Moves `from` to `to`, replacing a file already at `to`.
std::optional<std::string> RenamePath(const std::string& from, const std::string& to);

// Creates the directory and every missing parent with permission bits 0755. An existing
// directory is no failure; an existing file is.
std::optional<std::string> MakeDirAll(const std::string& path);

// The names of the directory's entries without "." and "..", sorted by their bytes.
std::optional<std::string> ListDir(const std::string& path, std::vector<std::string>* out);

// The process's current directory as an absolute path.
std::optional<std::string> CurrentDir(std::string* out);

}  // namespace roriv::platform
