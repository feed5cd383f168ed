// The language server: reads framed JSON-RPC messages, keeps the full text of every open
// document, answers requests one at a time in arrival order and pushes diagnostics after
// every change. Single-threaded; it never runs the program.
#pragma once

#include <iosfwd>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lsp/analysis.h"
#include "lsp/scopes.h"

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
  kBytes,  // UTF-8 bytes: what "utf-8" names
  kUtf16,  // UTF-16 code units: the protocol's default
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
  // The "capabilities" of the initialize result, given the client's.
  Json capabilities(const Json& client, const std::optional<std::string>& encoding) const;
  void initialized(const Request& r);
  void shutdown(const Request& r);
  void didOpen(const Request& r);
  void didChange(const Request& r);
  void didClose(const Request& r);
  void onHover(const Request& r);
  void onCompletion(const Request& r);
  void onDefinition(const Request& r);
  void onDocumentSymbol(const Request& r);
  void onReferences(const Request& r);
  void onDocumentHighlight(const Request& r);
  void onPrepareRename(const Request& r);
  void onRename(const Request& r);
  void onSignatureHelp(const Request& r);

  // A document with its names resolved. Decls point into `index`, which owns its tree.
  struct Loaded {
    std::string uri;
    std::string text;
    Index index;
    Loaded(std::string u, std::string t) : uri(std::move(u)), text(std::move(t)), index(text) {}
  };
  // What a name at a position refers to: a declaration in `file`.
  struct Target {
    std::shared_ptr<const Loaded> file;
    int decl;
    const Decl& get() const { return file->index.decls()[decl]; }
  };
  struct Place {
    std::string uri;
    std::shared_ptr<const Loaded> file;
    Range range;
    bool write;
  };

  // The open text of a document, else the file's on disk; nothing if neither is there.
  std::optional<std::string> load(const std::string& uri) const;
  std::shared_ptr<const Loaded> open(const std::string& uri) const;
  // The document an import names, or nothing for a native module.
  std::optional<std::string> importedUri(const std::string& from,
                                         const ast::ImportStatement& imp) const;
  std::optional<Target> targetAt(const std::shared_ptr<const Loaded>& here, Position pos) const;
  // The declaration and every use of a target, in its own file and, for a top-level name,
  // in each file of the workspace that imports that file.
  std::vector<Place> placesOf(const Target& t, bool with_declaration) const;
  // The open documents and the source files they import, directly or not.
  std::vector<std::string> workspace() const;
  bool renamable(const Target& t) const;
  std::vector<CompletionItem> completionsAt(const std::string& uri, const std::string& doc,
                                            Position pos) const;
  std::optional<Json> signatureAt(const std::string& uri, const std::string& doc,
                                  Position pos) const;
  Json location(const std::string& uri, std::string_view text, Range r) const;
  void onFormatting(const Request& r);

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
  PositionEncoding encoding_ = PositionEncoding::kUtf16;
  bool snippets_ = false;  // the client takes snippet syntax in completion items
};

// Serves on `in` and `out` (on a thread with a large stack); a framing error is returned.
std::optional<std::string> Run(std::istream& in, std::ostream& out);

// Converts a character offset on one line between UTF-8 bytes and UTF-16 code units. An
// offset past the end of the line keeps its distance from the end; an offset inside a
// character moves to its start.
long long utf16ToBytes(std::string_view line, long long units);
long long bytesToUtf16(std::string_view line, long long bytes);

// A "file:" URI's path (percent escapes decoded), or nothing for another scheme; and back.
std::optional<std::string> pathFromUri(std::string_view uri);
std::string uriFromPath(std::string_view path);

}  // namespace roriv::lsp
