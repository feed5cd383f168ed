// Host-and-port addresses and TCP endpoints for the net and http modules (Boost.Asio).
// Include only from .cpp files: it brings in Asio.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace roriv::modules::sockets {

using tcp = boost::asio::ip::tcp;

// The process-wide I/O context of the synchronous sockets (never run).
boost::asio::io_context& IoContext();

// Splits "host:port", "[v6 host]:port" or ":port"; the error text on failure.
std::optional<std::string> SplitHostPort(std::string_view address, std::string* host,
                                         std::string* port);

// Opens a listening socket on the address; an empty host listens on every local address (IPv6
// and IPv4 where the system allows both on one socket). Returns the error text on failure.
std::optional<std::string> Listen(std::string_view address, tcp::acceptor* acceptor);

// Connects `socket` to the address (an empty host means this machine). Error text on failure.
std::optional<std::string> Connect(std::string_view address, tcp::socket* socket);

}  // namespace roriv::modules::sockets
