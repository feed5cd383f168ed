#include <atomic>
#include <deque>

#include "platform/fdio.h"
#include "platform/file.h"
#include "platform/line_editor.h"
#include "platform/windows.h"

namespace roriv::platform {

namespace {

// True while a line is being read: Ctrl-C then drops the line instead of ending the process.
std::atomic<bool> reading{false};

BOOL WINAPI OnControl(DWORD event) {
  return event == CTRL_C_EVENT && reading.load() ? TRUE : FALSE;
}

// Lines read with the console's own line editing (cursor keys, Home, End, Backspace, Delete)
// and its own history of the session (Up, Down, F7), in the console's cooked mode.
class ConsoleLineEditor final : public LineEditor {
 public:
  ConsoleLineEditor(HANDLE in, HANDLE out) : in_(in), out_(out) {
    SetConsoleCtrlHandler(OnControl, TRUE);
  }
  ~ConsoleLineEditor() override { SetConsoleCtrlHandler(OnControl, FALSE); }

  Status ReadLine(const std::string& prompt, std::string* line) override {
    DWORD old_mode = 0;
    GetConsoleMode(in_, &old_mode);
    SetConsoleMode(in_, ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT |
                            ENABLE_INSERT_MODE | ENABLE_EXTENDED_FLAGS | ENABLE_QUICK_EDIT_MODE);
    WriteAll(kStdout, prompt);
    std::wstring text;
    Status status = Status::kLine;
    reading = true;
    for (;;) {
      wchar_t buf[1024];
      DWORD n = 0;
      SetLastError(ERROR_SUCCESS);
      BOOL ok = ReadConsoleW(in_, buf, 1024, &n, nullptr);
      if (!ok || n == 0) {
        // Ctrl-C ends the read with nothing (and "operation aborted"); a closed console ends
        // the loop.
        status = GetLastError() == ERROR_OPERATION_ABORTED || (ok && n == 0) ? Status::kInterrupted
                                                                             : Status::kEnd;
        break;
      }
      text.append(buf, n);
      if (text.back() == L'\n') break;
    }
    reading = false;
    SetConsoleMode(in_, old_mode);
    if (status == Status::kInterrupted) {
      WriteAll(kStdout, "^C\n");
      return status;
    }
    if (status == Status::kEnd) return status;
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
    // Ctrl-Z then Enter on an empty line ends input, as for every console program.
    if (text == L"\x1a") return Status::kEnd;
    *line = Utf8Text(text);
    return Status::kLine;
  }

  // The console keeps the session's history itself.
  void AddHistory(const std::string&) override {}

  // The console's cooked mode has no completion of a program's own words.
  void SetCompleter(Completer) override {}

 private:
  HANDLE in_;
  HANDLE out_;
};

}  // namespace

std::unique_ptr<LineEditor> LineEditor::Open(std::string, size_t) {
  if (!IsTerminal(0) || !IsTerminal(1)) return nullptr;
  return std::make_unique<ConsoleLineEditor>(GetStdHandle(STD_INPUT_HANDLE),
                                             GetStdHandle(STD_OUTPUT_HANDLE));
}

std::string DefaultHistoryPath() {
  auto home = _wgetenv(L"USERPROFILE");
  if (home == nullptr || *home == L'\0') return "";
  std::string path = Utf8Text(home);
  if (path.back() != '\\' && path.back() != '/') path += '\\';
  return path + ".roriv_history";
}

std::vector<std::string> ReadHistoryFile(const std::string& path, size_t limit) {
  std::string data;
  std::deque<std::string> kept;
  if (ReadFile(path, &data)) return {};
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    std::string entry = data.substr(start, end - start);
    if (!entry.empty() && entry.back() == '\r') entry.pop_back();
    if (!entry.empty()) {
      kept.push_back(std::move(entry));
      if (kept.size() > limit) kept.pop_front();
    }
    start = end + 1;
  }
  return std::vector<std::string>(kept.begin(), kept.end());
}

bool WriteHistoryFile(const std::string& path, const std::vector<std::string>& entries) {
  std::string data;
  for (const std::string& e : entries) {
    data += e;
    data += '\n';
  }
  return !ReplaceFile(path, data, 0600);
}

}  // namespace roriv::platform
