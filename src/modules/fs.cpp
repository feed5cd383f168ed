// The fs module: whole files, lines, status, removal, renaming, directories.
//
// Paths go to the platform unchanged (relative ones against the process's current directory).
// `read` and `write` release the interpreter lock for the platform call; every other member
// keeps it.
#include "modules/fs.h"

#include <algorithm>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "eval/gil.h"
#include "eval/native.h"
#include "object/object.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace roriv::modules {

namespace {

using object::List;
using object::String;
using object::Tag;
using object::Value;
using Args = std::span<const Value>;

using eval::TypeOf;

// The common start of every member but cwd: the argument count, then a STRING path.
// Returns an Error, or null when the arguments pass.
Value CheckPath(const char* member, Args args, size_t want) {
  if (args.size() != want)
    return eval::WrongArgCount(std::string("fs.") + member, want, args.size());
  if (!args[0].Is(Tag::kString)) {
    return eval::errorf("fs.%s: path must be STRING, got %s", member, TypeOf(args[0]).c_str());
  }
  return Value();
}

const std::string& Str(const Value& v) { return v.As<String>()->value(); }

Value Failed(const char* member, const std::string& text) {
  return eval::errorf("fs.%s: %s", member, text.c_str());
}

// Takes a text apart into lines as it arrives piece by piece, so that the whole text is never
// held at once: one final "\n" does not start another line, and each line loses one trailing
// "\r".
class LineSplitter {
 public:
  // `size` is the whole text's expected length (0 when unknown), used to size the list.
  void Add(std::string_view piece, size_t size) {
    if (lines_.empty() && lines_.capacity() == 0 && size > piece.size()) {
      // Guess the count from the first piece's lines, a little high, so that the list is
      // allocated about once instead of doubling past its final size.
      size_t in_piece = static_cast<size_t>(std::count(piece.begin(), piece.end(), '\n'));
      lines_.reserve((size / piece.size() + 1) * (in_piece + 1) + in_piece / 16 + 16);
    }
    for (;;) {
      size_t nl = piece.find('\n');
      if (nl == std::string_view::npos) {
        partial_.append(piece);
        return;
      }
      if (partial_.empty()) {
        push(piece.substr(0, nl));
      } else {
        partial_.append(piece.substr(0, nl));
        push(partial_);
        partial_.clear();
      }
      piece.remove_prefix(nl + 1);
    }
  }

  std::vector<Value> Finish() {
    if (!partial_.empty()) push(partial_);
    partial_.clear();
    if (lines_.capacity() - lines_.size() > lines_.size() / 8 + 16) lines_.shrink_to_fit();
    return std::move(lines_);
  }

 private:
  void push(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines_.push_back(object::NewString(line));
  }

  std::vector<Value> lines_;
  std::string partial_;
};

Value Read(Args args) {
  if (Value e = CheckPath("read", args, 1); e.IsError()) return e;
  std::string path = Str(args[0]);
  std::string data;
  std::optional<std::string> err;
  {
    eval::Blocking unlocked;
    err = platform::ReadFile(path, &data);
  }
  if (err) return Failed("read", *err);
  return object::NewString(std::move(data));
}

Value Write(Args args) {
  if (Value e = CheckPath("write", args, 2); e.IsError()) return e;
  if (!args[1].Is(Tag::kString)) {
    return eval::errorf("fs.write: content must be STRING, got %s", TypeOf(args[1]).c_str());
  }
  std::string path = Str(args[0]);
  // Strings never change, and `keep` holds a reference until the lock is back, so the bytes
  // stay valid without the lock and need no copy.
  Value keep = args[1];
  std::string_view content = Str(keep);
  std::optional<std::string> err;
  {
    eval::Blocking unlocked;
    err = platform::WriteFile(path, content);
  }
  if (err) return Failed("write", *err);
  return Value();
}

Value Append(Args args) {
  if (Value e = CheckPath("append", args, 2); e.IsError()) return e;
  if (!args[1].Is(Tag::kString)) {
    return eval::errorf("fs.append: content must be STRING, got %s", TypeOf(args[1]).c_str());
  }
  if (auto err = platform::AppendFile(Str(args[0]), Str(args[1]))) return Failed("append", *err);
  return Value();
}

Value ReadLines(Args args) {
  if (Value e = CheckPath("read_lines", args, 1); e.IsError()) return e;
  LineSplitter splitter;
  size_t size = 0;
  auto err = platform::ReadFileChunks(
      Str(args[0]), [&](std::string_view piece) { splitter.Add(piece, size); }, &size);
  if (err) return Failed("read_lines", *err);
  return object::NewList(splitter.Finish());
}

Value WriteLines(Args args) {
  if (Value e = CheckPath("write_lines", args, 2); e.IsError()) return e;
  if (!args[1].Is(Tag::kList)) {
    return eval::errorf("fs.write_lines: lines must be LIST, got %s", TypeOf(args[1]).c_str());
  }
  const auto& lines = args[1].As<List>()->elements;
  size_t total = 0;
  for (const Value& line : lines) {
    if (!line.Is(Tag::kString)) {
      return eval::errorf("fs.write_lines: lines must contain strings, got %s",
                          TypeOf(line).c_str());
    }
    total += Str(line).size() + 1;
  }
  std::string data;
  data.reserve(total);
  for (const Value& line : lines) data.append(Str(line)).push_back('\n');
  if (auto err = platform::WriteFile(Str(args[0]), data)) return Failed("write_lines", *err);
  return Value();
}

Value Exists(Args args) {
  if (Value e = CheckPath("exists", args, 1); e.IsError()) return e;
  platform::FileStatus st;
  return Value::Bool(!platform::StatPath(Str(args[0]), &st));
}

Value Size(Args args) {
  if (Value e = CheckPath("size", args, 1); e.IsError()) return e;
  platform::FileStatus st;
  if (auto err = platform::StatPath(Str(args[0]), &st)) return Failed("size", *err);
  return Value::Int(st.size);
}

Value Remove(Args args) {
  if (Value e = CheckPath("remove", args, 1); e.IsError()) return e;
  if (auto err = platform::RemovePath(Str(args[0]))) return Failed("remove", *err);
  return Value();
}

Value Rename(Args args) {
  if (Value e = CheckPath("rename", args, 2); e.IsError()) return e;
  if (!args[1].Is(Tag::kString)) {
    return eval::errorf("fs.rename: new path must be STRING, got %s", TypeOf(args[1]).c_str());
  }
  if (auto err = platform::RenamePath(Str(args[0]), Str(args[1]))) return Failed("rename", *err);
  return Value();
}

Value Mkdir(Args args) {
  if (Value e = CheckPath("mkdir", args, 1); e.IsError()) return e;
  if (auto err = platform::MakeDirAll(Str(args[0]))) return Failed("mkdir", *err);
  return Value();
}

Value ListDir(Args args) {
  if (Value e = CheckPath("list_dir", args, 1); e.IsError()) return e;
  std::vector<std::string> names;
  if (auto err = platform::ListDir(Str(args[0]), &names)) return Failed("list_dir", *err);
  std::vector<Value> out;
  out.reserve(names.size());
  for (std::string& n : names) out.push_back(object::NewString(std::move(n)));
  return object::NewList(std::move(out));
}

Value IsDir(Args args) {
  if (Value e = CheckPath("is_dir", args, 1); e.IsError()) return e;
  platform::FileStatus st;
  return Value::Bool(!platform::StatPath(Str(args[0]), &st) && st.is_dir);
}

Value Cwd(Args args) {
  if (!args.empty()) return eval::WrongArgCount("fs.cwd", 0, args.size());
  std::string dir;
  if (auto err = platform::CurrentDir(&dir)) return Failed("cwd", *err);
  return object::NewString(std::move(dir));
}

}  // namespace

object::Value NewFsModule() {
  std::vector<std::pair<std::string, Value>> members;
  auto add = [&](const char* name, Value (*fn)(Args)) {
    members.emplace_back(name, object::NewBuiltin(std::string("fs.") + name, fn));
  };
  add("read", Read);
  add("write", Write);
  add("append", Append);
  add("read_lines", ReadLines);
  add("write_lines", WriteLines);
  add("exists", Exists);
  add("size", Size);
  add("remove", Remove);
  add("rename", Rename);
  add("mkdir", Mkdir);
  add("list_dir", ListDir);
  add("is_dir", IsDir);
  add("cwd", Cwd);
  return eval::MakeNativeModule("fs", std::move(members));
}

}  // namespace roriv::modules
