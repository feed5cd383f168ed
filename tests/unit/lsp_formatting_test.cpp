/*
 * Checks that formattingEdits turns a text into fmt::Format's output with one edit covering just
 * the lines that change. It returns an empty list when nothing changes and no value when the text
 * does not parse.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fmt/fmt.h"
#include "lsp/formatting.h"

namespace roriv::lsp {
namespace {

// Converts a line and character to a byte offset: it skips p.line line feeds, then adds the
// character as a byte count, so "a\nbc" at {1, 1} gives 3.
size_t offsetOf(std::string_view text, Position p) {
  size_t at = 0;
  for (long long l = 0; l < p.line; ++l) at = text.find('\n', at) + 1;
  return at + static_cast<size_t>(p.character);
}

std::string applied(std::string text, const std::vector<TextEdit>& edits) {
  // Edits are applied last to first, so that replacing one leaves the offsets of the edits before
  // it unchanged.
  for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
    size_t from = offsetOf(text, it->range.start), to = offsetOf(text, it->range.end);
    text.replace(from, to - from, it->new_text);
  }
  return text;
}

TEST(LspFormatting, EditsGiveTheFormattedText) {
  struct Case {
    std::string text;
    Range range;  // of the one edit
  } cases[] = {
      {"a = 1\nb=2\nc = 3\n", {{1, 0}, {2, 0}}},   // only the middle line
      {"x=1", {{0, 0}, {0, 3}}},                   // no final line feed
      {"a = 1\n\n\n\nb = 2\n", {{2, 0}, {4, 0}}},  // blank lines folded
      {"if x\ny\nend\nz\n", {{1, 0}, {2, 0}}},     // indentation
      {"x = 1\ny = \"é\"   ", {{1, 0}, {1, 11}}},  // the last line, in bytes
      {"# c\n\n\nx = 1\n\n\n", {{2, 0}, {6, 0}}},  // blank lines at the end
  };
  for (const Case& c : cases) {
    std::optional<std::vector<TextEdit>> edits = formattingEdits(c.text);
    ASSERT_TRUE(edits.has_value()) << c.text;
    ASSERT_EQ(edits->size(), 1u) << c.text;
    EXPECT_EQ((*edits)[0].range, c.range) << c.text;
    EXPECT_EQ(applied(c.text, *edits), fmt::Format(c.text).text) << c.text;
  }
}

TEST(LspFormatting, NothingToDoOrNothingPossible) {
  std::optional<std::vector<TextEdit>> same = formattingEdits("x = 1\n");
  ASSERT_TRUE(same.has_value());
  EXPECT_TRUE(same->empty());
  // An empty vector means there is nothing to change; no value means nothing could be formatted.
  EXPECT_FALSE(formattingEdits("x = (1\n").has_value());  // does not parse
}

}  // namespace
}  // namespace roriv::lsp
