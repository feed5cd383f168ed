// The http module's client, on libcurl.
//
// One process-wide client serves every request of every task: a pool of easy handles (each
// keeps its connections alive for reuse) sharing one DNS and TLS-session cache. A request
// takes a handle from the pool, runs with the interpreter lock released, and puts it back.
// The server half is in http_server.cpp.
//
// libcurl is opened when a script first imports the module, not when the program starts: it
// brings some thirty libraries of its own that nothing else needs. Its functions are called
// through pointers named like them, so the code below reads as ordinary libcurl code.
#include <curl/curl.h>

#include <cctype>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "eval/errors.h"
#include "eval/gil.h"
#include "eval/native.h"
#include "modules/http_internal.h"
#include "modules/http_module.h"
#include "modules/http_util.h"
#include "modules/support.h"
#include "object/dict.h"
#include "platform/library.h"
#include "util/utf8.h"

namespace roriv::modules {

namespace {

using eval::errorf;
using object::Tag;
using object::Value;

// clang-format off
#define RORIV_CURL_FUNCTIONS(X) \
  X(curl_global_init) X(curl_easy_init) X(curl_easy_reset) X(curl_easy_setopt) \
  X(curl_easy_perform) X(curl_easy_getinfo) X(curl_easy_strerror) X(curl_free) \
  X(curl_share_init) X(curl_share_setopt) X(curl_slist_append) X(curl_slist_free_all) \
  X(curl_url) X(curl_url_cleanup) X(curl_url_get) X(curl_url_set) X(curl_url_strerror)
// clang-format on

#define RORIV_CURL_POINTER(f) decltype(&::f) f = nullptr;
RORIV_CURL_FUNCTIONS(RORIV_CURL_POINTER)
#undef RORIV_CURL_POINTER

// Opens libcurl and fills the pointers above, once; the reason when that fails.
const std::string* LoadCurl() {
  static const std::string* failure = []() -> const std::string* {
    std::string error;
    void* lib = platform::OpenLibrary("curl", 4, &error);
    if (lib == nullptr) return new std::string("http: cannot load libcurl: " + error);
#define RORIV_CURL_LOAD(f)                                             \
  f = reinterpret_cast<decltype(f)>(platform::LibrarySymbol(lib, #f)); \
  if (f == nullptr) return new std::string("http: libcurl has no function " #f);
    RORIV_CURL_FUNCTIONS(RORIV_CURL_LOAD)
#undef RORIV_CURL_LOAD
    return nullptr;
  }();
  return failure;
}

constexpr long kTimeoutMs = 30000;
constexpr long kMaxRedirects = 10;
// The largest response body a request accepts; the whole body is held in memory.
constexpr size_t kMaxResponseBody = size_t{1} << 30;

// --- The shared client ---

class Client {
 public:
  Client() {
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Client::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Client::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  // A handle ready for a new request (options reset, connections kept).
  CURL* Take() {
    {
      std::lock_guard<std::mutex> g(mu_);
      if (!idle_.empty()) {
        CURL* h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }

  void Give(CURL* h) {
    curl_easy_reset(h);
    std::lock_guard<std::mutex> g(mu_);
    idle_.push_back(h);
  }

  CURLSH* share() { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Client*>(self)->locks_[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Client*>(self)->locks_[data].unlock();
  }

  CURLSH* share_;
  std::mutex mu_;
  std::vector<CURL*> idle_;
  std::mutex locks_[CURL_LOCK_DATA_LAST];
};

Client& SharedClient() {
  static Client* client = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return new Client();  // never destroyed: requests may be in flight at exit
  }();
  return *client;
}

// --- One exchange ---

struct Exchange {
  std::string body;
  bool body_too_large = false;
  std::vector<std::pair<std::string, std::string>> headers;  // of the last response
};

// Called by the transfer every so often: a nonzero answer abandons it.
int onProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return eval::InterruptRequested() ? 1 : 0;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t len = size * n;
  if (ex->body.size() + len > kMaxResponseBody) {
    ex->body_too_large = true;
    return 0;
  }
  ex->body.append(data, len);
  return len;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    ex->headers.clear();  // a new response (after a redirect or an interim answer)
    return len;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return len;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  ex->headers.emplace_back(http::CanonicalHeaderName(line.substr(0, colon)), std::string(value));
  return len;
}

bool hasHeader(const std::vector<std::pair<std::string, std::string>>& headers,
               std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (n == name) return true;
  }
  return false;
}

Value stringArg(const char* member, const char* what, const Value& v) {
  return errorf("%s: %s must be STRING, got %s", member, what, TypeOf(v).c_str());
}

Value doRequest(const char* member, std::string method, const Value& url_value,
                const Value& body_value, const Value* headers_value) {
  const std::string& url = url_value.As<object::String>()->value();
  // Step 1: the method and the URL.
  for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!http::IsToken(method)) {
    return errorf("http.%s: invalid method %s", member, util::Quote(method).c_str());
  }
  // The library reads the URL as a C string: a NUL byte would cut it short, so that the URL
  // fetched differs from the one checked.
  if (url.find('\0') != std::string::npos) {
    return errorf("http.%s: parse %s: NUL byte in URL", member, util::Quote(url).c_str());
  }
  {
    CURLU* u = curl_url();
    CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
    std::string scheme;
    if (rc == CURLUE_OK) {
      char* s = nullptr;
      if (curl_url_get(u, CURLUPART_SCHEME, &s, 0) == CURLUE_OK) scheme = s;
      curl_free(s);
    }
    curl_url_cleanup(u);
    if (rc != CURLUE_OK) {
      return errorf("http.%s: parse %s: %s", member, util::Quote(url).c_str(),
                    curl_url_strerror(rc));
    }
    if (scheme != "http" && scheme != "https") {
      return errorf("http.%s: unsupported protocol scheme %s", member, util::Quote(scheme).c_str());
    }
  }
  // Step 2: the headers, each canonical name set to its last value.
  std::vector<std::pair<std::string, std::string>> headers;
  if (headers_value != nullptr) {
    for (const auto& entry : headers_value->As<object::Dict>()->Live()) {
      if (!entry.key.Is(Tag::kString) || !entry.value.Is(Tag::kString)) {
        return errorf("http.%s: header names and values must be STRING", member);
      }
      std::string name = http::CanonicalHeaderName(entry.key.As<object::String>()->value());
      const std::string& value = entry.value.As<object::String>()->value();
      bool replaced = false;
      for (auto& [n, v] : headers) {
        if (n == name) {
          v = value;
          replaced = true;
        }
      }
      if (!replaced) headers.emplace_back(std::move(name), value);
    }
  }
  // A header line break would let a value smuggle in further headers or requests.
  for (const auto& [name, value] : headers) {
    if (!http::IsToken(name)) {
      return errorf("http.%s: invalid header name %s", member, util::Quote(name).c_str());
    }
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return errorf("http.%s: invalid header value for %s", member, name.c_str());
    }
  }

  // Strings never change and `body_value` is held by our caller, so the body's bytes stay put
  // while the lock is released.
  std::string_view body = body_value.IsNull()
                              ? std::string_view()
                              : std::string_view(body_value.As<object::String>()->value());
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  // No headers of the client's own beyond the protocol's: no form content type for a body,
  // no "Expect: 100-continue" pause.
  if (!hasHeader(headers, "Content-Type")) list = curl_slist_append(list, "Content-Type:");
  list = curl_slist_append(list, "Expect:");

  Client& client = SharedClient();
  Exchange ex;
  CURLcode rc;
  long status = 0;
  char errbuf[CURL_ERROR_SIZE] = {0};
  {
    eval::Blocking unlocked;
    CURL* h = client.Take();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Ctrl-C in an interactive loop abandons the request.
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_SHARE, client.share());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kTimeoutMs);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "roriv-http");
    if (!hasHeader(headers, "Accept-Encoding")) {
      curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    bool sends_body = !body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
    if (method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (sends_body) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
      // POST stays implicit so that a 301, 302 or 303 turns it into GET as usual.
      if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method != "GET") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    rc = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    client.Give(h);
    curl_slist_free_all(list);
  }
  if (eval::InterruptRequested()) return errorf("%s", eval::kInterruptedMessage);
  if (ex.body_too_large) {
    return errorf("http.%s: response body larger than %zu bytes", member, kMaxResponseBody);
  }
  if (rc != CURLE_OK) {
    return errorf("http.%s: %s", member, errbuf[0] != 0 ? errbuf : curl_easy_strerror(rc));
  }

  // The response, with headers canonical, sorted and repeated values joined.
  std::map<std::string, std::string> joined;
  for (auto& [name, value] : ex.headers) {
    auto [it, fresh] = joined.emplace(name, value);
    if (!fresh) {
      it->second += ", ";
      it->second += value;
    }
  }
  Value headers_dict = object::NewDict();
  for (auto& [name, value] : joined) {
    headers_dict.As<object::Dict>()->SetStr(name, object::NewString(std::move(value)));
  }
  Value response = object::NewDict();
  auto* d = response.As<object::Dict>();
  d->SetStr("status", Value::Int(status));
  d->SetStr("body", object::NewString(std::move(ex.body)));
  d->SetStr("headers", std::move(headers_dict));
  return response;
}

Value wrongCount(const char* member, const char* want, size_t got) {
  return eval::WrongArgCount(std::string("http.") + member, want, got);
}

Value headersArg(const char* member, const Value& v) {
  return errorf("http.%s: headers must be DICT, got %s", member, TypeOf(v).c_str());
}

Value httpGet(Args args) {
  if (args.size() < 1 || args.size() > 2) return wrongCount("get", "1..2", args.size());
  if (!args[0].Is(Tag::kString)) return stringArg("http.get", "url", args[0]);
  if (args.size() == 2 && !args[1].Is(Tag::kDict)) return headersArg("get", args[1]);
  return doRequest("get", "GET", args[0], Value::Null(), args.size() == 2 ? &args[1] : nullptr);
}

Value httpPost(Args args) {
  if (args.size() < 2 || args.size() > 3) return wrongCount("post", "2..3", args.size());
  if (!args[0].Is(Tag::kString)) return stringArg("http.post", "url", args[0]);
  if (!args[1].Is(Tag::kString)) return stringArg("http.post", "body", args[1]);
  if (args.size() == 3 && !args[2].Is(Tag::kDict)) return headersArg("post", args[2]);
  return doRequest("post", "POST", args[0], args[1], args.size() == 3 ? &args[2] : nullptr);
}

Value httpRequest(Args args) {
  if (args.size() < 2 || args.size() > 4) return wrongCount("request", "2..4", args.size());
  if (!args[0].Is(Tag::kString)) return stringArg("http.request", "method", args[0]);
  if (!args[1].Is(Tag::kString)) return stringArg("http.request", "url", args[1]);
  if (args.size() >= 3 && !args[2].Is(Tag::kString)) {
    return stringArg("http.request", "body", args[2]);
  }
  if (args.size() == 4 && !args[3].Is(Tag::kDict)) return headersArg("request", args[3]);
  return doRequest("request", args[0].As<object::String>()->value(), args[1],
                   args.size() >= 3 ? args[2] : Value::Null(),
                   args.size() == 4 ? &args[3] : nullptr);
}

}  // namespace

Value NewHttpModule() {
  if (const std::string* failure = LoadCurl()) return errorf("%s", failure->c_str());
  SharedClient();  // initialises libcurl before any request thread can
  auto builtin = [](const char* member, object::BuiltinFunction fn) {
    return object::NewBuiltin(std::string("http.") + member, std::move(fn));
  };
  return eval::MakeNativeModule("http", {
                                            {"get", builtin("get", httpGet)},
                                            {"post", builtin("post", httpPost)},
                                            {"request", builtin("request", httpRequest)},
                                            {"serve", builtin("serve", http::Serve)},
                                        });
}

}  // namespace roriv::modules
