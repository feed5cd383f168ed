/*
 * Turns script address text into TCP endpoints on one process-wide Asio I/O context. SplitHostPort
 * parses and checks the address first. Listen and Connect both call it, then resolve host and port
 * with a resolver bound to IoContext, then either open, bind and listen an acceptor or connect a
 * socket. Every failure comes back as error text naming the action and the address, and
 * std::nullopt means success. When preparation, bind or listen fails after the acceptor is open,
 * Listen closes it before returning.
 */
#include "modules/socket_util.h"

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include "platform/socket.h"
#include "util/utf8.h"

namespace roriv::modules::sockets {

namespace asio = boost::asio;
using boost::system::error_code;

// Made on first call; the language makes the initialization of a function-local static happen
// once, even when calls run at the same time.
asio::io_context& IoContext() {
  static auto* io = new asio::io_context();  // never destroyed: sockets may outlive main
  return *io;
}

std::optional<std::string> SplitHostPort(std::string_view address, std::string* host,
                                         std::string* port) {
  // Quoted once, for whichever error message is returned below.
  std::string quoted = util::Quote(address);
  // The resolver reads C strings: a NUL byte would cut the address short.
  if (address.find('\0') != std::string_view::npos) return "NUL byte in address " + quoted;
  // Bracketed form: "[::1]:80" gives host "::1" and port "80". Both "[::1]" and "[::1]x" are
  // refused as missing a port.
  if (!address.empty() && address.front() == '[') {
    size_t close = address.find(']');
    if (close == std::string_view::npos) return "missing ']' in address " + quoted;
    if (close + 1 >= address.size() || address[close + 1] != ':') {
      return "missing port in address " + quoted;
    }
    *host = address.substr(1, close - 1);
    *port = address.substr(close + 2);
  } else {
    // Unbracketed form splits at the last colon, and any earlier colon is refused, so an
    // unbracketed IPv6 host such as "::1:80" fails. ":8080" gives an empty host.
    size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return "missing port in address " + quoted;
    if (address.substr(0, colon).find(':') != std::string_view::npos) {
      return "too many colons in address " + quoted;
    }
    *host = address.substr(0, colon);
    *port = address.substr(colon + 1);
  }
  // Reached by both "host:" and "[h]:".
  if (port->empty()) return "missing port in address " + quoted;
  // A numeric port is one of 0 to 65535; the resolver would silently take a larger number
  // modulo 65536. Service names ("http") go to the resolver as they are.
  if (std::all_of(port->begin(), port->end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Leading zeros are skipped before the length check, so "00080" passes as 80, and "0" or "000"
    // leave an empty significant part. Five digits are compared as text: "65536" is refused and
    // "65535" passes.
    size_t digits = port->find_first_not_of('0');
    std::string_view significant =
        digits == std::string::npos ? std::string_view() : std::string_view(*port).substr(digits);
    if (significant.size() > 5 || (significant.size() == 5 && significant > "65535")) {
      return "invalid port in address " + quoted;
    }
  }
  return std::nullopt;
}

std::optional<std::string> Listen(std::string_view address, tcp::acceptor* acceptor) {
  std::string host, port;
  if (auto err = SplitHostPort(address, &host, &port)) return err;
  std::string where = "listen on " + std::string(address) + ": ";
  error_code ec;
  tcp::resolver resolver(IoContext());
  tcp::endpoint endpoint;
  // Empty host: resolving the IPv6 wildcard "::" passively gives the port in endpoint form, with
  // service names resolved as well.
  if (host.empty()) {
    auto results = resolver.resolve(tcp::v6(), "::", port, tcp::resolver::passive, ec);
    if (ec) return where + ec.message();
    endpoint = results.begin()->endpoint();
    // Prefer a dual-stack IPv6 socket; fall back to IPv4 where IPv6 is missing.
    acceptor->open(tcp::v6(), ec);
    if (!ec) {
      // Turning v6_only off asks the system to accept IPv4 peers on the same socket.
      acceptor->set_option(asio::ip::v6_only(false), ec);
    } else {
      // Same port on the IPv4 wildcard address.
      endpoint = tcp::endpoint(tcp::v4(), endpoint.port());
      acceptor->open(tcp::v4(), ec);
      if (ec) return where + ec.message();
    }
  } else {
    // Named host: the first resolved address is used, and its protocol chooses a v4 or v6 socket.
    auto results = resolver.resolve(host, port, tcp::resolver::passive, ec);
    if (ec) return where + ec.message();
    if (results.empty()) return where + "no address found";
    endpoint = results.begin()->endpoint();
    acceptor->open(endpoint.protocol(), ec);
    if (ec) return where + ec.message();
  }
  // Runs between open, which creates the handle, and bind. On failure the acceptor is closed
  // again.
  if (auto err = platform::PrepareListener(static_cast<intptr_t>(acceptor->native_handle()))) {
    error_code ignored;
    acceptor->close(ignored);
    return where + *err;
  }
  // listen runs only if bind succeeded, so one ec check covers both and closes the acceptor in
  // either case.
  acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error_code ignored;
    acceptor->close(ignored);
    return where + ec.message();
  }
  return std::nullopt;
}

std::optional<std::string> Connect(std::string_view address, tcp::socket* socket) {
  std::string host, port;
  if (auto err = SplitHostPort(address, &host, &port)) return err;
  std::string where = "connect to " + std::string(address) + ": ";
  error_code ec;
  tcp::resolver resolver(IoContext());
  // An empty host, as in ":8080", becomes "localhost".
  auto results = resolver.resolve(host.empty() ? "localhost" : host, port, ec);
  if (ec) return where + ec.message();
  // Tries each resolved endpoint in turn until one connects; ec holds the error when none does.
  asio::connect(*socket, results, ec);
  if (ec) return where + ec.message();
  // Disables Nagle's algorithm. An error here is not reported, and the connection stands.
  socket->set_option(tcp::no_delay(true), ec);
  return std::nullopt;
}

}  // namespace roriv::modules::sockets
