// The runners behind each command-line mode.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace roriv::repl {

// Tree-walking engine: the interactive loop (banner first) and the file runner.
int StartWithBanner(std::istream& in, std::ostream& out);
int Run(std::ostream& out, std::ostream& err, std::string_view source, const std::string& dir);

// Bytecode engine: the interactive loop, the source runner and the compiled-file runner.
int StartVMWithBanner(std::istream& in, std::ostream& out);
int RunVM(std::ostream& out, std::ostream& err, std::string_view source, const std::string& dir);
int RunCompiled(std::ostream& out, std::ostream& err, std::string_view data,
                const std::string& dir);

// Compiles `source` and writes the compiled file to `path`; "wrote PATH" on success.
int Build(std::ostream& out, std::ostream& err, std::string_view source, const std::string& path);

// "build FILE [OUT]".
int buildCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// "fmt [--check] FILE|DIR..." and "fmt -".
int fmtCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
               std::ostream& err);

// "lsp".
int runLanguageServer(std::istream& in, std::ostream& out, std::ostream& err);

// The "--dis" printer: lists the bytecode of a source file (compiled first) or of a compiled
// file.
int PrintListing(std::ostream& out, std::ostream& err, std::string_view data, bool compiled);

// The "--ast" printer.
void PrintProgram(std::ostream& out, std::string_view source);

}  // namespace roriv::repl
