#include "modules/http_util.h"

#include <cstdint>
#include <cstring>

namespace roriv::modules::http {

bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  for (unsigned char c : name) {
    if (!IsTokenChar(c)) return out;
  }
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    upper = c == '-';
  }
  return out;
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexValue(s[i + 1]);
      int lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::map<std::string, std::string> ParseQuery(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    std::string_view raw_name = pair.substr(0, eq);
    std::string_view raw_value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    auto name = PercentDecode(raw_name, true);
    if (!name) continue;
    auto value = PercentDecode(raw_value, true);
    if (!value) continue;
    out.emplace(std::move(*name), std::move(*value));  // keeps the first value
  }
  return out;
}

bool OnlyChunkedCoding(std::string_view value) {
  bool any = false;
  while (!value.empty()) {
    size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    item = item.substr(0, item.find(';'));
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item.empty()) continue;
    if (item.size() != 7) return false;
    for (size_t i = 0; i < 7; ++i) {
      if ((item[i] | 0x20) != "chunked"[i]) return false;
    }
    any = true;
  }
  return any;
}

// --- Sniffing ---

namespace {

constexpr size_t kSniffLength = 512;

bool isWhitespace(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

bool isBinaryDataByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

// A byte pattern with a mask: data[i] & mask[i] must equal pattern[i]. An empty mask means
// all bits count.
struct MaskedPattern {
  std::string_view pattern;
  std::string_view mask;
  const char* type;
};

bool matches(std::string_view data, const MaskedPattern& p) {
  if (data.size() < p.pattern.size()) return false;
  for (size_t i = 0; i < p.pattern.size(); ++i) {
    unsigned char m = p.mask.empty() ? 0xFF : static_cast<unsigned char>(p.mask[i]);
    if ((static_cast<unsigned char>(data[i]) & m) != static_cast<unsigned char>(p.pattern[i])) {
      return false;
    }
  }
  return true;
}

using namespace std::string_view_literals;

// The HTML tags that mark a body as HTML when one begins it (after white space), matched
// without regard to case and followed by a space or ">".
constexpr std::string_view kHtmlTags[] = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD",  "<SCRIPT", "<IFRAME", "<H1",   "<DIV", "<FONT",
    "<TABLE",         "<A",    "<STYLE", "<TITLE",  "<B",      "<BODY", "<BR",  "<P",
    "<!--",
};

bool matchesHtmlTag(std::string_view data, std::string_view tag) {
  if (data.size() < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    unsigned char d = static_cast<unsigned char>(data[i]);
    unsigned char t = static_cast<unsigned char>(tag[i]);
    if (t >= 'A' && t <= 'Z') d &= 0xDF;
    if (d != t) return false;
  }
  unsigned char end = static_cast<unsigned char>(data[tag.size()]);
  return end == ' ' || end == '>';
}

const MaskedPattern kExactPatterns[] = {
    // Scriptable types that do not skip white space, then PostScript and byte-order marks.
    {"%PDF-"sv, ""sv, "application/pdf"},
    {"%!PS-Adobe-"sv, ""sv, "application/postscript"},
    {"\xFE\xFF"sv, ""sv, "text/plain; charset=utf-16be"},
    {"\xFF\xFE"sv, ""sv, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF"sv, ""sv, "text/plain; charset=utf-8"},
    // Images.
    {"\x00\x00\x01\x00"sv, ""sv, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, ""sv, "image/x-icon"},
    {"BM"sv, ""sv, "image/bmp"},
    {"GIF87a"sv, ""sv, "image/gif"},
    {"GIF89a"sv, ""sv, "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     "image/webp"},
    {"\x89PNG\r\n\x1A\n"sv, ""sv, "image/png"},
    {"\xFF\xD8\xFF"sv, ""sv, "image/jpeg"},
    // Audio and video.
    {"FORM\x00\x00\x00\x00"
     "AIFF"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
    {"ID3"sv, ""sv, "audio/mpeg"},
    {"OggS\x00"sv, ""sv, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, ""sv, "audio/midi"},
    {"RIFF\x00\x00\x00\x00"
     "AVI "sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "audio/wave"},
};

const MaskedPattern kArchivePatterns[] = {
    {"\x1F\x8B\x08"sv, ""sv, "application/x-gzip"},
    {"PK\x03\x04"sv, ""sv, "application/zip"},
    {"Rar \x1A\x07\x00"sv, ""sv, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x00"sv, ""sv, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, ""sv, "application/x-rar-compressed"},
};

uint32_t bigEndian32(std::string_view d, size_t at) {
  return (uint32_t{static_cast<unsigned char>(d[at])} << 24) |
         (uint32_t{static_cast<unsigned char>(d[at + 1])} << 16) |
         (uint32_t{static_cast<unsigned char>(d[at + 2])} << 8) |
         uint32_t{static_cast<unsigned char>(d[at + 3])};
}

// An ISO base media file whose "ftyp" box names an mp4 brand.
bool isMp4(std::string_view d) {
  if (d.size() < 12) return false;
  uint32_t box_size = bigEndian32(d, 0);
  if (d.size() < box_size || box_size % 4 != 0) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  if (d.substr(8, 3) == "mp4") return true;
  for (size_t i = 16; i + 3 <= box_size; i += 4) {
    if (d.substr(i, 3) == "mp4") return true;
  }
  return false;
}

// An EBML header whose DocType element reads "webm".
bool isWebm(std::string_view d) {
  if (d.size() < 4 || d.substr(0, 4) != "\x1A\x45\xDF\xA3"sv) return false;
  size_t iter = 4;
  while (iter < d.size() && iter < 38) {
    if (d[iter] == '\x42' && iter + 1 < d.size() && d[iter + 1] == '\x82') {
      iter += 2;
      if (iter >= d.size()) break;
      // The element's size is a variable-length integer: its length is one more than the
      // count of leading zero bits of its first byte.
      unsigned char first = static_cast<unsigned char>(d[iter]);
      size_t length = 1;
      for (unsigned char m = 0x80; m != 0 && (first & m) == 0; m >>= 1) ++length;
      if (length > 8) break;
      iter += length;
      if (iter + 4 > d.size()) break;
      return d.substr(iter, 4) == "webm";
    }
    ++iter;
  }
  return false;
}

// MPEG audio layer III frames: a frame header at the start, and a second one right where the
// first frame's length says the next frame begins.
struct Mp3Frame {
  unsigned version;   // the two version bits (3: MPEG-1)
  unsigned bit_rate;  // bits per second
  unsigned sample_rate;
  bool padded;
};

constexpr unsigned kMpeg1BitRates[15] = {0,      32000,  40000,  48000,  56000,
                                         64000,  80000,  96000,  112000, 128000,
                                         160000, 192000, 224000, 256000, 320000};
constexpr unsigned kMpeg2BitRates[15] = {0,     8000,  16000, 24000,  32000,  40000,  48000, 56000,
                                         64000, 80000, 96000, 112000, 128000, 144000, 160000};
constexpr unsigned kMp3SampleRates[3] = {44100, 48000, 32000};

// The frame header at `at`: eleven sync bits, layer III, a usable bit rate and sample rate.
std::optional<Mp3Frame> mp3Header(std::string_view d, size_t at) {
  if (d.size() < 4 || at > d.size() - 4) return std::nullopt;
  auto byte = [&](size_t i) { return static_cast<unsigned char>(d[at + i]); };
  if (byte(0) != 0xFF || (byte(1) & 0xE0) != 0xE0) return std::nullopt;
  unsigned layer = (byte(1) & 0x06) >> 1;
  if (layer != 1) return std::nullopt;  // 0 is reserved; 2 and 3 are layers II and I
  unsigned bit_rate_index = (byte(2) & 0xF0) >> 4;
  if (bit_rate_index == 15) return std::nullopt;
  unsigned sample_rate_index = (byte(2) & 0x0C) >> 2;
  if (sample_rate_index == 3) return std::nullopt;
  Mp3Frame f;
  f.version = (byte(1) & 0x18) >> 3;
  f.bit_rate =
      (f.version & 1) != 0 ? kMpeg1BitRates[bit_rate_index] : kMpeg2BitRates[bit_rate_index];
  f.sample_rate = kMp3SampleRates[sample_rate_index];
  f.padded = (byte(2) & 0x02) != 0;
  return f;
}

bool isMp3WithoutId3(std::string_view d) {
  std::optional<Mp3Frame> first = mp3Header(d, 0);
  if (!first) return false;
  // The frame's length in bytes. The sample rates are MPEG-1's for every version, which gives
  // MPEG-2 frames (half the rate) their true length with the same scale; the reserved version
  // value 1 counts half.
  size_t scale = first->version == 1 ? 72 : 144;
  size_t size = first->bit_rate * scale / first->sample_rate + (first->padded ? 1 : 0);
  if (size < 4 || size > d.size()) return false;
  return mp3Header(d, size).has_value();
}

}  // namespace

std::string SniffContentType(std::string_view body) {
  std::string_view d = body.substr(0, kSniffLength);

  size_t start = 0;
  while (start < d.size() && isWhitespace(static_cast<unsigned char>(d[start]))) ++start;
  std::string_view trimmed = d.substr(start);
  for (std::string_view tag : kHtmlTags) {
    if (matchesHtmlTag(trimmed, tag)) return "text/html; charset=utf-8";
  }
  if (trimmed.substr(0, 5) == "<?xml") return "text/xml; charset=utf-8";

  for (const MaskedPattern& p : kExactPatterns) {
    if (matches(d, p)) return p.type;
  }
  if (isMp4(d)) return "video/mp4";
  if (isWebm(d)) return "video/webm";
  if (isMp3WithoutId3(d)) return "audio/mpeg";
  for (const MaskedPattern& p : kArchivePatterns) {
    if (matches(d, p)) return p.type;
  }
  for (unsigned char c : d) {
    if (isBinaryDataByte(c)) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace roriv::modules::http
