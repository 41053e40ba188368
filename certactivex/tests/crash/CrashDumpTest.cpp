// A host holding a control object crashes: the control's filter writes its dump, then the host's own
// SIGSEGV handler runs and the process dies by the signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/tests/com/com_test_support.h"

namespace {

namespace fs = std::filesystem;

// An unset variable reads as an empty string, because building a std::string from getenv's null
// would be undefined.
std::string Env(const char* name) { return std::getenv(name) ? std::getenv(name) : ""; }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ChildRun {
  int status = 0;
  std::string out;
};

// Runs the crash child in folder with the sanitizers leaving the signals to the code under test.
ChildRun RunChild(const std::string& folder) {
  // The child opens this path after its chdir and the parent reads it without one, so folder has
  // to be an absolute path.
  std::string outPath = folder + "/child.out";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(120);
    FILE* out = freopen(outPath.c_str(), "w", stdout);
    if (!out) _exit(121);
    setenv("ASAN_OPTIONS", "handle_segv=0:handle_abort=0:detect_leaks=0", 1);
    // The dynamic loader reads this variable at program start, so it is set before execl.
    setenv("LD_LIBRARY_PATH", Env("CERTACTIVEX_DBGHELP_DIR").c_str(), 1);
    std::string child = Env("CERTACTIVEX_CRASH_CHILD");
    execl(child.c_str(), child.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails. Codes 120 to 122 name the step that failed; the test prints the
    // raw wait status, where 122 shows as 122 * 256 = 31232.
    _exit(122);
  }
  ChildRun run;
  waitpid(pid, &run.status, 0);
  run.out = ReadAll(outPath);
  return run;
}

class CrashDump : public comtest::RootFixture {};

TEST_F(CrashDump, NullDereferenceLeavesADumpAndRunsTheHostHandler) {
  // Registration comes first, since the child creates the control through its class id.
  ASSERT_EQ(0, comtest::RunHost({"register", Env("CERTACTIVEX_MODULE")}).exit);
  std::string folder = root_ + "/host";
  fs::create_directories(folder);
  ChildRun run = RunChild(folder);
  ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status << " output " << run.out;
  EXPECT_EQ(SIGSEGV, WTERMSIG(run.status));
  EXPECT_TRUE(fs::exists(folder + "/host.marker"));

  std::vector<std::string> dumps;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    // "DumpFile-" takes 9 characters and ".dmp" takes 4, which leaves 15 between them and puts the
    // suffix at 24. The size is tested before substr(24), which throws on a name shorter than
    // that.
    if (name.rfind("DumpFile-", 0) == 0 && name.size() == 28 && name.substr(24) == ".dmp") dumps.push_back(name);
  }
  ASSERT_EQ(1u, dumps.size());
  struct stat info {};
  ASSERT_EQ(0, stat((folder + "/" + dumps[0]).c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
  std::string dump = ReadAll(folder + "/" + dumps[0]);
  std::string upper = dump;
  // Upper-casing a copy lets the exception code match in either case; the thread id below is
  // looked up in the unchanged text.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  EXPECT_NE(std::string::npos, upper.find("C0000005")) << dump;
  // The child prints its thread id and flushes before it crashes, so the first line of its output
  // is there even though it dies by a signal.
  std::string thread = run.out.substr(0, run.out.find('\n'));
  ASSERT_FALSE(thread.empty());
  EXPECT_NE(std::string::npos, dump.find(thread)) << dump;
}

}  // namespace
