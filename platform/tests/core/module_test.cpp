/*
 * Checks the module functions against real shared libraries: how a requested Windows name is
 * matched to a file, which folder is searched, and what handles, paths and error codes come back.
 * The tests copy one built library into a fresh folder under names of their choosing, load it, and
 * call functions it exports to see the result from inside a module. A single naming table drives
 * both the full-path and the bare-name test. Successful loads are balanced by FreeLibrary, since a
 * module stays findable while references remain. The last test checks when a resident module is
 * told to detach.
 */
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>

#include "platform/module.h"

namespace fs = std::filesystem;

namespace {

std::string ExePath() {
  char buffer[PATH_MAX] = {};
  // readlink adds no terminator and returns -1 on failure, so the length comes from its result and
  // a failure gives an empty string.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

// The library has to lie beside the test executable; otherwise the copy in Add throws and the test
// fails.
std::string BuiltModule() { return fs::path(ExePath()).parent_path() / "suite_test_module.so"; }

// A fresh folder with copies of the test library; every copy is a distinct module for the loader.
class ModuleFolder {
 public:
  ModuleFolder() {
    static std::atomic<int> counter{0};
    // The pid separates test processes running at once, and the counter separates folders within
    // one process.
    dir_ = fs::temp_directory_path() / ("suite-modules-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    fs::create_directories(dir_);
  }
  ~ModuleFolder() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(dir_, ignored);
  }
  std::string Add(const std::string& fileName) {
    fs::copy_file(BuiltModule(), dir_ / fileName, fs::copy_options::overwrite_existing);
    return dir_ / fileName;
  }
  std::string AddText(const std::string& fileName) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // path is returned.
    std::ofstream(dir_ / fileName) << "not a library";
    return dir_ / fileName;
  }
  std::string dir() const { return dir_; }
  // The folder in Windows form: backslashes.
  std::string WindowsDir() const {
    std::string d = dir_;
    for (char& c : d)
      if (c == '/') c = '\\';
    return d;
  }

 private:
  fs::path dir_;
};

std::string FileNameOf(HMODULE module) {
  char buffer[MAX_PATH * 4] = {};
  // The returned length leaves out the terminator; a failed call returns 0 and so gives an empty
  // string.
  DWORD n = GetModuleFileNameA(module, buffer, sizeof(buffer));
  return std::string(buffer, n);
}

using LoadFromModule = HMODULE (*)(const char*);
using OwnPath = DWORD (*)(char*, DWORD);
using LastError = DWORD (*)();

struct NamingCase {
  std::vector<std::string> files;
  std::string requested;
  std::string expected;  // empty: the load fails
};

// With a folder the name is used as given; stem "T" stands for a unique stem per case.
const NamingCase kNamingCases[] = {
    {{"T.dll"}, "T.dll", "T.dll"},
    {{"T.so"}, "T.dll", "T.so"},
    {{"libT.so"}, "T.dll", "libT.so"},
    {{"T.dll", "T.so", "libT.so"}, "T.dll", "T.dll"},
    {{"T.so", "libT.so"}, "T.dll", "T.so"},
    {{"T.so", "libT.so"}, "T.DLL", "T.so"},
    {{"libT.so"}, "T", "libT.so"},
    {{"T.so"}, "T.so", "T.so"},
    {{"libT.so"}, "T.so", ""},
    {{}, "T.dll", ""},
};

// Replaces only the first 'T', so a stem that itself contains one is not expanded again: "libT.so"
// with stem "PathToken2" becomes "libPathToken2.so".
std::string Stem(std::string text, const std::string& stem) {
  size_t at = text.find('T');
  if (at != std::string::npos) text.replace(at, 1, stem);
  return text;
}

}  // namespace

TEST(Module, NamingRuleForPaths) {
  int index = 0;
  for (const auto& c : kNamingCases) {
    ModuleFolder folder;
    // A new stem per row keeps a module loaded for one row from answering the request of another.
    std::string stem = "PathToken" + std::to_string(index++);
    for (const auto& file : c.files) folder.Add(Stem(file, stem));
    // The request uses backslashes while the expected path below uses slashes, so the row also
    // covers the path conversion.
    std::string request = folder.WindowsDir() + "\\" + Stem(c.requested, stem);
    // Clearing the code first shows that ERROR_MOD_NOT_FOUND comes from this load and not from an
    // earlier row.
    SetLastError(0);
    HMODULE module = LoadLibraryA(request.c_str());
    if (c.expected.empty()) {
      EXPECT_EQ(module, nullptr) << request;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << request;
      continue;
    }
    ASSERT_NE(module, nullptr) << request << ": " << platform::LastModuleLoadError();
    EXPECT_EQ(FileNameOf(module), folder.dir() + "/" + Stem(c.expected, stem)) << request;
    EXPECT_TRUE(FreeLibrary(module));
  }
}

TEST(Module, BareNamesAreFoundInTheCallingModulesFolder) {
  int index = 0;
  for (const auto& c : kNamingCases) {
    ModuleFolder folder;
    // The loader sits in the same folder as the row's files, because a bare name is looked up
    // beside the module that makes the call.
    std::string loaderPath = folder.Add("loader" + std::to_string(index) + ".so");
    std::string stem = "BareToken" + std::to_string(index++);
    for (const auto& file : c.files) folder.Add(Stem(file, stem));
    HMODULE loader = LoadLibraryA(loaderPath.c_str());
    ASSERT_NE(loader, nullptr) << platform::LastModuleLoadError();
    // Calling through this export makes the loader the calling module. A direct LoadLibraryA here
    // would have the test executable as its caller.
    auto load = reinterpret_cast<LoadFromModule>(GetProcAddress(loader, "suite_load_from_module"));
    auto lastError = reinterpret_cast<LastError>(GetProcAddress(loader, "suite_last_error"));
    ASSERT_NE(load, nullptr);
    std::string request = Stem(c.requested, stem);
    HMODULE module = load(request.c_str());
    if (c.expected.empty()) {
      EXPECT_EQ(module, nullptr) << request;
      EXPECT_EQ(lastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << request;
    } else {
      ASSERT_NE(module, nullptr) << request;
      EXPECT_EQ(FileNameOf(module), folder.dir() + "/" + Stem(c.expected, stem)) << request;
      // A loaded module is found again by its Windows name, from any module.
      EXPECT_EQ(GetModuleHandleA(request.c_str()), module) << request;
      // This call comes from the executable, whose folder lacks the file, yet it gets the same
      // handle because the module is already loaded. It also takes a second reference.
      EXPECT_EQ(LoadLibraryA(request.c_str()), module) << request;
      // Two releases match the two loads, the one through the loader and the one from the test;
      // GetModuleHandleA took no reference.
      FreeLibrary(module);
      FreeLibrary(module);
    }
    FreeLibrary(loader);
  }
}

TEST(Module, BareNameFallsBackToTheSearchPath) {
  HMODULE libm = LoadLibraryA("libm.so.6");
  ASSERT_NE(libm, nullptr) << platform::LastModuleLoadError();
  EXPECT_NE(GetProcAddress(libm, "cos"), nullptr);
  // The request was a bare name, but the reported file name is the absolute path of the file that
  // was found.
  EXPECT_EQ(FileNameOf(libm).front(), '/');
  FreeLibrary(libm);
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(u"NoSuchTokenLibrary.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(Module, ProcedureLookup) {
  ModuleFolder folder;
  std::string path = folder.Add("Procs.dll");
  // Widening byte by byte is right only for an ASCII path, which the temporary folder is taken to
  // be.
  HMODULE module = LoadLibraryExW(std::u16string(path.begin(), path.end()).c_str(), nullptr,
                                  LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(module, nullptr);
  auto answer = reinterpret_cast<int (*)()>(GetProcAddress(module, "suite_module_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(module, "suite_no_such_function"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(module));
  // Unloaded: the handle is no longer accepted.
  EXPECT_EQ(GetModuleHandleA(path.c_str()), nullptr);
  // With the only reference released, the old handle value must be refused by lookup and by a
  // second free, not followed as a pointer.
  EXPECT_EQ(GetProcAddress(module, "suite_module_answer"), nullptr);
  EXPECT_FALSE(FreeLibrary(module));
}

TEST(Module, FileThatIsNoLibraryIsABadFormat) {
  ModuleFolder folder;
  std::string path = folder.AddText("Broken.dll");
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA(path.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  EXPECT_FALSE(platform::LastModuleLoadError().empty());
}

TEST(Module, FileNamesOfTheExecutableAndTheRunningModule) {
  std::string exe = ExePath();
  EXPECT_EQ(FileNameOf(nullptr), exe);
  EXPECT_EQ(FileNameOf(GetModuleHandleA(nullptr)), exe);
  EXPECT_EQ(FileNameOf(platform::CurrentModule()), exe);
  char16_t wide[MAX_PATH * 4] = {};
  DWORD n = GetModuleFileNameW(nullptr, wide, MAX_PATH * 4);
  EXPECT_EQ(std::u16string(wide, n), std::u16string(exe.begin(), exe.end()));

  ModuleFolder folder;
  std::string path = folder.Add("Runner.dll");
  HMODULE module = LoadLibraryA(path.c_str());
  ASSERT_NE(module, nullptr);
  auto ownPath = reinterpret_cast<OwnPath>(GetProcAddress(module, "suite_own_module_path"));
  char buffer[MAX_PATH * 4] = {};
  // The export asks for the path from inside the library, so the answer must be the library's file
  // and not the executable's.
  DWORD length = ownPath(buffer, sizeof(buffer));
  EXPECT_EQ(std::string(buffer, length), path);
  EXPECT_EQ(GetModuleHandleA("Runner.dll"), module);
  HMODULE fromAddress = nullptr;
  // An address inside the module, here its own function, is enough to find it. The
  // unchanged-refcount flag means that the single FreeLibrary below still balances the load.
  ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCSTR>(ownPath), &fromAddress));
  EXPECT_EQ(fromAddress, module);
  FreeLibrary(module);
}

TEST(Module, ShortBufferGetsATruncatedTerminatedName) {
  // One byte more than the size passed below; the sixth byte keeps its 'x' only if the call
  // respects the limit.
  char buffer[6];
  std::memset(buffer, 'x', sizeof(buffer));
  SetLastError(0);
  // On truncation the result is the buffer size, not the text length: size 5 holds four characters
  // of the path and the terminator, and 5 is returned.
  EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, 5), 5u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(buffer[4], '\0');
  EXPECT_EQ(std::string(buffer), ExePath().substr(0, 4));
  EXPECT_EQ(buffer[5], 'x');
  // A value that is no module handle gives length 0.
  EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(0x1234), buffer, 5), 0u);
}

TEST(Module, LoadedModuleWithAVersionedFileNameIsFoundByItsWindowsName) {
  ModuleFolder folder;
  std::string path = folder.Add("libVersionedToken.so.1");
  HMODULE module = LoadLibraryA(path.c_str());
  ASSERT_NE(module, nullptr);
  // The "lib" prefix and the ".so.1" ending are left out of the comparison, but the stem must
  // match whole: "VersionedToken2" is not found.
  EXPECT_EQ(GetModuleHandleA("VersionedToken.dll"), module);
  EXPECT_EQ(GetModuleHandleW(u"VersionedToken"), module);
  EXPECT_EQ(GetModuleHandleA("VersionedToken2.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  FreeLibrary(module);
}

namespace {

// A file that cannot be opened reads as an empty string, so a log that was never written looks the
// same as an empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The detach of a resident module (RTLD_NODELETE, as -z nodelete makes every library of the suite)
// comes only at process exit, whichever thread calls exit, and says that the process is ending: a
// dlclose runs nothing. Each case runs in a child process, a fork, so that it writes the parent's log.
struct DetachCase {
  const char* name;
  bool fromWorker;
};

const DetachCase kDetachCases[] = {{"main thread", false}, {"worker thread", true}};

TEST(DllEntry, ResidentModuleDetachesOnlyAtExitAsTheProcessEnding) {
  // The "threadsafe" style would run the test again from its start in a new process, whose pid
  // gives another folder and so another log than the one read below.
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const DetachCase& c : kDetachCases) {
    SCOPED_TRACE(c.name);
    ModuleFolder folder;
    const std::string module = folder.Add("probe_module.so");
    const std::string log = module + ".log";
    // Set before the fork so that the child, and the module it loads, inherit the log path.
    setenv("SUITE_MODULE_DETACH_LOG", log.c_str(), 1);
    // Exit code 4 means that loading or closing failed, 5 that the detach ran already at dlclose.
    // Both use _exit, which skips the exit handlers. In the worker case the main thread pauses
    // forever, so only the worker can end the process.
    EXPECT_EXIT(
        {
          void* library = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
          if (!library || dlclose(library) != 0) _exit(4);
          if (!ReadFile(log).empty()) _exit(5);
          if (!c.fromWorker) exit(0);
          std::thread([] { exit(0); }).detach();
          for (;;) pause();
        },
        ::testing::ExitedWithCode(0), "");
    unsetenv("SUITE_MODULE_DETACH_LOG");
    // The exact text also shows that the detach ran once and not a second time.
    EXPECT_EQ(ReadFile(log), "detach ending\n");
  }
}

}  // namespace
