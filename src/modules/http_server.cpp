// http.serve on Boost.Beast with asynchronous I/O.
//
// Every serve call owns an I/O context that a small pool of threads (kIoThreads) runs. A
// connection waiting for bytes costs no thread: it is a stream with a pending read and a
// deadline. A request that has been read whole goes to a handler worker (threads with a
// script-sized stack, made whenever a request finds every one busy and then reused), which takes
// the interpreter lock, builds the request dictionary, calls the handler, turns its result into
// host data and releases the lock; the same thread then writes the response as far as the
// socket takes it without waiting, and leaves the rest and the next read to the pool. So one
// handler holds the lock at a time, and a handler that sleeps or awaits lets the next one run.
//
// What a client may cost:
//  - idle: a connection that sends no byte of its next request within kIdleTimeout is closed;
//  - head: the request line and header fields must arrive within kHeadTimeout of the first
//    byte and take at most kMaxRequestHeader bytes (else 431);
//  - body: every read of the body must bring bytes within kBodyReadTimeout and the whole body
//    must arrive within kBodyTimeout; a body above kMaxRequestBody is answered 413;
//  - bodies in flight: all connections together hold at most kBodyBudget bytes of request
//    bodies, reserved from the announced length or chunk by chunk; a request that does not fit
//    is answered 503 and the connection closed;
//  - write: a response must be taken by the client within kWriteTimeout;
//  - connections: at most connectionCap() are open at once; a further one is answered 503 and
//    closed at once.
// A transfer coding other than chunked is answered 501: its bytes would reach the handler
// still coded.
//
// With a limit, a request is counted under the lock when its handler returns; once the
// responses of `limit` counted requests have been written, the listener is closed (once) and
// serve returns null. Connections that are open then go on being served by the I/O pool, which
// ends when the last of them has closed.
// Beast's parser trips GCC's maybe-uninitialized check on a boost::optional under the
// sanitizer build's flags (a false positive inside the library's own code). Clang has no such
// check and would reject the unknown warning name.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "eval/errors.h"
#include "eval/gil.h"
#include "eval/runtime.h"
#include "modules/http_internal.h"
#include "modules/http_util.h"
#include "modules/socket_util.h"
#include "object/dict.h"
#include "platform/system.h"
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
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

constexpr uint64_t kMaxRequestBody = uint64_t{64} << 20;
constexpr uint32_t kMaxRequestHeader = uint32_t{64} << 10;
constexpr uint64_t kBodyBudget = uint64_t{256} << 20;
constexpr size_t kMaxConnections = 10000;
// Descriptors left to the script (files, processes, other sockets) when the process's own limit
// is what bounds the connections.
constexpr size_t kSpareDescriptors = 64;
// One I/O thread: handlers run one at a time under the interpreter lock anyway, and a second
// I/O thread measured slower (the two contend for the scheduler) without serving anyone sooner.
constexpr int kIoThreads = 1;
// Handler threads beyond this many end after kSpareHandlerIdle without work. There is no
// other bound than the connection cap: a handler that waits (sleeps, or requests a page of
// its own server) must never keep a further request from starting.
constexpr size_t kKeptHandlerThreads = 64;
constexpr auto kSpareHandlerIdle = seconds(10);
constexpr size_t kIoStackSize = size_t{8} << 20;
constexpr auto kIdleTimeout = seconds(30);
constexpr auto kHeadTimeout = seconds(20);
constexpr auto kBodyReadTimeout = seconds(30);
constexpr auto kBodyTimeout = seconds(600);
constexpr auto kWriteTimeout = seconds(60);
// After an early answer (413, 503, 501), what the client is still sending is read and dropped
// for a while, so that closing with unread data does not reset the connection before the
// client has read the answer.
constexpr uint64_t kMaxDrain = uint64_t{64} << 20;
constexpr auto kDrainTimeout = seconds(10);
constexpr size_t kFirstRead = 4096;
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);

size_t connectionCap() {
  size_t cap = kMaxConnections;
  if (size_t fds = platform::OpenFileLimit(); fds > 0) {
    cap = std::min(cap, fds > 2 * kSpareDescriptors ? fds - kSpareDescriptors : fds / 2);
  }
  return std::max<size_t>(cap, 1);
}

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
  namespace chr = std::chrono;
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto now = chr::floor<chr::seconds>(chr::system_clock::now());
  auto days = chr::floor<chr::days>(now);
  chr::year_month_day date{days};
  chr::hh_mm_ss time{now - days};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kDays[chr::weekday{days}.c_encoding()], static_cast<unsigned>(date.day()),
                kMonths[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return buf;
}

bool allowsBody(unsigned status) { return status >= 200 && status != 204 && status != 304; }

// The message to send for a response; `keep` tells whether the connection may stay open.
std::unique_ptr<bhttp::response<bhttp::string_body>> buildResponse(HostResponse& r,
                                                                   unsigned version,
                                                                   bool keep_alive, bool head,
                                                                   bool* keep) {
  auto res = std::make_unique<bhttp::response<bhttp::string_body>>();
  res->version(version);
  res->result(r.status);
  if (bhttp::obsolete_reason(static_cast<bhttp::status>(r.status)) == "<unknown-status>") {
    res->reason("Unknown");
  }
  res->keep_alive(keep_alive);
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
    res->set(name, value);
  }
  if (!has_date) res->set(bhttp::field::date, httpDate());
  bool body_allowed = allowsBody(r.status);
  if (!body_allowed) r.body.clear();
  if (!has_type && !r.body.empty()) res->set(bhttp::field::content_type, SniffContentType(r.body));
  if (body_allowed) res->content_length(r.body.size());
  // A HEAD answer announces the length of the body it leaves out.
  if (!head) res->body() = std::move(r.body);
  *keep = res->keep_alive() && r.status >= 200;
  return res;
}

std::string_view sv(beast::string_view s) { return std::string_view(s.data(), s.size()); }

// Threads with a script-sized stack that run handler calls, made when every one is busy and
// reused after. Every queued request has a thread: at most one per open connection, since a
// connection waits for its response before it sends the next request.
class HandlerPool {
 public:
  explicit HandlerPool(size_t max_threads) : max_threads_(max_threads) {}

  // Queues a job. A new thread holds `owner` (what keeps the pool alive) until it ends. False
  // when no thread can run the job (none exists and none can be made).
  bool Submit(std::function<void()> job, std::shared_ptr<void> owner) {
    std::unique_lock<std::mutex> lk(mu_);
    jobs_.push_back(std::move(job));
    if (jobs_.size() > idle_ && threads_ < max_threads_) {
      ++threads_;
      lk.unlock();
      auto failed = platform::StartDetachedThread(platform::kTaskStackSize,
                                                  [this, owner = std::move(owner)] { work(); });
      lk.lock();
      if (failed) {
        --threads_;
        if (threads_ == 0) {
          jobs_.clear();
          return false;
        }
      }
    }
    lk.unlock();
    cv_.notify_one();
    return true;
  }

  // Lets the threads end once the queue is empty.
  void Close() {
    std::lock_guard<std::mutex> g(mu_);
    closing_ = true;
    cv_.notify_all();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lk(mu_);
        for (;;) {
          ++idle_;
          cv_.wait_for(lk, kSpareHandlerIdle, [&] { return !jobs_.empty() || closing_; });
          --idle_;
          if (!jobs_.empty()) break;
          // Closing, or a thread beyond the kept ones that found no work for a while.
          if (closing_ || threads_ > kKeptHandlerThreads) {
            --threads_;
            return;
          }
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  size_t max_threads_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  bool closing_ = false;
};

class Session;

struct Server : std::enable_shared_from_this<Server> {
  asio::io_context io{kIoThreads};
  tcp::acceptor acceptor{asio::make_strand(io)};
  asio::steady_timer accept_retry{acceptor.get_executor()};
  size_t cap = connectionCap();
  std::atomic<size_t> open{0};

  Value handler;        // used under the interpreter lock only; dropped by the last I/O thread
  int64_t limit = 0;    // 0: no limit
  int64_t counted = 0;  // under the interpreter lock
  std::atomic<int64_t> written{0};

  HandlerPool pool{cap};
  std::atomic<int> io_running{0};

  std::mutex budget_mu;
  uint64_t budget_used = 0;

  // serve's wait: the listener is closed (by the limit or a failure).
  std::mutex done_mu;
  std::condition_variable done_cv;
  bool stopped = false;  // on the acceptor's strand, and under done_mu when set
  std::string failure;

  bool Reserve(uint64_t n) {
    std::lock_guard<std::mutex> g(budget_mu);
    if (n > kBodyBudget - budget_used) return false;
    budget_used += n;
    return true;
  }
  void Release(uint64_t n) {
    std::lock_guard<std::mutex> g(budget_mu);
    budget_used -= n;
  }

  void Accept() {
    acceptor.async_accept(asio::make_strand(io),
                          beast::bind_front_handler(&Server::onAccept, shared_from_this()));
  }

  // Closes the listener once; serve then returns. `why` is empty for the limit.
  void Stop(std::string why) {
    asio::post(acceptor.get_executor(), [self = shared_from_this(), why = std::move(why)] {
      if (self->stopped) return;
      error_code ignored;
      self->acceptor.close(ignored);
      self->accept_retry.cancel();
      std::lock_guard<std::mutex> g(self->done_mu);
      self->stopped = true;
      self->failure = why;
      self->done_cv.notify_all();
    });
  }

  void onAccept(error_code ec, tcp::socket socket);

  // Runs the I/O context on this thread until no connection, job or listener is left; the last
  // I/O thread to finish drops the handler and lets the handler threads end.
  void RunIo() {
    io.run();
    if (--io_running == 0) {
      eval::LockGIL();
      handler = Value::Null();
      eval::UnlockGIL();
      pool.Close();
    }
  }
};

// Answers a connection beyond the cap without reading anything, and closes it.
void refuse(tcp::socket& socket) {
  static constexpr std::string_view kBusy =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: 19\r\nConnection: close\r\n\r\ntoo many connections\n";
  error_code ignored;
  socket.non_blocking(true, ignored);
  socket.write_some(asio::buffer(kBusy.data(), kBusy.size()), ignored);
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// A handler's response in wire form, and how much of it has been written.
struct Outgoing {
  std::string head;
  std::string body;
  size_t sent = 0;
  error_code ec;
  bool keep = false;
  bool counted = false;

  std::array<asio::const_buffer, 2> Remaining() const {
    size_t in_head = std::min(sent, head.size());
    size_t in_body = sent - in_head;
    return {asio::buffer(head.data() + in_head, head.size() - in_head),
            asio::buffer(body.data() + in_body, body.size() - in_body)};
  }
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<Server> server)
      : stream_(std::move(socket)), server_(std::move(server)) {}

  ~Session() {
    releaseBody();
    --server_->open;
  }

  void Start() { nextRequest(); }

 private:
  enum class Early { kNone, kBudget };

  void nextRequest() {
    releaseBody();
    parser_.emplace();
    parser_->body_limit(kMaxRequestBody);
    parser_->header_limit(kMaxRequestHeader);
    parser_->on_chunk_header(on_chunk_);
    early_ = Early::kNone;
    if (buffer_.size() == 0) {
      // Idle until the first bytes of the next request, holding a small buffer only.
      if (buffer_.capacity() > kFirstRead) buffer_.shrink_to_fit();
      stream_.expires_after(kIdleTimeout);
      stream_.async_read_some(buffer_.prepare(kFirstRead),
                              [self = shared_from_this()](error_code ec, size_t n) {
                                if (ec) return self->close();
                                self->buffer_.commit(n);
                                self->readHead();
                              });
      return;
    }
    readHead();
  }

  void readHead() {
    stream_.expires_after(kHeadTimeout);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             beast::bind_front_handler(&Session::onHead, shared_from_this()));
  }

  void onHead(error_code ec, size_t) {
    if (ec) return readFailed(ec);
    auto& head = parser_->get();
    if (head.find(bhttp::field::transfer_encoding) != head.end() &&
        !OnlyChunkedCoding(sv(head[bhttp::field::transfer_encoding]))) {
      return answerEarly(501, "transfer coding not implemented\n");
    }
    if (auto length = parser_->content_length(); length && *length > 0) {
      if (!server_->Reserve(*length)) return answerEarly(503, "server busy\n");
      reserved_ += *length;
    }
    body_deadline_ = Clock::now() + kBodyTimeout;
    if (!parser_->is_done() && beast::iequals(head[bhttp::field::expect], "100-continue") &&
        head.version() >= 11) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      stream_.expires_after(kWriteTimeout);
      asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](error_code ec, size_t) {
                          if (ec) return self->close();
                          self->readBody();
                        });
      return;
    }
    readBody();
  }

  void readBody() {
    if (parser_->is_done()) return dispatch();
    auto now = Clock::now();
    if (now >= body_deadline_) return close();
    stream_.expires_at(std::min(now + kBodyReadTimeout, body_deadline_));
    bhttp::async_read_some(stream_, buffer_, *parser_,
                           beast::bind_front_handler(&Session::onBody, shared_from_this()));
  }

  void onBody(error_code ec, size_t) {
    if (ec) return readFailed(ec);
    readBody();
  }

  void readFailed(error_code ec) {
    if (early_ == Early::kBudget) return answerEarly(503, "server busy\n");
    if (ec == bhttp::error::body_limit) return answerEarly(413, "request body too large\n");
    if (ec == bhttp::error::header_limit) {
      return answerEarly(431, "request header fields too large\n", false);
    }
    // A malformed request gets an answer; a connection that ends, fails or times out gets none.
    if (ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category() &&
        ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
      return answerEarly(400, "bad request\n", false);
    }
    close();
  }

  // Answers without calling the handler and closes; with `drain`, what the client still sends
  // is read and dropped first.
  void answerEarly(unsigned status, std::string body, bool drain = true) {
    HostResponse r = plainResponse(status, std::move(body));
    write(r, 11, false, false, false, drain);
  }

  void dispatch() {
    auto& msg = parser_->get();
    auto req = std::make_shared<HostRequest>();
    req->method = std::string(msg.method_string());
    if (!parseTarget(sv(msg.target()), req.get())) {
      HostResponse r = plainResponse(400, "bad request: invalid escape in path\n");
      return write(r, msg.version(), false, false, false, false);
    }
    for (const auto& field : msg) {
      std::string name = CanonicalHeaderName(sv(field.name_string()));
      if (name == "Host") continue;
      auto [it, fresh] = req->headers.emplace(name, std::string(sv(field.value())));
      if (!fresh) {
        it->second += ", ";
        it->second += sv(field.value());
      }
    }
    req->body = std::move(msg.body());
    version_ = msg.version();
    keep_alive_ = msg.keep_alive();
    head_ = msg.method() == bhttp::verb::head;
    parser_.reset();

    // The work guard keeps the I/O pool running until the response has been handed back.
    auto job = [self = shared_from_this(), req,
                work = std::make_shared<asio::executor_work_guard<asio::io_context::executor_type>>(
                    server_->io.get_executor())] {
      HostResponse response;
      bool counted = false;
      self->handle(*req, &response, &counted);
      req->body.clear();
      req->body.shrink_to_fit();
      auto out = std::make_shared<Outgoing>();
      out->counted = counted;
      auto res =
          buildResponse(response, self->version_, self->keep_alive_, self->head_, &out->keep);
      out->body = std::move(res->body());
      std::ostringstream head;
      head << res->base();
      out->head = std::move(head).str();
      // Most responses fit in the socket's send buffer: write them from here at once, without a
      // round trip through the I/O pool. No operation of the session is pending meanwhile. What
      // does not fit is written asynchronously on the pool.
      auto& socket = self->stream_.socket();
      socket.non_blocking(true, out->ec);
      if (!out->ec) out->sent = socket.write_some(out->Remaining(), out->ec);
      if (out->ec == asio::error::would_block) out->ec = {};
      self->finishResponse(out);
    };
    if (!server_->pool.Submit(std::move(job), server_)) {
      HostResponse r = plainResponse(503, "server busy\n");
      write(r, version_, false, false, false, false);
    }
  }

  // Calls the handler. Takes and releases the interpreter lock.
  void handle(const HostRequest& req, HostResponse* response, bool* counted) {
    Server& server = *server_;
    eval::LockGIL();
    {
      Value request = requestDict(req);
      Value result = eval::CallCallable(server.handler, std::span<const Value>(&request, 1));
      *response = fromResult(result);
      *counted = server.limit > 0 && ++server.counted <= server.limit;
    }
    eval::UnlockGIL();
  }

  void write(HostResponse& r, unsigned version, bool keep_alive, bool head, bool from_handler,
             bool drain) {
    bool keep = false;
    response_ = buildResponse(r, version, keep_alive, head, &keep);
    keep_ = keep && from_handler;
    drain_ = drain;
    stream_.expires_after(kWriteTimeout);
    bhttp::async_write(stream_, *response_,
                       beast::bind_front_handler(&Session::onWrite, shared_from_this()));
  }

  // On the I/O pool after a handler's response was (perhaps partly) written by its thread.
  void finishResponse(std::shared_ptr<Outgoing> out) {
    releaseBody();
    counted_ = out->counted;
    keep_ = out->keep;
    drain_ = false;
    if (out->ec || out->sent == out->head.size() + out->body.size()) return onWrite(out->ec, 0);
    outgoing_ = std::move(out);
    stream_.expires_after(kWriteTimeout);
    asio::async_write(stream_, outgoing_->Remaining(),
                      beast::bind_front_handler(&Session::onWrite, shared_from_this()));
  }

  void onWrite(error_code ec, size_t) {
    response_.reset();
    outgoing_.reset();
    if (counted_) {
      counted_ = false;
      if (++server_->written == server_->limit) server_->Stop("");
    }
    if (ec) return close();
    if (keep_) return nextRequest();
    if (drain_) return startDrain();
    close();
  }

  void startDrain() {
    releaseBody();
    parser_.reset();
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    drained_ = 0;
    stream_.expires_after(kDrainTimeout);
    drainSome();
  }

  void drainSome() {
    stream_.async_read_some(asio::buffer(scratch_),
                            [self = shared_from_this()](error_code ec, size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ >= kMaxDrain) return self->close();
                              self->drainSome();
                            });
  }

  void close() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  void releaseBody() {
    if (reserved_ > 0) server_->Release(reserved_);
    reserved_ = 0;
  }

  // Chunked bodies reserve their memory chunk by chunk.
  void onChunk(uint64_t size, error_code& ec) {
    if (size == 0) return;
    if (!server_->Reserve(size)) {
      early_ = Early::kBudget;
      ec = bhttp::error::body_limit;
      return;
    }
    reserved_ += size;
  }

  beast::tcp_stream stream_;
  std::shared_ptr<Server> server_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::function<void(uint64_t, beast::string_view, error_code&)> on_chunk_ =
      [this](uint64_t size, beast::string_view, error_code& ec) { onChunk(size, ec); };
  std::unique_ptr<bhttp::response<bhttp::string_body>> response_;
  std::shared_ptr<Outgoing> outgoing_;
  Clock::time_point body_deadline_;
  uint64_t reserved_ = 0;
  uint64_t drained_ = 0;
  Early early_ = Early::kNone;
  unsigned version_ = 11;
  bool keep_alive_ = false;
  bool head_ = false;
  bool counted_ = false;
  bool keep_ = false;
  bool drain_ = false;
  std::array<char, 16384> scratch_;
};

void Server::onAccept(error_code ec, tcp::socket socket) {
  if (stopped) {
    error_code ignored;
    socket.close(ignored);
    return;
  }
  if (ec) {
    // Accept failures that pass: a client gone before accept, descriptors or buffers briefly
    // exhausted. Wait a little instead of spinning.
    if (ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
        ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
        ec == asio::error::interrupted || ec == asio::error::try_again) {
      accept_retry.expires_after(kAcceptRetry);
      accept_retry.async_wait([self = shared_from_this()](error_code ec) {
        if (!ec && !self->stopped) self->Accept();
      });
      return;
    }
    error_code ignored;
    acceptor.close(ignored);
    std::lock_guard<std::mutex> g(done_mu);
    stopped = true;
    failure = ec.message();
    done_cv.notify_all();
    return;
  }
  if (open.load() >= cap) {
    refuse(socket);
  } else {
    ++open;
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<Session>(std::move(socket), shared_from_this())->Start();
  }
  Accept();
}

bool isCallable(const Value& v) {
  return v.Is(Tag::kFunction) || v.Is(Tag::kClosure) || v.Is(Tag::kBuiltin) || v.Is(Tag::kStruct);
}

}  // namespace

Value Serve(Args args) {
  if (args.size() < 2 || args.size() > 3) {
    return eval::WrongArgCount("http.serve", "2..3", args.size());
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
    server->handler = Value::Null();
    return errorf("http.serve: %s", err->c_str());
  }

  std::string failure;
  int started = 0;
  {
    eval::Blocking unlocked;
    server->Accept();
    std::string start_failure;
    for (int i = 0; i < kIoThreads; ++i) {
      ++server->io_running;
      if (auto err = platform::StartDetachedThread(kIoStackSize, [server] { server->RunIo(); })) {
        --server->io_running;
        start_failure = *err;
      } else {
        ++started;
      }
    }
    if (started == 0) {
      // Close the listener here: running the context completes the cancelled accept, which
      // holds the server.
      server->Stop(start_failure);
      server->io.run();
    }
    std::unique_lock<std::mutex> lk(server->done_mu);
    server->done_cv.wait(lk, [&] { return server->stopped; });
    failure = server->failure;
  }
  if (started == 0) server->handler = Value::Null();
  server.reset();
  if (!failure.empty()) return errorf("http.serve: %s", failure.c_str());
  return Value::Null();
}

}  // namespace roriv::modules::http
