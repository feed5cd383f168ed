#include <algorithm>
#include <mutex>
#include <new>
#include <thread>

#include "platform/env.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/windows.h"

namespace roriv::platform {

namespace {

constexpr DWORD kChunk = 1 << 16;

std::string Failure(const char* op, const std::string& what, DWORD code) {
  return SystemFailure(op, what, code);
}

// One argument as CommandLineToArgvW (and the C run-time's start-up) splits it back out:
// quoted when it is empty or holds a blank or a quote; backslashes are doubled only before a
// quote, which is itself escaped.
void AppendQuoted(std::wstring* line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line->append(arg);
    return;
  }
  line->push_back(L'"');
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line->append(backslashes * 2 + 1, L'\\');
    } else {
      line->append(backslashes, L'\\');
    }
    backslashes = 0;
    line->push_back(c);
  }
  line->append(backslashes * 2, L'\\');
  line->push_back(L'"');
}

bool HasSeparator(const std::string& s) { return s.find_first_of("/\\") != std::string::npos; }

bool IsFile(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// `path` itself when it names a file, else with the first of the executable extensions that
// makes it one.
bool FindExecutable(const std::wstring& path, std::wstring* out) {
  size_t name = path.find_last_of(L"/\\");
  bool has_ext = path.find(L'.', name == std::wstring::npos ? 0 : name + 1) != std::wstring::npos;
  if (has_ext && IsFile(path)) {
    *out = path;
    return true;
  }
  for (const wchar_t* ext : {L".exe", L".com"}) {
    if (IsFile(path + ext)) {
      *out = path + ext;
      return true;
    }
  }
  return false;
}

// The file to execute: the program itself when it names a path, else the first file of that
// name in the search path (elements separated by ';'; an empty one is the current directory).
std::optional<std::string> Resolve(const Command& c, std::wstring* path) {
  if (c.program.empty()) return Failure("exec", "\"\"", ERROR_FILE_NOT_FOUND);
  std::wstring program = WideText(c.program);
  if (HasSeparator(c.program)) {
    if (FindExecutable(program, path)) return std::nullopt;
    return Failure("exec", c.program, ERROR_FILE_NOT_FOUND);
  }
  size_t start = 0;
  for (;;) {
    size_t semi = c.search_path.find(';', start);
    std::string dir =
        c.search_path.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    if (dir.empty()) dir = ".";
    if (!IsSeparator(dir.back())) dir.push_back('\\');
    std::wstring candidate;
    if (FindExecutable(WideText(dir + c.program), &candidate)) {
      // The child starts in its own directory: a candidate found through a relative element
      // must stay the file found here.
      wchar_t full[MAX_PATH * 4];
      DWORD n = GetFullPathNameW(candidate.c_str(), MAX_PATH * 4, full, nullptr);
      if (n > 0 && n < MAX_PATH * 4) candidate = full;
      *path = std::move(candidate);
      return std::nullopt;
    }
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return "exec " + c.program + ": not found in PATH";
}

bool AllCStrings(const Command& c) {
  if (!IsCString(c.program) || !IsCString(c.dir)) return false;
  for (const std::string& a : c.args) {
    if (!IsCString(a)) return false;
  }
  for (const std::string& e : c.env) {
    if (!IsCString(e)) return false;
  }
  return true;
}

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  void Close() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

// Reads `from` to its end into *out; false (with *error) when memory runs out or the read
// fails for another reason than the writer's end closing.
void Drain(HANDLE from, std::string* out, DWORD* error) {
  static thread_local char buf[kChunk];
  const size_t ceiling = MemoryCeiling() / 2;
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(from, buf, kChunk, &n, nullptr)) {
      DWORD err = GetLastError();
      if (err != ERROR_BROKEN_PIPE) *error = err;
      return;
    }
    if (n == 0) return;
    try {
      if (out->size() + n > ceiling) throw std::bad_alloc();
      out->append(buf, n);
    } catch (const std::bad_alloc&) {
      *error = ERROR_NOT_ENOUGH_MEMORY;
      return;
    }
  }
}

// Only one child is started at a time: the ends of its pipes are inheritable only while it
// starts, so a child started by another thread never holds on to them.
std::mutex start_mu;

}  // namespace

bool ValidEnvName(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos && IsCString(name);
}

Command NewCommand(std::string program, std::vector<std::string> args) {
  Command c;
  c.program = std::move(program);
  c.args = std::move(args);
  c.env = EnvironmentList();
  if (auto path = GetEnv("PATH")) c.search_path = std::move(*path);
  return c;
}

Command NewShellCommand(std::string line) {
  std::string shell = "cmd";
  // The system's own interpreter, not whatever "cmd" comes first in PATH.
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n > 0 && n < MAX_PATH) shell = Utf8Text(std::wstring_view(dir, n)) + "\\cmd.exe";
  Command c = NewCommand(shell, {"/C", std::move(line)});
  c.verbatim_last_arg = true;
  return c;
}

std::optional<std::string> RunCommand(const Command& c, Outcome* outcome) {
  *outcome = Outcome();
  if (!AllCStrings(c)) return Failure("exec", c.program, ERROR_INVALID_PARAMETER);
  std::wstring path;
  if (auto err = Resolve(c, &path)) return err;
  std::wstring dir;
  if (!c.dir.empty()) {
    dir = WideText(c.dir);
    DWORD attrs = GetFileAttributesW(dir.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return Failure("chdir", c.dir, GetLastError());
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return Failure("chdir", c.dir, ERROR_DIRECTORY);
  }

  std::wstring line;
  AppendQuoted(&line, WideText(c.program));
  for (size_t i = 0; i < c.args.size(); ++i) {
    line.push_back(L' ');
    if (c.verbatim_last_arg && i + 1 == c.args.size()) {
      line += L'"' + WideText(c.args[i]) + L'"';
    } else {
      AppendQuoted(&line, WideText(c.args[i]));
    }
  }
  std::wstring env_block;
  for (const std::string& e : c.env) {
    env_block += WideText(e);
    env_block.push_back(L'\0');
  }
  if (env_block.empty()) env_block.push_back(L'\0');
  env_block.push_back(L'\0');

  Handle in_read, in_write, out_read, out_write, err_read, err_write;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
  if ((c.has_input && !CreatePipe(&in_read.h, &in_write.h, &sa, 0)) ||
      !CreatePipe(&out_read.h, &out_write.h, &sa, 0) ||
      !CreatePipe(&err_read.h, &err_write.h, &sa, 0)) {
    return Failure("pipe", c.program, GetLastError());
  }
  if (!c.has_input) {
    in_read.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                            OPEN_EXISTING, 0, nullptr);
    if (in_read.h == INVALID_HANDLE_VALUE) return Failure("open", "NUL", GetLastError());
  }

  PROCESS_INFORMATION pi{};
  {
    std::lock_guard<std::mutex> one_at_a_time(start_mu);
    for (HANDLE h : {in_read.h, out_write.h, err_write.h}) {
      SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_read.h;
    si.hStdOutput = out_write.h;
    si.hStdError = err_write.h;
    BOOL ok = CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE,
                             CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, env_block.data(),
                             dir.empty() ? nullptr : dir.c_str(), &si, &pi);
    DWORD err = GetLastError();
    for (HANDLE h : {in_read.h, out_write.h, err_write.h}) {
      SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    }
    if (!ok) return Failure("exec", c.program, err);
  }
  CloseHandle(pi.hThread);
  in_read.Close();
  out_write.Close();
  err_write.Close();

  // Feeding the input and draining both outputs happen at the same time, so that a child that
  // writes much to both, or reads slowly while it writes, never waits on a full pipe.
  DWORD out_error = 0, err_error = 0;
  std::thread feeder;
  if (c.has_input) {
    feeder = std::thread([&] {
      const char* p = c.input.data();
      size_t left = c.input.size();
      while (left > 0) {
        DWORD done = 0;
        DWORD chunk = left > kChunk ? kChunk : static_cast<DWORD>(left);
        // The child closed its input early: what it did not read is dropped.
        if (!::WriteFile(in_write.h, p, chunk, &done, nullptr)) break;
        p += done;
        left -= done;
      }
      in_write.Close();
    });
  }
  std::thread err_reader([&] { Drain(err_read.h, &outcome->err, &err_error); });
  Drain(out_read.h, &outcome->out, &out_error);
  if (out_error != 0) {
    // Nobody reads the child's output any more: do not wait for it to notice.
    TerminateProcess(pi.hProcess, 1);
  }
  err_reader.join();
  if (err_error != 0 && out_error == 0) TerminateProcess(pi.hProcess, 1);
  if (feeder.joinable()) feeder.join();

  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  BOOL got = GetExitCodeProcess(pi.hProcess, &code);
  DWORD wait_err = GetLastError();
  CloseHandle(pi.hProcess);
  if (out_error != 0 || err_error != 0) {
    *outcome = Outcome();
    return "read output: " + SystemErrorText(out_error != 0 ? out_error : err_error);
  }
  if (!got) return "wait: " + SystemErrorText(wait_err);
  outcome->code = static_cast<int>(code);
  return std::nullopt;
}

}  // namespace roriv::platform
