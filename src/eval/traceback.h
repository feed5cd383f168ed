// Tracebacks: with RORIV_TRACEBACK=1 in the environment, an error that ends a program or a
// piece of an interactive loop is followed, on the error stream, by the chain of script calls
// that led to it, innermost last:
//
//   traceback (innermost last):
//     <main>: line 9
//     outer: line 4
//     inner: line 2
//
// Each frame names its function and the line it was executing: the failing line in the
// innermost frame, the line of the call in each outer one. An error raised in a task shows the
// task's frames below the frames of the `await` that received it.
//
// The error carries its frames (object::Error::trace). The tree-walker adds them as the error
// goes up: the innermost statement it passes sets the frame's line, and leaving a call closes
// the frame. The machine takes them from its frame stack where the error arises. Without the
// variable nothing is recorded.
#pragma once

#include <string>
#include <string_view>

#include "object/object.h"

namespace roriv::eval {

// True when RORIV_TRACEBACK=1 (read once).
bool TracebacksWanted();

// The name a traceback gives the main program.
inline constexpr std::string_view kMainFrameName = "<main>";

// `err` (an error) went up through a statement on `line`.
inline void NoteErrorLine(const object::Value& err, int64_t line) {
  if (!TracebacksWanted()) return;
  auto* e = err.As<object::Error>();
  if (e->trace_line == 0) e->trace_line = line;
}

// `err` (an error) leaves a call of `function`: its frame is complete.
void NoteErrorFrame(const object::Value& err, std::string_view function);

// What `await` gives for a task's error: a copy holding the task's frames, so that the frames
// of each await are added to its own copy.
object::Value AwaitedError(const object::Value& err);

// The traceback of an error that ends a program, from its frames (a frame still open is the
// main program's); empty when none are wanted or known.
std::string TracebackText(const object::Value& err);

}  // namespace roriv::eval
