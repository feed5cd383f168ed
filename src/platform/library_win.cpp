#include <curl/curl.h>

#include <cstring>

#include "platform/library.h"

namespace roriv::platform {

// The Windows program carries its libraries inside itself (one executable that needs no DLL
// beyond the system's), so a library "opened" here is a table of the functions linked in.

namespace {

struct Symbol {
  const char* name;
  void* address;
};

#define RORIV_CURL_SYMBOL(f) {#f, reinterpret_cast<void*>(&::f)},
// clang-format off
const Symbol kCurl[] = {
  RORIV_CURL_SYMBOL(curl_global_init) RORIV_CURL_SYMBOL(curl_easy_init)
  RORIV_CURL_SYMBOL(curl_easy_reset) RORIV_CURL_SYMBOL(curl_easy_setopt)
  RORIV_CURL_SYMBOL(curl_easy_perform) RORIV_CURL_SYMBOL(curl_easy_getinfo)
  RORIV_CURL_SYMBOL(curl_easy_strerror) RORIV_CURL_SYMBOL(curl_free)
  RORIV_CURL_SYMBOL(curl_share_init) RORIV_CURL_SYMBOL(curl_share_setopt)
  RORIV_CURL_SYMBOL(curl_slist_append) RORIV_CURL_SYMBOL(curl_slist_free_all)
  RORIV_CURL_SYMBOL(curl_url) RORIV_CURL_SYMBOL(curl_url_cleanup)
  RORIV_CURL_SYMBOL(curl_url_get) RORIV_CURL_SYMBOL(curl_url_set)
  RORIV_CURL_SYMBOL(curl_url_strerror) RORIV_CURL_SYMBOL(curl_easy_cleanup)
  RORIV_CURL_SYMBOL(curl_share_cleanup) RORIV_CURL_SYMBOL(curl_version)
  {nullptr, nullptr},
};
// clang-format on
#undef RORIV_CURL_SYMBOL

}  // namespace

void* OpenLibrary(const std::string& name, int version, std::string* error) {
  if (name == "curl" && version == 4) return const_cast<Symbol*>(kCurl);
  *error = "lib" + name + "-" + std::to_string(version) + ".dll: not linked into this program";
  return nullptr;
}

void* LibrarySymbol(void* library, const char* symbol) {
  for (const Symbol* s = static_cast<const Symbol*>(library); s->name != nullptr; ++s) {
    if (std::strcmp(s->name, symbol) == 0) return s->address;
  }
  return nullptr;
}

}  // namespace roriv::platform
