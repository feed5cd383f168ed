// Number formatting and parsing: the printed form of floats and the readers behind int() and
// float(). Nothing here knows about values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace roriv::util {

// Appends the printed form of a double: the fewest digits that read back to the same double,
// in plain decimal form with at least one fractional digit ("3.0", "0.1", "-0.0") when
// 1e-4 <= |v| < 1e16 or v is zero, in exponent form otherwise ("1e+16", "1.5e-05"); and
// "NaN", "+Inf", "-Inf" for the special values.
void AppendFloat(std::string& out, double v);
std::string FormatFloat(double v);

// Reads a whole text as a 64-bit integer: an optional "+" or "-" and one or more decimal
// digits, nothing else. False on any other text and when the value does not fit.
bool ParseInt(std::string_view s, int64_t* out);

// Reads a whole text as a double: an optional sign, then a decimal number (digits with an
// optional point and fraction, an optional exponent "e"/"E") or a hexadecimal one ("0x"/"0X",
// hex digits with an optional point and fraction, and a required "p"/"P" exponent), with
// single underscores allowed between digits and after "0x"; or "inf"/"infinity" (optionally
// signed) and "nan", in any letter case. The result is the nearest double. False on any other
// text and when the magnitude is too large for a double; a magnitude too small gives zero or
// a subnormal.
bool ParseFloat(std::string_view s, double* out);

}  // namespace roriv::util
