// "roriv build".
//
// A build writes the compiled program through platform::ReplaceFile: the new file is complete
// and on the disk before it takes the target's name, so a build that fails while writing (a
// full disk, an unwritable directory) leaves an earlier compiled file as it was.
#include <optional>
#include <ostream>
#include <string>

#include "compiler/compiled_file.h"
#include "compiler/compiler.h"
#include "eval/gil.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/thread.h"
#include "repl/repl.h"
#include "repl/runners.h"

namespace roriv::repl {

namespace {

constexpr std::string_view kSourceExtension = ".roriv";
constexpr std::string_view kCompiledExtension = ".zududo";

}  // namespace

int Build(std::ostream& out, std::ostream& err, std::string_view source, const std::string& path) {
  std::optional<std::string> failure;
  std::string file;
  // Parsing, compiling and dropping the tree recurse with the nesting of the source: all on
  // the large stack.
  platform::RunWithStack(platform::kMainStackSize, [&] {
    eval::ParsedSource parsed = parse(std::string(source));
    if (!parsed.errors.empty()) {
      failure = "";
      for (const std::string& e : parsed.errors) *failure += "parse error: " + e + "\n";
      return;
    }
    eval::LockGIL();
    {
      compiler::Compiler c;
      if (std::optional<std::string> cerr = c.Compile(*parsed.program)) {
        failure = "compile error: " + *cerr;
      } else if (std::optional<std::string> eerr = compiler::Encode(c.Bytecode(), &file)) {
        failure = "roriv: " + *eerr;
      }
    }
    eval::UnlockGIL();
  });
  if (!failure) {
    if (std::optional<std::string> werr = platform::ReplaceFile(path, file, 0666)) {
      failure = "roriv: " + *werr;
    }
  }
  if (failure) {
    err << *failure;
    if (!failure->ends_with('\n')) err << "\n";
    return 1;
  }
  out << "wrote " << path << "\n";
  return 0;
}

int buildCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty() || args.size() > 2) {
    err << "usage: roriv build <file.roriv> [out.zududo]\n";
    return 1;
  }
  std::string source;
  if (std::optional<std::string> e = platform::ReadFile(args[0], &source)) {
    err << "roriv: " << *e << "\n";
    return 1;
  }
  if (compiler::IsCompiled(source)) {
    err << "roriv: " << args[0] << " is already a compiled file; build needs source\n";
    return 1;
  }
  std::string path;
  if (args.size() == 2) {
    path = args[1];
  } else {
    path = args[0];
    if (path.ends_with(kSourceExtension)) path.resize(path.size() - kSourceExtension.size());
    path += kCompiledExtension;
  }
  // Writing over the source would lose it for a compiled file.
  if (platform::SameFile(args[0], path)) {
    err << "roriv: build: the output " << path << " is the source file\n";
    return 1;
  }
  return Build(out, err, source, path);
}

}  // namespace roriv::repl
