// Whole-file reading and writing with error texts of the form "open PATH: reason".
//
// Paths go to the system unchanged. A path holding a NUL byte cannot be passed to the system
// without cutting it short (and naming another file), so every operation here refuses one
// with "OP PATH: invalid argument".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#ifdef _WIN32
// The system's headers name a function of their own ReplaceFile through a macro: take them in
// first and drop the macro, so that the function below keeps its name wherever it is used.
#include <windows.h>
#undef ReplaceFile
#endif

namespace roriv::platform {

// The system's reason for an errno value, in lower case ("no such file or directory").
std::string ErrnoText(int err);

// Reads the whole file into *out. On failure returns "open PATH: reason" or "read PATH: reason".
std::optional<std::string> ReadFile(const std::string& path, std::string* out);

// Reads the file piece by piece (pieces of at most 64 KiB, in order), handing each to `sink`,
// so that a caller can take it apart without holding the whole file. With `size_hint`, the
// file's size as the system reports it before the first read (0 when unknown) is stored there.
// Failures as for ReadFile; pieces handed over before a read error stay handed over.
std::optional<std::string> ReadFileChunks(const std::string& path,
                                          const std::function<void(std::string_view)>& sink,
                                          size_t* size_hint = nullptr);

// Creates the file (permission bits 0644) or truncates it, and writes exactly `data`.
// On failure returns "open PATH: reason", "write PATH: reason" or "close PATH: reason".
std::optional<std::string> WriteFile(const std::string& path, std::string_view data);

// Gives the file exactly the contents `data` without ever leaving it half written: the data goes
// to a new file in the same directory, which is flushed to the disk and then renamed over
// `path`. When anything fails the new file is removed and the old one stays as it was. A new
// file gets the permission bits `mode` less the process's mask; a file that is replaced keeps
// its own bits, and a symbolic link keeps pointing where it did (its target is replaced). A
// target that is not a regular file (a device, a pipe) is written in place. Failures name
// `path`: "open PATH: reason" when the file cannot be created or is not writable, "write PATH:
// reason", "close PATH: reason" or "rename PATH: reason".
std::optional<std::string> ReplaceFile(const std::string& path, std::string_view data, int mode);

// Adds `data` at the end of the file, creating it (0644) when missing, in one write call
// sequence on a descriptor opened for appending. Failures as for WriteFile.
std::optional<std::string> AppendFile(const std::string& path, std::string_view data);

// `s` with every NUL byte written as \x00, for failure texts that name a path: read as a C
// string further on, the text would otherwise end at the NUL and lose the reason after it.
std::string ShownText(std::string_view s);

// True when `s` can be handed to the system as a C string (it holds no NUL byte).
inline bool IsCString(std::string_view s) { return s.find('\0') == std::string_view::npos; }

}  // namespace roriv::platform
