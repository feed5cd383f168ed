/*
 * Records script call frames on errors and renders them, doing nothing unless RORIV_TRACEBACK is
 * exactly "1". The open frame's line waits in trace_line until NoteErrorFrame moves it into trace;
 * TracebackText treats a line still waiting as the main program's frame and prints the
 * last-pushed, outermost frame first.
 */
#include "eval/traceback.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"

namespace roriv::eval {

bool TracebacksWanted() {
  // Evaluated once; an unset variable or any other value makes every function here a no-op.
  static const bool wanted = [] {
    std::optional<std::string> v = platform::GetEnv("RORIV_TRACEBACK");
    return v.has_value() && *v == "1";
  }();
  return wanted;
}

void NoteErrorFrame(const object::Value& err, std::string_view function) {
  if (!TracebacksWanted()) return;
  auto* e = err.As<object::Error>();
  e->trace.push_back({std::string(function), e->trace_line});
  // Zeroed so that the caller's statement, passed next, records the call's line through
  // NoteErrorLine, which writes only when it is 0.
  e->trace_line = 0;
}

object::Value AwaitedError(const object::Value& err) {
  if (!TracebacksWanted()) return err;
  const auto* e = err.As<object::Error>();
  // Each await gets its own copy carrying the task's frames; trace_line is not copied, so the
  // awaiting code opens its frame fresh.
  object::Value copy = e->has_value ? object::New<object::Error>(e->message, e->value)
                                    : object::NewError(e->message);
  auto* c = copy.As<object::Error>();
  c->trace = e->trace;
  c->has_line = e->has_line;
  return copy;
}

std::string TracebackText(const object::Value& err) {
  if (!TracebacksWanted() || !err.IsError()) return "";
  const auto* e = err.As<object::Error>();
  std::vector<object::Error::TraceFrame> frames = e->trace;
  if (e->trace_line != 0) frames.push_back({std::string(kMainFrameName), e->trace_line});
  if (frames.empty()) return "";
  std::string out = "traceback (innermost last):\n";
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    out += "  " + it->function + ": line " + std::to_string(it->line) + "\n";
  }
  return out;
}

}  // namespace roriv::eval
