#include "modules/http_util.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace roriv::modules::http
