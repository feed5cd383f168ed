#include "util/numfmt.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace roriv::util {

void AppendFloat(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[64];
  double mag = std::fabs(v);
  if (v != 0 && (mag >= 1e16 || mag < 1e-4)) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    out.append(buf, r.ptr);
    return;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  out += text;
  if (text.find('.') == std::string_view::npos) out += ".0";
}

std::string FormatFloat(double v) {
  std::string out;
  AppendFloat(out, v);
  return out;
}

bool ParseInt(std::string_view s, int64_t* out) {
  size_t i = 0;
  if (!s.empty() && s[0] == '+')
    i = 1;
  else if (!s.empty() && s[0] == '-')
    i = 1;
  if (i >= s.size()) return false;
  for (size_t j = i; j < s.size(); ++j) {
    if (s[j] < '0' || s[j] > '9') return false;
  }
  // from_chars takes the minus sign itself (so the most negative value reads), not the plus.
  const char* first = s.data() + (s[0] == '+' ? 1 : 0);
  int64_t v;
  auto r = std::from_chars(first, s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  *out = v;
  return true;
}

namespace {

bool isDec(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool equalFold(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Consumes a run of digits starting at s[*i], appending them to *clean without underscores.
// An underscore is taken only between two digits of the run, or first in the run when
// `underscore_first` (right after "0x"). Returns the number of digits.
size_t scanDigits(std::string_view s, size_t* i, bool (*digit)(char), bool underscore_first,
                  std::string* clean) {
  size_t n = 0;
  bool prev_digit = underscore_first;
  while (*i < s.size()) {
    char c = s[*i];
    if (digit(c)) {
      clean->push_back(c);
      ++n;
      prev_digit = true;
      ++*i;
    } else if (c == '_' && prev_digit && *i + 1 < s.size() && digit(s[*i + 1])) {
      prev_digit = false;
      ++*i;
    } else {
      break;
    }
  }
  return n;
}

// Reads an exponent's optional sign and digits into *exp (clamped far outside the range of
// any double) and appends them to *clean. False when no digit follows.
bool scanExponent(std::string_view s, size_t* i, std::string* clean, int64_t* exp) {
  bool neg = false;
  if (*i < s.size() && (s[*i] == '+' || s[*i] == '-')) {
    neg = s[*i] == '-';
    clean->push_back(s[*i]);
    ++*i;
  }
  size_t start = clean->size();
  if (scanDigits(s, i, isDec, false, clean) == 0) return false;
  int64_t v = 0;
  for (size_t k = start; k < clean->size(); ++k) {
    v = v * 10 + ((*clean)[k] - '0');
    if (v > 100000000) v = 100000000;
  }
  *exp = neg ? -v : v;
  return true;
}

// Rough exponent of the first significant digit of digits int_part "." frac_part, in units of
// one digit; only its sign matters, to tell overflow from underflow.
int64_t leadingExponent(std::string_view int_part, std::string_view frac_part) {
  size_t z = int_part.find_first_not_of('0');
  if (z != std::string_view::npos) return static_cast<int64_t>(int_part.size() - z) - 1;
  z = frac_part.find_first_not_of('0');
  if (z != std::string_view::npos) return -static_cast<int64_t>(z) - 1;
  return 0;
}

}  // namespace

bool ParseFloat(std::string_view s, double* out) {
  size_t i = 0;
  bool neg = false;
  bool signed_text = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    signed_text = true;
    ++i;
  }
  std::string_view rest = s.substr(i);
  if (equalFold(rest, "inf") || equalFold(rest, "infinity")) {
    *out = neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  if (equalFold(rest, "nan")) {
    if (signed_text) return false;
    *out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }

  bool hex = rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X');
  std::string clean;
  clean.reserve(rest.size());
  size_t j = hex ? 2 : 0;
  bool (*digit)(char) = hex ? isHex : isDec;
  std::string int_part, frac_part;
  scanDigits(rest, &j, digit, hex, &int_part);
  clean += int_part;
  if (j < rest.size() && rest[j] == '.') {
    clean.push_back('.');
    ++j;
    scanDigits(rest, &j, digit, false, &frac_part);
    clean += frac_part;
  }
  if (int_part.empty() && frac_part.empty()) return false;
  int64_t exp = 0;
  bool has_exp = false;
  if (j < rest.size() &&
      (hex ? (rest[j] == 'p' || rest[j] == 'P') : (rest[j] == 'e' || rest[j] == 'E'))) {
    clean.push_back(hex ? 'p' : 'e');
    ++j;
    if (!scanExponent(rest, &j, &clean, &exp)) return false;
    has_exp = true;
  }
  if (j != rest.size()) return false;
  if (hex && !has_exp) return false;

  double v = 0;
  auto fmt = hex ? std::chars_format::hex : std::chars_format::general;
  auto r = std::from_chars(clean.data(), clean.data() + clean.size(), v, fmt);
  if (r.ptr != clean.data() + clean.size()) return false;
  if (r.ec == std::errc::result_out_of_range) {
    // Out of range either way: too large fails, too small reads as zero.
    int64_t lead = leadingExponent(int_part, frac_part) * (hex ? 4 : 1) + exp;
    if (lead >= 0) return false;
    v = 0;
  } else if (r.ec != std::errc()) {
    return false;
  }
  *out = neg ? -v : v;
  return true;
}

}  // namespace roriv::util
