// The operating system this program runs on.
#pragma once

#include <cstddef>
#include <string>

namespace roriv::platform {

// The system's name in lower case: "linux" on Linux, "windows" on Windows.
std::string SystemName();

// How many files and sockets this process may have open at once (the soft limit); 0 when the
// system sets no limit or does not say.
size_t OpenFileLimit();

}  // namespace roriv::platform
