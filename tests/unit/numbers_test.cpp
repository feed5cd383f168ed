/*
 * Fixes the accepted grammar of ParseFloat and ParseInt and the trimming rules of TrimSpace with
 * table-driven cases. Each row feeds one text to the function under test and compares the result.
 * Float rows also compare the sign bit, so zeros of either sign are told apart.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "util/numfmt.h"
#include "util/utf8.h"

namespace roriv::util {
namespace {

TEST(ParseFloat, AcceptedTexts) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    double want;
  } cases[] = {
      {"0", 0.0},
      {"1.5", 1.5},
      {"-1.5", -1.5},
      {"+2", 2.0},
      {"1.", 1.0},
      {".5", 0.5},
      {"1e3", 1000.0},
      {"1E+3", 1000.0},
      {"25e-1", 2.5},
      {"1_000.5", 1000.5},
      {"1_0e1_0", 10e10},
      {"0x1p-2", 0.25},
      {"0X1.8P1", 3.0},
      {"-0x_1_0p0", -16.0},
      {"0x.8p1", 1.0},
      {"inf", inf},
      {"-Infinity", -inf},
      {"+INF", inf},
      {"0.1", 0.1},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"4.9e-324", 5e-324},
      {"0x1p-1074", 5e-324},
      {"0x1p-1080", 0.0},
      {"1.7976931348623157e308", 1.7976931348623157e308},
  };
  for (const Case& c : cases) {
    // Starts from a value no row expects, so a call that reports success without writing the
    // output fails the comparison.
    double got = -12345;
    ASSERT_TRUE(ParseFloat(c.text, &got)) << c.text;
    EXPECT_EQ(got, c.want) << c.text;
    // EXPECT_EQ treats 0.0 and -0.0 as equal, so the sign bit is compared on its own; this is what
    // separates "1e-400" and "-1e-400", which underflow to zeros of opposite sign.
    EXPECT_EQ(std::signbit(got), std::signbit(c.want)) << c.text;
  }
  // NaN never equals itself, so it is checked with isnan outside the table; the mixed-case "nAn"
  // shows the spelling ignores case.
  double nan = 0;
  ASSERT_TRUE(ParseFloat("nAn", &nan));
  EXPECT_TRUE(std::isnan(nan));
}

TEST(ParseFloat, RejectedTexts) {
  // Each text must fail as a whole: no surrounding spaces, underscores only between digits, a hex
  // float needs its p exponent, and overflow to infinity ("1e400", "0x1p2000") is refused although
  // underflow to zero is accepted.
  const char* cases[] = {"",         " 1",    "1 ",    ".",    "e5",    "1e",    "1e+",   "1__0",
                         "_1",       "1_",    "1_.5",  "1._5", "0x1",   "0x1.8", "0x",    "0xp1",
                         "0x1p",     "1p5",   "--1",   "+-1",  "-nan",  "infin", "1e400", "-1e400",
                         "0x1p2000", "1.5.2", "0b101", "1,5",  "1e1.5", "nan1"};
  for (const char* text : cases) {
    double got;
    EXPECT_FALSE(ParseFloat(text, &got)) << text;
  }
}

// ParseInt takes only an optional sign and decimal digits that fit in int64; one past either end
// of the range fails, and unlike ParseFloat it refuses underscores, hex, fractions and exponents.
TEST(ParseInt, Texts) {
  struct Case {
    const char* text;
    bool ok;
    int64_t want;
  } cases[] = {
      {"42", true, 42},
      {"+7", true, 7},
      {"-0", true, 0},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"+-1", false, 0},
      {"4_2", false, 0},
      {"0x10", false, 0},
      {"1.5", false, 0},
      {"1e3", false, 0},
      {"1 2", false, 0},
  };
  for (const Case& c : cases) {
    int64_t got = -1;
    EXPECT_EQ(ParseInt(c.text, &got), c.ok) << c.text;
    // The output is compared only on success, so rejected rows carry a placeholder 0.
    if (c.ok) {
      EXPECT_EQ(got, c.want) << c.text;
    }
  }
}

TEST(TrimSpace, UnicodeWhiteSpace) {
  struct Case {
    const char* text;
    const char* both;
    const char* left;
    const char* right;
  } cases[] = {
      {" \t\n\v\f\rx y\r\n", "x y", "x y\r\n", " \t\n\v\f\rx y"},
      {"\xc2\xa0x\xe3\x80\x80", "x", "x\xe3\x80\x80", "\xc2\xa0x"},
      {"\xe2\x80\xa8\xc2\x85x\xe2\x80\x8a", "x", "x\xe2\x80\x8a", "\xe2\x80\xa8\xc2\x85x"},
      // Zero-width space is not white space; invalid bytes are kept.
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx", "\xe2\x80\x8bx", "\xe2\x80\x8bx"},
      {" \xff ", "\xff", "\xff ", " \xff"},
      {"   ", "", "", ""},
      {"", "", "", ""},
  };
  // Called with one argument TrimSpace trims both ends; the two flags choose the left and the
  // right end, matching the three expected columns.
  for (const Case& c : cases) {
    EXPECT_EQ(TrimSpace(c.text), c.both) << c.text;
    EXPECT_EQ(TrimSpace(c.text, true, false), c.left) << c.text;
    EXPECT_EQ(TrimSpace(c.text, false, true), c.right) << c.text;
  }
}

}  // namespace
}  // namespace roriv::util
