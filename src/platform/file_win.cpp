/*
 * Whole-file input and output on Windows, through handles from CreateFileW that let other
 * processes read, write, rename or delete the file meanwhile. Every operation returns std::nullopt
 * on success or a text from SystemFailure naming the operation, the path and a Windows error code.
 * WriteFile and AppendFile open through WriteWith and fill the file with WriteHandle.
 * ReadFileChunks streams a file into a caller's sink through a per-thread buffer, and ReadFile
 * gathers those pieces into one string. ReplaceFile writes a new file beside the target, flushes
 * it and moves it over the target.
 */
#include <string.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <new>

#include "platform/file.h"
#include "platform/system.h"
#include "platform/windows.h"

namespace roriv::platform {

namespace {

// Shared reading and writing: any other process may open the file meanwhile, and a file may be
// renamed or removed while it is open, as on other systems.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string Failure(const char* op, const std::string& path, DWORD code) {
  return SystemFailure(op, path, code);
}

// Used when IsCString rejects the path, before any system call, reporting ERROR_INVALID_PARAMETER.
std::string NulFailure(const char* op, const std::string& path) {
  return SystemFailure(op, path, ERROR_INVALID_PARAMETER);
}

// Loops because one WriteFile call takes a DWORD count and may write fewer bytes than asked; on
// failure WriteFile's error stays in GetLastError for the caller.
bool WriteHandle(HANDLE h, std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    // Each call asks for at most 2^30 bytes, so the count fits a DWORD: 3 GiB goes out as three 1
    // GiB calls.
    DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD done = 0;
    if (!::WriteFile(h, p, chunk, &done, nullptr)) return false;
    p += done;
    left -= done;
  }
  return true;
}

// Opens `path` for writing (`disposition` as for CreateFileW), moves to its end when
// `append`, writes `data` and closes it.
std::optional<std::string> WriteWith(const std::string& path, std::string_view data,
                                     DWORD disposition, bool append) {
  if (!IsCString(path)) return NulFailure("open", path);
  // FILE_APPEND_DATA without GENERIC_WRITE makes every write land at the end of the file, so no
  // seek is needed.
  HANDLE h = CreateFileW(WideText(path).c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                         kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Failure("open", path, GetLastError());
  if (!WriteHandle(h, data)) {
    // Taken before CloseHandle, which could replace the thread's last error.
    DWORD err = GetLastError();
    CloseHandle(h);
    return Failure("write", path, err);
  }
  if (!CloseHandle(h)) return Failure("close", path, GetLastError());
  return std::nullopt;
}

}  // namespace

// Lowercases the first letter of the C library's message so it reads well after "op path: ", e.g.
// "No such file or directory" becomes "no such file or directory"; a message that starts with two
// capitals is left as it is.
std::string ErrnoText(int err) {
  std::string s = strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

// Each NUL byte becomes the four characters \x00, so a path carrying one still shows it in a
// failure message; every other byte is copied unchanged.
std::string ShownText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\0') {
      out += "\\x00";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> ReadFileChunks(const std::string& path,
                                          const std::function<void(std::string_view)>& sink,
                                          size_t* size_hint) {
  if (!IsCString(path)) return NulFailure("open", path);
  HANDLE h = CreateFileW(WideText(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Failure("open", path, GetLastError());
  // A file larger than this process can hold fails before reading; one that keeps growing
  // fails when it passes that size, and so does a sink that runs out of memory.
  const size_t ceiling = MemoryCeiling();
  LARGE_INTEGER size;
  // Only a disk file with a positive size has a known size; pipes, consoles and empty files report
  // a size hint of 0 and are limited only while being read.
  bool regular = GetFileType(h) == FILE_TYPE_DISK && GetFileSizeEx(h, &size) && size.QuadPart > 0;
  if (regular && static_cast<uint64_t>(size.QuadPart) > ceiling) {
    CloseHandle(h);
    return Failure("read", path, ERROR_NOT_ENOUGH_MEMORY);
  }
  if (size_hint != nullptr) *size_hint = regular ? static_cast<size_t>(size.QuadPart) : 0;
  // One 64 KiB buffer per thread, reused by every call on that thread: each view the sink receives
  // is valid only until the next read.
  static thread_local char buf[65536];
  uint64_t total = 0;
  try {
    for (;;) {
      DWORD n = 0;
      if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
        DWORD err = GetLastError();
        // A closed pipe and end of file both end input normally.
        if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) break;
        CloseHandle(h);
        return Failure("read", path, err);
      }
      if (n == 0) break;
      total += n;
      // Thrown here so that growing past the ceiling and a sink running out of memory share the
      // catch below and the same ERROR_NOT_ENOUGH_MEMORY answer.
      if (total > ceiling) throw std::bad_alloc();
      sink(std::string_view(buf, n));
    }
  } catch (const std::bad_alloc&) {
    CloseHandle(h);
    return Failure("read", path, ERROR_NOT_ENOUGH_MEMORY);
  }
  CloseHandle(h);
  return std::nullopt;
}

std::optional<std::string> ReadFile(const std::string& path, std::string* out) {
  // Cleared first so text from an earlier use of `out` never mixes with this file's.
  out->clear();
  size_t size = 0;
  bool reserved = false;
  return ReadFileChunks(
      path,
      [&](std::string_view piece) {
        // The size hint is written before the first piece arrives, so reserving is deferred to
        // then; an empty file never calls the sink and reserves nothing.
        if (!reserved) {
          out->reserve(size);
          reserved = true;
        }
        out->append(piece);
      },
      &size);
}

std::optional<std::string> WriteFile(const std::string& path, std::string_view data) {
  // CREATE_ALWAYS creates the file or empties an existing one.
  return WriteWith(path, data, CREATE_ALWAYS, false);
}

std::optional<std::string> AppendFile(const std::string& path, std::string_view data) {
  // OPEN_ALWAYS creates a missing file and keeps an existing one's content.
  return WriteWith(path, data, OPEN_ALWAYS, true);
}

std::optional<std::string> ReplaceFile(const std::string& path, std::string_view data, int mode) {
  if (!IsCString(path)) return NulFailure("open", path);
  std::wstring target = WideText(path);
  DWORD attrs = GetFileAttributesW(target.c_str());
  bool exists = attrs != INVALID_FILE_ATTRIBUTES;
  // A directory is refused with ERROR_ACCESS_DENIED rather than having a file moved over it.
  if (exists && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    return Failure("open", path, ERROR_ACCESS_DENIED);
  }
  if (exists) {
    // Refuse a file we could not have written in place (read-only, locked), with the same
    // answer.
    HANDLE probe = CreateFileW(target.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return Failure("open", path, GetLastError());
    bool disk = GetFileType(probe) == FILE_TYPE_DISK;
    CloseHandle(probe);
    // A device is written in place.
    if (!disk) return WriteWith(path, data, OPEN_EXISTING, false);
  }
  // A new file beside the target (its name followed by a random suffix).
  static std::atomic<unsigned> counter{0};
  std::wstring tmp;
  HANDLE h = INVALID_HANDLE_VALUE;
  // The seed varies by time and process, and the shared atomic counter makes each attempt in this
  // process, on any thread, produce a different suffix.
  unsigned seed = static_cast<unsigned>(GetTickCount64()) ^ (GetCurrentProcessId() << 16);
  // Up to 100 names are tried; only ERROR_FILE_EXISTS leads to another try, and any other error
  // stops at once.
  for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
    unsigned r = seed + 2654435761u * ++counter;
    wchar_t suffix[16];
    // ".%08x.tmp" is 13 characters plus the terminator, within the 16-character buffer.
    swprintf(suffix, 16, L".%08x.tmp", r);
    tmp = target + suffix;
    // A new file without the owner's write bit is made read-only, as elsewhere.
    DWORD new_attrs = exists ? (attrs & ~FILE_ATTRIBUTE_READONLY) : FILE_ATTRIBUTE_NORMAL;
    h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    new_attrs == 0 ? FILE_ATTRIBUTE_NORMAL : new_attrs, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE) return Failure("open", path, GetLastError());
  // Every failure after the temporary file exists closes it if still open and deletes it, so no
  // stray file is left beside the target.
  auto fail = [&](const char* op, DWORD err) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    DeleteFileW(tmp.c_str());
    return Failure(op, path, err);
  };
  if (!WriteHandle(h, data)) return fail("write", GetLastError());
  if (!FlushFileBuffers(h)) return fail("write", GetLastError());
  BOOL closed = CloseHandle(h);
  // Reset so that `fail` does not close the handle a second time.
  h = INVALID_HANDLE_VALUE;
  if (!closed) return fail("close", GetLastError());
  // MOVEFILE_WRITE_THROUGH makes the call return only once the move has reached the disk.
  if (!MoveFileExW(tmp.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail("rename", GetLastError());
  }
  // Only a newly made file takes its read-only state from `mode`: without the owner write bit 0200
  // it becomes read-only, while an existing file keeps the attributes copied above.
  if (!exists && (mode & 0200) == 0) {
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);
  }
  return std::nullopt;
}

}  // namespace roriv::platform
