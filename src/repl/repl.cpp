// The frame that the runners of both engines share, and the tree-walking runners: the file
// runner and the interactive loop.
//
// Every runner works on a thread with a large stack (deep recursion ends in a catchable "stack
// overflow", never in a crash) and holds the interpreter lock exactly while a program runs.
// A file runner keeps the lock when its program is done: the process is about to exit, and
// tasks still running must not add output after the program's end.
#include "repl/repl.h"

#include <functional>
#include <iostream>
#include <istream>
#include <optional>
#include <ostream>

#include "eval/eval.h"
#include "eval/gil.h"
#include "eval/output.h"
#include "eval/runtime.h"
#include "eval/traceback.h"
#include "parser/line_parser.h"
#include "parser/parser.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "repl/runners.h"

namespace roriv::repl {

namespace {

constexpr std::string_view kBanner = "Roriv v0.1 \u2014 type Roriv code, Ctrl-D to exit\n";

// On a terminal a line holding only one of these words ends the loop, as Ctrl-D does.
bool isExitWord(std::string_view line) {
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  size_t end = line.find_last_not_of(" \t");
  std::string_view word = line.substr(start, end - start + 1);
  return word == "exit" || word == "quit";
}

}  // namespace

LoopNames NamesOf(const std::vector<std::pair<std::string, object::Value>>& globals) {
  LoopNames names;
  for (const auto& [name, value] : globals) {
    names.globals.push_back(name);
    if (value.Is(object::Tag::kModule)) {
      std::vector<std::string>& members = names.members[name];
      for (const auto& member : value.As<object::Module>()->members) {
        members.push_back(member.first->text);
      }
    } else if (value.Is(object::Tag::kInstance)) {
      std::vector<std::string>& members = names.members[name];
      const object::Instance* instance = value.As<object::Instance>();
      for (const auto& field : instance->fields) members.push_back(field.first->text);
      for (const auto& method : instance->GetStruct()->methods) {
        members.push_back(method.first->text);
      }
    }
  }
  return names;
}

eval::Output* newOutput(std::ostream& out) {
  if (&out == &std::cout) {
    std::cout.flush();
    return new eval::Output(1);
  }
  return new eval::Output(out);
}

LineReader::LineReader(std::istream& in) : in_(in) {
  if (&in == &std::cin) {
    editor_ = platform::LineEditor::Open(platform::DefaultHistoryPath(), kHistoryLimit);
  }
  if (editor_ != nullptr) {
    editor_->SetCompleter([this](std::string_view before, size_t* word_len) {
      static const LoopNames kNone;
      return CompleteWord(before, names_ != nullptr ? *names_ : kNone, word_len);
    });
  }
}

LineReader::~LineReader() = default;

void LineReader::SetNames(LoopNames names) {
  names_ = std::make_shared<LoopNames>(std::move(names));
}

LineReader::Status LineReader::ReadLine(std::string_view prompt, std::ostream& out,
                                        std::string* line) {
  if (editor_ == nullptr) {
    out << prompt;
    out.flush();
    return Next(line) ? Status::kLine : Status::kEnd;
  }
  out.flush();
  if (done_) return Status::kEnd;
  switch (editor_->ReadLine(std::string(prompt), line)) {
    case platform::LineEditor::Status::kInterrupted:
      return Status::kInterrupted;
    case platform::LineEditor::Status::kEnd:
      done_ = true;
      return Status::kEnd;
    case platform::LineEditor::Status::kLine:
      break;
  }
  if (line->size() + 1 > kMaxLine) {
    done_ = true;
    return Status::kEnd;
  }
  return Status::kLine;
}

void LineReader::AddHistory(const std::string& piece) {
  if (editor_ != nullptr) editor_->AddHistory(piece);
}

bool LineReader::Next(std::string* line) {
  if (done_) return false;
  line->clear();
  std::streambuf* buf = in_.rdbuf();
  for (;;) {
    int c = buf == nullptr ? std::char_traits<char>::eof() : buf->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      done_ = true;
      if (line->empty()) return false;
      break;
    }
    if (c == '\n') break;
    if (line->size() + 1 >= kMaxLine) {
      // Longer than the limit, line feed included: the input ends here.
      done_ = true;
      return false;
    }
    line->push_back(static_cast<char>(c));
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

eval::ParsedSource parse(std::string source) { return eval::ParseSource(std::move(source)); }

bool nextProgram(LineReader& reader, std::ostream& out, const ast::Program** program) {
  std::string pending;
  std::string line;
  // While a piece is unfinished, a parse that follows it line by line tells when it surely
  // still is; the whole piece is parsed again only when it may be complete (or wrong).
  std::unique_ptr<parser::LineParser> follow;
  for (;;) {
    LineReader::Status status = reader.ReadLine(pending.empty() ? ">> " : ".. ", out, &line);
    if (status == LineReader::Status::kEnd) {
      out << "\n";
      out.flush();
      return false;
    }
    if (status == LineReader::Status::kInterrupted) {
      // Ctrl-C on a terminal: the line, and the unfinished piece it belonged to, are dropped;
      // the lines already entered stay in the history, to be taken up again.
      if (!pending.empty()) reader.AddHistory(pending.substr(0, pending.size() - 1));
      pending.clear();
      follow.reset();
      continue;
    }
    if (pending.empty() && reader.Interactive() && isExitWord(line)) {
      reader.AddHistory(line);
      return false;
    }
    pending += line;
    if (follow != nullptr && follow->AddLine(line)) {
      pending += '\n';
      continue;
    }
    // Attempts that fail are freed; only the program that is run is kept (see ParseSource).
    parser::ParseResult parsed = parser::Parse(pending);
    // A piece goes into the history whole (a block is recalled as one entry), once it is
    // complete or wrong.
    if (!parsed.incomplete || parsed.errors.empty()) reader.AddHistory(pending);
    if (parsed.errors.empty()) {
      *program = parsed.program.release();
      return true;
    }
    if (parsed.incomplete) {
      if (follow == nullptr) follow = std::make_unique<parser::LineParser>(pending);
      pending += '\n';
      continue;
    }
    for (const std::string& e : parsed.errors) out << "parse error: " << e << "\n";
    pending.clear();
    follow.reset();
  }
}

int runLoop(std::istream& in, std::ostream& out,
            const std::function<LoopEngine*(eval::Output&)>& make) {
  platform::RunWithStack(platform::kMainStackSize, [&] {
    eval::LockGIL();
    LoopEngine* engine = make(*newOutput(out));
    eval::UnlockGIL();
    LineReader reader(in);
    // On a terminal Ctrl-C interrupts the running piece and the loop goes on.
    std::optional<platform::InterruptGuard> interrupts;
    if (reader.Interactive()) interrupts.emplace(&eval::RequestInterrupt);
    const ast::Program* program = nullptr;
    while (nextProgram(reader, out, &program)) {
      eval::ClearInterrupt();  // a Ctrl-C between pieces is not meant for this one
      eval::LockGIL();
      std::string traceback;
      std::string echo = engine->RunPiece(*program, &traceback);
      if (reader.Interactive()) reader.SetNames(NamesOf(engine->Globals()));
      eval::UnlockGIL();
      out << echo;
      out.flush();
      if (!traceback.empty()) {
        std::cerr << traceback;
        std::cerr.flush();
      }
    }
    // Print output was flushed when the lock was last released.
  });
  return 0;
}

std::string echoOf(const object::Value& result, std::string* traceback) {
  *traceback = eval::TracebackText(result);
  // On its own line, after the "^C" the terminal shows.
  if (result.IsError() && eval::InterruptRequested()) return "\ninterrupted\n";
  if (result.IsError()) return "runtime error: " + result.As<object::Error>()->message + "\n";
  if (result.IsNull()) return {};
  return result.Inspect() + "\n";
}

const ast::Program* parseFile(std::string_view source, std::ostream& err) {
  eval::ParsedSource parsed = parse(std::string(source));
  for (const std::string& e : parsed.errors) err << "parse error: " << e << "\n";
  return parsed.errors.empty() ? parsed.program : nullptr;
}

int runHoldingLock(const std::function<int()>& body) {
  int status = 0;
  platform::RunWithStack(platform::kMainStackSize, [&] {
    eval::LockGIL();
    status = body();
  });
  return status;
}

int finishRun(const object::Value& result, std::ostream& err) {
  eval::FlushAllOutputs();
  if (!result.IsError()) return 0;
  err << "runtime error: " << result.As<object::Error>()->message << "\n";
  err << eval::TracebackText(result);
  err.flush();
  return 1;
}

namespace {

// The tree-walker's side of the interactive loop: one global environment for every piece.
class EvalLoop final : public LoopEngine {
 public:
  explicit EvalLoop(eval::Output& output) : env_(eval::NewGlobalEnv(output)) {}

  std::string RunPiece(const ast::Program& program, std::string* traceback) override {
    return echoOf(eval::Eval(program, env_.As<object::Environment>()), traceback);
  }

  std::vector<std::pair<std::string, object::Value>> Globals() override {
    std::vector<std::pair<std::string, object::Value>> globals;
    for (auto& [name, value] : env_.As<object::Environment>()->Snapshot()) {
      globals.emplace_back(name->text, std::move(value));
    }
    return globals;
  }

 private:
  object::Value env_;
};

}  // namespace

int Start(std::istream& in, std::ostream& out) {
  return runLoop(in, out, [](eval::Output& output) { return new EvalLoop(output); });
}

int StartWithBanner(std::istream& in, std::ostream& out) {
  out << kBanner;
  return Start(in, out);
}

int Run(std::ostream& out, std::ostream& err, std::string_view source, const std::string& dir) {
  return runHoldingLock([&] {
    // Parsed on the large stack too: the parser and the tree it makes recurse with the
    // nesting of the source.
    const ast::Program* program = parseFile(source, err);
    if (program == nullptr) return 1;
    // The environment lives as long as the process (functions in it refer to it).
    auto* env = new object::Value(eval::NewGlobalEnv(*newOutput(out)));
    eval::SetImportBase(env->As<object::Environment>(), dir);
    return finishRun(eval::Eval(*program, env->As<object::Environment>()), err);
  });
}

}  // namespace roriv::repl
