/*
 * Opens a shared library by the file name lib<name>.so.<version> through dlopen ("curl", 4 gives
 * libcurl.so.4) and finds symbols with dlsym.
 */
#include "platform/library.h"

#include <dlfcn.h>

namespace roriv::platform {

void* OpenLibrary(const std::string& name, int version, std::string* error) {
  std::string file = "lib" + name + ".so." + std::to_string(version);
  void* lib = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    // When the loader gives no reason, a text naming the file stands in.
    const char* why = dlerror();
    *error = why != nullptr ? why : file + ": cannot open shared object file";
  }
  return lib;
}

void* LibrarySymbol(void* library, const char* symbol) { return dlsym(library, symbol); }

}  // namespace roriv::platform
