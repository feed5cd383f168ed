// Clocks, sleeping and UTC calendar conversion.
//
// A timestamp is kept as whole seconds since 1970 (rounded toward minus infinity) plus a
// nanosecond part in [0, 1e9), never as one count of nanoseconds, so that every date of the
// years 0 to 9999 converts both ways without overflow. Calendar arithmetic is proleptic
// Gregorian (year 0 is a leap year) and always in UTC.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "eval/errors.h"
#include "eval/gil.h"
#include "eval/native.h"
#include "modules/support.h"
#include "modules/time_module.h"
#include "object/dict.h"
#include "util/utf8.h"

namespace roriv::modules {

namespace {

using eval::errorf;
using object::String;
using object::Tag;
using object::Value;

// Both format and parse use this when no format is given, so a value formatted by default parses
// back to the same whole second.
constexpr const char* kDefaultFormat = "%Y-%m-%d %H:%M:%S";
// Indexed with Sunday as 0, matching c_encoding in fieldsOf; %a uses the first three letters.
constexpr const char* kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
// Indexed by month minus one; %b, both in output and in parsing, uses the first three letters.
constexpr const char* kMonthNames[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};

// --- Calendar ---

namespace chr = std::chrono;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar (years 0 to 10000).
int64_t daysFromCivil(int64_t y, int m, int d) {
  // year / m / d builds a year_month_day, and sys_days counts from 1970-01-01: 1970-01-02 gives 1,
  // 1969-12-31 gives -1.
  return chr::sys_days{chr::year{static_cast<int>(y)} / m / d}.time_since_epoch().count();
}

// Inverse of daysFromCivil: day 0 is 1970-01-01 and day -1 is 1969-12-31.
void civilFromDays(int64_t z, int64_t* y, int* m, int* d) {
  chr::year_month_day ymd{chr::sys_days{chr::days{z}}};
  *y = static_cast<int>(ymd.year());
  *m = static_cast<int>(static_cast<unsigned>(ymd.month()));
  *d = static_cast<int>(static_cast<unsigned>(ymd.day()));
}

// Proleptic Gregorian rule: year 0 and 2000 are leap years, 1900 is not.
bool isLeap(int64_t y) { return chr::year{static_cast<int>(y)}.is_leap(); }

// year_month_day_last yields the month's last day, so February gives 29 in 2024 and 28 in 2023.
int daysInMonth(int64_t y, int m) {
  chr::year_month_day_last last{chr::year{static_cast<int>(y)},
                                chr::month_day_last{chr::month{static_cast<unsigned>(m)}}};
  return static_cast<int>(static_cast<unsigned>(last.day()));
}

// Rounds toward minus infinity, which C++ / does not do for negative operands. floorDiv(-1, 86400)
// is -1, while -1 / 86400 is 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// The supported range: 0000-01-01 00:00:00 to 9999-12-31 23:59:59.
const int64_t kMinSeconds = daysFromCivil(0, 1, 1) * 86400;
// The last second before 10000-01-01, so all of year 9999 is included.
const int64_t kMaxSeconds = daysFromCivil(10000, 1, 1) * 86400 - 1;

// Two parts rather than one count: -0.5 s is {-1, 500000000}.
struct Instant {
  int64_t seconds;  // since 1970, toward minus infinity
  int64_t nanos;    // 0 <= nanos < 1e9
};

// Broken-down UTC fields: weekday runs 0 to 6 from Sunday, yearday 1 to 366.
struct Fields {
  int64_t year;
  int month, day, hour, minute, second, weekday, yearday;
};

Fields fieldsOf(int64_t seconds) {
  Fields f;
  // floorDiv keeps rest in [0, 86400) before 1970. Seconds -1 gives day -1 and rest 86399, which
  // is 1969-12-31 23:59:59.
  int64_t days = floorDiv(seconds, 86400);
  int64_t rest = seconds - days * 86400;
  civilFromDays(days, &f.year, &f.month, &f.day);
  f.hour = static_cast<int>(rest / 3600);
  f.minute = static_cast<int>(rest / 60 % 60);
  f.second = static_cast<int>(rest % 60);
  f.weekday = static_cast<int>(chr::weekday{chr::sys_days{chr::days{days}}}.c_encoding());
  // Days since 1 January plus one, so 1 January gives 1.
  f.yearday = static_cast<int>(days - daysFromCivil(f.year, 1, 1) + 1);
  return f;
}

// The instant of a finite double: the count of nanoseconds truncated toward zero, split into
// seconds and nanoseconds. False when the whole seconds lie far outside any calendar range.
bool splitSeconds(double x, Instant* out) {
  // The negated comparison also rejects NaN. The bound of 1e15 seconds lies far beyond both ends
  // of the years 0 to 9999, and it keeps the int64 casts below from overflowing.
  if (!(x > -1e15 && x < 1e15)) return false;
  double whole = std::trunc(x);
  int64_t seconds = static_cast<int64_t>(whole);
  // Truncation toward zero: 1.25 gives {1, 250000000}. -1.25 first gives {-1, -250000000}, and the
  // borrow below makes it {-2, 750000000}.
  int64_t nanos = static_cast<int64_t>(std::trunc((x - whole) * 1e9));
  if (nanos < 0) {
    seconds -= 1;
    nanos += 1000000000;
  }
  *out = Instant{seconds, nanos};
  return true;
}

// Checks the kind of a timestamp argument.
bool isNumber(const Value& v) { return v.IsInt() || v.IsFloat(); }

Value timestampKindError(const char* member, const Value& v) {
  return errorf("time.%s: timestamp must be a number, got %s", member, TypeOf(v).c_str());
}

// Converts a timestamp argument (already known to be a number) to an instant of the years 0 to
// 9999.
bool toInstant(const char* member, const Value& v, Instant* out, Value* err) {
  // An integer is whole seconds with no fraction.
  if (v.IsInt()) {
    *out = Instant{v.AsInt(), 0};
  } else {
    double x = v.AsFloat();
    if (!std::isfinite(x)) {
      *err = errorf("time.%s: timestamp must be finite, got %s", member, v.Inspect().c_str());
      return false;
    }
    // A double beyond ±1e15 gets a seconds value just past the maximum, so the range check below
    // reports it with the usual message.
    if (!splitSeconds(x, out)) out->seconds = kMaxSeconds + 1;
  }
  // Both kinds end here; only the whole seconds are range-checked.
  if (out->seconds < kMinSeconds || out->seconds > kMaxSeconds) {
    *err =
        errorf("time.%s: timestamp %s is outside the years 0 to 9999", member, v.Inspect().c_str());
    return false;
  }
  return true;
}

// A timestamp as a double, as close to seconds + nanos / 1e9 as the arithmetic allows: a count
// of nanoseconds below 2^53 is exact and divides with one rounding; beyond it the whole seconds
// are exact and the fraction is added with one rounding. If rounding carried the result into
// another second, it is nudged back, so that it converts back to the same second.
double toTimestamp(Instant t) {
  // 2^53 / 1e9 is 9007199 in integer division, so the bound is 9007198. Strictly inside ±9007198
  // seconds, seconds * 1e9 + nanos stays below 2^53 in magnitude and converts to double exactly.
  constexpr int64_t kExactSeconds = (int64_t{1} << 53) / 1000000000 - 1;
  double d;
  if (t.seconds > -kExactSeconds && t.seconds < kExactSeconds) {
    // Example: {1, 500000000} becomes 1500000000 exactly and divides to 1.5.
    d = static_cast<double>(t.seconds * 1000000000 + t.nanos) / 1e9;
  } else {
    // Current times land here too, since about 1.7e9 seconds is past the bound. The whole seconds
    // are far below 2^53 and convert exactly; the fraction adds one rounding.
    d = static_cast<double>(t.seconds) + static_cast<double>(t.nanos) / 1e9;
  }
  // Steps one ulp at a time, at most eight times, toward the intended second whenever splitting d
  // back gives another second. A sum that rounded up to the next whole number splits to seconds +
  // 1 and is stepped down.
  for (int i = 0; i < 8; ++i) {
    Instant back{0, 0};
    if (!splitSeconds(d, &back)) break;
    if (back.seconds == t.seconds) break;
    d = std::nextafter(d, back.seconds > t.seconds ? -HUGE_VAL : HUGE_VAL);
  }
  return d;
}

// --- Formats ---

// A translated format: literal text and directives, in order.
struct FormatItem {
  char directive;       // 0 for literal text
  std::string literal;  // literal text (a %% adds a percent sign here)
};

// Every directive is checked before any time is read. Adjacent literal characters, %% included,
// share one item.
bool translateFormat(const char* member, std::string_view fmt, std::vector<FormatItem>* items,
                     Value* err) {
  // Returns the trailing literal item, starting a new one after a directive, so "a%%b" becomes the
  // single literal "a%b".
  auto literal = [&]() -> std::string& {
    if (items->empty() || items->back().directive != 0) items->push_back(FormatItem{0, ""});
    return items->back().literal;
  };
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%') {
      literal().push_back(c);
      continue;
    }
    // A lone % at the end is an error, not literal text.
    if (i + 1 == fmt.size()) {
      *err = errorf("time.%s: dangling %% in format", member);
      return false;
    }
    // Moves onto the directive character; the loop's ++i then passes it.
    char d = fmt[++i];
    switch (d) {
      case '%':
        literal().push_back('%');
        break;
      case 'Y':
      case 'y':
      case 'm':
      case 'd':
      case 'j':
      case 'H':
      case 'I':
      case 'M':
      case 'S':
      case 'p':
      case 'a':
      case 'A':
      case 'b':
      case 'B':
        items->push_back(FormatItem{d, ""});
        break;
      default: {
        // The character after the percent sign, whole if it is not ASCII.
        int len;
        util::DecodeRune(fmt, i, &len);
        *err = errorf("time.%s: unsupported directive %%%.*s", member, len, fmt.data() + i);
        return false;
      }
    }
  }
  return true;
}

// Zero-padded to at least width digits and never cut: year 5 with width 4 gives "0005".
void appendNumber(std::string& out, int64_t v, int width) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(v));
  out.append(buf, static_cast<size_t>(n));
}

std::string formatTime(const std::vector<FormatItem>& items, const Fields& f) {
  std::string out;
  for (const FormatItem& item : items) {
    switch (item.directive) {
      case 0:
        out += item.literal;
        break;
      case 'Y':
        appendNumber(out, f.year, 4);
        break;
      case 'y':
        // Last two digits: 2024 gives "24" and year 5 gives "05".
        appendNumber(out, f.year % 100, 2);
        break;
      case 'm':
        appendNumber(out, f.month, 2);
        break;
      case 'd':
        appendNumber(out, f.day, 2);
        break;
      case 'j':
        appendNumber(out, f.yearday, 3);
        break;
      case 'H':
        appendNumber(out, f.hour, 2);
        break;
      case 'I':
        // 12-hour clock: hour 0 shows as 12, 13 as 01, and 12 stays 12.
        appendNumber(out, f.hour % 12 == 0 ? 12 : f.hour % 12, 2);
        break;
      case 'M':
        appendNumber(out, f.minute, 2);
        break;
      case 'S':
        appendNumber(out, f.second, 2);
        break;
      case 'p':
        out += f.hour < 12 ? "AM" : "PM";
        break;
      case 'a':
        // First three letters, e.g. "Sun".
        out.append(kDayNames[f.weekday], 3);
        break;
      case 'A':
        out += kDayNames[f.weekday];
        break;
      case 'b':
        out.append(kMonthNames[f.month - 1], 3);
        break;
      case 'B':
        out += kMonthNames[f.month - 1];
        break;
    }
  }
  return out;
}

// Reads text against a translated format.
class TimeParser {
 public:
  // Only a view of the text is kept, so the text must outlive the parser. pos_ and the fields are
  // never reset, so each parser reads one text once.
  explicit TimeParser(std::string_view text) : text_(text) {}

  // On failure returns false with *message describing what failed.
  bool Parse(const std::vector<FormatItem>& items, Instant* out, std::string* message);

 private:
  // Stores the message and returns false, so callers can write return fail(...).
  bool fail(std::string m) {
    message_ = std::move(m);
    return false;
  }
  // Quotes the unread rest of the text and what was expected there, e.g. cannot parse "x" as "%m".
  bool cannotParse(std::string_view what) {
    return fail("cannot parse " + util::Quote(text_.substr(pos_)) + " as " + util::Quote(what));
  }
  // Exactly `min`..`max` digits; the value in *out.
  bool digits(int min, int max, int* out) {
    // Greedy up to max digits, stopping at the first non-digit; fewer than min fails. digits(1, 2)
    // reads 7 from "7:" and reads 12 from "123", leaving "3".
    int n = 0, v = 0;
    while (n < max && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      v = v * 10 + (text_[pos_++] - '0');
      ++n;
    }
    if (n < min) return false;
    *out = v;
    return true;
  }
  // One of `count` names (their first `len` letters when len > 0), letter case ignored.
  bool name(const char* const* names, int count, size_t len, int* out);
  bool literal(std::string_view lit);
  bool directive(char d);

  std::string_view text_;
  size_t pos_ = 0;
  std::string message_;

  // Defaults for whatever the format leaves out: year 0, 1 January, 00:00:00, no fraction.
  int64_t year_ = 0;
  int month_ = 1, day_ = 1, hour_ = 0, minute_ = 0, second_ = 0;
  int64_t nanos_ = 0;
  int yearday_ = 0;  // 0: not given
  // Kept so that %j can be checked against an explicit month or day.
  bool month_given_ = false, day_given_ = false;
  int pm_ = -1;  // -1: no %p, 0: AM, 1: PM
};

// The first match in table order wins, compared with ASCII case folding; with len 3, "mon" matches
// Monday. Text after the name is left for the next item, so %a against "Monday" reads "Mon" and
// leaves "day".
bool TimeParser::name(const char* const* names, int count, size_t len, int* out) {
  for (int i = 0; i < count; ++i) {
    std::string_view n(names[i]);
    if (len > 0) n = n.substr(0, len);
    // Too little text remains for this name; the next one is tried.
    if (text_.size() - pos_ < n.size()) continue;
    bool same = true;
    for (size_t k = 0; k < n.size() && same; ++k) {
      char a = text_[pos_ + k], b = n[k];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
      same = a == b;
    }
    if (same) {
      pos_ += n.size();
      *out = i;
      return true;
    }
  }
  return false;
}

// Matches the literal exactly, except that each run of spaces matches one or more spaces in the
// text.
bool TimeParser::literal(std::string_view lit) {
  for (size_t i = 0; i < lit.size();) {
    if (lit[i] == ' ') {
      // A run of spaces matches a run of one or more spaces.
      while (i < lit.size() && lit[i] == ' ') ++i;
      // At least one space is needed; the error quotes the literal from the run's last space on.
      if (pos_ >= text_.size() || text_[pos_] != ' ') return cannotParse(lit.substr(i - 1));
      while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
      continue;
    }
    if (pos_ >= text_.size() || text_[pos_] != lit[i]) return cannotParse(lit.substr(i));
    ++pos_;
    ++i;
  }
  return true;
}

bool TimeParser::directive(char d) {
  // Converted to string_view up to its NUL, giving e.g. "%Y" in error messages.
  const char code[3] = {'%', d, 0};
  int v;
  switch (d) {
    case 'Y':
      // Exactly four digits, so early years need leading zeros, as in "0005".
      if (!digits(4, 4, &v)) return cannotParse(code);
      year_ = v;
      return true;
    case 'y':
      if (!digits(2, 2, &v)) return cannotParse(code);
      // Two-digit years pivot at 69: 69 to 99 become 1969 to 1999, and 00 to 68 become 2000 to
      // 2068.
      year_ = v >= 69 ? 1900 + v : 2000 + v;
      return true;
    case 'm':
      if (!digits(2, 2, &v)) return cannotParse(code);
      if (v < 1 || v > 12) return fail("month out of range");
      month_ = v;
      month_given_ = true;
      return true;
    case 'd':
      // The day is checked only at the end, once year and month are known.
      if (!digits(2, 2, &v)) return cannotParse(code);
      day_ = v;
      day_given_ = true;
      return true;
    case 'j':
      if (!digits(3, 3, &v)) return cannotParse(code);
      if (v < 1 || v > 366) return fail("day of year out of range");
      yearday_ = v;
      return true;
    case 'H':
      // One or two digits, so "7" and "07" both work.
      if (!digits(1, 2, &v)) return cannotParse(code);
      if (v > 23) return fail("hour out of range");
      hour_ = v;
      return true;
    case 'I':
      // 00 to 12 pass here; with PM, 00 becomes 12.
      if (!digits(2, 2, &v)) return cannotParse(code);
      if (v > 12) return fail("hour out of range");
      hour_ = v;
      return true;
    case 'M':
      if (!digits(2, 2, &v)) return cannotParse(code);
      if (v > 59) return fail("minute out of range");
      minute_ = v;
      return true;
    case 'S':
      if (!digits(2, 2, &v)) return cannotParse(code);
      if (v > 59) return fail("second out of range");
      second_ = v;
      // A fraction: a period or comma and digits; nanoseconds from the first nine digits.
      if (pos_ + 1 < text_.size() && (text_[pos_] == '.' || text_[pos_] == ',') &&
          text_[pos_ + 1] >= '0' && text_[pos_ + 1] <= '9') {
        ++pos_;
        int64_t scale = 100000000;
        nanos_ = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
          nanos_ += (text_[pos_++] - '0') * scale;
          scale /= 10;
        }
      }
      return true;
    case 'p':
      // Case-sensitive, unlike names: only "AM" or "PM".
      if (text_.substr(pos_, 2) == "AM") {
        pm_ = 0;
      } else if (text_.substr(pos_, 2) == "PM") {
        pm_ = 1;
      } else {
        return cannotParse(code);
      }
      pos_ += 2;
      return true;
    case 'a':
      // The weekday is only matched against the names; it is not compared with the date.
      if (!name(kDayNames, 7, 3, &v)) return cannotParse(code);
      return true;
    case 'A':
      if (!name(kDayNames, 7, 0, &v)) return cannotParse(code);
      return true;
    case 'b':
      if (!name(kMonthNames, 12, 3, &v)) return cannotParse(code);
      // name returns a zero-based index, so January is 1.
      month_ = v + 1;
      month_given_ = true;
      return true;
    case 'B':
      if (!name(kMonthNames, 12, 0, &v)) return cannotParse(code);
      month_ = v + 1;
      month_given_ = true;
      return true;
  }
  return cannotParse(code);
}

bool TimeParser::Parse(const std::vector<FormatItem>& items, Instant* out, std::string* message) {
  // The lambda lets each check return early, while message_ is handed out in one place below.
  bool ok = [&] {
    for (const FormatItem& item : items) {
      if (!(item.directive == 0 ? literal(item.literal) : directive(item.directive))) {
        return false;
      }
    }
    if (pos_ != text_.size()) return fail("extra text " + util::Quote(text_.substr(pos_)));
    // Applied after every item, so %p may come before or after the hour: 12 AM becomes 0 and 1 PM
    // becomes 13. An hour of 13 read by %H stays 13 with PM.
    if (pm_ == 1 && hour_ < 12) hour_ += 12;
    if (pm_ == 0 && hour_ == 12) hour_ = 0;
    // %j sets month and day from the year, and a given month or day must agree. In 2024, %j 060 is
    // 29 February.
    if (yearday_ != 0) {
      // The directive allowed 366; here it is refused for common years.
      if (yearday_ > (isLeap(year_) ? 366 : 365)) return fail("day of year out of range");
      int64_t y;
      int m, d;
      civilFromDays(daysFromCivil(year_, 1, 1) + yearday_ - 1, &y, &m, &d);
      if ((month_given_ && month_ != m) || (day_given_ && day_ != d)) {
        return fail("day of year does not agree with month and day");
      }
      month_ = m;
      day_ = d;
    }
    // Real month length: 2023-02-29 fails and 2024-02-29 passes; a day of 00 fails here too.
    if (day_ < 1 || day_ > daysInMonth(year_, month_)) return fail("day out of range");
    int64_t days = daysFromCivil(year_, month_, day_);
    *out = Instant{days * 86400 + hour_ * 3600 + minute_ * 60 + second_, nanos_};
    return true;
  }();
  // On failure *out is left unwritten.
  if (!ok) *message = std::move(message_);
  return ok;
}

// --- Members ---

Value wrongCount(const char* member, const char* want, size_t got) {
  return eval::WrongArgCount(std::string("time.") + member, want, got);
}

// Steady-clock origin taken when the module is built; clock measures from it.
struct Clock {
  std::chrono::steady_clock::time_point origin;
};

Value timeNow(Args args) {
  if (!args.empty()) return wrongCount("now", "0", args.size());
  // floorDiv keeps nanos in [0, 1e9) even for a clock set before 1970.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  int64_t seconds = floorDiv(ns, 1000000000);
  return Value::Float(toTimestamp(Instant{seconds, ns - seconds * 1000000000}));
}

Value timeClock(const Clock& clock, Args args) {
  if (!args.empty()) return wrongCount("clock", "0", args.size());
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                 clock.origin)
                .count();
  // Whole seconds and remainder are converted separately. A large nanosecond count would lose low
  // digits in a single conversion to double.
  return Value::Float(static_cast<double>(ns / 1000000000) +
                      static_cast<double>(ns % 1000000000) / 1e9);
}

Value timeSleep(Args args) {
  if (args.size() != 1) return wrongCount("sleep", "1", args.size());
  const Value& v = args[0];
  if (!isNumber(v)) {
    return errorf("time.sleep: seconds must be a number, got %s", TypeOf(v).c_str());
  }
  // Infinity passes these checks and is capped below.
  double seconds = v.IsInt() ? static_cast<double>(v.AsInt()) : v.AsFloat();
  if (std::isnan(seconds)) return errorf("time.sleep: seconds must not be NaN");
  if (seconds < 0) return errorf("time.sleep: seconds must not be negative");
  // Longer than 64 bits of nanoseconds (about 292 years) sleeps that long.
  constexpr double kMaxNanos = 9.2e18;
  // Truncated to whole nanoseconds: under one nanosecond, such as 1e-10, becomes 0 and returns at
  // once without releasing the lock. 9.2e18 or more, infinity included, is capped so the int64
  // cast cannot overflow.
  double ns = std::trunc(seconds * 1e9);
  int64_t nanos = ns >= kMaxNanos ? static_cast<int64_t>(kMaxNanos) : static_cast<int64_t>(ns);
  bool slept = true;
  if (nanos > 0) {
    // The interpreter lock is released only for the wait; slept is false when an interrupt ended
    // it early.
    eval::Blocking unlocked;
    slept = eval::SleepUnlessInterrupted(std::chrono::nanoseconds(nanos));
  }
  if (!slept) return errorf("%s", eval::kInterruptedMessage);
  return Value::Null();
}

Value timeFormat(Args args) {
  if (args.size() != 1 && args.size() != 2) return wrongCount("format", "1..2", args.size());
  // Kind is checked before the format, range only after translation, so a bad format is reported
  // before an out-of-range timestamp.
  if (!isNumber(args[0])) return timestampKindError("format", args[0]);
  std::string_view fmt = kDefaultFormat;
  if (args.size() == 2) {
    if (!args[1].Is(Tag::kString)) {
      return errorf("time.format: format must be STRING, got %s", TypeOf(args[1]).c_str());
    }
    fmt = args[1].As<String>()->value();
  }
  std::vector<FormatItem> items;
  Value err;
  if (!translateFormat("format", fmt, &items, &err)) return err;
  Instant t;
  if (!toInstant("format", args[0], &t, &err)) return err;
  // The fraction is dropped; only whole seconds are formatted.
  return object::NewString(formatTime(items, fieldsOf(t.seconds)));
}

Value timeParse(Args args) {
  if (args.size() != 1 && args.size() != 2) return wrongCount("parse", "1..2", args.size());
  if (!args[0].Is(Tag::kString)) {
    return errorf("time.parse: value must be STRING, got %s", TypeOf(args[0]).c_str());
  }
  std::string_view fmt = kDefaultFormat;
  if (args.size() == 2) {
    if (!args[1].Is(Tag::kString)) {
      return errorf("time.parse: format must be STRING, got %s", TypeOf(args[1]).c_str());
    }
    fmt = args[1].As<String>()->value();
  }
  std::vector<FormatItem> items;
  Value err;
  if (!translateFormat("parse", fmt, &items, &err)) return err;
  Instant t;
  std::string message;
  TimeParser parser(args[0].As<String>()->value());
  if (!parser.Parse(items, &t, &message)) return object::NewError("time.parse: " + message);
  // Always a float, passed through toTimestamp so it converts back to the same second.
  return Value::Float(toTimestamp(t));
}

Value timeParts(Args args) {
  if (args.size() != 1) return wrongCount("parts", "1", args.size());
  if (!isNumber(args[0])) return timestampKindError("parts", args[0]);
  Instant t;
  Value err;
  if (!toInstant("parts", args[0], &t, &err)) return err;
  // Same fields as formatting: weekday 0 is Sunday, yearday starts at 1.
  Fields f = fieldsOf(t.seconds);
  Value result = object::NewDict();
  auto* dict = result.As<object::Dict>();
  dict->SetStr("year", Value::Int(f.year));
  dict->SetStr("month", Value::Int(f.month));
  dict->SetStr("day", Value::Int(f.day));
  dict->SetStr("hour", Value::Int(f.hour));
  dict->SetStr("minute", Value::Int(f.minute));
  dict->SetStr("second", Value::Int(f.second));
  dict->SetStr("weekday", Value::Int(f.weekday));
  dict->SetStr("yearday", Value::Int(f.yearday));
  return result;
}

Value builtin(const char* member, object::BuiltinFunction fn) {
  return object::NewBuiltin(std::string("time.") + member, std::move(fn));
}

}  // namespace

Value NewTimeModule() {
  // Taken once per module build; the lambda holds its own copy, and clock reads seconds since this
  // moment.
  Clock clock{std::chrono::steady_clock::now()};
  return eval::MakeNativeModule(
      "time", {
                  {"now", builtin("now", timeNow)},
                  {"clock", builtin("clock", [clock](Args a) { return timeClock(clock, a); })},
                  {"sleep", builtin("sleep", timeSleep)},
                  {"format", builtin("format", timeFormat)},
                  {"parse", builtin("parse", timeParse)},
                  {"parts", builtin("parts", timeParts)},
              });
}

}  // namespace roriv::modules
