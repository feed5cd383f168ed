// TCP connections and listeners for scripts.
//
// A connection is a Native of kind "tcp_connection" holding a TcpConn: the socket and one
// 4096-byte read buffer that recv and recv_line share, so bytes buffered by one are seen by
// the next. Reads of one connection are serialised by a mutex of their own (taken without the
// interpreter lock); writes go straight to the socket and may run beside a read.
//
// Closing must not pull a descriptor away from a thread that is blocked on it: close marks the
// object closed and shuts the socket down, which wakes blocked operations, and the descriptor
// itself is closed by whichever of close and the last operation in flight finishes last.
#include <algorithm>
#include <array>
#include <boost/asio/write.hpp>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "eval/errors.h"
#include "eval/gil.h"
#include "eval/native.h"
#include "modules/net_module.h"
#include "modules/socket_util.h"
#include "modules/support.h"
#include "object/object.h"
#include "platform/socket.h"

namespace roriv::modules {

namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using eval::errorf;
using object::Native;
using object::Tag;
using object::Value;
using sockets::tcp;

constexpr const char* kConnKind = "tcp_connection";
constexpr const char* kListenerKind = "tcp_listener";
constexpr size_t kReaderSize = 4096;
// One recv reads at most this much, however large its max: a single read returns what has
// arrived, so a larger buffer would only be allocated to stay empty.
constexpr size_t kMaxRecvChunk = size_t{1} << 20;
// The longest line recv_line returns, counted without its line feed. A longer line is refused
// as soon as it is known to be longer: the bytes read for it are dropped (with its line feed
// if that has arrived), and whatever of it the peer sends after stays in the stream.
constexpr size_t kMaxLine = size_t{64} << 20;

// Counts the operations using a socket so that close can leave the descriptor to the last one.
class UseCount {
 public:
  // False when already closed.
  bool Enter() {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return false;
    ++in_flight_;
    return true;
  }
  // True when the caller must now release the descriptor (closed and no one else inside).
  bool Leave() {
    std::lock_guard<std::mutex> g(mu_);
    return --in_flight_ == 0 && closed_;
  }
  // Marks closed and runs wake(idle) while no operation can enter or leave; `idle` tells
  // whether no operation is inside. False when it was closed already.
  template <typename F>
  bool Close(F&& wake) {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return false;
    closed_ = true;
    wake(in_flight_ == 0);
    return true;
  }
  bool closed() {
    std::lock_guard<std::mutex> g(mu_);
    return closed_;
  }

 private:
  std::mutex mu_;
  bool closed_ = false;
  int in_flight_ = 0;
};

struct TcpConn {
  explicit TcpConn(tcp::socket s) : socket(std::move(s)) {}

  // Runs op(socket) unless closed; the error text of a closed connection otherwise.
  template <typename Op>
  bool Use(Op&& op) {
    if (!use.Enter()) return false;
    op(socket);
    if (use.Leave()) {
      error_code ignored;
      socket.close(ignored);
    }
    return true;
  }

  tcp::socket socket;
  UseCount use;
  std::mutex read_mu;  // held by the reading thread; guards buffer, begin, end
  std::array<char, kReaderSize> buffer;
  size_t begin = 0;
  size_t end = 0;
};

struct TcpListener {
  tcp::acceptor acceptor{sockets::IoContext()};
  UseCount use;
  std::mutex accept_mu;  // one accept at a time per listener
};

constexpr const char* kClosedConn = "connection is closed";

Value wrongCount(const char* member, int want, size_t got) {
  return eval::WrongArgCount(std::string("net.") + member, static_cast<size_t>(want), got);
}

std::shared_ptr<TcpConn> connArg(const Value& v) {
  if (!v.Is(Tag::kNative)) return nullptr;
  auto* n = v.As<Native>();
  if (n->kind != kConnKind) return nullptr;
  return std::static_pointer_cast<TcpConn>(n->host);
}

std::shared_ptr<TcpListener> listenerArg(const Value& v) {
  if (!v.Is(Tag::kNative)) return nullptr;
  auto* n = v.As<Native>();
  if (n->kind != kListenerKind) return nullptr;
  return std::static_pointer_cast<TcpListener>(n->host);
}

Value notConn(const char* member, const Value& v) {
  return errorf("net.%s: expected a connection, got %s", member, TypeOf(v).c_str());
}

Value wrapConn(tcp::socket socket) {
  return object::NewNative(kConnKind, std::make_shared<TcpConn>(std::move(socket)));
}

Value netConnect(Args args) {
  if (args.size() != 1) return wrongCount("connect", 1, args.size());
  if (!args[0].Is(Tag::kString)) {
    return errorf("net.connect: address must be STRING, got %s", TypeOf(args[0]).c_str());
  }
  std::string address = args[0].As<object::String>()->value();
  tcp::socket socket(sockets::IoContext());
  std::optional<std::string> err;
  {
    eval::Blocking unlocked;
    err = sockets::Connect(address, &socket);
  }
  if (err) return errorf("net.connect: %s", err->c_str());
  return wrapConn(std::move(socket));
}

Value netListen(Args args) {
  if (args.size() != 1) return wrongCount("listen", 1, args.size());
  if (!args[0].Is(Tag::kString)) {
    return errorf("net.listen: address must be STRING, got %s", TypeOf(args[0]).c_str());
  }
  auto listener = std::make_shared<TcpListener>();
  if (auto err = sockets::Listen(args[0].As<object::String>()->value(), &listener->acceptor)) {
    return errorf("net.listen: %s", err->c_str());
  }
  return object::NewNative(kListenerKind, std::move(listener));
}

Value netAccept(Args args) {
  if (args.size() != 1) return wrongCount("accept", 1, args.size());
  auto listener = listenerArg(args[0]);
  if (!listener) {
    return errorf("net.accept: expected a listener, got %s", TypeOf(args[0]).c_str());
  }
  tcp::socket socket(sockets::IoContext());
  std::string err;
  {
    eval::Blocking unlocked;
    std::lock_guard<std::mutex> one_at_a_time(listener->accept_mu);
    if (!listener->use.Enter()) {
      err = "listener is closed";
    } else {
      error_code ec;
      listener->acceptor.accept(socket, ec);
      if (ec) err = listener->use.closed() ? "listener is closed" : ec.message();
      if (listener->use.Leave()) {
        error_code ignored;
        listener->acceptor.close(ignored);
      }
    }
  }
  if (!err.empty()) return errorf("net.accept: %s", err.c_str());
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  return wrapConn(std::move(socket));
}

Value netSend(Args args) {
  if (args.size() != 2) return wrongCount("send", 2, args.size());
  auto conn = connArg(args[0]);
  if (!conn) return notConn("send", args[0]);
  if (!args[1].Is(Tag::kString)) {
    return errorf("net.send: data must be STRING, got %s", TypeOf(args[1]).c_str());
  }
  // Strings never change and `data` keeps this one alive, so its bytes can be read unlocked.
  Value data = args[1];
  std::string_view bytes = data.As<object::String>()->value();
  std::string err;
  {
    eval::Blocking unlocked;
    bool open = conn->Use([&](tcp::socket& s) {
      error_code ec;
      asio::write(s, asio::buffer(bytes.data(), bytes.size()), ec);
      if (ec) err = conn->use.closed() ? kClosedConn : ec.message();
    });
    if (!open) err = kClosedConn;
  }
  if (!err.empty()) return errorf("net.send: %s", err.c_str());
  return Value::Null();
}

// Outcome of a read: bytes, the end of the stream, or an error text.
struct ReadResult {
  std::string bytes;
  bool eof = false;
  bool too_long = false;  // recv_line: the line passed kMaxLine
  std::string err;
};

// One read of the socket into the connection's buffer (which must be empty). Called with
// read_mu held.
void fillBuffer(TcpConn& c, ReadResult* r) {
  bool open = c.Use([&](tcp::socket& s) {
    error_code ec;
    size_t n = s.read_some(asio::buffer(c.buffer), ec);
    c.begin = 0;
    c.end = n;
    if (ec == asio::error::eof) {
      r->eof = true;
    } else if (ec) {
      // A local close wakes a blocked read: report it as the closed connection it is.
      r->err = c.use.closed() ? kClosedConn : ec.message();
    }
  });
  if (!open) r->err = kClosedConn;
}

Value netRecv(Args args) {
  if (args.size() != 2) return wrongCount("recv", 2, args.size());
  auto conn = connArg(args[0]);
  if (!conn) return notConn("recv", args[0]);
  if (!args[1].IsInt() || args[1].AsInt() <= 0) {
    return errorf("net.recv: max bytes must be a positive INTEGER");
  }
  size_t max = static_cast<size_t>(std::min<int64_t>(args[1].AsInt(), kMaxRecvChunk));
  ReadResult r;
  {
    eval::Blocking unlocked;
    std::lock_guard<std::mutex> reading(conn->read_mu);
    TcpConn& c = *conn;
    if (c.begin == c.end) {
      if (max >= kReaderSize) {
        // Large reads bypass the buffer.
        r.bytes.resize(max);
        bool open = c.Use([&](tcp::socket& s) {
          error_code ec;
          size_t n = s.read_some(asio::buffer(r.bytes), ec);
          r.bytes.resize(n);
          if (ec == asio::error::eof) {
            r.eof = true;
          } else if (ec) {
            r.err = c.use.closed() ? kClosedConn : ec.message();
          }
        });
        if (!open) {
          r.bytes.clear();
          r.err = kClosedConn;
        }
      } else {
        fillBuffer(c, &r);
      }
    }
    if (c.begin < c.end) {
      size_t n = std::min(max, c.end - c.begin);
      r.bytes.assign(c.buffer.data() + c.begin, n);
      c.begin += n;
    }
  }
  if (!r.bytes.empty()) return object::NewString(std::move(r.bytes));
  if (r.eof) return Value::Null();
  if (!r.err.empty()) return errorf("net.recv: %s", r.err.c_str());
  return object::NewString("");
}

Value netRecvLine(Args args) {
  if (args.size() != 1) return wrongCount("recv_line", 1, args.size());
  auto conn = connArg(args[0]);
  if (!conn) return notConn("recv_line", args[0]);
  ReadResult r;
  {
    eval::Blocking unlocked;
    std::lock_guard<std::mutex> reading(conn->read_mu);
    TcpConn& c = *conn;
    for (;;) {
      if (c.begin < c.end) {
        const char* from = c.buffer.data() + c.begin;
        const void* nl = std::memchr(from, '\n', c.end - c.begin);
        size_t take = nl ? static_cast<const char*>(nl) - from + 1 : c.end - c.begin;
        // Too long already: drop what was read for the line (through its line feed when
        // that has come).
        if (r.bytes.size() + take - (nl ? 1 : 0) > kMaxLine) {
          c.begin += take;
          r.bytes.clear();
          r.bytes.shrink_to_fit();
          r.too_long = true;
          break;
        }
        r.bytes.append(from, take);
        c.begin += take;
        if (nl) break;
      }
      fillBuffer(c, &r);
      if (r.eof || !r.err.empty()) {
        // Whatever the last read brought before the end still belongs to the line.
        if (c.begin < c.end) continue;
        break;
      }
    }
  }
  if (!r.err.empty()) return errorf("net.recv_line: %s", r.err.c_str());
  if (r.too_long) return errorf("net.recv_line: line longer than %zu bytes", kMaxLine);
  if (r.bytes.empty() && r.eof) return Value::Null();
  if (!r.bytes.empty() && r.bytes.back() == '\n') r.bytes.pop_back();
  if (!r.bytes.empty() && r.bytes.back() == '\r') r.bytes.pop_back();
  return object::NewString(std::move(r.bytes));
}

Value netClose(Args args) {
  if (args.size() != 1) return wrongCount("close", 1, args.size());
  if (auto conn = connArg(args[0])) {
    bool closed = conn->use.Close([&](bool idle) {
      error_code ec;
      conn->socket.shutdown(tcp::socket::shutdown_both, ec);  // wakes blocked reads and writes
      if (idle) conn->socket.close(ec);
    });
    if (!closed) return errorf("net.close: connection already closed");
    return Value::Null();
  }
  if (auto listener = listenerArg(args[0])) {
    bool closed = listener->use.Close([&](bool idle) {
      if (idle) {
        error_code ec;
        listener->acceptor.close(ec);
      } else {
        platform::InterruptListener(static_cast<intptr_t>(listener->acceptor.native_handle()));
      }
    });
    if (!closed) return errorf("net.close: listener already closed");
    return Value::Null();
  }
  return errorf("net.close: expected a connection or listener, got %s", TypeOf(args[0]).c_str());
}

Value builtin(const char* member, object::BuiltinFunction fn) {
  return object::NewBuiltin(std::string("net.") + member, std::move(fn));
}

}  // namespace

Value NewNetModule() {
  return eval::MakeNativeModule("net", {
                                           {"connect", builtin("connect", netConnect)},
                                           {"listen", builtin("listen", netListen)},
                                           {"accept", builtin("accept", netAccept)},
                                           {"send", builtin("send", netSend)},
                                           {"recv", builtin("recv", netRecv)},
                                           {"recv_line", builtin("recv_line", netRecvLine)},
                                           {"close", builtin("close", netClose)},
                                       });
}

}  // namespace roriv::modules
