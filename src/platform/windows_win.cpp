/*
 * Converts text between UTF-8 and the UTF-16 that Windows calls take, and turns a system error
 * code into a one-line lowercase message for failure reports of the form "op path: message".
 */
#include "platform/file.h"
#include "platform/windows.h"

namespace roriv::platform {

std::wstring WideText(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  // A first call with no output buffer returns the length in wide characters; the second call
  // fills a string of exactly that size.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Utf8Text(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::string SystemErrorText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buf), 0,
      nullptr);
  std::string s;
  if (n > 0 && buf != nullptr) s = Utf8Text(std::wstring_view(buf, n));
  if (buf != nullptr) LocalFree(buf);
  // Trims the trailing line break and full stop of system messages so the text fits in the middle
  // of a longer line.
  while (!s.empty() &&
         (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) {
    s.pop_back();
  }
  if (s.empty()) return "error " + std::to_string(code);
  // Lowercases a leading capital to follow the colon, but not when the second letter is also a
  // capital, so a text that opens with an acronym keeps it.
  if (s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

std::string SystemFailure(const char* op, const std::string& path, DWORD code) {
  return std::string(op) + " " + ShownText(path) + ": " + SystemErrorText(code);
}

}  // namespace roriv::platform
