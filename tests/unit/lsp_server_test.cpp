/*
 * Tests the language server at three levels, starting with message framing through readMessage and
 * writeMessage. Whole sessions follow: serve() frames the request bodies into one input stream,
 * runs Server::loop to its end and decodes every reply written. Last come requests on documents,
 * including position encodings and navigation between an open file and one imported from disk.
 * Each session builds a fresh Server, so no document or negotiated encoding carries over from one
 * serve() call to the next.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "lsp/jsonrpc.h"
#include "lsp/server.h"

namespace roriv::lsp {
namespace {

// The length counts the body's bytes, not its characters.
std::string frame(std::string_view body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// ---- framing ----

TEST(LspFraming, ReadMessage) {
  struct Case {
    std::string input;
    ReadResult::Status status;
    std::string body_or_error;  // the body, or the start of the error
  };
  // One more than kMaxContentLength, which the expected error gives as 67108864 bytes.
  const std::string huge = std::to_string(kMaxContentLength + 1);
  // Header names match regardless of case and of spaces around the name and value, and a bare line
  // feed ends a line. A later Content-Length replaces an earlier one, a line without a colon is
  // skipped, and bytes after the body are left for the next read. Input ending before the body
  // starts is a clean end. Ending inside the body is an error, and so are a missing or negative
  // length, text, an empty value, an exponent, and a number too large.
  for (const Case& c : std::vector<Case>{
           {"Content-Length: 2\r\n\r\n{}", ReadResult::kMessage, "{}"},
           {"content-length: 2\r\n\r\n{}", ReadResult::kMessage, "{}"},
           {" CONTENT-Length :  2 \nContent-Type: x\n\n{}", ReadResult::kMessage, "{}"},
           {"Content-Length: 1\r\nContent-Length: 2\r\n\r\n{}", ReadResult::kMessage, "{}"},
           {"no colon here\r\nContent-Length: +2\r\n\r\n{}", ReadResult::kMessage, "{}"},
           {"Content-Length: 0\r\n\r\n", ReadResult::kMessage, ""},
           {"Content-Length: 2\r\n\r\n{}tail", ReadResult::kMessage, "{}"},
           {"", ReadResult::kEnd, ""},
           {"Content-Len", ReadResult::kEnd, ""},                // inside a header line
           {"Content-Length: 5\r\n", ReadResult::kEnd, ""},      // between headers
           {"Content-Length: 5\r\n\r\n", ReadResult::kEnd, ""},  // before the body
           {"Content-Length: 5\r\n\r\n{}", ReadResult::kError,
            "unexpected end of input inside a message body"},
           {"X-Other: 1\r\n\r\n{}", ReadResult::kError, "missing Content-Length header"},
           {"\r\n", ReadResult::kError, "missing Content-Length header"},
           {"Content-Length: -1\r\n\r\n", ReadResult::kError, "missing Content-Length header"},
           {"Content-Length: abc\r\n\r\n", ReadResult::kError, "bad Content-Length: "},
           {"Content-Length: \r\n\r\n", ReadResult::kError, "bad Content-Length: "},
           {"Content-Length: 1e3\r\n\r\n", ReadResult::kError, "bad Content-Length: "},
           {"Content-Length: 99999999999999999999\r\n\r\n", ReadResult::kError,
            "bad Content-Length: "},
           {"Content-Length: " + huge + "\r\n\r\n{}", ReadResult::kError,
            "Content-Length " + huge + " exceeds the limit of 67108864 bytes"},
           {std::string(kMaxHeaderLine, 'x'), ReadResult::kError, "header line longer than"},
       }) {
    std::istringstream in(c.input);
    ReadResult r = readMessage(in);
    EXPECT_EQ(r.status, c.status) << c.input.substr(0, 80);
    if (c.status == ReadResult::kMessage) {
      EXPECT_EQ(r.body, c.body_or_error);
    } else if (c.status == ReadResult::kError) {
      // Errors are compared by their start only.
      EXPECT_EQ(r.error.substr(0, c.body_or_error.size()), c.body_or_error) << r.error;
    }
  }
}

TEST(LspFraming, MessagesFollowOneAnother) {
  // Reads three messages in a row from one stream: the long body must neither swallow nor lose the
  // bytes of the message after it, and the stream then reports its end.
  std::string big(200000, 'x');  // longer than one read chunk
  std::istringstream in(frame("{\"a\":1}") + frame(big) + frame("[]"));
  EXPECT_EQ(readMessage(in).body, "{\"a\":1}");
  EXPECT_EQ(readMessage(in).body, big);
  EXPECT_EQ(readMessage(in).body, "[]");
  EXPECT_EQ(readMessage(in).status, ReadResult::kEnd);
}

TEST(LspFraming, LargeAnnouncedLengthWithShortBody) {
  // A length within the limit but a body that never comes: an error, not a hang or a crash.
  std::istringstream in("Content-Length: " + std::to_string(kMaxContentLength) + "\r\n\r\n{}");
  ReadResult r = readMessage(in);
  EXPECT_EQ(r.status, ReadResult::kError);
  // The body's capacity stays under 1 MiB, so the reader does not reserve the whole announced
  // length before the bytes arrive.
  EXPECT_LT(r.body.capacity(), size_t{1} << 20);
}

TEST(LspFraming, WriteMessage) {
  std::ostringstream out;
  // é takes two bytes in UTF-8, so the seven-character body has Content-Length 8.
  EXPECT_TRUE(writeMessage(out, "{\"é\":1}"));
  EXPECT_EQ(out.str(), "Content-Length: 8\r\n\r\n{\"é\":1}");
}

// ---- the server over streams ----

// Runs a session and returns every message the server wrote, decoded.
struct Session {
  // Every reply the server wrote, parsed back from the output stream in order.
  std::vector<Json> messages;
  // What loop() returned: empty on a clean end of input or after exit, the framing error
  // otherwise.
  std::optional<std::string> error;
};

// Frames every body, appends extra unframed, and runs one Server over the whole input until loop
// returns.
Session serve(const std::vector<std::string>& bodies, std::string extra = "") {
  std::string input;
  for (const std::string& b : bodies) input += frame(b);
  // Raw bytes after the framed bodies, for tests that end the input with a broken frame.
  input += extra;
  std::istringstream in(input);
  std::ostringstream out;
  Server server(in, out);
  Session s;
  // loop runs to the end of input or to exit, so every reply is already in out when it is read
  // back.
  s.error = server.loop();
  std::istringstream written(out.str());
  for (;;) {
    ReadResult r = readMessage(written);
    // The output must end cleanly after the last reply; a framing error in what the server wrote
    // fails the test.
    if (r.status != ReadResult::kMessage) {
      EXPECT_EQ(r.status, ReadResult::kEnd) << r.error;
      break;
    }
    s.messages.push_back(Json::parse(r.body));
  }
  return s;
}

// The id goes in as raw JSON text, so a test can pass a number, a quoted string, a fraction or a
// value past any signed 64-bit integer.
std::string request(const std::string& id, const std::string& method, const std::string& params) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + R"(","params":)" + params +
         "}";
}

std::string notification(const std::string& method, const std::string& params) {
  return R"({"jsonrpc":"2.0","method":")" + method + R"(","params":)" + params + "}";
}

std::string didOpen(const std::string& uri, const std::string& text) {
  return notification("textDocument/didOpen",
                      Json{{"textDocument", Json{{"uri", uri}, {"text", text}}}}.dump());
}

// Parameters naming a document and a zero-based line and character, as the position requests take.
std::string at(const std::string& uri, int line, int character) {
  return Json{{"textDocument", Json{{"uri", uri}}},
              {"position", Json{{"line", line}, {"character", character}}}}
      .dump();
}

TEST(LspServer, InitializeResultInItsExactForm) {
  Session s = serve({request("1", "initialize", "{}")});
  ASSERT_EQ(s.messages.size(), 1u);
  // No positionEncoding appears because the client offered none; textDocumentSync 1 is the
  // protocol's full-text sync.
  EXPECT_EQ(s.messages[0].dump(),
            R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"completionProvider":)"
            R"({"triggerCharacters":["."]},"definitionProvider":true,)"
            R"("documentFormattingProvider":true,"documentHighlightProvider":true,)"
            R"("documentSymbolProvider":true,"hoverProvider":true,)"
            R"("referencesProvider":true,"renameProvider":true,)"
            R"("signatureHelpProvider":{"triggerCharacters":["(",","]},"textDocumentSync":1},)"
            R"("serverInfo":{"name":"zarur-ere","version":"0.1.0"}}})");
  EXPECT_FALSE(s.error);
}

TEST(LspServer, EveryMethodOfTheTable) {
  const std::string uri = "file:///w/a.roriv";
  // didChange carries two full texts and only the last one counts. The empty change list that
  // follows publishes nothing, and exit stops the loop before the final shutdown is read.
  Session s = serve({
      request("1", "initialize", "{}"), notification("initialized", "{}"), didOpen(uri, "x =\n"),
      notification("textDocument/didChange",
                   Json{{"textDocument", Json{{"uri", uri}}},
                        {"contentChanges", Json::array({Json{{"text", "junk = )"}},
                                                        Json{{"text", "def add(a, b)\nend\n"}}})}}
                       .dump()),
      // An empty change list changes nothing and publishes nothing.
      notification(
          "textDocument/didChange",
          Json{{"textDocument", Json{{"uri", uri}}}, {"contentChanges", Json::array()}}.dump()),
      request("2", "textDocument/hover", at(uri, 0, 5)),
      request("3", "textDocument/completion", at(uri, 2, 0)),
      request("4", "textDocument/definition", at(uri, 0, 4)),
      request("5", "textDocument/documentSymbol", at(uri, 0, 0)), request("6", "shutdown", "null"),
      request("7", "textDocument/hover", at(uri, 0, 5)),  // still served after shutdown
      notification("textDocument/didClose", Json{{"textDocument", Json{{"uri", uri}}}}.dump()),
      request("8", "textDocument/hover", at(uri, 0, 5)),               // closed: an empty document
      notification("exit", "null"), request("9", "shutdown", "null"),  // never read
  });
  EXPECT_FALSE(s.error);
  std::vector<std::string> got;
  for (const Json& m : s.messages) got.push_back(m.dump());
  // Eleven messages: the reply to initialize, diagnostics for "x =", empty diagnostics after the
  // change, and the replies to requests 2 to 7. Then come the empty diagnostics that didClose
  // publishes and the reply to request 8.
  ASSERT_EQ(got.size(), 11u);
  EXPECT_EQ(s.messages[0]["id"], 1);
  // The error spans the whole line "x =", 0:0 to 0:3, with severity 1, an error; the line feed is
  // shown escaped inside the message.
  EXPECT_EQ(
      got[1],
      R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"diagnostics":)"
      R"([{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":3}},)"
      R"("severity":1,"source":"roriv","message":"unexpected token \"\\\\n\""}],)"
      R"("uri":"file:///w/a.roriv"}})");
  EXPECT_EQ(got[2], R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":)"
                    R"({"diagnostics":[],"uri":"file:///w/a.roriv"}})");
  EXPECT_EQ(got[3], R"({"jsonrpc":"2.0","id":2,"result":{"contents":{"kind":"markdown","value":)"
                    R"("`def add(a, b)`"}}})");
  EXPECT_EQ(s.messages[4]["id"], 3);
  // 51 items: the 50 global candidates plus add, which the document declares.
  EXPECT_EQ(s.messages[4]["result"].size(), 51u);
  EXPECT_EQ(got[5],
            R"({"jsonrpc":"2.0","id":4,"result":{"uri":"file:///w/a.roriv","range":{"start":)"
            R"({"line":0,"character":4},"end":{"line":0,"character":7}}}})");
  // Symbol kind 12 is the protocol's Function.
  EXPECT_EQ(got[6],
            R"({"jsonrpc":"2.0","id":5,"result":[{"name":"add","kind":12,"location":{"uri":)"
            R"("file:///w/a.roriv","range":{"start":{"line":0,"character":4},"end":{"line":0,)"
            R"("character":7}}}}]})");
  EXPECT_EQ(got[7], R"({"jsonrpc":"2.0","id":6,"result":null})");
  EXPECT_EQ(s.messages[8]["id"], 7);
  // After shutdown the server still answers, and the hover still finds the open text.
  EXPECT_FALSE(s.messages[8]["result"].is_null());
  EXPECT_EQ(got[9], R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":)"
                    R"({"diagnostics":[],"uri":"file:///w/a.roriv"}})");
  // After didClose the document reads as empty, so the hover finds nothing.
  EXPECT_EQ(got[10], R"({"jsonrpc":"2.0","id":8,"result":null})");
}

TEST(LspServer, CompletionItemMembersAndSymbolContainers) {
  const std::string uri = "u";
  const std::string snippets =
      R"({"capabilities":{"textDocument":{"completion":{"completionItem":{"snippetSupport":true}}}}})";
  Session s = serve({request("0", "initialize", snippets),
                     didOpen(uri, "struct P\n  def m()\n  end\nend\nmath.\n"),
                     request("1", "textDocument/completion", at(uri, 4, 5)),
                     request("2", "textDocument/completion", at(uri, 5, 0)),
                     request("3", "textDocument/documentSymbol", at(uri, 0, 0))});
  // Drops the reply to initialize; what remains are the diagnostics and the three replies, in
  // order.
  s.messages.erase(s.messages.begin());
  ASSERT_EQ(s.messages.size(), 4u);
  const Json& math = s.messages[1]["result"];
  ASSERT_EQ(math.size(), 16u);
  // Kind 3 is Function and kind 21, below, is Constant; these items carry the catalog text as
  // detail and no insert text, even with snippets on.
  EXPECT_EQ(math[0].dump(), R"j({"label":"abs","kind":3,"detail":"math.abs(x)"})j");
  bool saw_pi = false;
  for (const Json& i : math) {
    if (i["label"] == "pi") {
      saw_pi = true;
      EXPECT_EQ(i.dump(), R"({"label":"pi","kind":21,"detail":"math.pi"})");
    }
  }
  EXPECT_TRUE(saw_pi);
  bool saw_len = false;
  for (const Json& i : s.messages[2]["result"]) {
    if (i["label"] == "len") {
      saw_len = true;
      // With snippet support a built-in function inserts its call with the cursor between the
      // parentheses, in snippet format 2.
      EXPECT_EQ(i.dump(),
                R"j({"label":"len","kind":3,"detail":"len(x) — length of a string, list or dict",)j"
                R"j("insertText":"len($1)","insertTextFormat":2})j");
    }
    if (i["label"] == "while") {
      // A keyword carries only its label and kind 14, Keyword.
      EXPECT_EQ(i.dump(), R"({"label":"while","kind":14})");
    }
  }
  EXPECT_TRUE(saw_len);
  const Json& symbols = s.messages[3]["result"];
  // The struct and its method; the method names P as its container and has kind 6, Method.
  ASSERT_EQ(symbols.size(), 2u);
  EXPECT_FALSE(symbols[0].contains("containerName"));
  EXPECT_EQ(symbols[1]["containerName"], "P");
  EXPECT_EQ(symbols[1]["kind"], 6);

  // Snippet syntax only for a client that says it takes it.
  for (const std::string& params :
       {std::string("{}"), std::string(R"({"capabilities":{"textDocument":{"completion":)"
                                       R"({"completionItem":{"snippetSupport":false}}}}})")}) {
    // Both an empty capability set and an explicit false mean plain text, with no "$" and no
    // insertTextFormat anywhere in the list.
    s = serve({request("0", "initialize", params), didOpen(uri, ""),
               request("1", "textDocument/completion", at(uri, 0, 0))});
    ASSERT_EQ(s.messages.size(), 3u);
    EXPECT_EQ(s.messages[2]["result"].dump().find('$'), std::string::npos) << params;
    EXPECT_EQ(s.messages[2]["result"].dump().find("insertTextFormat"), std::string::npos);
  }
}

TEST(LspServer, UnknownMethodsAndIds) {
  Session s = serve({
      request("7", "workspace/unknown", "{}"),
      request(R"("abc")", "workspace/unknown", "{}"),
      request("-2.5", "shutdown", "null"),
      request("18446744073709551615", "shutdown", "null"),
      notification("$/cancelRequest", "{}"),  // no id: no reply
      notification("shutdown", "null"),       // a known method without id: no reply either
      R"({"jsonrpc":"2.0","id":null,"method":"nope"})",
  });
  // Four replies: the two unknown methods get error -32601, method not found, and the two
  // shutdowns with odd ids get results. The notifications and the request with a null id get none.
  ASSERT_EQ(s.messages.size(), 4u);
  EXPECT_EQ(s.messages[0].dump(), R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":)"
                                  R"("method not found: workspace/unknown"}})");
  // The id is echoed in the type it came in.
  EXPECT_EQ(s.messages[1]["id"], "abc");
  EXPECT_EQ(s.messages[1]["error"]["code"], -32601);
  // A fractional id and 18446744073709551615 come back as the same JSON text.
  EXPECT_EQ(s.messages[2]["id"].dump(), "-2.5");
  EXPECT_EQ(s.messages[3]["id"].dump(), "18446744073709551615");
}

TEST(LspServer, BadBodiesAreDroppedAndMalformedParamsReadAsEmpty) {
  // The first six bodies are dropped without a reply: not JSON, not an object, a method that is no
  // string, an id that is an array or an object, and an empty body.
  Session s = serve({
      "not json",
      "[1,2]",
      R"({"jsonrpc":"2.0","id":1,"method":5})",
      R"({"jsonrpc":"2.0","id":[1],"method":"shutdown"})",
      R"({"jsonrpc":"2.0","id":{"a":1},"method":"shutdown"})",
      "",
      // Mistyped members read as empty: an empty document at 0:0.
      request("2", "textDocument/hover",
              R"({"textDocument":{"uri":7},"position":{"line":"x","character":1.5}})"),
      request("3", "textDocument/definition", "[]"),
      request("4", "textDocument/hover",
              R"({"textDocument":{"uri":"u"},"position":{"line":-3,"character":-9}})"),
      request(
          "5", "textDocument/completion",
          R"({"textDocument":{"uri":"u"},"position":{"line":99999999999999999999,"character":1}})"),
  });
  // Only the four position requests are answered.
  ASSERT_EQ(s.messages.size(), 4u);
  // A uri that is not a string, a line that is not a number and a fractional character all read as
  // empty. The hover therefore looks at 0:0 of an empty document and finds nothing.
  EXPECT_EQ(s.messages[0].dump(), R"({"jsonrpc":"2.0","id":2,"result":null})");
  EXPECT_EQ(s.messages[1].dump(), R"({"jsonrpc":"2.0","id":3,"result":null})");
  // A negative line and character also find nothing.
  EXPECT_EQ(s.messages[2].dump(), R"({"jsonrpc":"2.0","id":4,"result":null})");
  // A line far past any document still gets the 50 global candidates, with no local names.
  EXPECT_EQ(s.messages[3]["result"].size(), 50u);
}

// A body nested deeper than any request needs is dropped before a tree is built for it;
// brackets inside strings are text, not nesting.
TEST(LspServer, DeeplyNestedBodiesAreDropped) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  Session s = serve({request("1", "shutdown", nested(100)), request("2", "shutdown", nested(300)),
                     request("3", "shutdown", nested(10000000)),
                     didOpen("u", std::string(1000, '[') + "\n")});
  // Depth 100 is answered, while depths 300 and ten million are dropped without a reply. The
  // thousand brackets of the didOpen text sit inside a string, so its diagnostics are still
  // published.
  ASSERT_EQ(s.messages.size(), 2u);
  EXPECT_EQ(s.messages[0]["id"], 1);
  EXPECT_EQ(s.messages[1]["method"], "textDocument/publishDiagnostics");
}

// The diagnostics notification, written without a tree, reads back as the same JSON; many
// errors of one long line in UTF-16 units each get the line's range.
TEST(LspServer, ManyDiagnosticsOnOneLine) {
  // é is one UTF-16 unit and the space another, so the line is 2002 units long, though 2003 bytes;
  // every diagnostic ends at 2002.
  std::string line = "\xC3\xA9 " + std::string(2000, ')');
  Session s = serve({request("1", "initialize",
                             R"({"capabilities":{"general":{"positionEncodings":["utf-16"]}}})"),
                     didOpen("file:///\xC3\xA9.roriv", "x\n" + line + "\n")});
  ASSERT_EQ(s.messages.size(), 2u);
  const Json& params = s.messages[1]["params"];
  // The non-ASCII URI comes back unchanged in the notification.
  EXPECT_EQ(params["uri"], "file:///\xC3\xA9.roriv");
  ASSERT_GE(params["diagnostics"].size(), 2000u);
  for (const Json& d : params["diagnostics"]) {
    EXPECT_EQ(d["range"].dump(),
              R"({"start":{"line":1,"character":0},"end":{"line":1,"character":2002}})");
    EXPECT_EQ(d["severity"], 1);
    EXPECT_EQ(d["source"], "roriv");
  }
}

TEST(LspServer, EndsOnFramingErrorsAndEndOfInput) {
  Session ok = serve({request("1", "shutdown", "null")});
  EXPECT_FALSE(ok.error);
  EXPECT_EQ(ok.messages.size(), 1u);

  // A bad frame after a good request: the request is answered first, then loop returns the framing
  // error.
  Session broken = serve({request("1", "shutdown", "null")}, "Content-Length: x\r\n\r\n");
  ASSERT_TRUE(broken.error);
  EXPECT_EQ(broken.error->substr(0, 20), "bad Content-Length: ");
  EXPECT_EQ(broken.messages.size(), 1u);  // what came before was answered

  // A body cut short ends the session with that exact error and no reply.
  Session cut = serve({}, "Content-Length: 10\r\n\r\n{\"a\"");
  ASSERT_TRUE(cut.error);
  EXPECT_EQ(*cut.error, "unexpected end of input inside a message body");
}

TEST(LspServer, NonAsciiTexts) {
  // A body that is no valid UTF-8 is no valid JSON text: dropped.
  Session s = serve({notification("textDocument/didOpen",
                                  "{\"textDocument\":{\"uri\":\"u\",\"text\":\"x = \xC3\"}}")});
  EXPECT_TRUE(s.messages.empty());
  // Bytes the lexer rejects are reported as readable text.
  s = serve({didOpen("u", "x = \xC3\xA9")});
  ASSERT_EQ(s.messages.size(), 1u);
  // Text the lexer rejects still yields diagnostics, two here, rather than a dropped message.
  EXPECT_EQ(s.messages[0]["params"]["diagnostics"].size(), 2u);
}

// ---- position encodings ----

TEST(LspPositions, Utf16Conversion) {
  // "a", é (2 bytes, 1 unit), a clef (4 bytes, 2 units), "b"
  const std::string line =
      "a\xC3\xA9\xF0\x9D\x84\x9E"
      "b";
  struct Case {
    long long units, bytes;
  };
  // Each pair converts both ways: é adds one unit for two bytes and the clef two units for four,
  // so unit 4 is byte 7. Past the eight-byte line each extra unit is one byte, so 7 units give 10
  // bytes.
  for (const Case& c : std::vector<Case>{{0, 0}, {1, 1}, {2, 3}, {4, 7}, {5, 8}, {7, 10}}) {
    EXPECT_EQ(utf16ToBytes(line, c.units), c.bytes) << c.units;
    EXPECT_EQ(bytesToUtf16(line, c.bytes), c.units) << c.bytes;
  }
  EXPECT_EQ(utf16ToBytes(line, 3), 3);    // inside the clef's pair: its start
  EXPECT_EQ(bytesToUtf16(line, 2), 1);    // inside é: its start
  EXPECT_EQ(bytesToUtf16(line, 5), 2);    // inside the clef
  EXPECT_EQ(utf16ToBytes(line, -1), -1);  // negative stays negative: nothing is read
  // Past the end a unit is a byte, up to the largest count.
  EXPECT_EQ(utf16ToBytes(line, 9), 12);
  constexpr long long kMax = std::numeric_limits<long long>::max();
  // kMax - 1 units would give kMax + 2 bytes past the five-unit, eight-byte line, so the count
  // stops at kMax instead of overflowing.
  EXPECT_EQ(utf16ToBytes(line, kMax - 1), kMax);
  EXPECT_EQ(utf16ToBytes(line, kMax), kMax);
  EXPECT_EQ(bytesToUtf16("\xFF"
                         "a",
                         2),
            2);  // a stray byte counts as one unit
}

TEST(LspPositions, NegotiatedEncodings) {
  // On line 0, "len" starts at byte 16 but at UTF-16 unit 13; the broken line 1 ends at byte
  // 14, unit 11; line 2 ends at byte 9, unit 6.
  const std::string text =
      "print(\"\xC3\xA9\xF0\x9D\x84\x9E\", len(\"x\"))\n"
      "x = \"\xC3\xA9\xF0\x9D\x84\x9E\" +\n"
      "\"\xC3\xA9\xF0\x9D\x84\x9E\".";
  struct Case {
    std::string offered;    // the initialize parameters' positionEncodings, or ""
    std::string announced;  // "" for none
    // Columns for the hover on "len", the end of the line-1 diagnostic and the cursor after the
    // final dot, in the negotiated unit.
    int len_at, diag_end, dot_end;
  };
  // A client offering UTF-8 gets it, even when UTF-16 is listed first. A client offering only
  // UTF-16, or only an encoding not supported, gets UTF-16 announced.
  for (const Case& c : std::vector<Case>{
           {R"(["utf-16","utf-8"])", "utf-8", 16, 14, 9},
           {R"(["utf-16"])", "utf-16", 13, 11, 6},
           {R"(["utf-32"])", "utf-16", 13, 11, 6},
           // Naming none means the protocol's default, UTF-16, not announced.
           {R"([])", "", 13, 11, 6},
           {"", "", 13, 11, 6},
       }) {
    // With no offer at all the parameters are empty, as the last case needs.
    std::string params = c.offered.empty() ? "{}"
                                           : R"({"capabilities":{"general":{"positionEncodings":)" +
                                                 c.offered + "}}}";
    Session s = serve({request("1", "initialize", params), didOpen("u", text),
                       request("2", "textDocument/hover", at("u", 0, c.len_at)),
                       request("3", "textDocument/completion", at("u", 2, c.dot_end))});
    ASSERT_EQ(s.messages.size(), 4u) << c.offered;
    const Json& caps = s.messages[0]["result"]["capabilities"];
    if (c.announced.empty()) {
      EXPECT_FALSE(caps.contains("positionEncoding")) << c.offered;
    } else {
      EXPECT_EQ(caps["positionEncoding"], c.announced) << c.offered;
    }
    bool saw_line1 = false;
    for (const Json& d : s.messages[1]["params"]["diagnostics"]) {
      if (d["range"]["start"]["line"] != 1) continue;
      saw_line1 = true;
      EXPECT_EQ(d["range"]["end"]["character"], c.diag_end) << c.offered;
    }
    EXPECT_TRUE(saw_line1);
    EXPECT_EQ(s.messages[2]["result"]["contents"]["value"],
              "`len(x) — length of a string, list or dict`")
        << c.offered;
    EXPECT_EQ(s.messages[3]["result"].size(), 23u) << c.offered;  // the methods, after the dot
  }
}

// ---- navigation across scopes and files ----

// main.roriv (open) imports lib.roriv (on disk only).
constexpr std::string_view kLib =
    "def scale(v, k)\n"  // 0
    "  return v * k\n"   // 1
    "end\n"              // 2
    "let unit = 1\n";    // 3

constexpr std::string_view kMain =
    "import \"lib.roriv\" as lib\n"          // 0
    "struct Counter\n"                       // 1
    "  def init(start)\n"                    // 2
    "    self.count = start\n"               // 3
    "  end\n"                                // 4
    "  def bump(by)\n"                       // 5
    "    let next = self.count + by\n"       // 6
    "    self.count = next\n"                // 7
    "    return self.total()\n"              // 8
    "  end\n"                                // 9
    "  def total()\n"                        // 10
    "    return lib.scale(self.count, 2)\n"  // 11
    "  end\n"                                // 12
    "end\n"                                  // 13
    "def twice(n)\n"                         // 14
    "  let next = lib.scale(len([n]), 2)\n"  // 15
    "  return lib.scale(next, lib.unit)\n"   // 16
    "end\n";                                 // 17

class LspTwoFiles : public ::testing::Test {
 protected:
  // Each test gets its own directory, named after it; only lib.roriv is written to disk, while
  // main.roriv exists only as the open document's text.
  void SetUp() override {
    dir_ = ::testing::TempDir() + "lsp_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ + "/lib.roriv") << kLib;
    // The URIs the server reports for these files must equal uriFromPath's for where() to name
    // them.
    lib_ = uriFromPath(dir_ + "/lib.roriv");
    main_ = uriFromPath(dir_ + "/main.roriv");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The reply to one request on main.roriv, after initialize (UTF-16) and didOpen.
  Json ask(const std::string& method, int line, int character, Json extra = Json::object()) {
    // Fields of extra, such as context or newName, are merged into the position parameters,
    // replacing any with the same key.
    Json params = Json::parse(at(main_, line, character));
    for (auto& [k, v] : extra.items()) params[k] = v;
    Session s = serve({request("1", "initialize", "{}"), didOpen(main_, std::string(kMain)),
                       request("2", method, params.dump())});
    EXPECT_EQ(s.messages.size(), 3u);
    // A wrong reply count has already failed the test; an empty Json keeps the caller from
    // indexing past the end.
    return s.messages.size() == 3 ? s.messages[2] : Json();
  }

  // "file line:col-line:col" of a Location, with the file named by its last element.
  std::string where(const Json& loc) {
    std::string uri = loc["uri"];
    // Any other URI is shown in full, so an unexpected file is visible in the failure.
    std::string file = uri == lib_ ? "lib" : uri == main_ ? "main" : uri;
    const Json& r = loc["range"];
    return file + " " + std::to_string(r["start"]["line"].get<int>()) + ":" +
           std::to_string(r["start"]["character"].get<int>()) + "-" +
           std::to_string(r["end"]["line"].get<int>()) + ":" +
           std::to_string(r["end"]["character"].get<int>());
  }

  std::string dir_, lib_, main_;
};

TEST_F(LspTwoFiles, Definition) {
  struct Case {
    int line, character;
    std::string want;
  };
  // The field through self leads to its assignment in init. lib.scale and lib.unit lead into
  // lib.roriv, read from disk, and the alias itself leads to "lib" in the import line, columns 22
  // to 25.
  for (const Case& c : std::vector<Case>{
           {6, 29, "main 5:11-5:13"},   // a parameter
           {7, 18, "main 6:8-6:12"},    // a local
           {8, 17, "main 10:6-10:11"},  // a method through self
           {6, 21, "main 3:9-3:14"},    // a field through self
           {11, 16, "lib 0:4-0:9"},     // an imported module's function
           {16, 30, "lib 3:4-3:8"},     // and its variable
           {11, 12, "main 0:22-0:25"},  // the module's name: its import
       }) {
    Json reply = ask("textDocument/definition", c.line, c.character);
    ASSERT_TRUE(reply["result"].is_object()) << c.line << ":" << c.character;
    EXPECT_EQ(where(reply["result"]), c.want) << c.line << ":" << c.character;
  }
}

TEST_F(LspTwoFiles, ReferencesAndHighlights) {
  // lib.scale is used three times in main; with its declaration, four places.
  for (bool with : {true, false}) {
    // 15:17 is scale in lib.scale; includeDeclaration puts lib's definition in front of the uses.
    Json reply = ask("textDocument/references", 15, 17,
                     Json{{"context", Json{{"includeDeclaration", with}}}});
    std::vector<std::string> got;
    for (const Json& l : reply["result"]) got.push_back(where(l));
    std::vector<std::string> want = {"main 11:15-11:20", "main 15:17-15:22", "main 16:13-16:18"};
    if (with) want.insert(want.begin(), "lib 0:4-0:9");
    EXPECT_EQ(got, want);
  }
  // The local next of twice is not the local next of bump.
  Json reply = ask("textDocument/documentHighlight", 16, 20);
  EXPECT_EQ(reply["result"].dump(),
            R"([{"range":{"start":{"line":15,"character":6},"end":{"line":15,"character":10}},)"
            R"("kind":3},{"range":{"start":{"line":16,"character":19},"end":{"line":16,)"
            R"("character":23}},"kind":2}])");
  EXPECT_TRUE(ask("textDocument/references", 13, 0)["result"].is_null());  // on "end"
}

TEST_F(LspTwoFiles, Rename) {
  auto edits = [&](const Json& reply) {
    std::vector<std::string> out;
    // changes maps each URI to its edits; each edit is flattened to where() plus its new text.
    for (auto& [uri, list] : reply["result"]["changes"].items()) {
      for (const Json& e : list) {
        out.push_back(where(Json{{"uri", uri}, {"range", e["range"]}}) + " " +
                      e["newText"].get<std::string>());
      }
    }
    return out;
  };
  // A local: only its own function.
  EXPECT_EQ(edits(ask("textDocument/rename", 7, 18, Json{{"newName", "after"}})),
            (std::vector<std::string>{"main 6:8-6:12 after", "main 7:17-7:21 after"}));
  // A top-level function: its file and every use in the file that imports it.
  EXPECT_EQ(edits(ask("textDocument/rename", 16, 14, Json{{"newName", "times"}})),
            (std::vector<std::string>{"lib 0:4-0:9 times", "main 11:15-11:20 times",
                                      "main 15:17-15:22 times", "main 16:13-16:18 times"}));
  // A field, through self in every method.
  EXPECT_EQ(edits(ask("textDocument/rename", 3, 10, Json{{"newName", "n"}})).size(), 4u);

  Json prepared = ask("textDocument/prepareRename", 11, 17);
  EXPECT_EQ(prepared["result"]["placeholder"], "scale");
  EXPECT_EQ(prepared["result"]["range"]["start"]["character"], 15);
  // Keywords, built-ins and native members refuse; so do bad new names.
  for (auto [line, character] :
       std::vector<std::pair<int, int>>{{3, 5}, {13, 1}, {14, 0}, {15, 24}}) {
    EXPECT_TRUE(ask("textDocument/prepareRename", line, character)["result"].is_null())
        << line << ":" << character;
  }
  // A keyword, a leading digit, an empty name, a hyphen and self are each refused with -32602,
  // invalid params.
  for (const char* bad : {"end", "2x", "", "a-b", "self"}) {
    Json reply = ask("textDocument/rename", 7, 18, Json{{"newName", bad}});
    EXPECT_EQ(reply["error"]["code"], -32602) << bad;
  }
  // Renaming at a keyword gives the same error, where prepareRename gives null.
  EXPECT_EQ(ask("textDocument/rename", 13, 1, Json{{"newName", "x"}})["error"]["code"], -32602);
}

TEST_F(LspTwoFiles, SignatureHelpAndHover) {
  struct Case {
    int line, character;
    std::string label;
    int active;
  };
  for (const Case& c : std::vector<Case>{
           {11, 21, "lib.def scale(v, k)", 0},
           {11, 33, "lib.def scale(v, k)", 1},
           {16, 21, "lib.def scale(v, k)", 0},  // inside an argument that is a name
       }) {
    Json reply = ask("textDocument/signatureHelp", c.line, c.character);
    const Json& sig = reply["result"]["signatures"][0];
    EXPECT_EQ(sig["label"], c.label) << c.line << ":" << c.character;
    EXPECT_EQ(reply["result"]["activeParameter"], c.active) << c.line << ":" << c.character;
    // Parameter labels are offsets into the label: in "lib.def scale(v, k)", v spans 14 to 15 and
    // k spans 17 to 18.
    EXPECT_EQ(sig["parameters"].dump(), R"([{"label":[14,15]},{"label":[17,18]}])");
  }
  EXPECT_TRUE(ask("textDocument/signatureHelp", 6, 10)["result"].is_null());

  auto hover = [&](int line, int character) {
    Json r = ask("textDocument/hover", line, character)["result"];
    return r.is_null() ? std::string("null") : r["contents"]["value"].get<std::string>();
  };
  // Hovering scale in lib.scale describes the function declared in lib.roriv.
  EXPECT_EQ(hover(11, 17), "`def scale(v, k)`");
  EXPECT_EQ(hover(6, 29), "`by` — parameter of `Counter.def bump(by)`");
  EXPECT_EQ(hover(8, 17), "`Counter.def total()`");
  EXPECT_EQ(hover(15, 7), "`let next` — local of `def twice(n)`");
}

TEST_F(LspTwoFiles, Completion) {
  auto labels = [&](int line, int character) {
    std::string out;
    Json reply = ask("textDocument/completion", line, character);
    for (const Json& i : reply["result"]) {
      out += i["label"].get<std::string>() + " ";
    }
    return out;
  };
  // After "lib." come the imported file's top-level names; after "self." come the struct's fields
  // and methods, sorted.
  EXPECT_EQ(labels(11, 15), "scale unit ");             // after lib.
  EXPECT_EQ(labels(11, 26), "bump count init total ");  // after self.
  // At 7:4 inside bump the general list holds bump's parameter and its local; names are matched
  // with spaces around them so that a longer label cannot match.
  std::string general = labels(7, 4);
  EXPECT_NE(general.find(" by "), std::string::npos);
  EXPECT_NE(general.find(" next "), std::string::npos);
  EXPECT_EQ(general.find(" n "), std::string::npos);  // twice's, not in scope
}

TEST(LspServer, SignatureHelpOfEveryKindOfCallee) {
  const std::string text =
      "import \"math\" as m\n"                                              // 0
      "struct Box\n"                                                        // 1
      "  def init(w, h)\n"                                                  // 2
      "    self.w = w\n"                                                    // 3
      "  end\n"                                                             // 4
      "  def grow(by, times)\n"                                             // 5
      "    return self.grow(1, 2)\n"                                        // 6
      "  end\n"                                                             // 7
      "end\n"                                                               // 8
      "def add(a, b)\n"                                                     // 9
      "  return a + b\n"                                                    // 10
      "end\n"                                                               // 11
      "let b = Box(1, add(2, 3))\n"                                         // 12
      "print(math.pow(2, m.sqrt(4)), \"x\".split(\",\"), b.grow(1, 2))\n";  // 13
  struct Case {
    int line, character;
    std::string label;  // "" for no help
    int active;
  };
  for (const Case& c : std::vector<Case>{
           {6, 24, "Box.def grow(by, times)", 1},   // a method through self
           {12, 12, "Box.def init(w, h)", 0},       // a struct's constructor
           {12, 22, "def add(a, b)", 1},            // the innermost call
           {13, 17, "math.pow(x, y)", 1},           // a native member
           {13, 25, "math.sqrt(x)", 0},             // the same through an alias
           {13, 40, "s.split(sep?)", 0},            // a value method
           {13, 56, "Box.def grow(by, times)", 1},  // the one struct with such a method
           {13, 29, "print(values...) — write values to stdout, space-separated", 0},
           {10, 5, "", 0},
       }) {
    // No initialize is sent, so positions are in UTF-16 units; the two messages are the
    // diagnostics and the reply.
    Session s = serve({didOpen("u", text),
                       request("1", "textDocument/signatureHelp", at("u", c.line, c.character))});
    ASSERT_EQ(s.messages.size(), 2u);
    const Json& r = s.messages[1]["result"];
    if (c.label.empty()) {
      EXPECT_TRUE(r.is_null()) << c.line << ":" << c.character;
      continue;
    }
    EXPECT_EQ(r["signatures"][0]["label"], c.label) << c.line << ":" << c.character;
    EXPECT_EQ(r["activeParameter"], c.active) << c.line << ":" << c.character;
  }
}

TEST(LspServer, NonAsciiLinesWithEitherEncoding) {
  // "Résumé" before the name: its columns differ in bytes and in UTF-16 units.
  const std::string text =
      "let s = \"R\xC3\xA9sum\xC3\xA9\" + str(total(1))\n"
      "def total(a)\n  return a\nend\n";
  struct Case {
    std::string init;
    int character;  // of "total" on line 0
  };
  // Without an offer columns are UTF-16 units and total starts at 23; in UTF-8 each é adds one
  // byte, giving 25. One past the start lands inside the name.
  for (const Case& c : std::vector<Case>{
           {"{}", 23},
           {R"({"capabilities":{"general":{"positionEncodings":["utf-8"]}}})", 25},
       }) {
    Session s = serve({request("1", "initialize", c.init), didOpen("u", text),
                       request("2", "textDocument/hover", at("u", 0, c.character + 1)),
                       request("3", "textDocument/definition", at("u", 0, c.character + 1))});
    ASSERT_EQ(s.messages.size(), 4u);
    EXPECT_EQ(s.messages[2]["result"]["contents"]["value"], "`def total(a)`") << c.init;
    EXPECT_EQ(s.messages[3]["result"]["range"]["start"]["line"], 1) << c.init;
  }
}

TEST(LspServer, UnclosedBlockPointsAtItsOpener) {
  Session s = serve({didOpen("u", "def f(x)\n  while x\n    if x\n      x = 1\n    end\n")});
  ASSERT_EQ(s.messages.size(), 1u);
  const Json& d = s.messages[0]["params"]["diagnostics"];
  ASSERT_EQ(d.size(), 2u);  // the while's block, then the def's
  EXPECT_EQ(d[0]["message"], "unexpected end of file, expected 'end'");
  EXPECT_EQ(d[0]["relatedInformation"].dump(),
            R"([{"location":{"uri":"u","range":{"start":{"line":1,"character":2},"end":)"
            R"({"line":1,"character":7}}},"message":"'while' block opened here"}])");
  EXPECT_EQ(d[1]["relatedInformation"][0]["location"]["range"]["start"]["line"], 0);
  // Other errors carry none.
  s = serve({didOpen("u", "x = )\n")});
  EXPECT_FALSE(s.messages[0]["params"]["diagnostics"][0].contains("relatedInformation"));
}

TEST(LspServer, FormattingEditsInTheClientsUnits) {
  // The edit runs to the end of a last line holding "é": 11 bytes, 10 UTF-16 units. The
  // request's options do not change the one style.
  const std::string text = "x = 1\ny = \"é\"   ";
  const std::string fmt_params =
      R"({"textDocument":{"uri":"u"},"options":{"tabSize":8,"insertSpaces":false}})";
  for (auto [offered, end] :
       std::vector<std::pair<std::string, int>>{{R"(["utf-8"])", 11}, {R"(["utf-16"])", 10}}) {
    Session s =
        serve({request("1", "initialize",
                       R"({"capabilities":{"general":{"positionEncodings":)" + offered + "}}}"),
               didOpen("u", text), request("2", "textDocument/formatting", fmt_params),
               didOpen("v", "x = (1\n"),
               request("3", "textDocument/formatting", R"({"textDocument":{"uri":"v"}})")});
    // Five messages: initialize, diagnostics for u, the edit for u, diagnostics for v and the
    // formatting result for v.
    ASSERT_EQ(s.messages.size(), 5u);
    EXPECT_EQ(s.messages[2]["result"].dump(),
              R"([{"range":{"start":{"line":1,"character":0},"end":{"line":1,"character":)" +
                  std::to_string(end) + R"(}},"newText":"y = \"é\"\n"}])")
        << offered;
    EXPECT_TRUE(s.messages[4]["result"].is_null()) << "a document that does not parse";
  }
}

}  // namespace
}  // namespace roriv::lsp
