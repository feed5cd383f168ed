/*
 * Dispatches the command line to a runner: version and help texts, the build, fmt and lsp
 * subcommands, the interactive loops, and the run, --vm, --ast, --tokens and --dis modes on a
 * file. Only the first argument can select a subcommand or mode flag, and the flag is removed
 * before the file path is taken. A compiled file always runs on the virtual machine whatever the
 * mode, except that --ast and --tokens refuse it and --dis lists it. The exit status of the chosen
 * runner is returned as is.
 */
#include "repl/cli.h"

#include <istream>
#include <ostream>

#include "compiler/compiled_file.h"
#include "eval/script_args.h"
#include "platform/file.h"
#include "platform/path.h"
#include "repl/runners.h"

namespace roriv::repl {

namespace {

constexpr std::string_view kUsage =
    "usage:\n"
    "  roriv                          interactive loop (tree-walking evaluator)\n"
    "  roriv --vm                     interactive loop on the virtual machine\n"
    "  roriv FILE.roriv [ARGS...]     run a source file with the tree-walking evaluator\n"
    "  roriv --vm FILE.roriv [ARGS...]\n"
    "                                 run a source file on the virtual machine\n"
    "  roriv FILE.zududo [ARGS...]    run a compiled file (always on the virtual machine)\n"
    "  roriv build FILE.roriv [OUT]   compile to OUT (default: FILE.zududo)\n"
    "  roriv --tokens FILE.roriv      print the token stream\n"
    "  roriv --ast FILE.roriv         print the syntax tree\n"
    "  roriv --dis FILE               print the bytecode listing of a source or compiled file\n"
    "  roriv fmt FILE|DIR...          rewrite source files in the one layout (DIR: its .roriv "
    "files)\n"
    "  roriv fmt --check FILE|DIR...  name the files that would change; status 1 if any\n"
    "  roriv fmt -                    format standard input to standard output\n"
    "  roriv lsp                      language server on standard input and output\n"
    "  roriv --version                print the version\n"
    "  roriv --help                   print this text\n"
    "\n"
    "environment:\n"
    "  RORIV_TRACEBACK=1              after an uncaught error, print the calls that led to it\n";

}  // namespace

int run(const std::vector<std::string>& argv, std::istream& in, std::ostream& out,
        std::ostream& err) {
  // A copy, because a mode flag is erased from the front before the path is read.
  std::vector<std::string> args = argv;
  if (!args.empty() && (args[0] == "--version" || args[0] == "version")) {
    out << "roriv " << kVersion << "\n";
    return 0;
  }
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    out << kUsage;
    return 0;
  }
  if (!args.empty() && args[0] == "build") {
    return buildCommand(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
  }
  if (!args.empty() && args[0] == "fmt") {
    return fmtCommand(std::vector<std::string>(args.begin() + 1, args.end()), in, out, err);
  }
  if (!args.empty() && args[0] == "lsp") {
    return runLanguageServer(in, out, err);
  }
  std::string mode = "run";
  if (!args.empty() &&
      (args[0] == "--vm" || args[0] == "--ast" || args[0] == "--tokens" || args[0] == "--dis")) {
    // Drops the two leading dashes, so "--vm" becomes the mode "vm".
    mode = args[0].substr(2);
    args.erase(args.begin());
  }
  if (args.empty()) {
    if (mode == "dis") {
      err << "usage: roriv --dis FILE\n";
      return 1;
    }
    if (mode == "vm") return StartVMWithBanner(in, out);
    return StartWithBanner(in, out);
  }
  const std::string& path = args[0];
  std::string data;
  if (auto e = platform::ReadFile(path, &data)) {
    err << "roriv: " << *e << "\n";
    return 1;
  }
  // The script's arguments start with its own path, followed by whatever came after it.
  eval::SetScriptArgs(args);
  // The file's directory becomes the base its imports are resolved against.
  std::string dir = platform::DirPath(path);
  // The listing accepts source and compiled files alike, so it is chosen before the compiled check
  // below.
  if (mode == "dis") return PrintListing(out, err, data, compiler::IsCompiled(data));
  if (compiler::IsCompiled(data)) {
    if (mode == "ast" || mode == "tokens") {
      err << "roriv: " << path << " is a compiled file; --" << mode << " needs source\n";
      return 1;
    }
    return RunCompiled(out, err, data, dir);
  }
  if (mode == "vm") return RunVM(out, err, data, dir);
  if (mode == "ast") {
    PrintProgram(out, data);
    return 0;
  }
  if (mode == "tokens") {
    PrintTokens(out, data);
    return 0;
  }
  return Run(out, err, data, dir);
}

}  // namespace roriv::repl
