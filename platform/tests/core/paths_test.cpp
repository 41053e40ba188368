/*
 * Checks how Windows-style paths, folders, temporary files and searches are carried out on the
 * host file system. The fixture points TOKENSUITE_ROOT at a folder that does not exist yet and
 * restores the environment afterwards, so what the tests create under the root or beside it is
 * removed with the base folder. Tests that make folders directly under the root first call
 * ConfigRoot, which creates it. Many checks pair a result with the last error, because the code
 * tells a missing file from a missing parent folder.
 */
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/module.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

// Points TOKENSUITE_ROOT at a fresh folder for the test.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    base_ = fs::temp_directory_path() / ("suite-paths-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    // Only the path is set here; nothing is created, so a test can watch the root appear on
    // demand.
    root_ = base_ / "root";
    const char* old = std::getenv("TOKENSUITE_ROOT");
    // Kept apart from the text so that TearDown can tell a variable that was unset from one that
    // was set but empty.
    hadRoot_ = old != nullptr;
    // Copied because the pointer from getenv may not outlive the setenv that follows.
    if (old) oldRoot_ = old;
    setenv("TOKENSUITE_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    if (hadRoot_) setenv("TOKENSUITE_ROOT", oldRoot_.c_str(), 1);
    else unsetenv("TOKENSUITE_ROOT");
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }
  std::string root() const { return root_; }

  fs::path base_, root_;
  bool hadRoot_ = false;
  std::string oldRoot_;
};

// Sets the process umask for a scope.
class UmaskScope {
 public:
  // umask returns the previous mask as it sets the new one, which is what the destructor puts
  // back. The mask belongs to the whole process, so other threads see it too.
  explicit UmaskScope(mode_t mask) : old_(umask(mask)) {}
  ~UmaskScope() { umask(old_); }

 private:
  mode_t old_;
};

// A missing path makes stat fail and counts as no directory; a symbolic link to a directory counts
// as one.
bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

TEST_F(PathsTest, ConfigurationRootIsCreatedOnDemand) {
  EXPECT_FALSE(IsDirectory(root()));
  EXPECT_EQ(platform::ConfigRoot(), root());
  EXPECT_TRUE(IsDirectory(root()));

  // Without the variable the root falls back to ".tokensuite" in the home folder. HOME points at
  // the base folder meanwhile, so the real home is left untouched; TearDown restores the root
  // variable.
  unsetenv("TOKENSUITE_ROOT");
  std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", base_.c_str(), 1);
  EXPECT_EQ(platform::ConfigRoot(), base_.string() + "/.tokensuite");
  EXPECT_TRUE(IsDirectory(base_.string() + "/.tokensuite"));
  setenv("HOME", oldHome.c_str(), 1);
}

TEST_F(PathsTest, SystemAndWindowsFoldersLieUnderTheRoot) {
  char buffer[MAX_PATH];
  UINT n = GetSystemDirectoryA(buffer, MAX_PATH);
  EXPECT_EQ(std::string(buffer, n), root() + "/Windows/System32");
  // The query also creates the folder: nothing else in this test makes it.
  EXPECT_TRUE(IsDirectory(buffer));
  n = GetWindowsDirectoryA(buffer, MAX_PATH);
  EXPECT_EQ(std::string(buffer, n), root() + "/Windows");
  WCHAR wide[MAX_PATH];
  n = GetSystemDirectoryW(wide, MAX_PATH);
  std::string expected = root() + "/Windows/System32";
  EXPECT_EQ(std::u16string(wide, n), std::u16string(expected.begin(), expected.end()));
  // Size rules: too small gives the size needed with the terminator; an exact fit gives the length.
  EXPECT_EQ(GetSystemDirectoryA(buffer, static_cast<UINT>(expected.size())), expected.size() + 1);
  // A null buffer of size 0 is the usual way to ask for the size needed, terminator included.
  EXPECT_EQ(GetSystemDirectoryA(nullptr, 0), expected.size() + 1);
  EXPECT_EQ(GetSystemDirectoryA(buffer, static_cast<UINT>(expected.size() + 1)), expected.size());
}

TEST_F(PathsTest, WindowsPathsMapToHostPaths) {
  // Drive C is the root itself and any other drive a folder under it, so "D:\drivers\x.dll"
  // becomes "drive-d/drivers/x.dll" below the root. Relative and host paths only have their
  // backslashes turned, and "C:name", with no separator after the colon, stays as it is.
  const struct {
    std::string windows;
    std::string host;
  } cases[] = {
      {"C:\\Users\\Public\\TarnCertService.log", root() + "/Users/Public/TarnCertService.log"},
      {"c:/Windows/System32", root() + "/Windows/System32"},
      {"C:", root()},
      {"D:\\drivers\\x.dll", root() + "/drive-d/drivers/x.dll"},
      {"log\\CertDLL20261214.log", "log/CertDLL20261214.log"},
      {"/usr/lib\\x.so", "/usr/lib/x.so"},
      {"C:name", "C:name"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::HostPath(c.windows), c.host) << c.windows;
}

TEST_F(PathsTest, DirectoriesAndFilesWithWindowsErrors) {
  std::string dir = root() + "\\logs";
  // The root must exist first, because CreateDirectoryA makes only the last folder of a path; the
  // "missing\child" case below fails for that reason.
  platform::ConfigRoot();
  ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryA(dir.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CreateDirectoryA((root() + "\\missing\\child").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  EXPECT_EQ(GetFileAttributesA(dir.c_str()) & FILE_ATTRIBUTE_DIRECTORY, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  std::string file = dir + "\\a.txt";
  // The stream knows only host paths, where a backslash is an ordinary character of a name, so the
  // path is converted first.
  std::ofstream(platform::HostPath(file)) << "x";
  DWORD attributes = GetFileAttributesA(file.c_str());
  EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_TRUE(PathFileExistsA(file.c_str()));

  // A folder is refused with an access error and stays in place; only files are deleted this way.
  EXPECT_FALSE(DeleteFileA(dir.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(DeleteFileA(file.c_str()));
  EXPECT_FALSE(PathFileExistsA(file.c_str()));
  EXPECT_FALSE(DeleteFileA(file.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Here the parent folder is missing, so the code is ERROR_PATH_NOT_FOUND. A missing file in an
  // existing folder, as just above, gives ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(GetFileAttributesA((root() + "\\nowhere\\a.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(DeleteFileA((root() + "\\nowhere\\a.txt").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(PathsTest, AnsiAndWideNamesReachTheSameFile) {
  platform::ConfigRoot();
  std::string r = root();
  std::u16string wide = std::u16string(r.begin(), r.end()) + u"\\\u4E2D\u6587";
  ASSERT_TRUE(CreateDirectoryW(wide.c_str(), nullptr));
  EXPECT_TRUE(IsDirectory(root() + "/\xE4\xB8\xAD\xE6\x96\x87"));  // UTF-8 on disk
  std::string ansi = root() + "\\\xD6\xD0\xCE\xC4";               // the same name in GBK
  EXPECT_TRUE(PathFileExistsA(ansi.c_str()));
  // The second creation has to fail, which shows that both spellings lead to one entry on disk.
  EXPECT_FALSE(CreateDirectoryA(ansi.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
}

TEST_F(PathsTest, TemporaryFilesAreUniqueAndCreated) {
  char folder[MAX_PATH];
  DWORD n = GetTempPathA(MAX_PATH, folder);
  ASSERT_GT(n, 0u);
  // The length leaves out the terminator, so n - 1 is the last character; callers may append a
  // file name directly.
  EXPECT_EQ(folder[n - 1], '/');
  std::string own = base_.string();
  fs::create_directories(own);
  std::set<std::string> names;
  for (int i = 0; i < 3; ++i) {
    char name[MAX_PATH];
    // Number 0 asks the function to pick a free number and create the file. Only the first three
    // characters of the prefix are used, hence "pex" in the check below.
    UINT number = GetTempFileNameA(own.c_str(), "pexarecvdata", 0, name);
    ASSERT_NE(number, 0u);
    std::string path(name);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(path.rfind(own + "/pex", 0), 0u) << path;
    EXPECT_EQ(path.substr(path.size() - 4), ".TMP");
    EXPECT_TRUE(fs::exists(path));
    names.insert(path);
  }
  EXPECT_EQ(names.size(), 3u);
  char name[MAX_PATH];
  EXPECT_EQ(GetTempFileNameA((own + "/missing").c_str(), "pex", 0, name), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  // A nonzero number is returned as given and written in upper-case hexadecimal. The two-letter
  // prefix is used whole, giving "ab1A2B.TMP".
  EXPECT_EQ(GetTempFileNameA(own.c_str(), "ab", 0x1A2B, name), 0x1A2Bu);
  EXPECT_EQ(std::string(name), own + "/ab1A2B.TMP");
  EXPECT_FALSE(fs::exists(name));  // a given number creates nothing
}

// The file mode of a temporary file as its creator leaves it, under the usual umask 022.
TEST_F(PathsTest, TemporaryFilesArePrivateFromTheirCreation) {
  std::string own = base_.string();
  fs::create_directories(own);
  struct Creator {
    const char* name;
    std::string (*create)(const std::string& folder);
  };
  // Each row returns the path it created, or an empty string on failure, which then fails at stat.
  // The lambdas capture nothing, so they convert to the plain function pointer.
  const Creator creators[] = {
      {"GetTempFileNameA",
       [](const std::string& folder) {
         char name[MAX_PATH] = {};
         return GetTempFileNameA(folder.c_str(), "pexarecvdata", 0, name) ? std::string(name) : std::string();
       }},
      {"GetTempFileNameW",
       [](const std::string& folder) {
         WCHAR name[MAX_PATH] = {};
         std::u16string wide(folder.begin(), folder.end());
         if (!GetTempFileNameW(wide.c_str(), u"pex", 0, name)) return std::string();
         std::u16string made(name);
         return std::string(made.begin(), made.end());
       }},
  };
  // Mask 022 would let a file opened with mode 0666 come out as 0644, readable by all. Getting
  // 0600 therefore depends on the creator and not on the mask.
  UmaskScope mask(022);
  for (const Creator& creator : creators) {
    std::string path = creator.create(own);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0) << creator.name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << creator.name;
  }
}

TEST_F(PathsTest, CurrentDirectory) {
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  char buffer[PATH_MAX];
  DWORD n = GetCurrentDirectoryA(sizeof(buffer), buffer);
  EXPECT_EQ(std::string(buffer, n), cwd);
  // A buffer of 2 is too small, so the result is the size needed with the terminator, one more
  // than the length returned on success.
  EXPECT_EQ(GetCurrentDirectoryA(2, buffer), n + 1);
  WCHAR wide[PATH_MAX];
  // The wide call counts UTF-16 units and the ANSI call bytes; the two agree for an ASCII path.
  EXPECT_EQ(GetCurrentDirectoryW(PATH_MAX, wide), n);
}

TEST_F(PathsTest, FindFilesByNameAndWildcard) {
  std::string dir = root() + "/find";
  fs::create_directories(dir);
  for (const char* name : {"b.TXT", "a.txt", "c.log"}) std::ofstream(dir + "/" + name) << "12345";
  WIN32_FIND_DATAW data;
  // Without a wildcard the search gives the entry of the folder itself, not its contents.
  HANDLE find = FindFirstFileW(std::u16string(dir.begin(), dir.end()).c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(std::u16string(data.cFileName), u"find");
  EXPECT_TRUE(FindClose(find));
  // A search handle is good for one close; the second is refused.
  EXPECT_FALSE(FindClose(find));

  std::string slashed = dir + "\\";
  // After a trailing separator there is no name left to look for, so the search fails although the
  // folder exists.
  EXPECT_EQ(FindFirstFileW(std::u16string(slashed.begin(), slashed.end()).c_str(), &data), INVALID_HANDLE_VALUE);

  WIN32_FIND_DATAA found;
  // The pattern ignores case, so "b.TXT" matches as well, and "c.log" is left out. The names come
  // back sorted, although "b.TXT" was created first.
  find = FindFirstFileA((dir + "\\*.txt").c_str(), &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  std::string first = found.cFileName;
  EXPECT_EQ(found.nFileSizeLow, 5u);
  // FindNextFileA overwrites the same record, which is why the first name was copied before this
  // call.
  ASSERT_TRUE(FindNextFileA(find, &found));
  EXPECT_EQ(first + "," + found.cFileName, "a.txt,b.TXT");
  EXPECT_FALSE(FindNextFileA(find, &found));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  FindClose(find);

  EXPECT_EQ(FindFirstFileA((dir + "\\*.doc").c_str(), &found), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The folder to search is missing here, which gives another code than a folder without matches.
  EXPECT_EQ(FindFirstFileA((root() + "\\none\\*").c_str(), &found), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(PathsTest, ExecutableAndModuleFolders) {
  char self[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
  std::string exe(self);
  EXPECT_EQ(platform::ExecutablePath(), exe);
  EXPECT_EQ(platform::ExecutableDirectory(), exe.substr(0, exe.rfind('/')));
  // A null module stands for the executable, and so does the module this test is linked into.
  EXPECT_EQ(platform::ModuleDirectory(nullptr), platform::ExecutableDirectory());
  EXPECT_EQ(platform::ModuleDirectory(platform::CurrentModule()), platform::ExecutableDirectory());
}
