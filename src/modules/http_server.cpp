// http.serve on Boost.Beast.
//
// The calling thread accepts connections with the interpreter lock released; every connection
// gets a thread of its own (with a script-sized stack) that reads requests one after another
// (keep-alive). For each request the thread reads the whole request without the lock, takes
// the lock only to build the request dictionary, call the handler and turn its result into
// host data, and writes the response after releasing it: a slow client never holds up script
// code.
//
// With a limit, a request is counted under the lock when its handler returns; once the
// responses of `limit` counted requests have been written, the listener is closed (once) and
// serve returns null. Connections that are open then go on being served.
// Beast's parser trips GCC's maybe-uninitialized check on a boost::optional under the
// sanitizer build's flags (a false positive inside the library's own code). Clang has no such
// check and would reject the unknown warning name.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <array>
#include <atomic>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "eval/errors.h"
#include "eval/eval.h"
#include "eval/gil.h"
#include "modules/http_internal.h"
#include "modules/http_util.h"
#include "modules/socket_util.h"
#include "object/dict.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace roriv::modules::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;
using eval::errorf;
using object::Tag;
using object::Value;
using sockets::tcp;

// Request bodies above this size are answered with 413 without calling the handler.
constexpr uint64_t kMaxRequestBody = uint64_t{64} << 20;
constexpr uint32_t kMaxRequestHeader = uint32_t{1} << 20;

struct Server {
  Value handler;        // used and dropped under the interpreter lock only
  int64_t limit = 0;    // 0: no limit
  int64_t counted = 0;  // under the interpreter lock
  std::atomic<int64_t> written{0};
  tcp::acceptor acceptor{sockets::IoContext()};
  std::mutex stop_mu;  // guards `stopping` and the acceptor's descriptor during a stop
  bool stopping = false;

  // Closes the listener: the accepting thread wakes up, sees `stopping` and returns.
  void Stop() {
    std::lock_guard<std::mutex> g(stop_mu);
    if (stopping) return;
    stopping = true;
    platform::InterruptListener(static_cast<intptr_t>(acceptor.native_handle()));
  }
};

// What the handler's result says to send, in host data.
struct HostResponse {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // canonical names, set semantics
  std::string body;
};

void setHeader(HostResponse& r, std::string name, std::string value) {
  for (auto& [n, v] : r.headers) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  r.headers.emplace_back(std::move(name), std::move(value));
}

HostResponse errorResponse(std::string message) {
  HostResponse r;
  r.status = 500;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"},
               {"X-Content-Type-Options", "nosniff"}};
  r.body = std::move(message) + "\n";
  return r;
}

HostResponse plainResponse(unsigned status, std::string body) {
  HostResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"Connection", "close"}};
  r.body = std::move(body);
  return r;
}

// Turns the handler's result into a response. Under the lock.
HostResponse fromResult(const Value& result) {
  if (result.Is(Tag::kString)) {
    HostResponse r;
    r.body = result.As<object::String>()->value();
    return r;
  }
  if (result.IsError()) return errorResponse(result.As<object::Error>()->message);
  if (!result.Is(Tag::kDict)) {
    return errorResponse("handler must return a string or dict, got " +
                         std::string(result.TypeName()));
  }
  auto* d = result.As<object::Dict>();
  HostResponse r;
  if (const Value* status = d->GetStr("status")) {
    if (!status->IsInt()) return errorResponse("handler response: status must be INTEGER");
    if (status->AsInt() < 100 || status->AsInt() > 999) {
      return errorResponse("handler response: status " + std::to_string(status->AsInt()) +
                           " is outside 100 to 999");
    }
    r.status = static_cast<unsigned>(status->AsInt());
  }
  if (const Value* body = d->GetStr("body")) {
    if (!body->Is(Tag::kString)) return errorResponse("handler response: body must be STRING");
    r.body = body->As<object::String>()->value();
  }
  if (const Value* headers = d->GetStr("headers")) {
    if (!headers->Is(Tag::kDict)) return errorResponse("handler response: headers must be DICT");
    for (const auto& entry : headers->As<object::Dict>()->Live()) {
      if (!entry.key.Is(Tag::kString) || !entry.value.Is(Tag::kString)) {
        return errorResponse("handler response: header names and values must be STRING");
      }
      setHeader(r, CanonicalHeaderName(entry.key.As<object::String>()->value()),
                entry.value.As<object::String>()->value());
    }
  }
  return r;
}

// The request as read from the connection, in host data.
struct HostRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> query;
  std::string body;
  std::map<std::string, std::string> headers;  // canonical, repeated values joined
};

Value toDict(const std::map<std::string, std::string>& m) {
  Value v = object::NewDict();
  for (const auto& [k, val] : m) v.As<object::Dict>()->SetStr(k, object::NewString(val));
  return v;
}

Value requestDict(const HostRequest& req) {
  Value v = object::NewDict();
  auto* d = v.As<object::Dict>();
  d->SetStr("method", object::NewString(req.method));
  d->SetStr("path", object::NewString(req.path));
  d->SetStr("query", toDict(req.query));
  d->SetStr("body", object::NewString(req.body));
  d->SetStr("headers", toDict(req.headers));
  return v;
}

// Splits the request target into the decoded path and the parsed query; false when the path
// holds a bad escape.
bool parseTarget(std::string_view target, HostRequest* req) {
  // An absolute-form target ("http://host/path?q") names the path after the authority.
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.substr(0, scheme.size()) == scheme) {
      size_t slash = target.find_first_of("/?", scheme.size());
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
      break;
    }
  }
  size_t q = target.find('?');
  std::string_view raw_path = target.substr(0, q);
  auto path = PercentDecode(raw_path, false);
  if (!path) return false;
  req->path = std::move(*path);
  if (q != std::string_view::npos) req->query = ParseQuery(target.substr(q + 1));
  return true;
}

// "Tue, 15 Nov 1994 08:12:31 GMT" for now.
std::string httpDate() {
  using namespace std::chrono;
  int64_t secs = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  int64_t days = secs / 86400;
  int64_t rest = secs % 86400;
  static const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char* weekday = kDays[days % 7];
  int64_t z = days + 719468;
  int64_t era = z / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", weekday,
                static_cast<int>(day), kMonths[month - 1], static_cast<int>(year),
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
  return buf;
}

bool allowsBody(unsigned status) { return status >= 200 && status != 204 && status != 304; }

// Writes the response; false when the connection must close afterwards.
bool writeResponse(tcp::socket& socket, HostResponse& r, unsigned version, bool keep_alive,
                   bool head) {
  bhttp::response<bhttp::string_body> res;
  res.version(version);
  res.result(r.status);
  if (bhttp::obsolete_reason(static_cast<bhttp::status>(r.status)) == "<unknown-status>") {
    res.reason("Unknown");
  }
  res.keep_alive(keep_alive);
  bool has_type = false;
  bool has_date = false;
  for (auto& [name, value] : r.headers) {
    // Header names that are not tokens cannot be sent; line breaks in a value would split the
    // response, so they become spaces.
    if (!IsToken(name)) continue;
    if (name == "Content-Length" || name == "Transfer-Encoding") continue;
    for (char& c : value) {
      if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    }
    has_type |= name == "Content-Type";
    has_date |= name == "Date";
    res.set(name, value);
  }
  if (!has_date) res.set(bhttp::field::date, httpDate());
  bool body_allowed = allowsBody(r.status);
  if (!body_allowed) r.body.clear();
  if (!has_type && !r.body.empty()) res.set(bhttp::field::content_type, SniffContentType(r.body));
  if (body_allowed) res.content_length(r.body.size());
  bool keep = res.keep_alive() && r.status >= 200;
  error_code ec;
  if (head || !body_allowed) {
    bhttp::response_serializer<bhttp::string_body> sr{res};
    bhttp::write_header(socket, sr, ec);
  } else {
    res.body() = std::move(r.body);
    bhttp::write(socket, res, ec);
  }
  return keep && !ec;
}

// Calls the handler for one request. Takes and releases the interpreter lock.
HostResponse handle(Server& server, const HostRequest& req, bool* counted) {
  eval::LockGIL();
  HostResponse response;
  {
    Value request = requestDict(req);
    Value result = eval::CallCallable(server.handler, std::span<const Value>(&request, 1));
    response = fromResult(result);
    *counted = server.limit > 0 && ++server.counted <= server.limit;
  }
  eval::UnlockGIL();
  return response;
}

std::string_view sv(beast::string_view s);

// After an early answer, reads and drops what the client is still sending, so that closing
// with unread data does not reset the connection before the client has read the answer.
void drain(tcp::socket& socket) {
  constexpr uint64_t kMaxDrain = uint64_t{256} << 20;
  error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  std::array<char, 65536> scratch;
  uint64_t total = 0;
  while (!ec && total < kMaxDrain) total += socket.read_some(asio::buffer(scratch), ec);
}

void serveConnection(tcp::socket socket, Server& server) {
  beast::flat_buffer buffer;
  for (;;) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.body_limit(kMaxRequestBody);
    parser.header_limit(kMaxRequestHeader);
    error_code ec;
    bhttp::read_header(socket, buffer, parser, ec);
    if (!ec) {
      auto& head = parser.get();
      auto expect = head[bhttp::field::expect];
      if (beast::iequals(expect, "100-continue") && head.version() >= 11) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::write(socket, asio::buffer(kContinue.data(), kContinue.size()), ec);
      }
      if (!ec && !parser.is_done()) bhttp::read(socket, buffer, parser, ec);
    }
    if (ec == bhttp::error::body_limit) {
      HostResponse r = plainResponse(413, "request body too large\n");
      writeResponse(socket, r, 11, false, false);
      drain(socket);
      break;
    }
    if (ec == bhttp::error::header_limit) {
      HostResponse r = plainResponse(431, "request header fields too large\n");
      writeResponse(socket, r, 11, false, false);
      break;
    }
    if (ec) {
      // A malformed request gets an answer; a connection that ends or fails gets none.
      if (ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category() &&
          ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
        HostResponse r = plainResponse(400, "bad request\n");
        writeResponse(socket, r, 11, false, false);
      }
      break;
    }
    auto& msg = parser.get();
    HostRequest req;
    req.method = std::string(msg.method_string());
    if (!parseTarget(sv(msg.target()), &req)) {
      HostResponse r = plainResponse(400, "bad request: invalid escape in path\n");
      writeResponse(socket, r, msg.version(), false, false);
      break;
    }
    for (const auto& field : msg) {
      std::string name = CanonicalHeaderName(sv(field.name_string()));
      if (name == "Host") continue;
      auto [it, fresh] = req.headers.emplace(name, std::string(sv(field.value())));
      if (!fresh) {
        it->second += ", ";
        it->second += sv(field.value());
      }
    }
    req.body = std::move(msg.body());
    bool counted = false;
    HostResponse response = handle(server, req, &counted);
    bool keep = writeResponse(socket, response, msg.version(), msg.keep_alive(),
                              msg.method() == bhttp::verb::head);
    if (counted && ++server.written == server.limit) server.Stop();
    if (!keep) break;
  }
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

std::string_view sv(beast::string_view s) { return std::string_view(s.data(), s.size()); }

bool isCallable(const Value& v) {
  return v.Is(Tag::kFunction) || v.Is(Tag::kClosure) || v.Is(Tag::kBuiltin) || v.Is(Tag::kStruct);
}

// Accept failures that pass (a client gone before accept, descriptors briefly exhausted).
bool transient(const error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::interrupted || ec == asio::error::try_again;
}

}  // namespace

Value Serve(Args args) {
  if (args.size() < 2 || args.size() > 3) {
    return errorf("wrong number of arguments to http.serve: want=2..3, got=%zu", args.size());
  }
  if (!args[0].Is(Tag::kString)) {
    return errorf("http.serve: address must be STRING, got %s", TypeOf(args[0]).c_str());
  }
  if (!isCallable(args[1])) {
    return errorf("http.serve: handler must be a function, got %s", TypeOf(args[1]).c_str());
  }
  if (args.size() == 3 && (!args[2].IsInt() || args[2].AsInt() < 1)) {
    return errorf("http.serve: limit must be a positive INTEGER");
  }
  auto server = std::make_shared<Server>();
  server->handler = args[1];
  server->limit = args.size() == 3 ? args[2].AsInt() : 0;
  if (auto err = sockets::Listen(args[0].As<object::String>()->value(), &server->acceptor)) {
    return errorf("http.serve: %s", err->c_str());
  }

  std::string failure;
  {
    eval::Blocking unlocked;
    for (;;) {
      tcp::socket socket(sockets::IoContext());
      error_code ec;
      server->acceptor.accept(socket, ec);
      {
        std::lock_guard<std::mutex> g(server->stop_mu);
        if (server->stopping) {
          error_code ignored;
          socket.close(ignored);
          server->acceptor.close(ignored);
          break;
        }
      }
      if (ec) {
        if (transient(ec)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          continue;
        }
        failure = ec.message();
        std::lock_guard<std::mutex> g(server->stop_mu);
        server->stopping = true;
        error_code ignored;
        server->acceptor.close(ignored);
        break;
      }
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      auto conn = std::make_shared<tcp::socket>(std::move(socket));
      auto start = [conn, server]() mutable {
        serveConnection(std::move(*conn), *server);
        // The server holds the handler: drop the last reference under the lock.
        eval::LockGIL();
        server.reset();
        eval::UnlockGIL();
      };
      // serve's own reference keeps the server alive if the thread cannot start.
      if (platform::StartDetachedThread(platform::kTaskStackSize, std::move(start))) {
        conn->close(ignored);
      }
    }
  }
  server.reset();
  if (!failure.empty()) return errorf("http.serve: %s", failure.c_str());
  return Value::Null();
}

}  // namespace roriv::modules::http
