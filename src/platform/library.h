// Shared libraries opened while the program runs, for code that only some scripts need: the
// program then starts without loading them (and everything they depend on).
#pragma once

#include <string>

namespace roriv::platform {

// Opens the system's shared library `name` of major version `version` ("curl", 4 opens
// libcurl.so.4 here), resolving all its symbols at once. Returns nullptr and the loader's
// reason in *error when it cannot be opened. Opening a library twice gives the same handle;
// libraries stay open until the process ends.
void* OpenLibrary(const std::string& name, int version, std::string* error);

// The address of `symbol` in a library from OpenLibrary, or nullptr when it has none.
void* LibrarySymbol(void* library, const char* symbol);

}  // namespace roriv::platform
