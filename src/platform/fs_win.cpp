/*
 * Windows counterparts of the fs.h operations, working on wide paths from WideText and reporting
 * failures through SystemFailure with Windows error codes. A path rejected by IsCString fails with
 * ERROR_INVALID_PARAMETER before any system call. SameFile compares files by volume serial number
 * and file index, read through a handle that FileIdentity opens. MakeDirAll recurses toward the
 * root, stopping at a bare drive. ListDir walks a FindFirstFileExW search and sorts the UTF-8
 * names.
 */
#include <algorithm>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/windows.h"

namespace roriv::platform {

namespace {

std::string NulFailure(const char* op, const std::string& path) {
  return SystemFailure(op, path, ERROR_INVALID_PARAMETER);
}

bool IsDir(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// The volume and file index that tell one file from every other, through any spelling or link.
bool FileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION* out) {
  if (!IsCString(path)) return false;
  // FILE_FLAG_BACKUP_SEMANTICS lets the handle open directories too, and FILE_READ_ATTRIBUTES asks
  // only for what identity needs.
  HANDLE h = CreateFileW(WideText(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = GetFileInformationByHandle(h, out) != 0;
  CloseHandle(h);
  return ok;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  if (!FileIdentity(a, &ia) || !FileIdentity(b, &ib)) return false;
  // Volume serial number plus both halves of the file index must all match; a failure to open
  // either path means false.
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

std::optional<std::string> StatPath(const std::string& path, FileStatus* out) {
  if (!IsCString(path)) return NulFailure("stat", path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(WideText(path).c_str(), GetFileExInfoStandard, &data)) {
    return SystemFailure("stat", path, GetLastError());
  }
  out->is_dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A directory's size is reported as 0; a file's is joined from its high and low 32-bit halves.
  out->size = out->is_dir ? 0
                          : static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) |
                                                 data.nFileSizeLow);
  return std::nullopt;
}

std::optional<std::string> RemovePath(const std::string& path) {
  if (!IsCString(path)) return NulFailure("remove", path);
  std::wstring w = WideText(path);
  // The call depends on the attribute, and the error reported is that of whichever call failed; a
  // missing path goes to DeleteFileW and reports its error.
  if (IsDir(w)) {
    if (RemoveDirectoryW(w.c_str())) return std::nullopt;
  } else if (DeleteFileW(w.c_str())) {
    return std::nullopt;
  }
  return SystemFailure("remove", path, GetLastError());
}

std::optional<std::string> RenamePath(const std::string& from, const std::string& to) {
  if (!IsCString(from) || !IsCString(to)) return NulFailure("rename", from + " " + to);
  if (!MoveFileExW(WideText(from).c_str(), WideText(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
    return SystemFailure("rename", from + " " + to, GetLastError());
  }
  return std::nullopt;
}

std::optional<std::string> MakeDirAll(const std::string& path) {
  if (!IsCString(path)) return NulFailure("mkdir", path);
  std::wstring w = WideText(path);
  DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
    // An existing file in the way is reported as ERROR_ALREADY_EXISTS.
    return SystemFailure("mkdir", path, ERROR_ALREADY_EXISTS);
  }
  // Make the parent first: everything before the last element (trailing separators ignored).
  size_t end = path.size();
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  // Both separators count. For "C:\a\b" the parent is "C:\a", whose own parent "C:" is a drive, so
  // recursion stops there and "C:\a" is created first.
  size_t sep = end == 0 ? std::string::npos : path.find_last_of("/\\", end - 1);
  if (sep != std::string::npos && end > 0) {
    size_t parent_end = sep;
    while (parent_end > 0 && IsSeparator(path[parent_end - 1])) --parent_end;
    // "C:" alone is a drive, which exists or cannot be made.
    bool drive = parent_end == 2 && path[1] == ':';
    if (parent_end > 0 && !drive) {
      if (auto err = MakeDirAll(path.substr(0, parent_end))) return err;
    }
  }
  if (!CreateDirectoryW(w.c_str(), nullptr)) {
    DWORD err = GetLastError();
    // Someone else may have made it meanwhile.
    if (err == ERROR_ALREADY_EXISTS && IsDir(w)) return std::nullopt;
    return SystemFailure("mkdir", path, err);
  }
  return std::nullopt;
}

std::optional<std::string> ListDir(const std::string& path, std::vector<std::string>* out) {
  if (!IsCString(path)) return NulFailure("open", path);
  std::wstring pattern = WideText(path);
  // The search pattern is the directory followed by "\*", adding the separator only when missing.
  if (!pattern.empty() && pattern.back() != L'/' && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE h =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    // A file, not a directory: say so as the system would for opening it as one.
    if (err == ERROR_PATH_NOT_FOUND || err == ERROR_DIRECTORY || err == ERROR_INVALID_NAME) {
      DWORD attrs = GetFileAttributesW(WideText(path).c_str());
      if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        err = ERROR_DIRECTORY;
      }
    }
    return SystemFailure("open", path, err);
  }
  out->clear();
  // The first entry already sits in `found`; `continue` jumps to the loop condition, so
  // FindNextFileW still advances past "." and "..".
  do {
    std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    out->push_back(Utf8Text(name));
  } while (FindNextFileW(h, &found));
  // The search ends when FindNextFileW fails; only ERROR_NO_MORE_FILES is a normal end.
  DWORD err = GetLastError();
  FindClose(h);
  if (err != ERROR_NO_MORE_FILES) return SystemFailure("readdir", path, err);
  // std::string compares as unsigned bytes.
  std::sort(out->begin(), out->end());
  return std::nullopt;
}

std::optional<std::string> CurrentDir(std::string* out) {
  // Asked with no buffer, the call returns the needed length including the terminator; the second
  // call returns the length without it, which resize then keeps.
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return "getwd: " + SystemErrorText(GetLastError());
  std::wstring buf(n, L'\0');
  n = GetCurrentDirectoryW(n, buf.data());
  if (n == 0) return "getwd: " + SystemErrorText(GetLastError());
  buf.resize(n);
  *out = Utf8Text(buf);
  return std::nullopt;
}

}  // namespace roriv::platform
