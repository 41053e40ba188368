/*
 * Implements the Windows module calls on top of the ELF dynamic loader. A requested name is turned
 * into UTF-8, swapped for a platform library if it is a known system module, mapped to a host path
 * and expanded into candidate file names, which are then searched for in a fixed order. Module
 * handles are the loader's own dlopen handles, so they are checked by asking the loader. Lookups
 * that must not load anything open with RTLD_NOLOAD and drop the extra reference unless the caller
 * is to own it. Failures set the last error, and loading also keeps a text for each thread.
 */
#include "platform/module.h"

#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel_text.h"
#include "platform/paths.h"

namespace platform {
namespace {

// Cleared when a load begins. It has meaning after a failed load; a successful one may leave the
// message of a candidate that failed before the right one was found.
thread_local std::string t_loadError;

// RTLD_NOW makes unresolved functions fail the load instead of a later call; RTLD_LOCAL keeps a
// module's exports from resolving symbols of modules loaded afterwards.
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;

std::string ExecutablePathUtf8() {
  char buffer[PATH_MAX + 1] = {};
  // readlink writes no terminator, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "a.so" gives ".", "/a.so" gives "/" and "/x/a.so" gives "/x", so the result can be joined with a
// file name.
std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Folds ASCII letters alone, which leaves the bytes of multi-byte UTF-8 characters intact and does
// not depend on the locale.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The tail must be given in lower case, because only the text is folded.
bool EndsWithNoCase(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && Lower(text.substr(text.size() - tail.size())) == tail;
}

// The file names tried for a module name, in order.
std::vector<std::string> FileNameCandidates(const std::string& base) {
  // "Foo" gives Foo, Foo.dll, Foo.so and libFoo.so; "Foo.dll" gives Foo.dll, Foo.so and libFoo.so.
  // A name with another extension, such as "foo.1", is tried as it stands.
  std::vector<std::string> names{base};
  std::string stem;
  if (EndsWithNoCase(base, ".dll")) stem = base.substr(0, base.size() - 4);
  else if (base.find('.') == std::string::npos) {
    stem = base;
    names.push_back(base + ".dll");
  }
  if (!stem.empty()) {
    names.push_back(stem + ".so");
    names.push_back("lib" + stem + ".so");
  }
  return names;
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char resolved[PATH_MAX];
  // If the path cannot be resolved, for instance because the file does not exist, it is returned
  // unchanged.
  return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

void* MainHandle() {
  // Opened once and not closed, so the executable has one handle value that others can be compared
  // with.
  static void* main = dlopen(nullptr, RTLD_LAZY);
  return main;
}

int CollectName(struct dl_phdr_info* info, size_t, void* data) {
  // Entries without a name are skipped; the main executable is reported that way. Returning 0
  // continues the iteration.
  if (info->dlpi_name && *info->dlpi_name) static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name);
  return 0;
}

// Whether the handle is one of the loaded modules, and its path (empty for the executable). Each
// module carries its own copy of this code, so the loader itself is asked, never a table of our own.
bool Known(void* handle, std::string* path) {
  if (!handle) return false;
  if (handle == MainHandle()) {
    if (path) path->clear();
    return true;
  }
  // The names are gathered first so that dlopen and dlclose run outside the iteration callback.
  std::vector<std::string> names;
  dl_iterate_phdr(CollectName, &names);
  for (const auto& name : names) {
    // RTLD_NOLOAD yields the handle of a module already present, plus a reference. That reference
    // is dropped at once, since the handle is just compared as a pointer.
    void* candidate = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!candidate) continue;
    dlclose(candidate);
    if (candidate == handle) {
      if (path) *path = Absolute(name);
      return true;
    }
  }
  return false;
}

// Loaded modules whose file name matches one of the candidates (a version suffix allowed).
struct MatchSearch {
  // Borrowed from FindLoaded, where the vector outlives the search.
  const std::vector<std::string>* candidates;
  std::string found;
};

bool NameMatches(const std::string& file, const std::string& candidate) {
  std::string f = Lower(file), c = Lower(candidate);
  if (f == c) return true;
  // The rest after the candidate must be a dot followed by digits and dots: libfoo.so.1.2 matches
  // libfoo.so, but libfoo.so.bak does not. The length test also rejects a bare trailing dot and
  // keeps the index in range.
  if (f.size() <= c.size() + 1 || f.compare(0, c.size(), c) != 0 || f[c.size()] != '.') return false;
  return std::all_of(f.begin() + static_cast<long>(c.size()), f.end(),
                     [](char ch) { return ch == '.' || (ch >= '0' && ch <= '9'); });
}

int MatchLoaded(struct dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<MatchSearch*>(data);
  if (!info->dlpi_name || !*info->dlpi_name) return 0;
  std::string base = BaseName(info->dlpi_name);
  // Modules form the outer loop, so the first loaded module that fits any candidate wins, even if
  // a later module fits an earlier candidate.
  for (const auto& candidate : *search->candidates)
    if (NameMatches(base, candidate)) {
      search->found = info->dlpi_name;
      // A non-zero result stops dl_iterate_phdr.
      return 1;
    }
  return 0;
}

std::string FindLoaded(const std::string& base) {
  std::vector<std::string> candidates = FileNameCandidates(base);
  MatchSearch search{&candidates, std::string()};
  dl_iterate_phdr(MatchLoaded, &search);
  return search.found;
}

void* OpenFile(const std::string& path, bool* badFormat) {
  void* handle = dlopen(path.c_str(), kOpenFlags);
  if (!handle) {
    const char* message = dlerror();
    t_loadError = message ? message : "load failed";
    // The loader reports the cause only as text. These messages mean that a file was found but is
    // no loadable image of this kind. The flag is set and not reset here, so one bad file decides
    // the final error code even if later candidates are simply missing.
    if (t_loadError.find("invalid ELF header") != std::string::npos ||
        t_loadError.find("file too short") != std::string::npos ||
        t_loadError.find("wrong ELF class") != std::string::npos)
      *badFormat = true;
    return nullptr;
  }
  return handle;
}

void* OpenInFolder(const std::string& folder, const std::vector<std::string>& names, bool* badFormat) {
  for (const auto& name : names) {
    std::string path = folder + "/" + name;
    // Missing files are skipped without calling dlopen, so they do not overwrite the message of a
    // file that exists but failed to load. After such a failure the next name is still tried.
    if (IsFile(path)) {
      if (void* handle = OpenFile(path, badFormat)) return handle;
    }
  }
  return nullptr;
}

std::string ModulePathOfAddress(const void* address) {
  Dl_info info{};
  struct link_map* map = nullptr;
  // The link map gives the loader's own name for the module containing the address; an empty name
  // there means the executable.
  if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) return std::string();
  if (!map->l_name || !*map->l_name) return ExecutablePathUtf8();
  return Absolute(map->l_name);
}

// System modules whose exports a platform group library provides, by the Windows name's stem.
struct SystemModule {
  const char* stem;
  const char* file;
};
// Stems are in lower case and without extension, the form SystemModuleFile compares against.
const SystemModule kSystemModules[] = {
    {"oleaut32", "libtokensuite_platform_com.so"},
    {"ole32", "libtokensuite_platform_com.so"},
};

// The platform library that stands for a bare system module name, or the name itself.
std::string SystemModuleFile(const std::string& name) {
  // A name with a folder part asks for a particular file and is not redirected.
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return name;
  std::string stem = Lower(name);
  // "OLE32.DLL" is reduced to "ole32" and so finds its row.
  if (EndsWithNoCase(stem, ".dll")) stem.resize(stem.size() - 4);
  for (const auto& row : kSystemModules)
    if (stem == row.stem) return row.file;
  return name;
}

// Names listed in TOKENSUITE_HIDDEN_EXPORTS (comma-separated) are not found by GetProcAddress, as
// on a system whose library lacks them.
bool HiddenExport(const char* name) {
  const char* list = std::getenv("TOKENSUITE_HIDDEN_EXPORTS");
  if (!list || !*list) return false;
  // Commas around both the list and the name force whole-name matches: with "Foo,Bar" the search
  // runs over ",Foo,Bar,", where ",Fo," is not found. Case and spaces count.
  std::string all = std::string(",") + list + ",";
  return all.find(std::string(",") + name + ",") != std::string::npos;
}

// A path with a folder is searched in that folder alone. A bare name is tried as a loaded module,
// then in the folder of the module containing caller, then in the executable's folder, and last
// through the loader's own search.
HMODULE Load(const std::string& requested, const void* caller) {
  t_loadError.clear();
  bool badFormat = false;
  void* handle = nullptr;
  std::string name = SystemModuleFile(requested);
  std::string path = HostPath(name);
  if (path.empty()) {
    t_loadError = "empty module name";
  } else if (path.find('/') != std::string::npos) {
    handle = OpenInFolder(DirName(path), FileNameCandidates(BaseName(path)), &badFormat);
  } else {
    std::vector<std::string> names = FileNameCandidates(path);
    std::string loaded = FindLoaded(path);
    // Opening the loaded module again by its own name adds the reference that a later FreeLibrary
    // gives back.
    if (!loaded.empty()) handle = OpenFile(loaded, &badFormat);
    if (!handle) {
      std::string callerPath = ModulePathOfAddress(caller);
      if (!callerPath.empty()) handle = OpenInFolder(DirName(callerPath), names, &badFormat);
    }
    if (!handle) handle = OpenInFolder(DirName(ExecutablePathUtf8()), names, &badFormat);
    for (size_t i = 0; !handle && i < names.size(); ++i) {
      // Without a slash in the name, dlopen applies its usual library search. Failures here are
      // not recorded in t_loadError, so the general text below is used unless an earlier file left
      // a message.
      handle = dlopen(names[i].c_str(), kOpenFlags);
    }
  }
  if (!handle) {
    if (t_loadError.empty()) t_loadError = name + ": not found";
    SetLastError(badFormat ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return handle;
}

// Finds a module that is already loaded and loads nothing. The handle comes back without a
// reference of its own, so it stays valid only while someone else keeps the module loaded.
HMODULE HandleOfName(const std::string& name) {
  std::string path = HostPath(name);
  std::string loaded;
  if (path.find('/') != std::string::npos) {
    for (const auto& candidate : FileNameCandidates(BaseName(path))) {
      // With a folder given, each candidate is asked for by absolute path, so a module of the same
      // name loaded from another folder is not picked by its name.
      std::string full = Absolute(DirName(path) + "/" + candidate);
      void* handle = dlopen(full.c_str(), RTLD_LAZY | RTLD_NOLOAD);
      if (handle) {
        dlclose(handle);
        return handle;
      }
    }
    return nullptr;
  }
  loaded = FindLoaded(path);
  if (loaded.empty()) return nullptr;
  void* handle = dlopen(loaded.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) return nullptr;
  dlclose(handle);  // GetModuleHandle does not count a reference
  return handle;
}

HMODULE HandleOfAddress(const void* address, bool addReference) {
  Dl_info info{};
  struct link_map* map = nullptr;
  if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) return nullptr;
  // The executable gets the shared main handle, and no reference is added even when one was
  // requested.
  if (!map->l_name || !*map->l_name) return MainHandle();
  void* handle = dlopen(map->l_name, RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) return nullptr;
  // The open above took a reference; keeping it is what hands the caller a counted handle.
  if (!addReference) dlclose(handle);
  return handle;
}

bool PathOfHandle(HMODULE module, std::string* path) {
  // A null module stands for the executable, as in the Windows call.
  if (!module || module == MainHandle()) {
    *path = ExecutablePathUtf8();
    return !path->empty();
  }
  if (!Known(module, path)) return false;
  if (path->empty()) *path = ExecutablePathUtf8();
  return true;
}

template <class Char>
DWORD CopyModuleName(const std::basic_string<Char>& text, Char* buffer, DWORD size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // A text exactly as long as the buffer is cut too, because the terminator needs a place:
  // "abcdef" with size 4 stores "abc", returns 4 and sets the insufficient-buffer error.
  if (text.size() >= size) {
    std::memcpy(buffer, text.data(), (size - 1) * sizeof(Char));
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, text.data(), text.size() * sizeof(Char));
  buffer[text.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(text.size());
}

}  // namespace

std::string LastModuleLoadError() { return t_loadError; }

}  // namespace platform

namespace platform {

// caller is an address inside the calling module; Load uses it to search that module's folder.
HMODULE LoadLibraryFromA(LPCSTR lpLibFileName, const void* caller) {
  if (!lpLibFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Load(text::AnsiToUtf8(lpLibFileName), caller);
}

HMODULE LoadLibraryFromW(LPCWSTR lpLibFileName, const void* caller) {
  if (!lpLibFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Load(text::Utf16ToUtf8(lpLibFileName), caller);
}

}  // namespace platform

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  std::string path;
  if (!platform::Known(hModule, &path)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Windows callers may pass an ordinal in place of a name, as a value below 0x10000. Such a value
  // is no string pointer, so it must be turned away before the name is read.
  if (!lpProcName || reinterpret_cast<uintptr_t>(lpProcName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if (platform::HiddenExport(lpProcName)) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  dlerror();
  void* symbol = dlsym(hModule, lpProcName);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE hLibModule) {
  std::string path;
  if (!hLibModule || !platform::Known(hLibModule, &path)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Freeing the executable succeeds without a dlclose, which keeps the cached main handle usable.
  if (hLibModule == platform::MainHandle()) return TRUE;
  if (dlclose(hLibModule) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
  // This path leaves the last error as it was, unlike a lookup by name, which sets it on success
  // as well.
  if (!lpModuleName) return platform::MainHandle();
  HMODULE module = platform::HandleOfName(platform::text::AnsiToUtf8(lpModuleName));
  SetLastError(module ? ERROR_SUCCESS : ERROR_MOD_NOT_FOUND);
  return module;
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  if (!lpModuleName) return platform::MainHandle();
  HMODULE module = platform::HandleOfName(platform::text::Utf16ToUtf8(lpModuleName));
  SetLastError(module ? ERROR_SUCCESS : ERROR_MOD_NOT_FOUND);
  return module;
}

namespace {

BOOL ModuleHandleEx(DWORD flags, const void* nameOrAddress, bool wide, HMODULE* phModule) {
  if (!phModule) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool addReference = !(flags & (GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT | GET_MODULE_HANDLE_EX_FLAG_PIN));
  HMODULE module = nullptr;
  if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
    module = platform::HandleOfAddress(nameOrAddress, addReference);
  } else if (!nameOrAddress) {
    module = platform::MainHandle();
  } else {
    std::string name = wide ? platform::text::Utf16ToUtf8(static_cast<LPCWSTR>(nameOrAddress))
                            : platform::text::AnsiToUtf8(static_cast<LPCSTR>(nameOrAddress));
    module = platform::HandleOfName(name);
    std::string path;
    // HandleOfName returns an uncounted handle, so the module is opened once more to take the
    // caller's reference. The result can be ignored because the handle is the same.
    if (module && addReference && platform::Known(module, &path)) dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  }
  *phModule = module;
  // The output has already been written, so a failed lookup leaves null in it and not an old
  // value.
  if (!module) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

BOOL GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE* phModule) {
  // With the from-address flag the argument is an address and not a string, so it is passed on
  // untyped; the wide switch matters for names alone.
  return ModuleHandleEx(dwFlags, lpModuleName, false, phModule);
}

BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule) {
  return ModuleHandleEx(dwFlags, lpModuleName, true, phModule);
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  std::string path;
  if (!platform::PathOfHandle(hModule, &path)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  // The size check comes after conversion, so nSize is compared with the length in ANSI bytes,
  // which can differ from the UTF-8 length.
  return platform::CopyModuleName(platform::text::Utf8ToAnsi(path), lpFilename, nSize);
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  std::string path;
  if (!platform::PathOfHandle(hModule, &path)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  // Here nSize counts UTF-16 units, so a character outside the basic plane uses two.
  return platform::CopyModuleName(platform::text::Utf8ToUtf16(path), lpFilename, nSize);
}
