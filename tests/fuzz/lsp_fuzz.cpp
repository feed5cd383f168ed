// Bytes through the language server's loop: framing, dispatch and every analysis. Whatever
// arrives, the server must not crash, trip a sanitizer or run away on the stack; what it writes
// must be well-framed JSON messages; a framing error must come with a message.
//
// An input whose first byte is even is the raw input stream. One whose first byte is odd is a
// document: the next two bytes give a line and a character (signed, to reach negative and
// out-of-range positions), the rest is the text, and the target frames a session around it
// (open, hover, completion, definition, symbols, a change, exit), so the analyses see every
// kind of source text without the fuzzer having to find the framing first.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "lsp/jsonrpc.h"
#include "lsp/server.h"

namespace {

using roriv::lsp::Json;

std::string frame(const Json& message) {
  std::string body = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

Json message(std::string_view method, Json params, int id = 0) {
  Json m = {{"jsonrpc", "2.0"}};
  if (id != 0) m["id"] = id;
  m["method"] = method;
  m["params"] = std::move(params);
  return m;
}

std::string session(std::string_view text, int line, int character) {
  const std::string uri = "file:///f.roriv";
  Json doc = {{"uri", uri}};
  Json position = {{"line", line}, {"character", character}};
  Json at = {{"textDocument", doc}, {"position", position}};
  Json offered = Json::object();
  offered["general"]["positionEncodings"] = Json::array({"utf-16"});
  Json opened = doc;
  opened["text"] = std::string(text);
  Json change = Json::object();
  change["text"] = std::string(text) + "\n";

  std::string in;
  in += frame(message("initialize", Json{{"capabilities", offered}}, 1));
  in += frame(message("textDocument/didOpen", Json{{"textDocument", opened}}));
  int id = 2;
  for (const char* method : {"textDocument/hover", "textDocument/completion",
                             "textDocument/definition", "textDocument/documentSymbol"}) {
    in += frame(message(method, at, id++));
  }
  // The same text as a change, with the position read in bytes after a second initialize.
  in += frame(message("initialize", Json::object(), id++));
  Json changed = {{"textDocument", doc}};
  changed["contentChanges"] = Json::array();
  changed["contentChanges"].push_back(change);
  in += frame(message("textDocument/didChange", changed));
  in += frame(message("textDocument/hover", at, id++));
  in += frame(message("exit", nullptr));
  return in;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string input;
  if (!bytes.empty() && (bytes[0] & 1) != 0 && bytes.size() >= 3) {
    input = session(bytes.substr(3), static_cast<int8_t>(bytes[1]), static_cast<int8_t>(bytes[2]));
  } else {
    input = std::string(bytes);
  }
  std::istringstream in(input);
  std::ostringstream out;
  roriv::lsp::Server server(in, out);
  std::optional<std::string> error = server.loop();
  if (error && error->empty()) __builtin_trap();

  std::istringstream written(out.str());
  for (;;) {
    roriv::lsp::ReadResult r = roriv::lsp::readMessage(written);
    if (r.status == roriv::lsp::ReadResult::kEnd) break;
    if (r.status != roriv::lsp::ReadResult::kMessage) __builtin_trap();
    Json m = Json::parse(r.body, nullptr, false);
    if (!m.is_object() || m["jsonrpc"] != "2.0") __builtin_trap();
  }
  return 0;
}
