#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "lsp/jsonrpc.h"
#include "lsp/server.h"

namespace roriv::lsp {
namespace {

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
  const std::string huge = std::to_string(kMaxContentLength + 1);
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
      EXPECT_EQ(r.error.substr(0, c.body_or_error.size()), c.body_or_error) << r.error;
    }
  }
}

TEST(LspFraming, MessagesFollowOneAnother) {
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
  EXPECT_LT(r.body.capacity(), size_t{1} << 20);
}

TEST(LspFraming, WriteMessage) {
  std::ostringstream out;
  EXPECT_TRUE(writeMessage(out, "{\"é\":1}"));
  EXPECT_EQ(out.str(), "Content-Length: 8\r\n\r\n{\"é\":1}");
}

// ---- the server over streams ----

// Runs a session and returns every message the server wrote, decoded.
struct Session {
  std::vector<Json> messages;
  std::optional<std::string> error;
};

Session serve(const std::vector<std::string>& bodies, std::string extra = "") {
  std::string input;
  for (const std::string& b : bodies) input += frame(b);
  input += extra;
  std::istringstream in(input);
  std::ostringstream out;
  Server server(in, out);
  Session s;
  s.error = server.loop();
  std::istringstream written(out.str());
  for (;;) {
    ReadResult r = readMessage(written);
    if (r.status != ReadResult::kMessage) {
      EXPECT_EQ(r.status, ReadResult::kEnd) << r.error;
      break;
    }
    s.messages.push_back(Json::parse(r.body));
  }
  return s;
}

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

std::string at(const std::string& uri, int line, int character) {
  return Json{{"textDocument", Json{{"uri", uri}}},
              {"position", Json{{"line", line}, {"character", character}}}}
      .dump();
}

TEST(LspServer, InitializeResultInItsExactForm) {
  Session s = serve({request("1", "initialize", "{}")});
  ASSERT_EQ(s.messages.size(), 1u);
  EXPECT_EQ(s.messages[0].dump(),
            R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"completionProvider":)"
            R"({"triggerCharacters":["."]},"definitionProvider":true,"documentSymbolProvider":)"
            R"(true,"hoverProvider":true,"textDocumentSync":1},"serverInfo":{"name":)"
            R"("zarur-ere","version":"0.1.0"}}})");
  EXPECT_FALSE(s.error);
}

TEST(LspServer, EveryMethodOfTheTable) {
  const std::string uri = "file:///w/a.roriv";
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
  ASSERT_EQ(got.size(), 11u);
  EXPECT_EQ(s.messages[0]["id"], 1);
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
  EXPECT_EQ(s.messages[4]["result"].size(), 51u);
  EXPECT_EQ(got[5],
            R"({"jsonrpc":"2.0","id":4,"result":{"uri":"file:///w/a.roriv","range":{"start":)"
            R"({"line":0,"character":4},"end":{"line":0,"character":7}}}})");
  EXPECT_EQ(got[6],
            R"({"jsonrpc":"2.0","id":5,"result":[{"name":"add","kind":12,"location":{"uri":)"
            R"("file:///w/a.roriv","range":{"start":{"line":0,"character":4},"end":{"line":0,)"
            R"("character":7}}}}]})");
  EXPECT_EQ(got[7], R"({"jsonrpc":"2.0","id":6,"result":null})");
  EXPECT_EQ(s.messages[8]["id"], 7);
  EXPECT_FALSE(s.messages[8]["result"].is_null());
  EXPECT_EQ(got[9], R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":)"
                    R"({"diagnostics":[],"uri":"file:///w/a.roriv"}})");
  EXPECT_EQ(got[10], R"({"jsonrpc":"2.0","id":8,"result":null})");
}

TEST(LspServer, CompletionItemMembersAndSymbolContainers) {
  const std::string uri = "u";
  Session s = serve({didOpen(uri, "struct P\n  def m()\n  end\nend\nmath.\n"),
                     request("1", "textDocument/completion", at(uri, 4, 5)),
                     request("2", "textDocument/completion", at(uri, 5, 0)),
                     request("3", "textDocument/documentSymbol", at(uri, 0, 0))});
  ASSERT_EQ(s.messages.size(), 4u);
  const Json& math = s.messages[1]["result"];
  ASSERT_EQ(math.size(), 16u);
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
      EXPECT_EQ(i.dump(),
                R"j({"label":"len","kind":3,"detail":"len(x) — length of a string, list or dict",)j"
                R"j("insertText":"len($1)","insertTextFormat":2})j");
    }
    if (i["label"] == "while") {
      EXPECT_EQ(i.dump(), R"({"label":"while","kind":14})");
    }
  }
  EXPECT_TRUE(saw_len);
  const Json& symbols = s.messages[3]["result"];
  ASSERT_EQ(symbols.size(), 2u);
  EXPECT_FALSE(symbols[0].contains("containerName"));
  EXPECT_EQ(symbols[1]["containerName"], "P");
  EXPECT_EQ(symbols[1]["kind"], 6);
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
  ASSERT_EQ(s.messages.size(), 4u);
  EXPECT_EQ(s.messages[0].dump(), R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":)"
                                  R"("method not found: workspace/unknown"}})");
  EXPECT_EQ(s.messages[1]["id"], "abc");
  EXPECT_EQ(s.messages[1]["error"]["code"], -32601);
  EXPECT_EQ(s.messages[2]["id"].dump(), "-2.5");
  EXPECT_EQ(s.messages[3]["id"].dump(), "18446744073709551615");
}

TEST(LspServer, BadBodiesAreDroppedAndMalformedParamsReadAsEmpty) {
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
  ASSERT_EQ(s.messages.size(), 4u);
  EXPECT_EQ(s.messages[0].dump(), R"({"jsonrpc":"2.0","id":2,"result":null})");
  EXPECT_EQ(s.messages[1].dump(), R"({"jsonrpc":"2.0","id":3,"result":null})");
  EXPECT_EQ(s.messages[2].dump(), R"({"jsonrpc":"2.0","id":4,"result":null})");
  EXPECT_EQ(s.messages[3]["result"].size(), 50u);
}

TEST(LspServer, EndsOnFramingErrorsAndEndOfInput) {
  Session ok = serve({request("1", "shutdown", "null")});
  EXPECT_FALSE(ok.error);
  EXPECT_EQ(ok.messages.size(), 1u);

  Session broken = serve({request("1", "shutdown", "null")}, "Content-Length: x\r\n\r\n");
  ASSERT_TRUE(broken.error);
  EXPECT_EQ(broken.error->substr(0, 20), "bad Content-Length: ");
  EXPECT_EQ(broken.messages.size(), 1u);  // what came before was answered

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
  for (const Case& c : std::vector<Case>{{0, 0}, {1, 1}, {2, 3}, {4, 7}, {5, 8}, {7, 10}}) {
    EXPECT_EQ(utf16ToBytes(line, c.units), c.bytes) << c.units;
    EXPECT_EQ(bytesToUtf16(line, c.bytes), c.units) << c.bytes;
  }
  EXPECT_EQ(utf16ToBytes(line, 3), 3);    // inside the clef's pair: its start
  EXPECT_EQ(bytesToUtf16(line, 2), 1);    // inside é: its start
  EXPECT_EQ(bytesToUtf16(line, 5), 2);    // inside the clef
  EXPECT_EQ(utf16ToBytes(line, -1), -1);  // negative stays negative: nothing is read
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
    int len_at, diag_end, dot_end;
  };
  for (const Case& c : std::vector<Case>{
           {R"(["utf-16","utf-8"])", "utf-8", 16, 14, 9},
           {R"(["utf-16"])", "utf-16", 13, 11, 6},
           {R"(["utf-32"])", "utf-16", 13, 11, 6},
           {R"([])", "", 16, 14, 9},
           {"", "", 16, 14, 9},
       }) {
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

}  // namespace
}  // namespace roriv::lsp
