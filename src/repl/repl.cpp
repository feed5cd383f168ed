// The tree-walking runners: the file runner and the interactive loop.
//
// Both evaluate on a thread with a large stack (deep recursion ends in a catchable "stack
// overflow", never in a crash) and hold the interpreter lock exactly while they evaluate. The
// file runner keeps the lock when its program is done: the process is about to exit, and tasks
// still running must not add output after the program's end.
#include "repl/repl.h"

#include <iostream>
#include <istream>
#include <ostream>

#include "eval/eval.h"
#include "eval/gil.h"
#include "eval/output.h"
#include "eval/runtime.h"
#include "parser/line_parser.h"
#include "parser/parser.h"
#include "platform/thread.h"
#include "repl/runners.h"

namespace roriv::repl {

namespace {

constexpr std::string_view kBanner = "Roriv v0.1 \u2014 type Roriv code, Ctrl-D to exit\n";

}  // namespace

LoopNames NamesOf(const std::vector<std::pair<std::string, object::Value>>& globals) {
  LoopNames names;
  for (const auto& [name, value] : globals) {
    names.globals.push_back(name);
    if (value.Is(object::Tag::kModule)) {
      std::vector<std::string>& members = names.module_members[name];
      for (const auto& member : value.As<object::Module>()->members) {
        members.push_back(member.first->text);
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
  editor_->AddHistory(*line);
  return Status::kLine;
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
      // Ctrl-C on a terminal: the line, and the unfinished piece it belonged to, are dropped.
      pending.clear();
      follow.reset();
      continue;
    }
    pending += line;
    if (follow != nullptr && follow->AddLine(line)) {
      pending += '\n';
      continue;
    }
    // Attempts that fail are freed; only the program that is run is kept (see ParseSource).
    parser::ParseResult parsed = parser::Parse(pending);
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

int Start(std::istream& in, std::ostream& out) {
  platform::RunWithStack(platform::kMainStackSize, [&] {
    eval::LockGIL();
    eval::Output* output = newOutput(out);
    // The environment lives as long as the process (functions in it refer to it).
    auto* env = new object::Value(eval::NewGlobalEnv(*output));
    eval::UnlockGIL();
    LineReader reader(in);
    const ast::Program* program = nullptr;
    while (nextProgram(reader, out, &program)) {
      eval::LockGIL();
      object::Value result = eval::Eval(*program, env->As<object::Environment>());
      std::string echo;
      if (result.IsError()) {
        echo = "runtime error: " + result.As<object::Error>()->message + "\n";
      } else if (!result.IsNull()) {
        echo = result.Inspect() + "\n";
      }
      result = object::Value();
      if (reader.Interactive()) {
        std::vector<std::pair<std::string, object::Value>> globals;
        for (auto& [name, value] : env->As<object::Environment>()->Snapshot()) {
          globals.emplace_back(name->text, std::move(value));
        }
        reader.SetNames(NamesOf(globals));
      }
      eval::UnlockGIL();
      out << echo;
      out.flush();
    }
    // Not taking the lock again: a task that never hands it over must not keep the process
    // from ending. Print output was flushed when the lock was last released.
  });
  return 0;
}

int StartWithBanner(std::istream& in, std::ostream& out) {
  out << kBanner;
  return Start(in, out);
}

int Run(std::ostream& out, std::ostream& err, std::string_view source, const std::string& dir) {
  eval::ParsedSource parsed = parse(std::string(source));
  if (!parsed.errors.empty()) {
    for (const std::string& e : parsed.errors) err << "parse error: " << e << "\n";
    return 1;
  }
  int status = 0;
  platform::RunWithStack(platform::kMainStackSize, [&] {
    eval::LockGIL();
    eval::Output* output = newOutput(out);
    auto* env = new object::Value(eval::NewGlobalEnv(*output));
    eval::SetImportBase(env->As<object::Environment>(), dir);
    object::Value result = eval::Eval(*parsed.program, env->As<object::Environment>());
    eval::FlushAllOutputs();
    if (result.IsError()) {
      err << "runtime error: " << result.As<object::Error>()->message << "\n";
      err.flush();
      status = 1;
    }
    result = object::Value();
    // The lock stays taken: see the top of this file.
  });
  return status;
}

}  // namespace roriv::repl
