#include "platform/system.h"

#ifndef _WIN32
#include <sys/utsname.h>
#endif

#include <cctype>

namespace roriv::platform {

std::string SystemName() {
#ifdef _WIN32
  return "windows";
#else
  struct utsname u;
  if (uname(&u) != 0) return "unknown";
  std::string name = u.sysname;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
#endif
}

}  // namespace roriv::platform
