/*
 * Serves the Language Server Protocol over a pair of streams. `loop` reads framed messages,
 * `decodeRequest` checks them, and `dispatch` looks up each method name in the `kMethods` table to
 * call a handler. Open documents live in `documents_` by URI; each open or change replaces the
 * whole text and publishes fresh diagnostics. Most requests build a new `Loaded` index of the
 * document, and cross-file features open imported files by turning import paths into URIs. Client
 * positions are turned into byte columns on the way in (`positionIn`) and back on the way out
 * (`toJson`, `Utf16Columns`), as `encoding_` was set during `initialize`.
 */
#include "lsp/server.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <set>

#include "lsp/catalog.h"
#include "lsp/formatting.h"
#include "lsp/jsonrpc.h"
#include "parser/parser.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/thread.h"
#include "token/token.h"
#include "util/utf8.h"

namespace roriv::lsp {

namespace {

// Returns a pointer into `j`, valid as long as `j` lives, or nullptr when `j` is not an object or
// lacks `key`.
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

// Only JSON integers count: floats, strings and other kinds read as 0, and so does an unsigned
// value above the largest long long, e.g. 2^63 reads as 0, not as a negative number.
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

// A missing member yields a static null value rather than nullptr, so lookups chain as
// `objectAt(objectAt(p, "a"), "b")` with no checks; every lookup on that null reads as empty
// again.
const Json& objectAt(const Json& j, std::string_view key) {
  static const Json kNull;
  const Json* m = member(j, key);
  return m != nullptr ? *m : kNull;
}

std::string documentUri(const Request& r) {
  return stringAt(objectAt(r.params, "textDocument"), "uri");
}

Json positionJson(Position p) { return Json{{"line", p.line}, {"character", p.character}}; }

// No request nests its members anywhere near this deep; a body that does is no valid request
// and is dropped before a tree is built for it.
constexpr int kMaxNesting = 256;

// True when the arrays and objects of the JSON text `body` nest at most `limit` deep (brackets
// inside strings do not count). Only counts: what is no valid JSON is found by the parser.
bool nestingWithin(std::string_view body, int limit) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (in_string) {
      // An escape skips the byte after the backslash, so `\"` inside a string does not end it and
      // `\\` does not escape the closing quote.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 256, the 257th bracket opened before enough are closed fails at once,
      // before the rest of the body is scanned.
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// Byte columns of one document in the editor's UTF-16 units. The diagnostics of one line all
// cover the same range, so the last answer for each end of a range is remembered: a document
// of many errors on one long line is converted once, not once per error.
class Utf16Columns {
 public:
  // Keeps a reference to `lines`, so the vector must outlive this object; in `publishDiagnostics`
  // both are locals and the vector is declared first.
  explicit Utf16Columns(const std::vector<std::string_view>& lines) : lines_(lines) {}

  // Converts both ends in place. Each end has its own memo, so many ranges sharing the same start
  // and the same end reuse both earlier answers.
  void convert(Range* r) {
    convert(&r->start, &start_);
    convert(&r->end, &end_);
  }

 private:
  // `line` starts at -1, which matches no position, so the first call at each end always converts.
  struct Memo {
    long long line = -1, bytes = 0, units = 0;
  };

  void convert(Position* p, Memo* memo) {
    // A position on a line the document does not have is left in bytes.
    if (p->line < 0 || p->line >= static_cast<long long>(lines_.size())) return;
    // The line is walked again only when the line or byte column differs from the last call made
    // for this end.
    if (memo->line != p->line || memo->bytes != p->character) {
      *memo = {p->line, p->character,
               bytesToUtf16(lines_[static_cast<size_t>(p->line)], p->character)};
    }
    p->character = memo->units;
  }

  const std::vector<std::string_view>& lines_;
  Memo start_, end_;
};

// Appends `s` as a quoted JSON string literal with its escapes.
void appendJsonString(std::string& out, std::string_view s) {
  // Stray bytes of a broken character are replaced, as in every message the server sends.
  out += Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Writes the position directly in this fixed key order; the numbers need no escaping.
void appendPosition(std::string& out, Position p) {
  out +=
      "{\"line\":" + std::to_string(p.line) + ",\"character\":" + std::to_string(p.character) + "}";
}

}  // namespace

// Yields nullopt when the body nests too deep, is not JSON, is not an object, or has a mistyped
// `jsonrpc`, `method` or `id`. An absent method stays empty, and an absent or null id stays null,
// which marks a notification.
std::optional<Request> decodeRequest(std::string_view body) {
  if (!nestingWithin(body, kMaxNesting)) return std::nullopt;
  // With exceptions off, unparsable text gives a discarded value, and that is no object, so the
  // next check drops it.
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
  // `params` is moved out with any type; handlers read it through `objectAt`, so a non-object
  // reads as empty.
  if (auto p = j.find("params"); p != j.end()) r.params = std::move(*p);
  return r;
}

// Turns a UTF-16 column into a byte column. For the line "é😀a" (é is 2 bytes and 1 unit, 😀 is 4
// bytes and 2 units), 3 units give byte 6 and 1 unit gives byte 2.
long long utf16ToBytes(std::string_view line, long long units) {
  // Zero and negative counts are returned unchanged.
  if (units <= 0) return units;
  long long seen = 0;
  size_t pos = 0;
  while (pos < line.size()) {
    int len = 1;
    int32_t r = util::DecodeRune(line, pos, &len);
    // Code points from 0x10000 up take two UTF-16 units (a surrogate pair); all others take one.
    int width = r >= 0x10000 ? 2 : 1;
    // A count that ends inside a surrogate pair maps to the start of that character: in "é😀a", 2
    // units give byte 2, not 4.
    if (seen + width > units) return static_cast<long long>(pos);
    seen += width;
    pos += static_cast<size_t>(len);
    if (seen == units) return static_cast<long long>(pos);
  }
  // Past the end of the line every unit is one byte; a count near the largest integer
  // saturates instead of overflowing.
  long long rest = units - seen;
  if (rest > std::numeric_limits<long long>::max() - static_cast<long long>(line.size())) {
    return std::numeric_limits<long long>::max();
  }
  return static_cast<long long>(line.size()) + rest;
}

// The inverse of `utf16ToBytes`: in "é😀a", byte 6 gives 3 units.
long long bytesToUtf16(std::string_view line, long long bytes) {
  if (bytes <= 0) return bytes;
  long long units = 0;
  size_t pos = 0;
  while (pos < line.size()) {
    int len = 1;
    int32_t r = util::DecodeRune(line, pos, &len);
    // A byte offset inside a multi-byte character counts only the characters before it: byte 4 in
    // "é😀a" gives 1 unit.
    if (static_cast<long long>(pos) + len > bytes) return units;
    units += r >= 0x10000 ? 2 : 1;
    pos += static_cast<size_t>(len);
  }
  // Past the end each byte is one unit: for the 7-byte line "é😀a", byte 9 gives 3 + 2 = 5.
  return units + (bytes - static_cast<long long>(line.size()));
}

// `dispatch` searches this table in order for an exact name match; a new handler also needs its
// provider in `capabilities`.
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
    {"textDocument/references", &Server::onReferences},
    {"textDocument/documentHighlight", &Server::onDocumentHighlight},
    {"textDocument/prepareRename", &Server::onPrepareRename},
    {"textDocument/rename", &Server::onRename},
    {"textDocument/signatureHelp", &Server::onSignatureHelp},
    {"textDocument/formatting", &Server::onFormatting},
};

// Returns nullopt at end of input or on "exit", and the read error text otherwise. A body that
// `decodeRequest` rejects is skipped without any reply.
std::optional<std::string> Server::loop() {
  for (;;) {
    ReadResult m = readMessage(in_);
    if (m.status == ReadResult::kEnd) return std::nullopt;
    if (m.status == ReadResult::kError) return m.error;
    std::optional<Request> r = decodeRequest(m.body);
    if (!r) continue;
    // "exit" is handled here rather than in `kMethods` so that the loop can return.
    if (r->method == "exit") return std::nullopt;
    dispatch(*r);
  }
}

// A handler is called through a member-function pointer and gets the whole request, id included.
void Server::dispatch(const Request& r) {
  for (const Method& m : kMethods) {
    if (m.name == r.method) {
      (this->*m.handle)(r);
      return;
    }
  }
  // -32601 is the JSON-RPC code for an unknown method; an unknown notification has a null id and
  // is ignored.
  if (!r.id.is_null()) replyError(r.id, -32601, "method not found: " + r.method);
}

// Sets `encoding_` and `snippets_`, which later position conversions and completions read, then
// replies with the capabilities.
void Server::initialize(const Request& r) {
  const Json& client = objectAt(r.params, "capabilities");
  // Positions count UTF-16 code units unless the client offers "utf-8" (our own unit); a
  // client that names no encodings counts in UTF-16, the protocol's default, and is not told.
  std::optional<std::string> announce;
  encoding_ = PositionEncoding::kUtf16;
  const Json& offered = objectAt(objectAt(client, "general"), "positionEncodings");
  if (offered.is_array() && !offered.empty()) {
    bool utf8 = false;
    // Any "utf-8" entry wins wherever it stands in the list: ["utf-16", "utf-8"] selects byte
    // columns.
    for (const Json& e : offered) utf8 = utf8 || (e.is_string() && e.get<std::string>() == "utf-8");
    // `announce` is set only when the client listed encodings, so `capabilities` adds
    // `positionEncoding` only then.
    announce = utf8 ? "utf-8" : "utf-16";
    encoding_ = utf8 ? PositionEncoding::kBytes : PositionEncoding::kUtf16;
  }
  const Json& snippet =
      objectAt(objectAt(objectAt(objectAt(client, "textDocument"), "completion"), "completionItem"),
               "snippetSupport");
  // Snippets count as supported only when the member is the boolean true.
  snippets_ = snippet.is_boolean() && snippet.get<bool>();
  Json result = Json::object();
  result["capabilities"] = capabilities(client, announce);
  result["serverInfo"] = Json{{"name", "zarur-ere"}, {"version", "0.1.0"}};
  reply(r.id, std::move(result));
}

// Builds the capabilities object from the table of features, with two options that depend on the
// client's capabilities.
Json Server::capabilities(const Json& client, const std::optional<std::string>& encoding) const {
  // One entry per feature, keys in ascending order; a feature added to kMethods adds its
  // provider here.
  Json caps = Json::object();
  caps["completionProvider"] = Json{{"triggerCharacters", Json::array({"."})}};
  caps["definitionProvider"] = true;
  caps["documentFormattingProvider"] = true;
  caps["documentHighlightProvider"] = true;
  caps["documentSymbolProvider"] = true;
  caps["hoverProvider"] = true;
  if (encoding) caps["positionEncoding"] = *encoding;
  caps["referencesProvider"] = true;
  // Options with prepareProvider only for a client that says it sends prepareRename.
  const Json& prepare =
      objectAt(objectAt(objectAt(client, "textDocument"), "rename"), "prepareSupport");
  if (prepare.is_boolean() && prepare.get<bool>()) {
    caps["renameProvider"] = Json{{"prepareProvider", true}};
  } else {
    caps["renameProvider"] = true;
  }
  caps["signatureHelpProvider"] = Json{{"triggerCharacters", Json::array({"(", ","})}};
  // 1 is full sync in LSP: each change carries the whole text, which is what `didChange` relies
  // on.
  caps["textDocumentSync"] = 1;
  return caps;
}

// No state changes on this notification.
void Server::initialized(const Request&) {}

// Replies with a null result; the loop keeps reading until "exit" or end of input.
void Server::shutdown(const Request& r) { reply(r.id, nullptr); }

// Stores the text under its URI, replacing any earlier text, then publishes its diagnostics. A
// missing URI or text reads as an empty string.
void Server::didOpen(const Request& r) {
  const Json& doc = objectAt(r.params, "textDocument");
  std::string uri = stringAt(doc, "uri");
  documents_[uri] = stringAt(doc, "text");
  publishDiagnostics(uri);
}

void Server::didChange(const Request& r) {
  const Json& changes = objectAt(r.params, "contentChanges");
  // A missing or empty list of changes leaves the document as it was and publishes nothing.
  if (!changes.is_array() || changes.empty()) return;
  std::string uri = documentUri(r);
  // Under full sync the last change holds the whole document, so earlier ones are not needed.
  documents_[uri] = stringAt(changes.back(), "text");
  publishDiagnostics(uri);
}

// After the erase, `text` gives this URI an empty string, while `load` falls back to the file on
// disk.
void Server::didClose(const Request& r) {
  std::string uri = documentUri(r);
  documents_.erase(uri);
  Json params = Json::object();
  // An empty list makes the editor clear the diagnostics it shows for this document.
  params["diagnostics"] = Json::array();
  params["uri"] = uri;
  notify("textDocument/publishDiagnostics", std::move(params));
}

namespace {

// True for the kinds that can be declared inside a function body.
bool isLocalKind(DeclKind k) {
  return k == DeclKind::kVariable || k == DeclKind::kParameter || k == DeclKind::kLoopVariable ||
         k == DeclKind::kCatchVariable;
}

int itemKind(DeclKind k) {
  switch (k) {
    case DeclKind::kFunction:
      return kItemFunction;
    case DeclKind::kStruct:
      return kItemClass;
    case DeclKind::kImport:
      return kItemModule;
    case DeclKind::kMethod:
      return kItemMethod;
    case DeclKind::kField:
      return 5;  // field
    default:
      return kItemVariable;
  }
}

// Builds a completion item for declaration `d`. For a description such as "`def f(a)` …" the
// detail is the text between the first two backquotes, "def f(a)"; variables and parameters get no
// detail.
CompletionItem declItem(const Index& ix, int d) {
  const Decl& decl = ix.decls()[d];
  CompletionItem item{decl.name, itemKind(decl.kind), {}, {}, 0};
  std::string text = ix.describe(d);
  // The declaration's code, without the backquotes and the words after it.
  if (decl.kind != DeclKind::kVariable && decl.kind != DeclKind::kParameter && text.size() > 2 &&
      text[0] == '`') {
    item.detail = text.substr(1, text.find('`', 1) - 1);
  }
  return item;
}

// A struct's name; empty for one the parser left without a name.
std::string ownerName(const ast::StructStatement* st) {
  return st != nullptr && st->name != nullptr ? std::string(st->name->Text()) : std::string();
}

// Stable, so items with equal labels keep the order in which they were added.
void sortByLabel(std::vector<CompletionItem>& items) {
  std::stable_sort(
      items.begin(), items.end(),
      [](const CompletionItem& a, const CompletionItem& b) { return a.label < b.label; });
}

// Decodes `%XY` escapes, with hex digits in either case, into the byte 16·X+Y; other bytes are
// copied as they are.
std::string decodePercent(std::string_view s) {
  std::string out;
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      // For "%2F": 2·16 + 15 = 47, a slash.
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> pathFromUri(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  std::string_view rest = uri.substr(kScheme.size());
  // file://host/path: the host is not ours to reach; the path is what counts.
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string path = decodePercent(rest.substr(slash));
  // file:///C:/dir names the drive path C:/dir.
  if (path.size() >= 3 && path[0] == '/' && path[2] == ':' &&
      ((path[1] >= 'a' && path[1] <= 'z') || (path[1] >= 'A' && path[1] <= 'Z'))) {
    path.erase(0, 1);
  }
  return path;
}

std::string uriFromPath(std::string_view path) {
  std::string out = "file://";
  if (path.empty() || !platform::IsSeparator(path[0])) out += '/';
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : path) {
    unsigned char u = static_cast<unsigned char>(c);
    if (platform::IsSeparator(c)) {
      out += '/';
    } else if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
               c == '-' || c == '.' || c == '_' || c == '~' || c == ':') {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

// The text of an open document is preferred over the file on disk; a URI that is not a file URI
// has no text.
std::optional<std::string> Server::load(const std::string& uri) const {
  if (auto it = documents_.find(uri); it != documents_.end()) return it->second;
  std::optional<std::string> path = pathFromUri(uri);
  if (!path) return std::nullopt;
  std::string text;
  if (platform::ReadFile(*path, &text)) return std::nullopt;
  return text;
}

// Wraps the text in a shared `Loaded`, so that Targets and Places can keep the file and its index
// alive after the call.
std::shared_ptr<const Server::Loaded> Server::open(const std::string& uri) const {
  std::optional<std::string> text = load(uri);
  if (!text) return nullptr;
  return std::make_shared<const Loaded>(uri, std::move(*text));
}

// Resolves an import written in the file at `from` to a URI. There is none for an empty path, for
// a module in the catalog, or for a non-file `from`. A relative path is taken from the directory
// of the importing file.
std::optional<std::string> Server::importedUri(const std::string& from,
                                               const ast::ImportStatement& imp) const {
  if (imp.path.empty() || FindModule(imp.path) != nullptr) return std::nullopt;
  std::optional<std::string> base = pathFromUri(from);
  if (!base) return std::nullopt;
  std::string path = platform::IsAbsPath(imp.path)
                         ? platform::CleanPath(imp.path)
                         : platform::JoinPath(platform::DirPath(*base), imp.path);
  // An open document is known by the URI its editor gave it.
  for (const auto& [uri, text] : documents_) {
    std::optional<std::string> p = pathFromUri(uri);
    if (p && platform::CleanPath(*p) == path) return uri;
  }
  return uriFromPath(path);
}

// Finds the declaration under the cursor. An occurrence in this file comes first. A `m.NAME` use
// opens the imported file and looks NAME up there. Catalog modules give nullopt, since
// `importedUri` has no file for them.
std::optional<Server::Target> Server::targetAt(const std::shared_ptr<const Loaded>& here,
                                               Position pos) const {
  if (const Occurrence* o = here->index.occurrenceAt(pos)) return Target{here, o->decl};
  if (const ModuleUse* u = here->index.moduleUseAt(pos)) {
    const Decl& imp = here->index.decls()[u->import];
    std::optional<std::string> uri = importedUri(here->uri, *imp.import);
    if (!uri) return std::nullopt;
    std::shared_ptr<const Loaded> module = open(*uri);
    if (!module) return std::nullopt;
    // `member` returns a negative index when the module has no top-level name of that spelling.
    int d = module->index.member(u->name);
    if (d >= 0) return Target{module, d};
  }
  return std::nullopt;
}

// Lists the URIs that cross-file references search.
std::vector<std::string> Server::workspace() const {
  // Open documents first (in a fixed order), then what they import; a bound on the walk
  // keeps a request quick on a large tree of modules.
  constexpr size_t kMaxFiles = 256;
  std::vector<std::string> files;
  for (const auto& [uri, text] : documents_) files.push_back(uri);
  std::sort(files.begin(), files.end());
  std::set<std::string> seen(files.begin(), files.end());
  // Breadth first: the list grows while it is walked, so imports of imports are reached too. No
  // new file is expanded once the list holds `kMaxFiles` entries.
  for (size_t i = 0; i < files.size() && files.size() < kMaxFiles; ++i) {
    std::shared_ptr<const Loaded> f = open(files[i]);
    if (!f) continue;
    for (const Decl& d : f->index.decls()) {
      if (d.kind != DeclKind::kImport) continue;
      std::optional<std::string> uri = importedUri(f->uri, *d.import);
      // `seen` keeps each URI once, so an import cycle does not grow the list forever.
      if (uri && seen.insert(*uri).second) files.push_back(*uri);
    }
  }
  return files;
}

// Collects the occurrences of the target in its own file, with or without the declaration. For a
// top-level name it also collects the `m.NAME` uses in other workspace files whose import resolves
// to that file.
std::vector<Server::Place> Server::placesOf(const Target& t, bool with_declaration) const {
  std::vector<Place> out;
  for (const Occurrence* o : t.file->index.occurrencesOf(t.decl)) {
    if (o->declaration && !with_declaration) continue;
    out.push_back({t.file->uri, t.file, o->range, o->write});
  }
  const Decl& d = t.get();
  // Only top-level names other than imports can be reached as members of a module.
  if (d.scope != 0 || d.kind == DeclKind::kImport) return out;
  // A top-level name is a member of its module: `m.NAME` in files that import it.
  std::optional<std::string> home = pathFromUri(t.file->uri);
  for (const std::string& uri : workspace()) {
    if (uri == t.file->uri) continue;
    std::shared_ptr<const Loaded> f = open(uri);
    if (!f) continue;
    for (const ModuleUse& u : f->index.moduleUses()) {
      if (u.name != d.name) continue;
      std::optional<std::string> target = importedUri(uri, *f->index.decls()[u.import].import);
      if (!target) continue;
      std::optional<std::string> p = pathFromUri(*target);
      // Either an equal URI or an equal cleaned path counts, so a module reached through another
      // spelling of its path still matches.
      if (*target == t.file->uri ||
          (p && home && platform::CleanPath(*p) == platform::CleanPath(*home))) {
        out.push_back({uri, f, u.range, false});
      }
    }
  }
  return out;
}

// An import with `as` can be renamed through its alias; any other declaration can always be
// renamed.
bool Server::renamable(const Target& t) const {
  const Decl& d = t.get();
  // An import without `as` takes its name from the path: there is no name to edit.
  return !(d.kind == DeclKind::kImport && d.import->alias == nullptr);
}

// The text is split again on each call, because the range's columns must be converted against the
// lines of that file.
Json Server::location(const std::string& uri, std::string_view text, Range r) const {
  return Json{{"uri", uri}, {"range", toJson(splitLines(text), r)}};
}

// Builds a hover from the first source that gives one: a local, method or field under the cursor,
// then a module member (from the catalog or from the imported file), then the text-based `hover`,
// then any other occurrence's description.
void Server::onHover(const Request& r) {
  std::string uri = documentUri(r);
  auto here = std::make_shared<const Loaded>(uri, text(uri));
  Position pos = positionIn(here->text, r);
  const Index& ix = here->index;
  std::optional<std::string> h;
  const Occurrence* o = ix.occurrenceAt(pos);
  // A local, a parameter, and a member reached through self are what the cursor names, even
  // where a built-in or a top-level name has the same spelling.
  if (o != nullptr) {
    const Decl& d = ix.decls()[o->decl];
    if ((d.scope > 0 && isLocalKind(d.kind)) || d.kind == DeclKind::kMethod ||
        d.kind == DeclKind::kField) {
      h = ix.describe(o->decl);
    }
  }
  if (!h) {
    if (const ModuleUse* u = ix.moduleUseAt(pos)) {
      const ast::ImportStatement* imp = ix.decls()[u->import].import;
      if (const ModuleEntry* m = FindModule(imp->path)) {
        if (const CatalogEntry* e = FindEntry(m->members, u->name))
          h = "`" + std::string(e->text) + "`";
      } else if (std::optional<Target> t = targetAt(here, pos)) {
        h = t->file->index.describe(t->decl);
      }
    }
  }
  // The order matters: a built-in with the same spelling as a top-level name is described by
  // `hover` before the index's description of the name.
  if (!h) h = hover(here->text, pos);
  if (!h && o != nullptr) h = ix.describe(o->decl);
  if (!h) {
    reply(r.id, nullptr);
    return;
  }
  reply(r.id, Json{{"contents", Json{{"kind", "markdown"}, {"value", *h}}}});
}

// Lists completions at a byte position. After `receiver.` it offers the members of the struct
// around `self`, or of an imported module. Other completions come from `completions`, with the
// locals of the enclosing functions added.
std::vector<CompletionItem> Server::completionsAt(const std::string& uri, const std::string& doc,
                                                  Position pos) const {
  std::vector<std::string_view> lines = splitLines(doc);
  std::string_view prefix;
  // The prefix is the line up to the cursor, and stays empty when the position falls outside the
  // document.
  if (pos.line >= 0 && pos.line < static_cast<long long>(lines.size()) && pos.character >= 0 &&
      pos.character <= static_cast<long long>(lines[pos.line].size())) {
    prefix = lines[pos.line].substr(0, static_cast<size_t>(pos.character));
  }
  auto word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  auto here = std::make_shared<const Loaded>(uri, doc);
  const Index& ix = here->index;
  size_t dot = prefix.rfind('.');
  // The dot must be followed only by word characters up to the cursor: in "foo.ba" the dot is at 3
  // and the receiver is "foo", while "foo.bar(x" has a `(` after its dot, so this branch is not
  // taken.
  if (dot != std::string_view::npos && std::all_of(prefix.begin() + dot + 1, prefix.end(), word)) {
    size_t start = dot;
    while (start > 0 && word(prefix[start - 1])) --start;
    std::string_view receiver = prefix.substr(start, dot - start);
    std::vector<CompletionItem> items;
    if (receiver == "self") {
      if (const ast::StructStatement* st = ix.selfStructAt(pos)) {
        for (int d : ix.membersOf(st)) items.push_back(declItem(ix, d));
        sortByLabel(items);
        return items;
      }
    }
    // The receiver is looked up at the cursor, so a local can shadow an import of the same name.
    int d = receiver.empty() ? -1 : ix.lookup(receiver, pos);
    if (d >= 0 && ix.decls()[d].kind == DeclKind::kImport) {
      const ast::ImportStatement* imp = ix.decls()[d].import;
      if (const ModuleEntry* m = FindModule(imp->path)) {
        for (const CatalogEntry& e : m->members) {
          items.push_back({std::string(e.name),
                           IsCallable(e) ? kItemFunction : kItemConstant,
                           std::string(e.text),
                           {},
                           0});
        }
      } else if (std::optional<std::string> target = importedUri(uri, *imp)) {
        if (std::shared_ptr<const Loaded> module = open(*target)) {
          for (const Decl& member : module->index.decls()) {
            // A module offers its top-level functions, structs, variables and imports; parameters,
            // methods and fields are not members of it.
            if (member.scope != 0 || member.kind == DeclKind::kMethod ||
                member.kind == DeclKind::kField || member.kind == DeclKind::kParameter) {
              continue;
            }
            int md = module->index.member(member.name);
            // Only the declaration that `member` resolves the name to is kept, so a name declared
            // twice appears once.
            if (md >= 0 && module->index.decls()[md].range == member.range) {
              items.push_back(declItem(module->index, md));
            }
          }
        }
      }
      sortByLabel(items);
      return items;
    }
    // A receiver that is neither `self` in a struct nor an import falls back to the general list.
    return completions(doc, pos, snippets_);
  }
  std::vector<CompletionItem> items = completions(doc, pos, snippets_);
  // Add the names of the functions around the cursor that the list lacks.
  std::set<std::string> labels;
  for (const CompletionItem& i : items) labels.insert(i.label);
  // `labels` keeps names the list already holds from being added twice.
  for (int d : ix.localsAt(pos)) {
    if (labels.insert(ix.decls()[d].name).second) items.push_back(declItem(ix, d));
  }
  sortByLabel(items);
  return items;
}

// Zero kinds, empty texts and a zero format are left out of each item rather than sent as empty
// values.
void Server::onCompletion(const Request& r) {
  std::string uri = documentUri(r);
  const std::string& doc = text(uri);
  Json items = Json::array();
  for (const CompletionItem& c : completionsAt(uri, doc, positionIn(doc, r))) {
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
  auto here = std::make_shared<const Loaded>(uri, text(uri));
  Position pos = positionIn(here->text, r);
  if (std::optional<Target> t = targetAt(here, pos)) {
    reply(r.id, location(t->file->uri, t->file->text, t->get().range));
    return;
  }
  Word w = wordAt(here->text, pos);
  std::optional<Range> where;
  // When the index finds no target, a text search for a definition of the word under the cursor is
  // the fallback.
  if (!w.word.empty()) where = findDefinition(here->text, w.word);
  if (!where) {
    reply(r.id, nullptr);
    return;
  }
  reply(r.id, location(uri, here->text, *where));
}

void Server::onReferences(const Request& r) {
  std::string uri = documentUri(r);
  auto here = std::make_shared<const Loaded>(uri, text(uri));
  Position pos = positionIn(here->text, r);
  // `includeDeclaration` counts only when it is the boolean true; otherwise the declaration is
  // left out.
  const Json& with = objectAt(objectAt(r.params, "context"), "includeDeclaration");
  std::optional<Target> t = targetAt(here, pos);
  if (!t) {
    reply(r.id, nullptr);
    return;
  }
  Json list = Json::array();
  for (const Place& p : placesOf(*t, with.is_boolean() && with.get<bool>())) {
    list.push_back(location(p.uri, p.file->text, p.range));
  }
  reply(r.id, std::move(list));
}

// Highlights the uses of the name under the cursor in this document only. Writes get LSP's write
// kind and other uses its read kind.
void Server::onDocumentHighlight(const Request& r) {
  std::string uri = documentUri(r);
  auto here = std::make_shared<const Loaded>(uri, text(uri));
  Position pos = positionIn(here->text, r);
  const Index& ix = here->index;
  std::vector<std::string_view> lines = splitLines(here->text);
  Json list = Json::array();
  auto add = [&](Range range, bool write) {
    list.push_back(Json{{"range", toJson(lines, range)}, {"kind", write ? 3 : 2}});
  };
  if (const Occurrence* o = ix.occurrenceAt(pos)) {
    for (const Occurrence* each : ix.occurrencesOf(o->decl)) add(each->range, each->write);
  } else if (const ModuleUse* u = ix.moduleUseAt(pos)) {
    for (const ModuleUse& each : ix.moduleUses()) {
      // A module member matches only through the same import and with the same name.
      if (each.import == u->import && each.name == u->name) add(each.range, false);
    }
  } else {
    reply(r.id, nullptr);
    return;
  }
  reply(r.id, std::move(list));
}

// Replies with the range of the name under the cursor and its current name, or null when nothing
// there can be renamed.
void Server::onPrepareRename(const Request& r) {
  std::string uri = documentUri(r);
  auto here = std::make_shared<const Loaded>(uri, text(uri));
  Position pos = positionIn(here->text, r);
  std::optional<Target> t = targetAt(here, pos);
  if (!t || !renamable(*t)) {
    reply(r.id, nullptr);
    return;
  }
  const Occurrence* o = here->index.occurrenceAt(pos);
  // `targetAt` succeeded, so there is an occurrence or a module use at `pos`; the module use is
  // read only when there is no occurrence.
  Range at = o != nullptr ? o->range : here->index.moduleUseAt(pos)->range;
  reply(r.id, Json{{"range", toJson(splitLines(here->text), at)}, {"placeholder", t->get().name}});
}

void Server::onRename(const Request& r) {
  std::string uri = documentUri(r);
  auto here = std::make_shared<const Loaded>(uri, text(uri));
  Position pos = positionIn(here->text, r);
  // The new name must be an identifier that is not a keyword and is not "self"; -32602 is
  // JSON-RPC's invalid-params code.
  std::string name = stringAt(r.params, "newName");
  if (!parser::isValidIdent(name) || token::LookupIdent(name) != token::Kind::kIdent ||
      name == "self") {
    replyError(r.id, -32602, "not a valid name: " + name);
    return;
  }
  std::optional<Target> t = targetAt(here, pos);
  if (!t || !renamable(*t)) {
    replyError(r.id, -32602, "nothing that can be renamed here");
    return;
  }
  Json changes = Json::object();
  // Edits are grouped by URI. `push_back` on a missing key turns its null value into an array.
  for (const Place& p : placesOf(*t, true)) {
    changes[p.uri].push_back(
        Json{{"range", toJson(splitLines(p.file->text), p.range)}, {"newText", name}});
  }
  reply(r.id, Json{{"changes", std::move(changes)}});
}

// Builds signature help for the call around the cursor. The label comes from a function
// definition, a struct's `init`, or a catalog text, chosen by how the callee is written: `f(`,
// `self.f(` or `x.f(`.
std::optional<Json> Server::signatureAt(const std::string& uri, const std::string& doc,
                                        Position pos) const {
  std::optional<CallSite> site = callAt(doc, pos);
  if (!site) return std::nullopt;
  auto here = std::make_shared<const Loaded>(uri, doc);
  const Index& ix = here->index;
  std::string label;
  std::vector<std::string> params;
  auto fromDef = [&](const std::string& prefix, const ast::DefStatement* def) {
    label = prefix + defSignature(*def);
    for (const ast::Identifier* p : def->params) {
      if (p != nullptr) params.emplace_back(p->Text());
    }
  };
  auto fromText = [&](std::string_view text) {
    label = std::string(text);
    params = catalogParams(text);
  };
  // A struct is labelled by its `init` method as "Name.init(...)", or as "Name()" when it has
  // none.
  auto fromStruct = [&](const Index& in, const ast::StructStatement* st) {
    for (int m : in.membersOf(st)) {
      const Decl& d = in.decls()[m];
      if (d.kind == DeclKind::kMethod && d.name == "init") {
        fromDef(std::string(st->name->Text()) + ".", d.def);
        return;
      }
    }
    label = std::string(st->name->Text()) + "()";
  };
  Position callee = site->callee_range.start;
  if (site->receiver.empty()) {
    // A plain callee is looked up at the callee's position. A function or struct there wins over a
    // built-in of the same name.
    int d = ix.lookup(site->callee, callee);
    if (d >= 0) {
      const Decl& decl = ix.decls()[d];
      if (decl.kind == DeclKind::kFunction && decl.def != nullptr) {
        fromDef("", decl.def);
      } else if (decl.kind == DeclKind::kStruct && decl.owner != nullptr) {
        fromStruct(ix, decl.owner);
      }
    } else if (const CatalogEntry* b = FindEntry(BuiltinCatalog(), site->callee)) {
      fromText(b->text);
    }
  } else if (site->receiver == "self" && ix.selfStructAt(callee) != nullptr) {
    // For `self.f(` every method of the enclosing struct named f is tried, so the last match sets
    // the label.
    for (int m : ix.membersOf(ix.selfStructAt(callee))) {
      const Decl& d = ix.decls()[m];
      if (d.kind == DeclKind::kMethod && d.name == site->callee) {
        fromDef(ownerName(d.owner) + ".", d.def);
      }
    }
  } else {
    int d = ix.lookup(site->receiver, callee);
    const ModuleEntry* native = nullptr;
    if (d >= 0 && ix.decls()[d].kind == DeclKind::kImport) {
      const ast::ImportStatement* imp = ix.decls()[d].import;
      native = FindModule(imp->path);
      if (native == nullptr) {
        std::optional<std::string> target = importedUri(uri, *imp);
        std::shared_ptr<const Loaded> module = target ? open(*target) : nullptr;
        int md = module ? module->index.member(site->callee) : -1;
        if (md >= 0) {
          const Decl& m = module->index.decls()[md];
          if (m.kind == DeclKind::kFunction && m.def != nullptr) {
            fromDef(site->receiver + ".", m.def);
          } else if (m.kind == DeclKind::kStruct && m.owner != nullptr) {
            fromStruct(module->index, m.owner);
          }
        }
      }
    } else if (d < 0) {
      native = FindModule(site->receiver);
    }
    if (native != nullptr) {
      if (const CatalogEntry* e = FindEntry(native->members, site->callee)) fromText(e->text);
    } else if (label.empty()) {
      if (const CatalogEntry* e = FindEntry(MethodCatalog(), site->callee)) {
        fromText(e->text);
      } else {
        // A method of some instance: the struct that has one of that name, if only one does.
        const Decl* only = nullptr;
        int count = 0;
        for (const Decl& each : ix.decls()) {
          if (each.kind == DeclKind::kMethod && each.name == site->callee) {
            only = &each;
            ++count;
          }
        }
        if (count == 1) fromDef(ownerName(only->owner) + ".", only->def);
      }
    }
  }
  if (label.empty()) return std::nullopt;
  // Parameters as offsets into the label, found in order after its first parenthesis.
  Json parameters = Json::array();
  // Each parameter is searched after the end of the one before: in "f(a, b)", a sits at [2, 3] and
  // b at [5, 6]. Offsets are converted with `bytesToUtf16`. A parameter not found ends the list.
  size_t from = label.find('(');
  for (const std::string& p : params) {
    size_t at = from == std::string::npos ? std::string::npos : label.find(p, from);
    if (at == std::string::npos) break;
    long long a = bytesToUtf16(label, static_cast<long long>(at));
    long long b = bytesToUtf16(label, static_cast<long long>(at + p.size()));
    parameters.push_back(Json{{"label", Json::array({a, b})}});
    from = at + p.size();
  }
  long long active = site->active;
  // For "f(a, rest...)", the third argument (active 2) stays on parameter 1; without "..." the
  // index is kept past the end.
  if (!parameters.empty() && active >= static_cast<long long>(parameters.size())) {
    // Extra arguments to a function that takes any number stay on its last parameter.
    active = params.back().find("...") != std::string::npos
                 ? static_cast<long long>(parameters.size()) - 1
                 : active;
  }
  Json sig = Json{{"label", label}, {"parameters", std::move(parameters)}};
  return Json{{"signatures", Json::array({std::move(sig)})},
              {"activeSignature", 0},
              {"activeParameter", active}};
}

void Server::onSignatureHelp(const Request& r) {
  std::string uri = documentUri(r);
  const std::string& doc = text(uri);
  std::optional<Json> help = signatureAt(uri, doc, positionIn(doc, r));
  if (!help) {
    reply(r.id, nullptr);
    return;
  }
  reply(r.id, std::move(*help));
}

// Each symbol's range goes through `toJson`, so it is sent in the client's position units.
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

void Server::onFormatting(const Request& r) {
  // One style: the request's options (tab size, spaces) do not change it.
  const std::string& doc = text(documentUri(r));
  // The edits are computed on the stored text; ranges are converted against the same lines.
  std::optional<std::vector<TextEdit>> edits = formattingEdits(doc);
  if (!edits) {
    reply(r.id, nullptr);  // the document does not parse: its diagnostics say why
    return;
  }
  std::vector<std::string_view> lines = splitLines(doc);
  Json list = Json::array();
  for (const TextEdit& e : *edits) {
    list.push_back(Json{{"range", toJson(lines, e.range)}, {"newText", e.new_text}});
  }
  reply(r.id, std::move(list));
}

// A null id is how `decodeRequest` marks a notification.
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

// A notification has no id, so no reply is expected.
void Server::notify(std::string_view method, Json params) {
  send(Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

// `error_handler_t::replace` swaps invalid UTF-8 bytes for a replacement character instead of
// throwing.
void Server::send(const Json& message) {
  // Texts from the front end may hold stray bytes of a broken character: those are
  // replaced, never a reason to fail. A failed write is not ours to handle.
  writeMessage(out_, message.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Both passes build each item with `makeItem`, so the counted length must equal the written bytes.
// The columns memo returns the same answers on the second pass.
void Server::publishDiagnostics(const std::string& uri) {
  // A document can hold about one error per byte: the notification is written straight to
  // the output, one diagnostic at a time, without a JSON tree or the whole text in memory.
  // Its length is counted in a first pass over the same texts.
  const std::string& doc = text(uri);
  std::vector<std::string_view> lines = splitLines(doc);
  std::vector<Diagnostic> found = diagnostics(doc);
  Utf16Columns columns(lines);
  std::string item;
  auto makeItem = [&](size_t i) {
    Range r = found[i].range;
    if (encoding_ == PositionEncoding::kUtf16) columns.convert(&r);
    item.clear();
    // A comma goes before every item but the first, which keeps the array valid without building
    // it.
    if (i > 0) item += ',';
    item += "{\"range\":{\"start\":";
    appendPosition(item, r.start);
    item += ",\"end\":";
    appendPosition(item, r.end);
    item += "},\"severity\":1,\"source\":\"roriv\",\"message\":";
    appendJsonString(item, found[i].message);
    if (found[i].related) {
      item += ",\"relatedInformation\":[{\"location\":";
      item += location(uri, doc, *found[i].related)
                  .dump(-1, ' ', false, Json::error_handler_t::replace);
      item += ",\"message\":";
      appendJsonString(item, found[i].related_message);
      item += "}]";
    }
    item += '}';
  };
  std::string head =
      R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"diagnostics":[)";
  std::string tail = R"(],"uri":)";
  appendJsonString(tail, uri);
  tail += "}}";
  size_t length = head.size() + tail.size();
  for (size_t i = 0; i < found.size(); ++i) {
    makeItem(i);
    length += item.size();
  }
  // Content-Length counts the bytes of head, items and tail, which are exactly what follows the
  // blank line.
  out_ << "Content-Length: " << length << "\r\n\r\n" << head;
  for (size_t i = 0; i < found.size(); ++i) {
    makeItem(i);
    out_ << item;
  }
  out_ << tail;
  out_.flush();
}

// An unknown URI reads as a static empty string, so the returned reference stays valid.
const std::string& Server::text(const std::string& uri) const {
  static const std::string kEmpty;
  auto it = documents_.find(uri);
  return it == documents_.end() ? kEmpty : it->second;
}

// Reads the request's position and, for UTF-16 clients, turns the column into bytes: character 3
// on "é😀a" becomes 6. A line outside the document keeps its column unchanged.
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

// Converts a copy of the range, so the caller's byte range is left as it was.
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
