/*
 * Turns token kinds into their printed names and words into keyword kinds. The name array comes
 * from the same X-macro list as the Kind enum, so the two stay in step. Keyword lookup checks the
 * word's length and first letter before it scans the keyword table.
 */
#include "token/token.h"

#include <array>

namespace roriv::token {

namespace {
// Element k holds the text of the kind whose value is k, because the enum and this array expand
// the same list in the same order; kCount sizes it.
constexpr std::array<std::string_view, static_cast<size_t>(Kind::kCount)> kNames = {
#define RORIV_TOKEN_NAME(name, text) text,
    RORIV_TOKEN_KINDS(RORIV_TOKEN_NAME)
#undef RORIV_TOKEN_NAME
};

struct Keyword {
  std::string_view word;
  Kind kind;
};

// In table order.
constexpr Keyword kKeywords[] = {
    {"let", Kind::kLet},         {"def", Kind::kDef},       {"end", Kind::kEnd},
    {"if", Kind::kIf},           {"elif", Kind::kElif},     {"else", Kind::kElse},
    {"while", Kind::kWhile},     {"for", Kind::kFor},       {"in", Kind::kIn},
    {"break", Kind::kBreak},     {"continue", Kind::kContinue}, {"return", Kind::kReturn},
    {"try", Kind::kTry},         {"catch", Kind::kCatch},   {"finally", Kind::kFinally},
    {"throw", Kind::kThrow},     {"import", Kind::kImport}, {"as", Kind::kAs},
    {"struct", Kind::kStruct},   {"async", Kind::kAsync},   {"await", Kind::kAwait},
    {"true", Kind::kTrue},       {"false", Kind::kFalse},   {"null", Kind::kNull},
    {"and", Kind::kAnd},         {"or", Kind::kOr},         {"not", Kind::kNot},
};
}  // namespace

// The kind must be below kCount, since the array is indexed without a bounds check.
std::string_view KindName(Kind kind) { return kNames[static_cast<size_t>(kind)]; }

Kind LookupIdent(std::string_view word) {
  // Keywords are 2 to 8 lower-case letters; most identifiers fail the first checks.
  if (word.size() < 2 || word.size() > 8 || word[0] < 'a' || word[0] > 'w') return Kind::kIdent;
  // A linear scan over the 27 entries: "elif" passes the checks above and matches the fifth entry,
  // while "zeta" fails at its first letter and "x" fails on its length.
  for (const Keyword& k : kKeywords) {
    if (k.word == word) return k.kind;
  }
  return Kind::kIdent;
}

}  // namespace roriv::token
