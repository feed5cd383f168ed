/*
 * Frames messages for the server: readMessage reads header lines byte by byte up to a blank line,
 * keeps the last valid Content-Length, then reads exactly that many body bytes in chunks, and
 * writeMessage writes the same framing back. The status keeps a quiet end of input apart from a
 * framing error, so a caller can stop on the first and report the second.
 */
#include "lsp/jsonrpc.h"

#include <algorithm>
#include <istream>
#include <limits>
#include <ostream>

namespace roriv::lsp {

namespace {

// The six ASCII whitespace bytes, with no locale involved.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// ASCII-only case folding, so "content-length" matches "Content-Length".
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A decimal integer with an optional sign. Returns an error text, or empty on success.
std::string parseLength(std::string_view s, long long* out) {
  // After one optional sign only digits may follow, so "", "-" and "12a" are rejected.
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return "invalid number \"" + std::string(s) + "\"";
  }
  long long n = 0;
  for (char c : digits) {
    // The test comes before each step, so n*10+d never overflows: "9223372036854775808" fails on
    // its last digit.
    if (n > (std::numeric_limits<long long>::max() - (c - '0')) / 10) {
      return "number out of range \"" + std::string(s) + "\"";
    }
    n = n * 10 + (c - '0');
  }
  *out = negative ? -n : n;
  return {};
}

ReadResult failure(std::string error) {
  ReadResult r;
  r.status = ReadResult::kError;
  r.error = std::move(error);
  return r;
}

}  // namespace

ReadResult readMessage(std::istream& in) {
  // -1 means no Content-Length was seen; each later valid one replaces the one before.
  long long length = -1;
  std::string line;
  for (;;) {
    line.clear();
    // One header line, up to and including its line feed. The input ending first (even in
    // the middle of a line) ends the session normally.
    for (;;) {
      // Reading one byte at a time leaves the stream exactly at the first body byte.
      int c = in.get();
      if (c == std::char_traits<char>::eof()) return {};
      line.push_back(static_cast<char>(c));
      if (c == '\n') break;
      if (line.size() >= kMaxHeaderLine) {
        return failure("header line longer than " + std::to_string(kMaxHeaderLine) + " bytes");
      }
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();

    // Line endings were stripped, so a bare "\r\n" is the blank line that ends the headers.
    if (line.empty()) break;
    std::string_view header = line;
    size_t colon = header.find(':');
    // Lines without a colon and headers with other names are skipped, not rejected.
    if (colon == std::string_view::npos) continue;
    if (!equalsIgnoreCase(trim(header.substr(0, colon)), "Content-Length")) continue;
    long long n = 0;
    if (std::string e = parseLength(trim(header.substr(colon + 1)), &n); !e.empty()) {
      return failure("bad Content-Length: " + e);
    }
    if (n > kMaxContentLength) {
      return failure("Content-Length " + std::to_string(n) + " exceeds the limit of " +
                     std::to_string(kMaxContentLength) + " bytes");
    }
    length = n;
  }

  if (length < 0) return failure("missing Content-Length header");
  ReadResult r;
  r.status = ReadResult::kMessage;
  // Growing the body 64 KiB at a time makes memory follow the bytes that arrive, not the announced
  // length.
  constexpr size_t kChunk = 64 << 10;
  size_t want = static_cast<size_t>(length);
  while (r.body.size() < want) {
    size_t have = r.body.size();
    size_t n = std::min(kChunk, want - have);
    r.body.resize(have + n);
    in.read(r.body.data() + have, static_cast<std::streamsize>(n));
    size_t got = static_cast<size_t>(in.gcount());
    r.body.resize(have + got);
    if (got < n) {
      // If no body byte arrived, the input ended right before the body, which counts as kEnd.
      if (r.body.empty()) return {};
      return failure("unexpected end of input inside a message body");
    }
  }
  return r;
}

bool writeMessage(std::ostream& out, std::string_view body) {
  out << "Content-Length: " << body.size() << "\r\n\r\n";
  out.write(body.data(), static_cast<std::streamsize>(body.size()));
  out.flush();
  // The stream state after the flush reports a failed header, body or flush.
  return static_cast<bool>(out);
}

}  // namespace roriv::lsp
