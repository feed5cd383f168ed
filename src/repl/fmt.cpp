// "roriv fmt": lays source files out in the one style of fmt/fmt.h.
//
// A file is rewritten through platform::ReplaceFile, so a failure while writing leaves it as it
// was; a file that does not parse, or whose result fails the formatter's own checks, is not
// written at all.
#include "fmt/fmt.h"

#include <istream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/thread.h"
#include "repl/runners.h"

namespace roriv::repl {

namespace {

constexpr std::string_view kFmtUsage = "usage: roriv fmt [--check] FILE|DIR... | roriv fmt -\n";
constexpr std::string_view kSourceExtension = ".roriv";

fmt::Result formatOnStack(std::string_view source) {
  fmt::Result r;
  platform::RunWithStack(platform::kMainStackSize, [&] { r = fmt::Format(source); });
  return r;
}

// Reports a result that is not a formatted text; `name` prefixes each line (empty: none).
void reportFailure(std::ostream& err, const std::string& name, const fmt::Result& r) {
  std::string prefix = name.empty() ? "" : name + ": ";
  for (const std::string& e : r.errors) {
    switch (r.status) {
      case fmt::Result::Status::kParseError:
        err << prefix << "parse error: " << e << "\n";
        break;
      case fmt::Result::Status::kRefused:
        err << "roriv: " << prefix << "not formatted: " << e << "\n";
        break;
      default:
        err << "roriv: " << prefix << "internal error, not formatted: " << e << "\n";
        break;
    }
  }
}

// The .roriv files below `dir`, in byte order of their names, into *files.
std::optional<std::string> walk(const std::string& dir, std::vector<std::string>* files) {
  std::vector<std::string> names;
  if (auto e = platform::ListDir(dir, &names)) return e;
  for (const std::string& name : names) {
    std::string path = platform::JoinPath(dir, name);
    platform::FileStatus st;
    if (auto e = platform::StatPath(path, &st)) return e;
    if (st.is_dir) {
      if (auto e = walk(path, files)) return e;
    } else if (name.size() > kSourceExtension.size() && name.ends_with(kSourceExtension)) {
      files->push_back(path);
    }
  }
  return std::nullopt;
}

// Formats one file; true when it is (or now is) in the style and nothing failed.
bool formatFile(const std::string& path, bool check, std::ostream& out, std::ostream& err) {
  std::string source;
  if (auto e = platform::ReadFile(path, &source)) {
    err << "roriv: " << *e << "\n";
    return false;
  }
  fmt::Result r = formatOnStack(source);
  if (!r.ok()) {
    reportFailure(err, path, r);
    return false;
  }
  if (r.text == source) return true;
  if (check) {
    out << path << "\n";
    return false;
  }
  if (auto e = platform::ReplaceFile(path, r.text, 0666)) {
    err << "roriv: " << *e << "\n";
    return false;
  }
  return true;
}

}  // namespace

int fmtCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
               std::ostream& err) {
  bool check = false;
  std::vector<std::string> targets;
  for (const std::string& a : args) {
    if (a == "--check") {
      check = true;
    } else if (a.size() > 1 && a[0] == '-') {
      err << kFmtUsage;
      return 1;
    } else {
      targets.push_back(a);
    }
  }
  if (targets.empty()) {
    err << kFmtUsage;
    return 1;
  }
  if (targets.size() == 1 && targets[0] == "-") {
    std::string source(std::istreambuf_iterator<char>(in), {});
    fmt::Result r = formatOnStack(source);
    if (!r.ok()) {
      reportFailure(err, "", r);
      return 1;
    }
    if (check) {
      if (r.text == source) return 0;
      out << "-\n";
      return 1;
    }
    out << r.text;
    return 0;
  }
  bool ok = true;
  for (const std::string& t : targets) {
    if (t == "-") {
      err << kFmtUsage;
      return 1;
    }
    platform::FileStatus st;
    std::vector<std::string> files;
    if (platform::StatPath(t, &st) == std::nullopt && st.is_dir) {
      if (auto e = walk(t, &files)) {
        err << "roriv: " << *e << "\n";
        ok = false;
      }
    } else {
      files.push_back(t);  // a missing file is reported when it is read
    }
    for (const std::string& f : files) ok = formatFile(f, check, out, err) && ok;
  }
  return ok ? 0 : 1;
}

}  // namespace roriv::repl
