// Whole-file reading and writing with error texts of the form "open PATH: reason".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace roriv::platform {

// The system's reason for an errno value, in lower case ("no such file or directory").
std::string ErrnoText(int err);

// Reads the whole file into *out. On failure returns "open PATH: reason" or "read PATH: reason".
std::optional<std::string> ReadFile(const std::string& path, std::string* out);

}  // namespace roriv::platform
