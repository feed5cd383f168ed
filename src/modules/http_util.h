// Pieces of HTTP handling that need no network: header-name canonical form, percent decoding,
// query parsing, and content-type sniffing of response bodies.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace roriv::modules::http {

// True for the characters that may appear in a method or header name (RFC 9110 tchar).
bool IsTokenChar(unsigned char c);
bool IsToken(std::string_view s);

// The canonical form of a header name: the first letter and every letter after a dash upper
// case, all others lower case ("content-type" -> "Content-Type"). A name holding a character
// that is not a token character is returned unchanged.
std::string CanonicalHeaderName(std::string_view name);

// Decodes %XX escapes (and "+" as a space when `plus_is_space`); nullopt on a bad escape.
std::optional<std::string> PercentDecode(std::string_view s, bool plus_is_space);

// The parameters of a query string: split at "&", a pair without "=" has the empty value,
// names and values are percent-decoded with "+" as a space, a pair holding ";" or a bad escape
// is dropped, and the first value of a name wins. Sorted by name in byte order.
std::map<std::string, std::string> ParseQuery(std::string_view query);

// True when a Transfer-Encoding field value names only the chunked coding (in any letter case,
// parameters and empty list elements aside), the one transfer coding the server decodes.
bool OnlyChunkedCoding(std::string_view transfer_encoding);

// The media type of a body by the WHATWG MIME Sniffing rules for an unknown type, looking at
// its first 512 bytes. Text types carry their charset ("text/plain; charset=utf-8").
std::string SniffContentType(std::string_view body);

}  // namespace roriv::modules::http
