#include <algorithm>
#include <atomic>
#include <cwchar>
#include <memory>
#include <mutex>
#include <new>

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
  bool Open() const { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  void Close() {
    if (Open()) CloseHandle(h);
    h = nullptr;
  }
};

// How often a command that may be cancelled asks whether it is, and what it fails with then.
constexpr DWORD kCancelCheckMs = 20;
constexpr const char* kCancelled = "interrupted";

// A pipe to or from the child. This process's end (`ours`) takes overlapped operations, so one
// thread can serve all three of the child's streams and still look at the cancel question; the
// child's end (`theirs`) is an ordinary handle, not inheritable until the child is started.
// The pipe's name is this process's own and takes one client, which is connected here at once:
// a process that got in first makes the run fail, it never gets the child's data.
DWORD MakePipe(bool inbound, Handle* ours, Handle* theirs) {
  static std::atomic<unsigned long> serial{0};
  wchar_t name[96];
  swprintf(name, 96, L"\\\\.\\pipe\\roriv-%lu-%lu-%llu", GetCurrentProcessId(), serial++,
           static_cast<unsigned long long>(GetTickCount64()));
  ours->h =
      CreateNamedPipeW(name,
                       (inbound ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) |
                           FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                       1, kChunk, kChunk, 0, nullptr);
  if (!ours->Open()) return GetLastError();
  // Write access to the attributes too: some programs set their standard handles' pipe mode.
  theirs->h = CreateFileW(name, (inbound ? GENERIC_WRITE : GENERIC_READ) | FILE_WRITE_ATTRIBUTES, 0,
                          nullptr, OPEN_EXISTING, 0, nullptr);
  if (!theirs->Open()) return GetLastError();
  return 0;
}

// One of the child's streams as this process sees it: its output read into `sink`, or its input
// written from `rest`, one overlapped operation at a time.
struct Channel {
  Handle pipe;
  Handle event;
  OVERLAPPED ov{};
  bool pending = false;
  bool reader = true;
  std::string* sink = nullptr;
  std::unique_ptr<char[]> buf;
  std::string_view rest;
};

// Only one child is started at a time: the child's ends of its pipes are inheritable only while
// it starts, so a child started by another thread never holds on to them.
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

  // The child's ends of its pipes, and this process's ends in the channels.
  Handle child_in, child_out, child_err;
  Channel in, out, err;
  out.sink = &outcome->out;
  err.sink = &outcome->err;
  in.reader = false;
  in.rest = c.input;
  DWORD made = MakePipe(true, &out.pipe, &child_out);
  if (made == 0) made = MakePipe(true, &err.pipe, &child_err);
  if (made == 0 && c.has_input) made = MakePipe(false, &in.pipe, &child_in);
  if (made != 0) return Failure("pipe", c.program, made);
  if (!c.has_input) {
    child_in.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (!child_in.Open()) return Failure("open", "NUL", GetLastError());
  }
  for (Channel* ch : {&in, &out, &err}) {
    if (!ch->pipe.Open()) continue;
    ch->event.h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ch->event.Open()) return Failure("pipe", c.program, GetLastError());
    if (ch->reader) ch->buf.reset(new (std::nothrow) char[kChunk]);
    if (ch->reader && !ch->buf) return Failure("pipe", c.program, ERROR_NOT_ENOUGH_MEMORY);
  }

  PROCESS_INFORMATION pi{};
  {
    std::lock_guard<std::mutex> one_at_a_time(start_mu);
    for (HANDLE h : {child_in.h, child_out.h, child_err.h}) {
      SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = child_in.h;
    si.hStdOutput = child_out.h;
    si.hStdError = child_err.h;
    BOOL ok = CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE,
                             CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, env_block.data(),
                             dir.empty() ? nullptr : dir.c_str(), &si, &pi);
    DWORD start_err = GetLastError();
    for (HANDLE h : {child_in.h, child_out.h, child_err.h}) {
      SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    }
    if (!ok) return Failure("exec", c.program, start_err);
  }
  CloseHandle(pi.hThread);
  Handle process;
  process.h = pi.hProcess;
  child_in.Close();
  child_out.Close();
  child_err.Close();
  if (in.pipe.Open() && in.rest.empty()) in.pipe.Close();

  // Feeding the input and draining both outputs happen together, so that a child that writes
  // much to both, or reads slowly while it writes, never waits on a full pipe. An operation
  // that completes at once signals its event as well, so every result is taken in one place.
  const size_t ceiling = MemoryCeiling() / 2;
  auto issue = [&](Channel& ch) -> DWORD {
    ch.ov = OVERLAPPED{};
    ch.ov.hEvent = ch.event.h;
    BOOL ok = ch.reader ? ::ReadFile(ch.pipe.h, ch.buf.get(), kChunk, nullptr, &ch.ov)
                        : ::WriteFile(ch.pipe.h, ch.rest.data(),
                                      static_cast<DWORD>(std::min<size_t>(ch.rest.size(), kChunk)),
                                      nullptr, &ch.ov);
    DWORD e = ok ? 0 : GetLastError();
    if (ok || e == ERROR_IO_PENDING) {
      ch.pending = true;
      return 0;
    }
    ch.pipe.Close();
    // The child closed its end: the output is whole, or the unread input is dropped.
    return e == ERROR_BROKEN_PIPE || !ch.reader ? 0 : e;
  };
  // Takes the result of a finished operation; ERROR_IO_INCOMPLETE while it still runs.
  auto take = [&](Channel& ch) -> DWORD {
    DWORD n = 0;
    if (!GetOverlappedResult(ch.pipe.h, &ch.ov, &n, FALSE)) {
      DWORD e = GetLastError();
      if (e == ERROR_IO_INCOMPLETE) return e;
      ch.pending = false;
      ch.pipe.Close();
      return e == ERROR_BROKEN_PIPE || !ch.reader ? 0 : e;
    }
    ch.pending = false;
    if (!ch.reader) {
      ch.rest.remove_prefix(n);
      if (ch.rest.empty()) ch.pipe.Close();
      return 0;
    }
    // Both outputs together may take at most half of what this process can hold.
    if (out.sink->size() + err.sink->size() + n > ceiling) return ERROR_NOT_ENOUGH_MEMORY;
    try {
      ch.sink->append(ch.buf.get(), n);
    } catch (const std::bad_alloc&) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    return 0;
  };

  DWORD failure = 0;
  bool cancelled = false;
  Channel* channels[] = {&out, &err, &in};
  while (failure == 0) {
    HANDLE events[3];
    DWORD waiting = 0;
    for (Channel* ch : channels) {
      if (ch->pipe.Open() && !ch->pending) failure = issue(*ch);
      if (failure != 0) break;
      if (ch->pipe.Open()) events[waiting++] = ch->event.h;
    }
    if (failure != 0 || waiting == 0) break;
    DWORD w =
        WaitForMultipleObjects(waiting, events, FALSE, c.cancelled ? kCancelCheckMs : INFINITE);
    if (c.cancelled && c.cancelled()) {
      cancelled = true;
      break;
    }
    if (w == WAIT_FAILED) {
      failure = GetLastError();
      break;
    }
    if (w == WAIT_TIMEOUT) continue;
    for (Channel* ch : channels) {
      if (!ch->pending) continue;
      DWORD e = take(*ch);
      if (e != 0 && e != ERROR_IO_INCOMPLETE) {
        failure = e;
        break;
      }
    }
  }
  // An operation still under way is called off, and waited for, before its buffer goes.
  for (Channel* ch : channels) {
    if (!ch->pending) continue;
    CancelIoEx(ch->pipe.h, &ch->ov);
    DWORD n = 0;
    GetOverlappedResult(ch->pipe.h, &ch->ov, &n, TRUE);
    ch->pending = false;
    ch->pipe.Close();
  }
  // Nobody reads the child's output any more: do not wait for it to notice.
  if (failure != 0 || cancelled) TerminateProcess(process.h, 1);

  for (;;) {
    DWORD w = WaitForSingleObject(process.h, c.cancelled ? kCancelCheckMs : INFINITE);
    if (w == WAIT_OBJECT_0) break;
    if (w == WAIT_FAILED) return "wait: " + SystemErrorText(GetLastError());
    // Still running after closing its outputs.
    if (!cancelled && c.cancelled && c.cancelled()) {
      cancelled = true;
      TerminateProcess(process.h, 1);
    }
  }
  if (cancelled || failure != 0) {
    *outcome = Outcome();
    if (cancelled) return kCancelled;
    return "read output: " + SystemErrorText(failure);
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process.h, &code)) return "wait: " + SystemErrorText(GetLastError());
  outcome->code = static_cast<int>(code);
  return std::nullopt;
}

}  // namespace roriv::platform
