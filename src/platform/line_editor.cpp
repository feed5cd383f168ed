#include "platform/line_editor.h"

#include <fcntl.h>
#include <histedit.h>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "platform/fdio.h"
#include "platform/file.h"
#include "platform/library.h"

namespace roriv::platform {

namespace {

// libedit is opened when the first editor is, not when the program starts (most runs never
// read from a terminal). Its functions are called through pointers named like them.
// clang-format off
#define RORIV_EDIT_FUNCTIONS(X) \
  X(el_init) X(el_end) X(el_get) X(el_set) X(el_gets) X(el_line) X(el_insertstr) X(el_source) \
  X(history_init) X(history_end) X(history)
// clang-format on

#define RORIV_EDIT_POINTER(f) decltype(&::f) f = nullptr;
RORIV_EDIT_FUNCTIONS(RORIV_EDIT_POINTER)
#undef RORIV_EDIT_POINTER

// Opens libedit and fills the pointers above, once; false when it cannot be had.
bool LoadEdit() {
  static const bool loaded = [] {
    std::string error;
    void* lib = OpenLibrary("edit", 2, &error);
    if (lib == nullptr) return false;
#define RORIV_EDIT_LOAD(f)                                   \
  f = reinterpret_cast<decltype(f)>(LibrarySymbol(lib, #f)); \
  if (f == nullptr) return false;
    RORIV_EDIT_FUNCTIONS(RORIV_EDIT_LOAD)
#undef RORIV_EDIT_LOAD
    return true;
  }();
  return loaded;
}

// In the history file an entry's own line feeds (those of a block typed over several lines)
// are written as this control character, so each entry stays one line of the file.
constexpr char kInnerLineFeed = '\x1e';

std::string commonPrefix(const std::vector<std::string>& words) {
  if (words.empty()) return "";
  std::string prefix = words[0];
  for (const std::string& w : words) {
    size_t n = 0;
    while (n < prefix.size() && n < w.size() && prefix[n] == w[n]) ++n;
    prefix.resize(n);
  }
  return prefix;
}

// The character set the editor decodes keys with. The program itself never sets a locale, so
// under the process's "C" locale the editor would drop every byte above 127. Script text is
// UTF-8, so the editor works in a UTF-8 character set: the user's own when it is UTF-8,
// otherwise the C locale's UTF-8 form. Null when neither exists (then only ASCII is edited).
locale_t utf8Locale() {
  static const locale_t loc = [] {
    locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (user != nullptr) {
      std::string_view codeset = nl_langinfo_l(CODESET, user);
      if (codeset == "UTF-8" || codeset == "utf8") return user;
      freelocale(user);
    }
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      if (locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr))) return l;
    }
    return static_cast<locale_t>(nullptr);
  }();
  return loc;
}

// Makes the calling thread use the UTF-8 character set while the editor works, and puts its
// own back afterwards. The editor reads the thread's character set when it is made and when
// it decodes keys, history entries and inserted text, and encodes the line it returns.
class Utf8Scope {
 public:
  Utf8Scope() {
    if (locale_t l = utf8Locale()) old_ = uselocale(l);
  }
  ~Utf8Scope() {
    if (old_ != nullptr) uselocale(old_);
  }
  Utf8Scope(const Utf8Scope&) = delete;
  Utf8Scope& operator=(const Utf8Scope&) = delete;

 private:
  locale_t old_ = nullptr;
};

class EditLineEditor final : public LineEditor {
 public:
  EditLineEditor(std::string history_path, size_t history_limit)
      : history_path_(std::move(history_path)), history_limit_(history_limit) {
    Utf8Scope utf8;
    el_ = el_init("roriv", stdin, stdout, stderr);
    hist_ = history_init();
    HistEvent ev;
    history(hist_, &ev, H_SETSIZE, static_cast<int>(history_limit_));
    history(hist_, &ev, H_SETUNIQUE, 1);
    el_set(el_, EL_CLIENTDATA, this);
    el_set(el_, EL_EDITOR, "emacs");
    el_set(el_, EL_PROMPT, &EditLineEditor::promptText);
    el_set(el_, EL_HIST, history, hist_);
    // Follow changes of the window's size, and put the terminal back in order before a signal
    // ends the process while a line is being typed.
    el_set(el_, EL_SIGNAL, 1);
    // Ctrl-C reaches the editor as a key while a line is typed (and stays a signal while a
    // program runs), so that it drops the line instead of ending the process.
    el_set(el_, EL_SETTY, "-d", "-isig", nullptr);
    el_set(el_, EL_ADDFN, "roriv-interrupt", "drop the line", &EditLineEditor::onInterrupt);
    el_set(el_, EL_BIND, "^C", "roriv-interrupt", nullptr);
    // Ctrl-Z (also a key now) stops the process as the terminal would.
    el_set(el_, EL_ADDFN, "roriv-suspend", "stop the process", &EditLineEditor::onSuspend);
    el_set(el_, EL_BIND, "^Z", "roriv-suspend", nullptr);
    el_set(el_, EL_ADDFN, "roriv-complete", "complete the word", &EditLineEditor::onComplete);
    el_set(el_, EL_BIND, "^I", "roriv-complete", nullptr);
    // The user's own key bindings (~/.editrc), as every editline program reads them.
    el_source(el_, nullptr);
    if (!history_path_.empty()) {
      for (std::string& entry : ReadHistoryFile(history_path_, history_limit_)) {
        history(hist_, &ev, H_ENTER, entry.c_str());
        entries_.push_back(std::move(entry));
      }
    }
  }

  ~EditLineEditor() override {
    Utf8Scope utf8;
    el_end(el_);
    history_end(hist_);
  }

  Status ReadLine(const std::string& prompt, std::string* line) override {
    prompt_ = prompt;
    interrupted_ = false;
    Utf8Scope utf8;
    int count = 0;
    const char* text = el_gets(el_, &count);
    if (interrupted_) {
      // Rewrite the rest of the line behind the cursor, so the mark lands after all of it.
      std::fputs((tail_ + "^C\n").c_str(), stdout);
      std::fflush(stdout);
      return Status::kInterrupted;
    }
    if (text == nullptr || count <= 0) return Status::kEnd;
    line->assign(text, static_cast<size_t>(count));
    while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
    return Status::kLine;
  }

  void AddHistory(const std::string& line) override {
    if (line.empty() || (!entries_.empty() && entries_.back() == line)) return;
    Utf8Scope utf8;
    HistEvent ev;
    history(hist_, &ev, H_ENTER, line.c_str());
    entries_.push_back(line);
    while (entries_.size() > history_limit_) entries_.pop_front();
    if (!history_path_.empty()) {
      WriteHistoryFile(history_path_, std::vector<std::string>(entries_.begin(), entries_.end()));
    }
  }

  void SetCompleter(Completer completer) override { completer_ = std::move(completer); }

 private:
  static EditLineEditor* self(EditLine* el) {
    void* data = nullptr;
    el_get(el, EL_CLIENTDATA, &data);
    return static_cast<EditLineEditor*>(data);
  }

  static const char* promptText(EditLine* el) { return self(el)->prompt_.c_str(); }

  static unsigned char onInterrupt(EditLine* el, int) {
    EditLineEditor* ed = self(el);
    const LineInfo* li = el_line(el);
    ed->tail_.assign(li->cursor, li->lastchar);
    ed->interrupted_ = true;
    return CC_NEWLINE;
  }

  static unsigned char onSuspend(EditLine*, int) {
    // The editor's own signal handling puts the terminal back to normal while stopped and
    // takes it over again when the process continues.
    raise(SIGTSTP);
    return CC_REDISPLAY;
  }

  static unsigned char onComplete(EditLine* el, int) {
    EditLineEditor* ed = self(el);
    const LineInfo* li = el_line(el);
    std::string_view before(li->buffer, static_cast<size_t>(li->cursor - li->buffer));
    if (before.find_first_not_of(" \t") == std::string_view::npos) {
      // At the start of a line Tab indents (so pasted text indented with tabs stays whole).
      el_insertstr(el, "  ");
      return CC_REFRESH;
    }
    if (!ed->completer_) return CC_ERROR;
    size_t word_len = 0;
    std::vector<std::string> words = ed->completer_(before, &word_len);
    if (words.empty() || word_len > before.size()) return CC_ERROR;
    std::string_view typed = before.substr(before.size() - word_len);
    std::string prefix = words.size() == 1 ? words[0] : commonPrefix(words);
    if (prefix.size() > typed.size() && prefix.compare(0, typed.size(), typed) == 0) {
      el_insertstr(el, prefix.substr(typed.size()).c_str());
      return CC_REFRESH;
    }
    if (words.size() == 1) return CC_REFRESH;
    // Nothing more to add: list the choices under the line and show the line again.
    std::string list = "\n";
    for (size_t i = 0; i < words.size(); ++i) {
      list += words[i];
      list += (i + 1) % 6 == 0 || i + 1 == words.size() ? "\n" : "  ";
    }
    std::fputs(list.c_str(), stdout);
    std::fflush(stdout);
    return CC_REDISPLAY;
  }

  EditLine* el_ = nullptr;
  History* hist_ = nullptr;
  std::string history_path_;
  size_t history_limit_;
  std::deque<std::string> entries_;
  std::string prompt_;
  bool interrupted_ = false;
  std::string tail_;
  Completer completer_;
};

}  // namespace

std::unique_ptr<LineEditor> LineEditor::Open(std::string history_path, size_t history_limit) {
  if (!IsTerminal(0) || !IsTerminal(1)) return nullptr;
  // Without libedit the loop reads the terminal as plain input.
  if (!LoadEdit()) return nullptr;
  return std::make_unique<EditLineEditor>(std::move(history_path), history_limit);
}

std::string DefaultHistoryPath() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return "";
  std::string path = home;
  if (path.back() != '/') path += '/';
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
    std::replace(entry.begin(), entry.end(), kInnerLineFeed, '\n');
    if (!entry.empty()) {
      kept.push_back(std::move(entry));
      if (kept.size() > limit) kept.pop_front();
    }
    start = end + 1;
  }
  return std::vector<std::string>(kept.begin(), kept.end());
}

bool WriteHistoryFile(const std::string& path, const std::vector<std::string>& entries) {
  if (!IsCString(path)) return false;
  std::string data;
  for (const std::string& e : entries) {
    size_t at = data.size();
    data += e;
    std::replace(data.begin() + static_cast<std::ptrdiff_t>(at), data.end(), '\n', kInnerLineFeed);
    data += '\n';
  }
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Left over from a process of the same number that ended in the middle of a write.
    unlink(tmp.c_str());
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
  }
  bool ok = WriteAll(fd, data);
  ok = close(fd) == 0 && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace roriv::platform
