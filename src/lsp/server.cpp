#include "lsp/server.h"

#include <istream>
#include <ostream>

#include "lsp/jsonrpc.h"
#include "platform/thread.h"
#include "util/utf8.h"

namespace roriv::lsp {

namespace {

const Json* member(const Json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// Parameters decode as far as they can: a missing or mistyped member reads as empty or 0.
std::string stringAt(const Json& j, std::string_view key) {
  const Json* m = member(j, key);
  return m != nullptr && m->is_string() ? m->get<std::string>() : std::string();
}

long long integerAt(const Json& j, std::string_view key) {
  const Json* m = member(j, key);
  if (m == nullptr) return 0;
  if (m->is_number_integer() && m->is_number_unsigned()) {
    auto u = m->get<unsigned long long>();
    return u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())
               ? 0
               : static_cast<long long>(u);
  }
  if (m->is_number_integer()) return m->get<long long>();
  return 0;
}

const Json& objectAt(const Json& j, std::string_view key) {
  static const Json kNull;
  const Json* m = member(j, key);
  return m != nullptr ? *m : kNull;
}

std::string documentUri(const Request& r) {
  return stringAt(objectAt(r.params, "textDocument"), "uri");
}

Json positionJson(Position p) { return Json{{"line", p.line}, {"character", p.character}}; }

}  // namespace

std::optional<Request> decodeRequest(std::string_view body) {
  Json j = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  Request r;
  if (const Json* v = member(j, "jsonrpc"); v != nullptr && !v->is_string() && !v->is_null()) {
    return std::nullopt;
  }
  if (const Json* m = member(j, "method"); m != nullptr && !m->is_null()) {
    if (!m->is_string()) return std::nullopt;
    r.method = m->get<std::string>();
  }
  if (const Json* id = member(j, "id"); id != nullptr && !id->is_null()) {
    // Ids are echoed back as they came; only the kinds JSON-RPC allows are taken.
    if (!id->is_string() && !id->is_number()) return std::nullopt;
    r.id = *id;
  }
  if (auto p = j.find("params"); p != j.end()) r.params = std::move(*p);
  return r;
}

long long utf16ToBytes(std::string_view line, long long units) {
  if (units <= 0) return units;
  long long seen = 0;
  size_t pos = 0;
  while (pos < line.size()) {
    int len = 1;
    int32_t r = util::DecodeRune(line, pos, &len);
    int width = r >= 0x10000 ? 2 : 1;
    if (seen + width > units) return static_cast<long long>(pos);
    seen += width;
    pos += static_cast<size_t>(len);
    if (seen == units) return static_cast<long long>(pos);
  }
  return static_cast<long long>(line.size()) + (units - seen);
}

long long bytesToUtf16(std::string_view line, long long bytes) {
  if (bytes <= 0) return bytes;
  long long units = 0;
  size_t pos = 0;
  while (pos < line.size()) {
    int len = 1;
    int32_t r = util::DecodeRune(line, pos, &len);
    if (static_cast<long long>(pos) + len > bytes) return units;
    units += r >= 0x10000 ? 2 : 1;
    pos += static_cast<size_t>(len);
  }
  return units + (bytes - static_cast<long long>(line.size()));
}

const Server::Method Server::kMethods[] = {
    {"initialize", &Server::initialize},
    {"initialized", &Server::initialized},
    {"shutdown", &Server::shutdown},
    {"textDocument/didOpen", &Server::didOpen},
    {"textDocument/didChange", &Server::didChange},
    {"textDocument/didClose", &Server::didClose},
    {"textDocument/hover", &Server::onHover},
    {"textDocument/completion", &Server::onCompletion},
    {"textDocument/definition", &Server::onDefinition},
    {"textDocument/documentSymbol", &Server::onDocumentSymbol},
};

std::optional<std::string> Server::loop() {
  for (;;) {
    ReadResult m = readMessage(in_);
    if (m.status == ReadResult::kEnd) return std::nullopt;
    if (m.status == ReadResult::kError) return m.error;
    std::optional<Request> r = decodeRequest(m.body);
    if (!r) continue;
    if (r->method == "exit") return std::nullopt;
    dispatch(*r);
  }
}

void Server::dispatch(const Request& r) {
  for (const Method& m : kMethods) {
    if (m.name == r.method) {
      (this->*m.handle)(r);
      return;
    }
  }
  if (!r.id.is_null()) replyError(r.id, -32601, "method not found: " + r.method);
}

void Server::initialize(const Request& r) {
  // An editor that names the encodings it can count in gets "utf-8" (our own unit) when it
  // offers it, else UTF-16, which every editor understands. One that names none is
  // answered in bytes without saying so.
  std::optional<std::string> announce;
  encoding_ = PositionEncoding::kBytes;
  const Json& offered =
      objectAt(objectAt(objectAt(r.params, "capabilities"), "general"), "positionEncodings");
  if (offered.is_array() && !offered.empty()) {
    bool utf8 = false;
    for (const Json& e : offered) utf8 = utf8 || (e.is_string() && e.get<std::string>() == "utf-8");
    announce = utf8 ? "utf-8" : "utf-16";
    encoding_ = utf8 ? PositionEncoding::kBytes : PositionEncoding::kUtf16;
  }
  Json caps = Json::object();
  caps["completionProvider"] = Json{{"triggerCharacters", Json::array({"."})}};
  caps["definitionProvider"] = true;
  caps["documentSymbolProvider"] = true;
  caps["hoverProvider"] = true;
  if (announce) caps["positionEncoding"] = *announce;
  caps["textDocumentSync"] = 1;
  Json result = Json::object();
  result["capabilities"] = std::move(caps);
  result["serverInfo"] = Json{{"name", "zarur-ere"}, {"version", "0.1.0"}};
  reply(r.id, std::move(result));
}

void Server::initialized(const Request&) {}

void Server::shutdown(const Request& r) { reply(r.id, nullptr); }

void Server::didOpen(const Request& r) {
  const Json& doc = objectAt(r.params, "textDocument");
  std::string uri = stringAt(doc, "uri");
  documents_[uri] = stringAt(doc, "text");
  publishDiagnostics(uri);
}

void Server::didChange(const Request& r) {
  const Json& changes = objectAt(r.params, "contentChanges");
  if (!changes.is_array() || changes.empty()) return;
  std::string uri = documentUri(r);
  documents_[uri] = stringAt(changes.back(), "text");
  publishDiagnostics(uri);
}

void Server::didClose(const Request& r) {
  std::string uri = documentUri(r);
  documents_.erase(uri);
  Json params = Json::object();
  params["diagnostics"] = Json::array();
  params["uri"] = uri;
  notify("textDocument/publishDiagnostics", std::move(params));
}

void Server::onHover(const Request& r) {
  const std::string& doc = text(documentUri(r));
  std::optional<std::string> h = hover(doc, positionIn(doc, r));
  if (!h) {
    reply(r.id, nullptr);
    return;
  }
  reply(r.id, Json{{"contents", Json{{"kind", "markdown"}, {"value", *h}}}});
}

void Server::onCompletion(const Request& r) {
  const std::string& doc = text(documentUri(r));
  Json items = Json::array();
  for (const CompletionItem& c : completions(doc, positionIn(doc, r))) {
    Json item = Json{{"label", c.label}};
    if (c.kind != 0) item["kind"] = c.kind;
    if (!c.detail.empty()) item["detail"] = c.detail;
    if (!c.insert_text.empty()) item["insertText"] = c.insert_text;
    if (c.insert_text_format != 0) item["insertTextFormat"] = c.insert_text_format;
    items.push_back(std::move(item));
  }
  reply(r.id, std::move(items));
}

void Server::onDefinition(const Request& r) {
  std::string uri = documentUri(r);
  const std::string& doc = text(uri);
  Word w = wordAt(doc, positionIn(doc, r));
  std::optional<Range> where;
  if (!w.word.empty()) where = findDefinition(doc, w.word);
  if (!where) {
    reply(r.id, nullptr);
    return;
  }
  reply(r.id, Json{{"uri", uri}, {"range", toJson(splitLines(doc), *where)}});
}

void Server::onDocumentSymbol(const Request& r) {
  std::string uri = documentUri(r);
  const std::string& doc = text(uri);
  std::vector<std::string_view> lines = splitLines(doc);
  Json list = Json::array();
  for (const Symbol& s : documentSymbols(doc)) {
    Json item = Json{{"name", s.name},
                     {"kind", s.kind},
                     {"location", Json{{"uri", uri}, {"range", toJson(lines, s.range)}}}};
    if (!s.container.empty()) item["containerName"] = s.container;
    list.push_back(std::move(item));
  }
  reply(r.id, std::move(list));
}

void Server::reply(const Json& id, Json result) {
  if (id.is_null()) return;  // a notification gets no answer, whatever its method
  send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

void Server::replyError(const Json& id, int code, std::string message) {
  // A reply carries either a result or an error, never both.
  send(Json{{"jsonrpc", "2.0"},
            {"id", id},
            {"error", Json{{"code", code}, {"message", std::move(message)}}}});
}

void Server::notify(std::string_view method, Json params) {
  send(Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

void Server::send(const Json& message) {
  // Texts from the front end may hold stray bytes of a broken character: those are
  // replaced, never a reason to fail. A failed write is not ours to handle.
  writeMessage(out_, message.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Server::publishDiagnostics(const std::string& uri) {
  const std::string& doc = text(uri);
  std::vector<std::string_view> lines = splitLines(doc);
  Json list = Json::array();
  for (const Diagnostic& d : diagnostics(doc)) {
    list.push_back(Json{{"range", toJson(lines, d.range)},
                        {"severity", 1},
                        {"source", "roriv"},
                        {"message", d.message}});
  }
  Json params = Json::object();
  params["diagnostics"] = std::move(list);
  params["uri"] = uri;
  notify("textDocument/publishDiagnostics", std::move(params));
}

const std::string& Server::text(const std::string& uri) const {
  static const std::string kEmpty;
  auto it = documents_.find(uri);
  return it == documents_.end() ? kEmpty : it->second;
}

Position Server::positionIn(const std::string& doc, const Request& r) const {
  const Json& p = objectAt(r.params, "position");
  Position pos{integerAt(p, "line"), integerAt(p, "character")};
  if (encoding_ == PositionEncoding::kUtf16 && pos.line >= 0) {
    std::vector<std::string_view> lines = splitLines(doc);
    if (pos.line < static_cast<long long>(lines.size())) {
      pos.character = utf16ToBytes(lines[pos.line], pos.character);
    }
  }
  return pos;
}

Json Server::toJson(const std::vector<std::string_view>& lines, Range r) const {
  if (encoding_ == PositionEncoding::kUtf16) {
    for (Position* p : {&r.start, &r.end}) {
      if (p->line >= 0 && p->line < static_cast<long long>(lines.size())) {
        p->character = bytesToUtf16(lines[p->line], p->character);
      }
    }
  }
  return Json{{"start", positionJson(r.start)}, {"end", positionJson(r.end)}};
}

std::optional<std::string> Run(std::istream& in, std::ostream& out) {
  std::optional<std::string> result;
  // The analyses recurse over syntax trees: give them the stack the runners use.
  platform::RunWithStack(platform::kMainStackSize, [&] {
    Server server(in, out);
    result = server.loop();
  });
  return result;
}

}  // namespace roriv::lsp
