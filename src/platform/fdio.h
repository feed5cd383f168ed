// Writing to file descriptors and asking whether one is a terminal.
#pragma once

#include <string_view>

namespace roriv::platform {

inline constexpr int kStdout = 1;
inline constexpr int kStderr = 2;

// True when `fd` refers to a terminal.
bool IsTerminal(int fd);

// Writes all of `data`, retrying after interruptions and short writes. False on failure.
bool WriteAll(int fd, std::string_view data);

}  // namespace roriv::platform
