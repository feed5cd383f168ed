#include "lsp/formatting.h"

#include <algorithm>

#include "fmt/fmt.h"

namespace roriv::lsp {

namespace {

// The byte offset where each line starts, and the text's end as the last entry.
std::vector<size_t> lineStarts(std::string_view text) {
  std::vector<size_t> starts{0};
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') starts.push_back(i + 1);
  }
  starts.push_back(text.size());
  return starts;
}

std::string_view line(std::string_view text, const std::vector<size_t>& starts, size_t i) {
  return text.substr(starts[i], starts[i + 1] - starts[i]);
}

}  // namespace

std::optional<std::vector<TextEdit>> formattingEdits(std::string_view text) {
  fmt::Result r = fmt::Format(text);
  if (!r.ok()) return std::nullopt;
  std::vector<TextEdit> edits;
  if (r.text == text) return edits;
  const std::string& after = r.text;
  // Lines with their line feeds: equal lines at the start and at the end stay untouched.
  std::vector<size_t> bs = lineStarts(text), as = lineStarts(after);
  size_t nb = bs.size() - 1, na = as.size() - 1;
  size_t prefix = 0;
  while (prefix < nb && prefix < na && line(text, bs, prefix) == line(after, as, prefix)) ++prefix;
  size_t suffix = 0;
  while (suffix < nb - prefix && suffix < na - prefix &&
         line(text, bs, nb - 1 - suffix) == line(after, as, na - 1 - suffix)) {
    ++suffix;
  }
  size_t from = bs[prefix], to = bs[nb - suffix];
  auto position = [&](size_t offset) {
    // The line holding `offset` (a line start, or the end of the text).
    size_t l = std::upper_bound(bs.begin(), bs.end() - 1, offset) - bs.begin() - 1;
    return Position{static_cast<long long>(l), static_cast<long long>(offset - bs[l])};
  };
  edits.push_back(TextEdit{Range{position(from), position(to)},
                           after.substr(as[prefix], as[na - suffix] - as[prefix])});
  return edits;
}

}  // namespace roriv::lsp
