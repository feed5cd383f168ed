// Message framing of the language server: each message is a header block ("Content-Length:
// N", other headers ignored, a blank line) followed by exactly N bytes of JSON.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

namespace roriv::lsp {

// The largest body accepted. A peer announcing more ends the session with a framing error
// instead of making us hold it; bodies are read as they arrive, so a length that lies costs
// no more memory than the bytes actually sent.
inline constexpr long long kMaxContentLength = 64LL << 20;
// The longest header line accepted, line feed included.
inline constexpr size_t kMaxHeaderLine = 64 << 10;

struct ReadResult {
  enum Status { kMessage, kEnd, kError };
  Status status = kEnd;
  std::string body;   // kMessage: the body
  std::string error;  // kError: what broke
};

// Reads one message. kEnd when the input ends between messages, inside the headers or right
// before the body; kError for a broken header block or a body cut short.
ReadResult readMessage(std::istream& in);

// Writes one framed message and flushes; false when writing failed.
bool writeMessage(std::ostream& out, std::string_view body);

}  // namespace roriv::lsp
