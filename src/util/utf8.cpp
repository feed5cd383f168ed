/*
 * Decodes and encodes UTF-8 one code point at a time, while tolerating invalid bytes. DecodeRune
 * is the one reader: RuneCount, TrimSpace and AppendQuoted walk a byte string through it and treat
 * its -1 as a single stray byte. IsSpace and IsPrintable classify the decoded code points and use
 * utf8proc's general categories above the ASCII range. AppendRune is the matching writer, and
 * Quote wraps AppendQuoted around a fresh string.
 */
#include "util/utf8.h"

#include <utf8proc.h>

namespace roriv::util {

// The caller must pass pos < s.size(), because p[0] is read before any length check.
int32_t DecodeRune(std::string_view s, size_t pos, int* len) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  size_t n = s.size() - pos;
  unsigned char c = p[0];
  *len = 1;
  if (c < 0x80) return c;
  int need;
  int32_t r;
  int32_t min;
  // Lead bytes 0xC0, 0xC1 and 0xF5..0xFF reach the else branch and fail. Example: E2 82 AC starts
  // r = 0x2, then gives (0x2 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1, r = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2, r = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3, r = c & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  // A truncated sequence fails here, before any byte past the end is read.
  if (n < static_cast<size_t>(need) + 1) return -1;
  for (int i = 1; i <= need; ++i) {
    if ((p[i] & 0xC0) != 0x80) return -1;
    r = (r << 6) | (p[i] & 0x3F);
  }
  // This rejects overlong forms (E0 80 80 gives 0, below the minimum 0x800), values above U+10FFFF
  // from an F4 lead, and UTF-16 surrogates.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return -1;
  *len = need + 1;
  return r;
}

void AppendRune(std::string& out, int32_t r) {
  // Values that are no code point are written as U+FFFD, so the output never holds a sequence
  // DecodeRune would reject.
  if (r < 0 || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

size_t RuneCount(std::string_view s) {
  size_t count = 0;
  // An invalid sequence advances i by exactly one, since DecodeRune leaves len = 1, so each stray
  // byte counts once and the loop never stalls.
  for (size_t i = 0; i < s.size(); ++count) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    int len;
    DecodeRune(s, i, &len);
    i += len;
  }
  return count;
}

bool IsPrintable(int32_t r) {
  if (r == ' ') return true;
  // Controls and DEL are excluded, and 0x21..0x7E pass without a category lookup.
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  // Above ASCII, letters, marks, numbers, punctuation and symbols pass. The separator (Z*) and
  // other (C*) categories reach the default and are not printable.
  switch (utf8proc_category(r)) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE: case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

bool IsSpace(int32_t r) {
  // Tab through carriage return is 9..13.
  if (r < 0x80) return r == ' ' || (r >= '\t' && r <= '\r');
  if (r == 0x85 || r == 0xA0) return true;
  // Below U+1680 only U+0085 and U+00A0 count, so the category lookup is skipped there.
  if (r < 0x1680) return false;
  switch (utf8proc_category(r)) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

std::string_view TrimSpace(std::string_view s, bool left, bool right) {
  size_t begin = 0;
  if (left) {
    while (begin < s.size()) {
      int len;
      int32_t r = DecodeRune(s, begin, &len);
      if (r < 0 || !IsSpace(r)) break;
      begin += static_cast<size_t>(len);
    }
  }
  size_t end = s.size();
  if (right) {
    while (end > begin) {
      // Step back to the start of the last character: at most three continuation bytes.
      size_t start = end - 1;
      while (start > begin && end - start < 4 &&
             (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
        --start;
      }
      int len;
      int32_t r = DecodeRune(s, start, &len);
      // Example: if s ends in 0x20 0x80, start steps back past 0x80 to 0x20, which decodes with
      // len 1. Then start + 1 != end, so the stray tail is kept and trimming stops.
      if (r < 0 || start + static_cast<size_t>(len) != end || !IsSpace(r)) break;
      end = start;
    }
  }
  return s.substr(begin, end - begin);
}

namespace {
constexpr char kHex[] = "0123456789abcdef";
void appendHex(std::string& out, uint32_t v, int digits) {
  // Writes the lowest `digits` hex digits of v, most significant first: v = 0x1F with 2 digits
  // gives "1f".
  for (int i = digits - 1; i >= 0; --i) out.push_back(kHex[(v >> (4 * i)) & 0xF]);
}
}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    int len;
    int32_t r = DecodeRune(s, i, &len);
    // Only this byte is escaped and skipped, and the next byte is tried as a fresh start.
    if (r < 0) {
      out += "\\x";
      appendHex(out, c, 2);
      i += 1;
      continue;
    }
    if (IsPrintable(r)) {
      // A printable non-ASCII character keeps its own bytes.
      out.append(s.substr(i, len));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < 0x20 || r == 0x7F) {
            out += "\\x";
            appendHex(out, r, 2);
          } else if (r < 0x10000) {
            out += "\\u";
            appendHex(out, r, 4);
          } else {
            out += "\\U";
            appendHex(out, r, 8);
          }
      }
    }
    i += len;
  }
  out.push_back('"');
}

std::string Quote(std::string_view s) {
  std::string out;
  // Reserves room for the case with no escapes: the bytes plus two quotes.
  out.reserve(s.size() + 2);
  AppendQuoted(out, s);
  return out;
}

}  // namespace roriv::util
