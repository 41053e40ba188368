// Crash dumps of a host that loads the built library: each case runs in a child process in its own
// folder (death tests), with the sanitizer leaving fatal signals to the code under test.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "deridodazuv/tests/helpers/DbFixture.h"

using namespace deridodazuv_test;

namespace {

// Must be filled by sigsetjmp before a fault reaches HostCatches. The jump makes that sigsetjmp
// return 1, so its "== 0" branch isn't entered again and the child runs on past the fault.
sigjmp_buf g_hostJump;
void HostCatches(int) { siglongjmp(g_hostJump, 1); }
// Uses only write and _exit, which may be called inside a signal handler. The text and code 9
// together show the parent that this handler was reached.
void HostEnds(int) {
  static const char text[] = "host handler\n";
  ssize_t written = write(STDERR_FILENO, text, sizeof(text) - 1);
  (void)written;
  _exit(9);
}

void SetHostHandler(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // SIGSEGV stays unblocked while the handler runs, so a handler left by a jump doesn't leave the
  // signal masked for a later fault.
  action.sa_flags = SA_NODEFER;
  sigaction(SIGSEGV, &action, nullptr);
}

// Address 8 lies in the first page, which is normally unmapped. Being volatile, the value is
// unknown to the compiler, so the write through it is really carried out.
volatile uintptr_t g_badAddress = 8;
// The attributes keep the store in a function of its own and without sanitizer checks, so the bad
// write arrives as a plain SIGSEGV.
__attribute__((noipa, no_sanitize("undefined", "address"))) void FaultInHost() {
  *reinterpret_cast<volatile int*>(g_badAddress) = 1;
}

// The built library, loaded as a host loads it.
class Library {
 public:
  // There is no destructor: the library stays open until Close() or the end of the child. RTLD_NOW
  // resolves its symbols here, so a missing one makes the handle null instead of failing during a
  // crash.
  Library() : handle_(dlopen(DERIDODAZUV_LIBRARY_PATH, RTLD_NOW)) {}
  bool loaded() const { return handle_ != nullptr; }
  template <class F>
  F Get(const char* name) {
    // The cast is unchecked, so F must match the export's real signature.
    return reinterpret_cast<F>(dlsym(handle_, name));
  }
  void Crash() { Get<void (*)()>("Cert_CrashInspector")(); }
  void Hang() { Get<void (*)()>("Cert_CrashInspectorHang")(); }
  bool ChangePin(const char16_t* serial) {
    return Get<bool (*)(const char16_t*, const char16_t*, const char16_t*, int*)>("Cert_ChangeUserPin")(
        serial, u"1234", u"5678", nullptr);
  }
  // handle_ keeps its old value, so no other method may be called afterwards.
  void Close() { dlclose(handle_); }

 private:
  void* handle_;
};

// Not null, so a null check lets it through and the fault happens when the text is read inside the
// export.
const char16_t* InvalidText() { return reinterpret_cast<const char16_t*>(g_badAddress); }

class CrashDumpHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::testing::GTEST_FLAG(death_test_style) = "fast";  // the child works in this test's folder
    folder_ = TempFolder();
    debugFolder_ = DebugFolder();
    // A folder named like a day's debug log beside the program: the counts read log files only.
    decoy_ = debugFolder_ + "/CertDLL20240401.log";
    ::mkdir(decoy_.c_str(), 0700);
  }
  void TearDown() override { ::rmdir(decoy_.c_str()); }
  // Enters the folder in the child.
  void Enter() {
    // Only the child changes folder; the parent goes on reading through the full path in folder_.
    // Code 2 is expected by no test, so a failed change can't pass for a result.
    if (chdir(folder_.c_str()) != 0) _exit(2);
  }
  // With an empty prefix the listing can hold the two directory entries, which would spoil the
  // dump counts.
  std::vector<std::string> Files(const std::string& sub, const std::string& prefix = "") {
    std::vector<std::string> files;
    for (const std::string& name : FilesStartingWith(folder_ + "/" + sub, prefix))
      if (name != "." && name != "..") files.push_back(name);
    return files;
  }
  bool OwnerOnly(const std::string& path) {
    struct stat st {};
    // The mask drops the file type bits: a regular file's 0100600 becomes 0600. A missing file
    // counts as false.
    return stat(path.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600;
  }
  static std::string DebugFolder() {
    char path[4096] = {};
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    // readlink adds no terminator and returns -1 on failure, so the length comes from n, and a
    // failure gives an empty path.
    std::string exe(path, n > 0 ? static_cast<size_t>(n) : 0);
    return exe.substr(0, exe.rfind('/'));
  }
  // Sums over all matching logs in the program's folder, which outlive a single test, so callers
  // compare a count taken before the child ran with one taken after.
  size_t DebugLines(const std::string& text) {
    size_t count = 0;
    for (const std::string& name : FilesStartingWith(debugFolder_, "CertDLL")) {
      std::string log = ReadText(debugFolder_ + "/" + name);
      for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    }
    return count;
  }
  std::string folder_;
  std::string debugFolder_;
  std::string decoy_;
};

TEST_F(CrashDumpHooksTest, EnabledTwiceACaughtFaultLeavesOneMiniDump) {
  size_t enables = DebugLines("CrashInspector::EnableAutoDump");
  // The block runs in a child process, so its memory is lost and only the exit code, stderr and
  // files reach the checks below. Exit code 0 needs HostCatches to jump back after the fault.
  EXPECT_EXIT(
      {
        Enter();
        SetHostHandler(HostCatches);
        Library library;
        if (!library.loaded()) _exit(3);
        library.Crash();
        library.Crash();
        if (sigsetjmp(g_hostJump, 1) == 0) FaultInHost();
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::vector<std::string> dumps = Files("CrashDumps");
  // An assertion, not an expectation, because dumps[0] below must not be read from an empty list.
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_NE(dumps[0].find("deridodazuv_crash_tests_"), std::string::npos) << dumps[0];
  EXPECT_NE(dumps[0].find("_mini.dmp.log"), std::string::npos) << dumps[0];
  EXPECT_TRUE(OwnerOnly(folder_ + "/CrashDumps/" + dumps[0]));
  EXPECT_NE(ReadText(folder_ + "/CrashDumps/" + dumps[0]).find("exception code: 0xC0000005\n"), std::string::npos);
  // Crash() was called twice, yet the log may gain only one line: the second call must not enable
  // the dumps again.
  EXPECT_EQ(DebugLines("CrashInspector::EnableAutoDump"), enables + 1);
}

TEST_F(CrashDumpHooksTest, AbortLeavesOneFullDump) {
  // An unhandled abort would end the child by SIGABRT; a normal exit with 0x64 (100) shows that
  // the hook ended it.
  EXPECT_EXIT(
      {
        Enter();
        Library library;
        library.Crash();
        abort();
      },
      ::testing::ExitedWithCode(0x64), "");
  std::vector<std::string> dumps = Files("CrashDumps");
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_NE(dumps[0].find("_full.dmp.log"), std::string::npos) << dumps[0];
  EXPECT_TRUE(OwnerOnly(folder_ + "/CrashDumps/" + dumps[0]));
}

// Crash() isn't called here, so the dump comes from the export's own guard and not from the
// enabled hooks. Code 9 instead of 0 shows that ChangePin never returned.
TEST_F(CrashDumpHooksTest, AFaultInsideAnExportWritesTheGuardDumpThenMeetsTheHostHandler) {
  size_t guards = DebugLines("OnHandleCrash");
  EXPECT_EXIT(
      {
        Enter();
        SetHostHandler(HostEnds);
        Library library;
        library.ChangePin(InvalidText());
        _exit(0);
      },
      ::testing::ExitedWithCode(9), "host handler");
  std::vector<std::string> dumps = Files("CrashDumps");
  ASSERT_EQ(dumps.size(), 1u);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(dumps[0].rfind("dump-unknown-0-", 0), 0u) << dumps[0];
  EXPECT_TRUE(OwnerOnly(folder_ + "/CrashDumps/" + dumps[0]));
  EXPECT_EQ(DebugLines("OnHandleCrash"), guards + 1);
}

TEST_F(CrashDumpHooksTest, ASecondFaultInsideAnExportEndsTheProcess) {
  // In the first round the guard writes its dump and HostCatches jumps back into the loop. The
  // second fault must end the child with 255; a second jump would reach _exit(0) and fail the
  // test.
  EXPECT_EXIT(
      {
        Enter();
        SetHostHandler(HostCatches);
        Library library;
        for (int i = 0; i < 2; ++i)
          if (sigsetjmp(g_hostJump, 1) == 0) library.ChangePin(InvalidText());
        _exit(0);
      },
      ::testing::ExitedWithCode(255), "");
  EXPECT_EQ(Files("CrashDumps", "dump-unknown-0-").size(), 1u);
}

// Hang() must not return, or the child would exit with 0. Its dump goes to a folder of its own and
// leaves none among the crash dumps.
TEST_F(CrashDumpHooksTest, AHangRequestWritesOneFullDumpAndEndsTheProcess) {
  EXPECT_EXIT(
      {
        Enter();
        Library library;
        library.Crash();
        library.Hang();
        _exit(0);
      },
      ::testing::ExitedWithCode(0x64), "");
  std::vector<std::string> dumps = Files("HangDumps");
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_NE(dumps[0].find("_full.dmp.log"), std::string::npos) << dumps[0];
  EXPECT_TRUE(Files("CrashDumps").empty());
}

// Enabling the dumps must not create the folder either, so its absence proves that a handled
// exception passed the hooks unnoticed.
TEST_F(CrashDumpHooksTest, ACaughtCppThrowLeavesNoDump) {
  EXPECT_EXIT(
      {
        Enter();
        Library library;
        library.Crash();
        try {
          throw std::runtime_error("caught");
        } catch (const std::exception&) {
        }
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(FileExists(folder_ + "/CrashDumps"));
}

// The library stays after an unload, and its hooks with it: a fault still leaves its dump and then
// meets the host's handler.
TEST_F(CrashDumpHooksTest, AfterUnloadAFaultLeavesOneMiniDumpAndMeetsTheHostHandler) {
  // RTLD_NOLOAD loads nothing and returns a handle only if the library is still resident, so code
  // 3 means that Close() really removed it. Without this check the fault would run into hooks
  // whose code is gone.
  EXPECT_EXIT(
      {
        Enter();
        SetHostHandler(HostCatches);
        Library library;
        library.Crash();
        library.Close();
        if (!dlopen(DERIDODAZUV_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD)) _exit(3);
        if (sigsetjmp(g_hostJump, 1) == 0) FaultInHost();
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::vector<std::string> dumps = Files("CrashDumps");
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_NE(dumps[0].find("_mini.dmp.log"), std::string::npos) << dumps[0];
}

}  // namespace
