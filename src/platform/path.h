// Path operations. Both '/' and '\\' separate elements; results use the native separator.
#pragma once

#include <string>
#include <string_view>

namespace roriv::platform {

#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

inline bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Lexical clean-up: repeated separators collapse, "." elements go, ".." removes the element
// before it where there is one. An empty result is ".".
std::string CleanPath(std::string_view path);

// Everything but the last element, cleaned; "." when the path has no directory part.
std::string DirPath(std::string_view path);

// The last element (after trailing separators are dropped); "." for an empty path and the
// separator for a path of separators only.
std::string BasePath(std::string_view path);

// Rooted at a separator; on Windows also a drive's root ("C:\\", "C:/").
bool IsAbsPath(std::string_view path);

// a and b joined with one separator and cleaned; an empty side is left out.
std::string JoinPath(std::string_view a, std::string_view b);

// The path made absolute against the current directory, cleaned.
std::string AbsPath(std::string_view path);

}  // namespace roriv::platform
