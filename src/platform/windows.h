// Helpers that only the Windows side of this folder uses: the conversions between the UTF-8
// text inside the program and the UTF-16 text of the system's wide (...W) functions, and the
// system's own reasons for its error codes. Include only from files built for Windows.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <string>
#include <string_view>

namespace roriv::platform {

// UTF-16 for the system. Bytes that are not UTF-8 become U+FFFD.
std::wstring WideText(std::string_view utf8);

// UTF-8 from the system's UTF-16 (an unpaired surrogate becomes U+FFFD).
std::string Utf8Text(std::wstring_view wide);

// The system's reason for an error code (GetLastError, WSAGetLastError), as FormatMessage gives
// it, with its first letter in lower case and without the final period and line end.
std::string SystemErrorText(DWORD code);

// "OP PATH: reason" for a failed system call on `path`.
std::string SystemFailure(const char* op, const std::string& path, DWORD code);

}  // namespace roriv::platform

#endif
