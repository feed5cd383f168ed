// Whole-document formatting for the server: the formatter's result as an edit.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/analysis.h"

namespace roriv::lsp {

struct TextEdit {
  Range range;  // in bytes of the document's lines
  std::string new_text;
};

// The edits that turn `text` into its formatted form: none when it is formatted already, else
// one edit over the lines from the first to the last that change. Nothing when the text cannot
// be formatted (it does not parse).
std::optional<std::vector<TextEdit>> formattingEdits(std::string_view text);

}  // namespace roriv::lsp
