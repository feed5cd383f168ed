// Writing to file descriptors and asking whether one is a terminal.
#pragma once

#include <string_view>

namespace roriv::platform {

inline constexpr int kStdout = 1;
inline constexpr int kStderr = 2;

// Opens the null device on each of descriptors 0, 1 and 2 that is closed, so that files and
// sockets opened later never take their place (and print never writes into them). Called at
// start-up before anything else opens a file.
void OpenMissingStandardDescriptors();

// True when `fd` refers to a terminal.
bool IsTerminal(int fd);

// Writes all of `data`, retrying after interruptions and short writes. False on failure.
bool WriteAll(int fd, std::string_view data);

}  // namespace roriv::platform
