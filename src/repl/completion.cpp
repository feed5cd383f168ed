// Tab completion in the interactive loops, from the language server's catalogues and the
// loop's own names.
#include <algorithm>

#include "lsp/catalog.h"
#include "repl/repl.h"

namespace roriv::repl {

namespace {

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The run of word characters that ends at `end`.
std::string_view wordBefore(std::string_view text, size_t end) {
  size_t start = end;
  while (start > 0 && isWordChar(text[start - 1])) --start;
  return text.substr(start, end - start);
}

bool isGlobal(const LoopNames& names, std::string_view name) {
  return std::find(names.globals.begin(), names.globals.end(), name) != names.globals.end();
}

// True when `name` is the name of a native module.
bool namesModule(std::string_view name) {
  std::vector<lsp::Candidate> members = lsp::MemberCandidates(name, "");
  return !members.empty() && members.front().kind != lsp::CandidateKind::kMethod;
}

}  // namespace

std::vector<std::string> CompleteWord(std::string_view before, const LoopNames& names,
                                      size_t* word_len) {
  std::string_view word = wordBefore(before, before.size());
  *word_len = word.size();
  size_t word_start = before.size() - word.size();
  std::vector<std::string> out;
  if (word_start > 0 && before[word_start - 1] == '.') {
    std::string_view receiver = wordBefore(before, word_start - 1);
    auto held = names.members.find(receiver);
    if (!receiver.empty() && held != names.members.end()) {
      for (const std::string& m : held->second) {
        if (startsWith(m, word)) out.push_back(m);
      }
    } else if (!receiver.empty() && !isGlobal(names, receiver) && namesModule(receiver)) {
      // A native module's name that the loop has not imported under it: using its members
      // would fail, so none are offered.
      return {};
    } else {
      // Some other value (or one not known here): the methods of values.
      for (const lsp::Candidate& c : lsp::MemberCandidates("", word)) out.emplace_back(c.name);
    }
  } else {
    // Nothing typed yet: no guess (Tab at the start of a line indents instead).
    if (word.empty()) return {};
    for (const lsp::Candidate& c : lsp::GlobalCandidates(word)) out.emplace_back(c.name);
    for (const std::string& g : names.globals) {
      if (startsWith(g, word)) out.push_back(g);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace roriv::repl
