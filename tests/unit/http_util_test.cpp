#include "modules/http_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace roriv::modules::http {
namespace {

using namespace std::string_literals;

TEST(HttpUtil, CanonicalHeaderName) {
  const std::pair<std::string, std::string> cases[] = {
      {"content-type", "Content-Type"},
      {"X-REP", "X-Rep"},
      {"etag", "Etag"},
      {"x--y", "X--Y"},
      {"-x", "-X"},
      {"a1-b2", "A1-B2"},
      {"bad name", "bad name"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CanonicalHeaderName(in), want) << in;
}

TEST(HttpUtil, PercentDecode) {
  EXPECT_EQ(PercentDecode("a%20b+c", false), "a b+c");
  EXPECT_EQ(PercentDecode("a%20b+c", true), "a b c");
  EXPECT_EQ(PercentDecode("%e2%82%AC", false), "\xe2\x82\xac");
  for (const char* bad : {"%", "%2", "%zz", "a%g0", "%%"}) {
    EXPECT_FALSE(PercentDecode(bad, true)) << bad;
  }
}

TEST(HttpUtil, ParseQuery) {
  using Q = std::map<std::string, std::string>;
  EXPECT_EQ(ParseQuery("a=1&a=2&b=x%20y"), (Q{{"a", "1"}, {"b", "x y"}}));
  EXPECT_EQ(ParseQuery("k&f+g=h+i&=v"), (Q{{"", "v"}, {"f g", "h i"}, {"k", ""}}));
  // Pairs holding ";" or a bad escape are dropped, the rest kept; empty pairs are skipped.
  EXPECT_EQ(ParseQuery("a=1;b=2&c=%zz&%zz=d&&e=5=6"), (Q{{"e", "5=6"}}));
  EXPECT_EQ(ParseQuery(""), Q{});
}

TEST(HttpUtil, OnlyChunkedCoding) {
  for (const char* ok : {"chunked", "Chunked", " chunked ", "chunked,", ", CHUNKED"}) {
    EXPECT_TRUE(OnlyChunkedCoding(ok)) << ok;
  }
  for (const char* other :
       {"gzip, chunked", "gzip", "chunked, gzip", "identity", "", " , ", "chunkedx", "x-chunked"}) {
    EXPECT_FALSE(OnlyChunkedCoding(other)) << other;
  }
}

TEST(HttpUtil, SniffContentType) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"hello, world", "text/plain; charset=utf-8"},
      {" \t\n<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"<html>", "text/html; charset=utf-8"},
      {"<BODY bgcolor=x>", "text/html; charset=utf-8"},
      {"<!-- c -->", "text/html; charset=utf-8"},
      {"<a href=x>", "text/html; charset=utf-8"},
      {"<article>", "text/plain; charset=utf-8"},  // "<a" must end the tag name
      {"<html", "text/plain; charset=utf-8"},      // and be followed by " " or ">"
      {"\r\n<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {" %PDF-1.7", "text/plain; charset=utf-8"},  // no leading white space for PDF
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xFE\xFF\x00h", "text/plain; charset=utf-16be"},
      {"\xFF\xFEh\x00", "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBFhi", "text/plain; charset=utf-8"},
      {"\x00\x00\x01\x00rest"s, "image/x-icon"},
      {"BMxxxx", "image/bmp"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"\x89PNG\r\n\x1A\nrest", "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"FORM\x00\x00\x00\x00"
       "AIFFrest"s,
       "audio/aiff"},
      {"ID3\x03", "audio/mpeg"},
      {"OggS\x00rest"s, "application/ogg"},
      {"MThd\x00\x00\x00\x06rest"s, "audio/midi"},
      {"RIFF\x00\x00\x00\x00"
       "AVI rest"s,
       "video/avi"},
      {"RIFF\x00\x00\x00\x00WAVErest"s, "audio/wave"},
      {"\x00\x00\x00\x18"
       "ftypmp42\x00\x00\x00\x00"
       "isommp41"s,
       "video/mp4"},
      {"\x00\x00\x00\x14"
       "ftypisom\x00\x00\x00\x00"
       "mp41"s,
       "video/mp4"},
      {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm"s, "video/webm"},
      {"\x1F\x8B\x08rest", "application/x-gzip"},
      {"PK\x03\x04rest", "application/zip"},
      {"Rar!\x1A\x07\x00rest"s, "application/x-rar-compressed"},
      {"text\x00with a zero"s, "application/octet-stream"},
      {"esc \x1B is text", "text/plain; charset=utf-8"},
      {"form\x0C"
       "feed",
       "text/plain; charset=utf-8"},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(SniffContentType(body), want) << body;
  // Only the first 512 bytes count.
  EXPECT_EQ(SniffContentType(std::string(512, 'a') + '\0'), "text/plain; charset=utf-8");
  EXPECT_EQ(SniffContentType(std::string(511, 'a') + '\0'), "application/octet-stream");
}

// MPEG audio without an ID3 tag: a layer III frame header at the start and another one where
// the first frame ends. Frame size = bit rate * 144 / sample rate (+1 when padded).
TEST(HttpUtil, SniffMp3WithoutId3) {
  // `header` at 0 and `second` at `next` (when it fits in `size` bytes), zeros elsewhere.
  auto frames = [](std::string header, size_t next, size_t size, std::string second = "") {
    std::string d(size, '\0');
    d.replace(0, header.size(), header);
    if (second.empty()) second = header;
    if (next < size) d.replace(next, std::min(second.size(), size - next), second, 0, size - next);
    return d;
  };
  const std::string v1 = "\xFF\xFB\x90\x00"s;  // MPEG-1 layer III, 128 kbit/s, 44.1 kHz: 417 bytes
  const struct {
    std::string body;
    const char* want;
  } cases[] = {
      {frames(v1, 417, 421), "audio/mpeg"},
      {frames(v1, 417, 600), "audio/mpeg"},
      {frames("\xFF\xFA\x92\x00"s, 418, 422), "audio/mpeg"},  // CRC flag off, padded: 418
      {frames("\xFF\xF3\x90\x00"s, 261, 265), "audio/mpeg"},  // MPEG-2 at 80 kbit/s: 261
      // Near misses.
      {frames("\xFF\xFA\x92\x00"s, 417, 422), "application/octet-stream"},  // padding ignored
      {frames(v1, 416, 421), "application/octet-stream"},
      {frames(v1, 417, 420), "application/octet-stream"},   // second header cut short
      {frames(v1, 1000, 421), "application/octet-stream"},  // one frame only
      {frames(v1, 417, 421, "\xFF\xFD\x90\x00"s), "application/octet-stream"},  // then layer II
      {frames("\xFF\xFD\x90\x00"s, 417, 421), "application/octet-stream"},      // layer II
      {frames("\xFF\xFF\x90\x00"s, 417, 421), "application/octet-stream"},      // layer I
      {frames("\xFF\xF9\x90\x00"s, 417, 421), "application/octet-stream"},      // layer 0
      {frames("\xFF\xDB\x90\x00"s, 417, 421), "application/octet-stream"},      // 10 sync bits
      {frames("\xFE\xFB\x90\x00"s, 417, 421), "application/octet-stream"},
      {frames("\xFF\xFB\xF0\x00"s, 417, 421), "application/octet-stream"},  // bit rate 15
      {frames("\xFF\xFB\x9C\x00"s, 417, 421), "application/octet-stream"},  // sample rate 3
      {frames("\xFF\xFB\x00\x00"s, 0, 8), "application/octet-stream"},      // free rate: size 0
      {"\xFF\xFB\x90"s, "text/plain; charset=utf-8"},  // no binary byte in a cut header
      // 320 kbit/s at 32 kHz: the second frame starts at 1440, past the 512 bytes looked at.
      {frames("\xFF\xFB\xE8\x00"s, 1440, 1444), "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(SniffContentType(c.body), c.want) << c.body.size();
}

}  // namespace
}  // namespace roriv::modules::http
