// The operating system this program runs on.
#pragma once

#include <string>

namespace roriv::platform {

// The system's name in lower case: "linux" on Linux, "windows" on Windows.
std::string SystemName();

}  // namespace roriv::platform
