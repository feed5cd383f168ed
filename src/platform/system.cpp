#include "platform/system.h"

#include <sys/utsname.h>

#include <cctype>

namespace roriv::platform {

std::string SystemName() {
  struct utsname u;
  if (uname(&u) != 0) return "unknown";
  std::string name = u.sysname;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace roriv::platform
