#include "platform/system.h"

#ifndef _WIN32
#include <sys/resource.h>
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

size_t OpenFileLimit() {
#ifdef _WIN32
  return 0;
#else
  struct rlimit r;
  if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<size_t>(r.rlim_cur);
#endif
}

}  // namespace roriv::platform
