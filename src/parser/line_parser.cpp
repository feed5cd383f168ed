#include "parser/line_parser.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lexer/lexer.h"
#include "parser/parser.h"
#include "platform/thread.h"

namespace roriv::parser {

// Handed back and forth between the caller and the parser's thread: exactly one of them
// works at a time, the other waits on `cv`.
struct LineParser::Shared final : lexer::Source {
  std::mutex mu;
  std::condition_variable cv;

  // The text so far. Tokens point into it, so a full buffer is kept (not freed) when a larger
  // one takes its place; doubling keeps the copying linear.
  std::vector<std::unique_ptr<std::string>> buffers;

  // caller -> parser
  bool has_line = false;
  std::string line;
  bool ended = false;
  // parser -> caller
  bool waiting = false;   // the lexer waits for the next line
  bool open = false;      // ... and ending the input there leaves something open
  bool finished = false;  // the parse is over (a NUL byte ended it early, or `ended`)
  bool finished_open = false;

  const Parser* parser = nullptr;  // set once made (the lexer may ask before)

  explicit Shared(std::string_view first) {
    auto text = std::make_unique<std::string>();
    text->reserve(first.size() * 2 + 256);
    text->append(first);
    buffers.push_back(std::move(text));
  }

  bool More(std::string_view* input, bool in_string) override {
    std::unique_lock<std::mutex> lock(mu);
    open = parser != nullptr && parser->EndLeavesOpen(in_string);
    waiting = true;
    cv.notify_all();
    cv.wait(lock, [this] { return has_line || ended; });
    waiting = false;
    if (!has_line) return false;
    has_line = false;
    std::string* text = buffers.back().get();
    size_t need = text->size() + 1 + line.size();
    if (need > text->capacity()) {
      auto bigger = std::make_unique<std::string>();
      bigger->reserve(need * 2);
      bigger->append(*text);
      buffers.push_back(std::move(bigger));
      text = buffers.back().get();
    }
    text->push_back('\n');
    text->append(line);
    *input = *text;
    return true;
  }

  void Run() {
    lexer::Lexer lexer(*buffers.back(), this);
    Parser p(lexer);
    {
      std::lock_guard<std::mutex> lock(mu);
      parser = &p;
    }
    std::unique_ptr<ast::Program> program = p.ParseProgram();
    std::lock_guard<std::mutex> lock(mu);
    parser = nullptr;
    finished = true;
    finished_open = !p.Errors().empty() && p.Incomplete();
    cv.notify_all();
  }
};

LineParser::LineParser(std::string_view first) : shared_(std::make_shared<Shared>(first)) {
  std::shared_ptr<Shared> shared = shared_;
  auto failed =
      platform::StartDetachedThread(platform::kTaskStackSize, [shared] { shared->Run(); });
  if (failed) {
    // No thread: never known, so the caller parses every line itself.
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->finished = true;
    shared_->finished_open = false;
  }
}

LineParser::~LineParser() {
  std::unique_lock<std::mutex> lock(shared_->mu);
  shared_->ended = true;
  shared_->cv.notify_all();
  shared_->cv.wait(lock, [this] { return shared_->finished; });
}

bool LineParser::AddLine(std::string_view line) {
  Shared& s = *shared_;
  std::unique_lock<std::mutex> lock(s.mu);
  s.cv.wait(lock, [&s] { return s.waiting || s.finished; });
  // Ended early by a NUL byte: nothing after it is read, so the answer stays what it was.
  if (s.finished) return s.finished_open;
  s.line.assign(line);
  s.has_line = true;
  s.cv.notify_all();
  s.cv.wait(lock, [&s] { return (s.waiting && !s.has_line) || s.finished; });
  return s.finished ? s.finished_open : s.open;
}

}  // namespace roriv::parser
