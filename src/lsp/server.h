// The language server: reads framed JSON-RPC messages, keeps the full text of every open
// document, answers requests one at a time in arrival order and pushes diagnostics after
// every change. Single-threaded; it never runs the program.
#pragma once

#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lsp/analysis.h"

namespace roriv::lsp {

using Json = nlohmann::ordered_json;

// One decoded incoming message. An absent id (a notification) is null.
struct Request {
  std::string method;
  Json id;
  Json params;
};

// Decodes a message body; nothing when it is no JSON object of a request's shape (the id, if
// any, a number or a string; the method and "jsonrpc", if any, strings).
std::optional<Request> decodeRequest(std::string_view body);

// How the editor counts the characters of a position.
enum class PositionEncoding {
  kBytes,  // UTF-8 bytes: the default, and what "utf-8" names
  kUtf16,  // UTF-16 code units
};

class Server {
 public:
  Server(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

  // Serves until "exit" or the end of the input; a framing error is returned.
  std::optional<std::string> loop();

  // Handles one message (the loop's step; tests call it directly).
  void dispatch(const Request& r);

  PositionEncoding encoding() const { return encoding_; }

 private:
  struct Method {
    std::string_view name;
    void (Server::*handle)(const Request&);
  };
  static const Method kMethods[];

  void initialize(const Request& r);
  void initialized(const Request& r);
  void shutdown(const Request& r);
  void didOpen(const Request& r);
  void didChange(const Request& r);
  void didClose(const Request& r);
  void onHover(const Request& r);
  void onCompletion(const Request& r);
  void onDefinition(const Request& r);
  void onDocumentSymbol(const Request& r);

  void reply(const Json& id, Json result);
  void replyError(const Json& id, int code, std::string message);
  void notify(std::string_view method, Json params);
  void send(const Json& message);
  void publishDiagnostics(const std::string& uri);

  const std::string& text(const std::string& uri) const;
  // The request's document position, in bytes of the stored text.
  Position positionIn(const std::string& text, const Request& r) const;
  Json toJson(const std::vector<std::string_view>& lines, Range r) const;

  std::istream& in_;
  std::ostream& out_;
  std::unordered_map<std::string, std::string> documents_;
  PositionEncoding encoding_ = PositionEncoding::kBytes;
};

// Serves on `in` and `out` (on a thread with a large stack); a framing error is returned.
std::optional<std::string> Run(std::istream& in, std::ostream& out);

// Converts a character offset on one line between UTF-8 bytes and UTF-16 code units. An
// offset past the end of the line keeps its distance from the end; an offset inside a
// character moves to its start.
long long utf16ToBytes(std::string_view line, long long units);
long long bytesToUtf16(std::string_view line, long long bytes);

}  // namespace roriv::lsp
