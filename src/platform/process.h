// Child processes with captured output.
//
// A child is started from an argument vector, never through a shell. Its standard input is
// the given bytes (or the null device), its standard output and standard error are collected
// whole into memory. Feeding the input and draining both outputs happen together in one loop,
// so a child that writes a lot to both streams, or reads slowly while it writes, never blocks
// on a full pipe. The child gets only its three standard descriptors: everything this process
// opens is close-on-exec, and every other descriptor is closed in the child as well.
//
// Prepare a Command while holding the interpreter lock (it copies the environment), run it
// without the lock: Run touches nothing but the Command and the Outcome.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace roriv::platform {

struct Command {
  // The program: a path if it holds a separator, else looked up in `search_path`.
  std::string program;
  // The arguments after the program name.
  std::vector<std::string> args;
  // Standard input: the bytes of `input` when `has_input`, else the null device. The bytes
  // must stay valid while the command runs.
  bool has_input = false;
  std::string_view input;
  // Working directory; empty means this process's current directory.
  std::string dir;
  // The child's whole environment as NAME=VALUE texts.
  std::vector<std::string> env;
  // The directory list (PATH) in which a bare program name is looked up.
  std::string search_path;
  // Windows passes a child one command line, which the child splits itself. The last argument
  // then goes on it inside quotes but otherwise as it is, for a child that reads the rest of its
  // line in its own way (cmd /C); the others are quoted for CommandLineToArgvW.
  bool verbatim_last_arg = false;
  // When set, asked every few milliseconds while the child runs; once it answers true the
  // child is killed and RunCommand fails with "interrupted". Called without the interpreter
  // lock, from the thread that runs the command.
  std::function<bool()> cancelled;
};

// A command for `program` and `args` with this process's environment and PATH. Call while the
// environment cannot change (under the interpreter lock).
Command NewCommand(std::string program, std::vector<std::string> args);

// The system's command interpreter with the switch that makes it run one command line:
// /bin/sh -c LINE on POSIX systems, cmd /C LINE on Windows.
Command NewShellCommand(std::string line);

// True when `name` can be set in a child's environment (non-empty, no '=' and no NUL byte).
bool ValidEnvName(std::string_view name);

struct Outcome {
  // The exit status; 128 plus the signal number for a child ended by a signal.
  int code = 0;
  std::string out;
  std::string err;
};

// Starts the command, feeds its input, collects both outputs and waits for it to exit. Fails,
// with a text naming the step and the system's reason, when the child cannot be started (no
// such program, not executable, bad directory) or cannot be waited for.
std::optional<std::string> RunCommand(const Command& command, Outcome* outcome);

}  // namespace roriv::platform
