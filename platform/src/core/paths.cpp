/*
 * Carries Win32 file, folder and search calls over to POSIX. The A and W entry points convert
 * their text to UTF-8 and share one helper per operation, which turns the Windows path into a host
 * path and errno into a last-error code. Folder queries run the other way, from a UTF-8 path to
 * the caller's character type. A search handle is a pointer to a snapshot of results, registered
 * in a set behind one mutex, so it is valid from FindFirst until FindClose.
 */
#include "platform/paths.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "kernel_text.h"
#include "platform/module.h"

namespace platform {
namespace {

struct ErrnoMapping {
  int error;
  DWORD win32;
};

// Searched from the top by Win32ErrorFromErrno. The ENOENT row is the plain answer; ErrorFor
// refines it where the path is known.
const ErrnoMapping kErrnoTable[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},   {ENOTDIR, ERROR_PATH_NOT_FOUND},  {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},     {EROFS, ERROR_ACCESS_DENIED},     {EISDIR, ERROR_ACCESS_DENIED},
    {EEXIST, ERROR_ALREADY_EXISTS},   {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ENOSPC, ERROR_DISK_FULL},        {EDQUOT, ERROR_DISK_FULL},        {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES}, {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY}, {EBUSY, ERROR_SHARING_VIOLATION}, {EINVAL, ERROR_INVALID_PARAMETER},
    {EBADF, ERROR_INVALID_HANDLE},    {EIO, ERROR_GEN_FAILURE},         {ELOOP, ERROR_INVALID_NAME},
};

// A lone "/" survives: "/a//" becomes "/a", but "/" stays as it is.
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Creates every leading part in turn: "/a/b" makes "/a", then "/a/b". The search starts at pos +
// 1, which steps over the root slash. EEXIST counts as done, so repeated calls and a race with
// another process succeed.
bool MakeDirectories(const std::string& path) {
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Best effort: the path comes back even when the folder could not be made.
std::string EnsureFolder(const std::string& path) {
  MakeDirectories(path);
  return path;
}

std::string WindowsFolder() { return EnsureFolder(ConfigRoot() + "/Windows"); }
std::string SystemFolder() { return EnsureFolder(ConfigRoot() + "/Windows/System32"); }

// The result ends in exactly one slash, so that callers can append a file name directly:
// "/var/tmp//" gives "/var/tmp/" and "/" stays "/". An empty TMPDIR counts as unset.
std::string TempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = WithoutTrailingSlash(tmp && *tmp ? tmp : "/tmp");
  return folder == "/" ? folder : folder + "/";
}

// An empty string means failure, with the reason in errno for the caller to translate.
std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof(buffer)) ? std::string(buffer) : std::string();
}

// ENOENT means a missing file when the folder exists, else a missing path.
DWORD MissingError(const std::string& path) {
  // For "/a/b/c" the folder tested is "/a/b". A name without a folder, or one directly below the
  // root, needs no test.
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
  struct stat st {};
  return stat(path.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                             : ERROR_PATH_NOT_FOUND;
}

// The errno value is passed in because MissingError calls stat, which can overwrite errno.
DWORD ErrorFor(int error, const std::string& path) {
  return error == ENOENT ? MissingError(path) : Win32ErrorFromErrno(error);
}

FILETIME ToFileTime(const struct timespec& ts) {
  // FILETIME counts 100 ns steps from 1601, hence the offset from the Unix epoch. Parts below a
  // millisecond are dropped: 1 s and 1,999,999 ns become 1001 ms, or 10,010,000 steps before the
  // offset.
  int64_t value = (static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000) * 10000 + 116444736000000000LL;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) >> 32);
  return ft;
}

// Read-only means that nobody has a write bit, not that the caller lacks the right to write. A
// writable file named ".profile" comes out as hidden plus archive; "." and ".." are not hidden.
DWORD AttributesOf(const std::string& name, const struct stat& st) {
  DWORD attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (!(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) attributes |= FILE_ATTRIBUTE_READONLY;
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") attributes |= FILE_ATTRIBUTE_HIDDEN;
  if (!S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_ARCHIVE;
  return attributes;
}

// A path that ends in a slash yields an empty name, so Attributes trims the slash first.
std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Windows wildcard match, without regard to ASCII case.
bool WildcardMatch(const char* pattern, const char* name) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  // The last "*" and the place in the name where its match currently ends. Backtracking needs only
  // the latest star, because an earlier one has already matched as little as it could.
  const char* star = nullptr;
  const char* resume = nullptr;
  // The loop ends with the name, and what remains of the pattern then decides: "abc.*" on "abc"
  // leaves ".*" and matches.
  while (*name) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' || lower(*pattern) == lower(*name)) {
      ++pattern;
      ++name;
    } else if (star) {
      // Lets the star take one more character and tries again. For "a*c" on "abbc" this happens
      // twice before the "c" lines up.
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  // "*.*" matches names without a dot, as on Windows.
  return *pattern == '\0' || std::strcmp(pattern, ".*") == 0;
}

// The stat result is taken while listing, so later changes to the file do not show in the search.
struct FoundEntry {
  std::string name;
  struct stat st;
};

// All matches of one search, in the order they are handed out. next is the index of the entry to
// return next; once it equals the size, the search is exhausted.
struct FindState {
  std::vector<FoundEntry> entries;
  size_t next = 0;
};

// Allocated once and never freed, so the mutex stays usable while other static objects are
// destroyed at exit. The set of handles follows the same pattern.
std::mutex& FindLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// Tells live handles from closed or foreign values without dereferencing them. Touch it only with
// FindLock held.
std::set<FindState*>& FindHandles() {
  static auto* handles = new std::set<FindState*>;
  return *handles;
}

// The forking thread holds the searches' lock across a fork, so that a child's copy is whole.
void BeforeFork() { FindLock().lock(); }
// Registered for parent and child alike, since each side has its own copy of the locked mutex to
// release.
void AfterFork() { FindLock().unlock(); }

// Exists for the side effect of its initializer, which installs the handlers at load time.
[[maybe_unused]] const bool g_forkHandlers = pthread_atfork(BeforeFork, AfterFork, AfterFork) == 0;

// Lists the entries for a pattern; false with the error when nothing matches.
bool ListMatches(const std::string& hostPattern, std::vector<FoundEntry>* entries, DWORD* error) {
  // There is no last component to search for. A null file name also ends up here, as an empty
  // string.
  if (hostPattern.empty() || hostPattern.back() == '/') {
    *error = ERROR_FILE_NOT_FOUND;
    return false;
  }
  std::string name = BaseName(hostPattern);
  size_t slash = hostPattern.rfind('/');
  // The folder part of the pattern: "a*" gives ".", "/a*" gives "/", "/x/a*" gives "/x".
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : hostPattern.substr(0, slash));
  // Without a wildcard one stat is enough, and the entry carries the name as the caller wrote it.
  // Wildcards count in the last component only.
  if (name.find_first_of("*?") == std::string::npos) {
    struct stat st {};
    if (stat(hostPattern.c_str(), &st) != 0) {
      *error = ErrorFor(errno, hostPattern);
      return false;
    }
    entries->push_back({name, st});
    return true;
  }
  DIR* dir = opendir(folder.c_str());
  // Here the folder itself is what could not be opened, so ENOENT becomes a path error rather than
  // a missing file.
  if (!dir) {
    *error = errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno);
    return false;
  }
  while (struct dirent* entry = readdir(dir)) {
    // "." and ".." get no special treatment, so "*" returns them whenever readdir does.
    if (!WildcardMatch(name.c_str(), entry->d_name)) continue;
    struct stat st {};
    // An entry deleted meanwhile, or a link without a target, is left out instead of failing the
    // whole search.
    if (stat((folder + "/" + entry->d_name).c_str(), &st) != 0) continue;
    entries->push_back({entry->d_name, st});
  }
  closedir(dir);
  // readdir promises no order; sorting by bytes makes the sequence repeatable.
  std::sort(entries->begin(), entries->end(), [](const FoundEntry& a, const FoundEntry& b) { return a.name < b.name; });
  if (entries->empty()) {
    *error = ERROR_FILE_NOT_FOUND;
    return false;
  }
  return true;
}

// Clears the whole structure first. Both Fill overloads rely on that: they copy at most MAX_PATH -
// 1 units of the name and leave the final zero to this clearing.
template <class Data>
void FillCommon(const FoundEntry& entry, Data* data) {
  std::memset(data, 0, sizeof(*data));
  data->dwFileAttributes = AttributesOf(entry.name, entry.st);
  // st_ctim is the time of the last status change; the stat structure has no creation time.
  data->ftCreationTime = ToFileTime(entry.st.st_ctim);
  data->ftLastAccessTime = ToFileTime(entry.st.st_atim);
  data->ftLastWriteTime = ToFileTime(entry.st.st_mtim);
  uint64_t size = S_ISDIR(entry.st.st_mode) ? 0 : static_cast<uint64_t>(entry.st.st_size);
  // A size of 5 GiB, 0x140000000, splits into high 1 and low 0x40000000. Folders report 0.
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
}

void Fill(const FoundEntry& entry, WIN32_FIND_DATAA* data) {
  FillCommon(entry, data);
  std::string name = text::Utf8ToAnsi(entry.name);
  std::strncpy(data->cFileName, name.c_str(), MAX_PATH - 1);
}

void Fill(const FoundEntry& entry, WIN32_FIND_DATAW* data) {
  FillCommon(entry, data);
  std::u16string name = text::Utf8ToUtf16(entry.name);
  std::copy_n(name.begin(), std::min<size_t>(name.size(), MAX_PATH - 1), data->cFileName);
}

template <class Data>
HANDLE FindFirst(const std::string& pattern, Data* data) {
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto state = std::make_unique<FindState>();
  DWORD error = ERROR_SUCCESS;
  // Runs before the lock is taken, so a slow folder does not hold up other searches. Success
  // guarantees at least one entry, which makes entries[0] below valid.
  if (!ListMatches(HostPath(pattern), &state->entries, &error)) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  Fill(state->entries[0], data);
  state->next = 1;
  std::lock_guard<std::mutex> guard(FindLock());
  // Inserted while the unique_ptr still owns the state, so a failed insertion frees it. Ownership
  // passes to the handle only with release.
  FindHandles().insert(state.get());
  return state.release();
}

template <class Data>
BOOL FindNext(HANDLE handle, Data* data) {
  // Held to the end of the call: a concurrent FindClose cannot delete the state in use, and two
  // callers cannot receive the same entry.
  std::lock_guard<std::mutex> guard(FindLock());
  auto* state = static_cast<FindState*>(handle);
  if (!FindHandles().count(state) || !data) {
    SetLastError(data ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (state->next >= state->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  Fill(state->entries[state->next++], data);
  return TRUE;
}

// With a nonzero unique the name is only composed: no file is made and none is looked for. With
// zero, numbers are tried until a new file can be created. Returns the number used, or 0 with the
// last error set.
UINT TempFileName(const std::string& folder, const std::string& prefix, UINT unique, std::string* out) {
  std::string host = HostPath(folder);
  struct stat st {};
  if (host.empty() || stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return 0;
  }
  if (host.back() != '/') host += '/';
  // At most three bytes of the prefix are used: "/tmp", "setup" and 0x1A2B give
  // "/tmp/set1A2B.TMP".
  std::string head = host + prefix.substr(0, std::min<size_t>(prefix.size(), 3));
  auto nameFor = [&](UINT number) {
    // The mask limits the number to four hex digits, so this buffer cannot be too small.
    char hex[8];
    std::snprintf(hex, sizeof(hex), "%X", number & 0xFFFFu);
    return head + hex + ".TMP";
  };
  if (unique != 0) {
    *out = nameFor(unique);
    return unique & 0xFFFFu;
  }
  // Time and process id spread the starting points, so that processes calling together seldom try
  // the same names.
  UINT start = (static_cast<UINT>(GetTickCount()) ^ static_cast<UINT>(getpid())) & 0xFFFFu;
  for (UINT i = 0; i < 0x10000; ++i) {
    UINT number = (start + i) & 0xFFFFu;
    // Zero is the failure result and can never be a valid number.
    if (number == 0) continue;
    std::string candidate = nameFor(number);
    // Owner-only from its creation: the folder is shared with other users.
    int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // The empty file stays behind to reserve the name; O_EXCL made sure that it is new.
      close(fd);
      *out = candidate;
      return number;
    }
    // Only a taken name is worth another number. Any other error, such as a folder without write
    // permission, ends the search at once.
    if (errno != EEXIST) {
      SetLastError(Win32ErrorFromErrno(errno));
      return 0;
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

DWORD Attributes(const std::string& path) {
  std::string host = HostPath(path);
  struct stat st {};
  if (stat(host.c_str(), &st) != 0) {
    SetLastError(ErrorFor(errno, host));
    return INVALID_FILE_ATTRIBUTES;
  }
  // Trimmed so that "x/.git/" is still judged by the name ".git" and reported as hidden.
  return AttributesOf(BaseName(WithoutTrailingSlash(host)), st);
}

BOOL MakeDirectory(const std::string& path) {
  std::string host = HostPath(path);
  if (mkdir(host.c_str(), 0777) != 0) {
    // For mkdir, ENOENT means that the parent is missing, which is a path error.
    SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL RemoveFile(const std::string& path) {
  std::string host = HostPath(path);
  struct stat st {};
  // lstat looks at the link itself, so a link to a folder is removed as a file while a real folder
  // is refused. When lstat fails, unlink below fails too and supplies the error.
  if (lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (unlink(host.c_str()) != 0) {
    SetLastError(ErrorFor(errno, host));
    return FALSE;
  }
  return TRUE;
}

UINT CopyFolderA(const std::string& folder, LPSTR buffer, UINT size) {
  return text::CopyOut(text::Utf8ToAnsi(folder), buffer, size);
}

UINT CopyFolderW(const std::string& folder, LPWSTR buffer, UINT size) {
  return text::CopyOut(text::Utf8ToUtf16(folder), buffer, size);
}

}  // namespace

// An errno value without a row becomes ERROR_GEN_FAILURE.
DWORD Win32ErrorFromErrno(int error) {
  for (const auto& row : kErrnoTable)
    if (row.error == error) return row.win32;
  return ERROR_GEN_FAILURE;
}

// Reads the environment on each call, so a changed variable takes effect at once. An empty
// variable counts as unset, and without HOME the folder lies below the current directory. Creation
// is attempted each time and its failure is not reported here.
std::string ConfigRoot() {
  const char* root = std::getenv("TOKENSUITE_ROOT");
  std::string path;
  if (root && *root) {
    path = root;
  } else {
    const char* home = std::getenv("HOME");
    path = std::string(home && *home ? home : ".") + "/.tokensuite";
  }
  path = WithoutTrailingSlash(path);
  MakeDirectories(path);
  return path;
}

// Drive C is the configuration root and other drives are folders in it: "C:\Windows\a.ini" becomes
// root + "/Windows/a.ini", "D:\x" becomes root + "/drive-d/x". Paths without a drive, and
// drive-relative ones such as "C:x", only get their backslashes turned.
std::string HostPath(const std::string& path) {
  std::string out = path;
  std::replace(out.begin(), out.end(), '\\', '/');
  if (out.size() >= 2 && out[1] == ':' && std::isalpha(static_cast<unsigned char>(out[0])) &&
      (out.size() == 2 || out[2] == '/')) {
    char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
    std::string base = ConfigRoot();
    if (drive != 'c') base += std::string("/drive-") + drive;
    out = base + out.substr(2);
  }
  return out;
}

std::string ExecutablePath() {
  char buffer[PATH_MAX + 1] = {};
  // readlink writes no terminating zero, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string ExecutableDirectory() {
  std::string path = ExecutablePath();
  size_t slash = path.rfind('/');
  // Keeps the slash when it is the first character: "/prog" gives "/", not an empty string.
  return slash == std::string::npos ? path : path.substr(0, slash == 0 ? 1 : slash);
}

// Cuts the module's file name at its last slash, as ExecutableDirectory does. An empty string
// means that the module has no known file name.
std::string ModuleDirectory(HMODULE module) {
  char16_t buffer[PATH_MAX + 1] = {};
  DWORD n = GetModuleFileNameW(module, buffer, PATH_MAX + 1);
  if (n == 0) return std::string();
  std::string path = text::Utf16ToUtf8(std::u16string(buffer, n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace platform

using platform::text::AnsiToUtf8;
using platform::text::Utf16ToUtf8;

UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) { return platform::CopyFolderA(platform::SystemFolder(), lpBuffer, uSize); }
UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) { return platform::CopyFolderW(platform::SystemFolder(), lpBuffer, uSize); }
UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) { return platform::CopyFolderA(platform::WindowsFolder(), lpBuffer, uSize); }
UINT GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) { return platform::CopyFolderW(platform::WindowsFolder(), lpBuffer, uSize); }
DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) { return platform::CopyFolderA(platform::TempFolder(), lpBuffer, nBufferLength); }
DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) { return platform::CopyFolderW(platform::TempFolder(), lpBuffer, nBufferLength); }

DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
  std::string current = platform::CurrentDirectory();
  if (current.empty()) {
    SetLastError(platform::Win32ErrorFromErrno(errno));
    return 0;
  }
  return platform::CopyFolderA(current, lpBuffer, nBufferLength);
}

DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
  std::string current = platform::CurrentDirectory();
  if (current.empty()) {
    SetLastError(platform::Win32ErrorFromErrno(errno));
    return 0;
  }
  return platform::CopyFolderW(current, lpBuffer, nBufferLength);
}

UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName) {
  if (!lpPathName || !lpTempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string name;
  UINT number = platform::TempFileName(AnsiToUtf8(lpPathName), AnsiToUtf8(lpPrefixString), uUnique, &name);
  if (number == 0) return 0;
  std::string ansi = platform::text::Utf8ToAnsi(name);
  // The output buffer comes without a size; by the Win32 contract it holds MAX_PATH characters,
  // including the zero.
  if (ansi.size() >= MAX_PATH) {
    // With uUnique 0 the file was created a moment ago and would be left behind without an owner.
    // With another value nothing was created, and a file of that name may belong to someone else.
    if (uUnique == 0) unlink(name.c_str());
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return 0;
  }
  std::memcpy(lpTempFileName, ansi.c_str(), ansi.size() + 1);
  return number;
}

UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique, LPWSTR lpTempFileName) {
  if (!lpPathName || !lpTempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string name;
  UINT number = platform::TempFileName(Utf16ToUtf8(lpPathName), Utf16ToUtf8(lpPrefixString), uUnique, &name);
  if (number == 0) return 0;
  std::u16string wide = platform::text::Utf8ToUtf16(name);
  // Counted in UTF-16 units, while the A function counts ANSI bytes, so a path may fit one of them
  // and not the other.
  if (wide.size() >= MAX_PATH) {
    if (uUnique == 0) unlink(name.c_str());
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return 0;
  }
  std::copy(wide.begin(), wide.end(), lpTempFileName);
  lpTempFileName[wide.size()] = u'\0';
  return number;
}

// The security attributes are ignored; the folder's permissions come from mkdir and the umask.
BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  if (!lpPathName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return platform::MakeDirectory(AnsiToUtf8(lpPathName));
}

BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  if (!lpPathName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return platform::MakeDirectory(Utf16ToUtf8(lpPathName));
}

DWORD GetFileAttributesA(LPCSTR lpFileName) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  return platform::Attributes(AnsiToUtf8(lpFileName));
}

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  return platform::Attributes(Utf16ToUtf8(lpFileName));
}

BOOL DeleteFileA(LPCSTR lpFileName) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return platform::RemoveFile(AnsiToUtf8(lpFileName));
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return platform::RemoveFile(Utf16ToUtf8(lpFileName));
}

// Folders count as existing too. A null path gives FALSE without touching the last error, while a
// failed lookup sets it.
BOOL PathFileExistsA(LPCSTR pszPath) { return pszPath && GetFileAttributesA(pszPath) != INVALID_FILE_ATTRIBUTES; }

BOOL PathFileExistsW(LPCWSTR pszPath) { return pszPath && GetFileAttributesW(pszPath) != INVALID_FILE_ATTRIBUTES; }

HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
  return platform::FindFirst(lpFileName ? AnsiToUtf8(lpFileName) : std::string(), lpFindFileData);
}

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  return platform::FindFirst(lpFileName ? Utf16ToUtf8(lpFileName) : std::string(), lpFindFileData);
}

// The state does not record whether the A or W function opened it, so either version can continue
// a search.
BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
  return platform::FindNext(hFindFile, lpFindFileData);
}

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
  return platform::FindNext(hFindFile, lpFindFileData);
}

BOOL FindClose(HANDLE hFindFile) {
  auto* state = static_cast<platform::FindState*>(hFindFile);
  {
    std::lock_guard<std::mutex> guard(platform::FindLock());
    // Erasing is both the validity check and the claim: when two threads close the same handle,
    // one succeeds and the other gets ERROR_INVALID_HANDLE. Once erased, FindNext no longer
    // accepts the pointer, so the deletion needs no lock.
    if (!platform::FindHandles().erase(state)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  delete state;
  return TRUE;
}
