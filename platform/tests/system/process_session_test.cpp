/*
 * Runs the Windows session, token, process and snapshot calls against session files written by the
 * test and real child processes. The active session's file decides the token, the token goes into
 * the launch, and the resulting process handle is waited on, ended or looked up by its pid.
 * Session files must therefore be written before a token is asked for. The handle count test
 * stands apart and needs no session.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/process.h"
#include "platform/tlhelp32.h"
#include "platform/wtsapi.h"
#include "system_test_support.h"

namespace {

class ProcessSessionTest : public SystemRootTest {
 protected:
  // Session 4 is the one the tests expect to be chosen: 7 is inactive, and c3 is active but has no
  // DISPLAY and an id that is not a number. The UID is the test's own, which the owner check
  // relies on.
  void ActiveSession() {
    WriteSession("7", "UID=" + std::to_string(getuid()) + "\nACTIVE=0\nSEAT=seat0\n");
    WriteSession("c3", "UID=" + std::to_string(getuid()) + "\nACTIVE=1\nSEAT=seat0\n");
    WriteSession("4", "UID=" + std::to_string(getuid()) + "\nACTIVE=1\nSEAT=seat0\nDISPLAY=:5\n");
  }

  HANDLE UserToken() {
    HANDLE token = nullptr;
    EXPECT_TRUE(WTSQueryUserToken(WTSGetActiveConsoleSessionId(), &token));
    return token;
  }

  // Starts a program as the console user; the handle is closed by the caller.
  HANDLE Launch(const std::u16string& program, std::u16string commandLine, LPVOID environment = nullptr,
                LPCWSTR folder = nullptr) {
    HANDLE token = UserToken();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // The command line is a by-value parameter because the call takes a writable buffer; an empty
    // one is passed as null.
    BOOL ok = CreateProcessAsUserW(token, program.c_str(), commandLine.empty() ? nullptr : commandLine.data(), nullptr,
                                   nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, environment, folder, &startup, &info);
    // Closed before the result is looked at, so both paths release it. A caller reads GetLastError
    // after a failed launch, so this close must leave the launch's error in place.
    CloseHandle(token);
    if (!ok) return nullptr;
    CloseHandle(info.hThread);
    return info.hProcess;
  }
};

TEST_F(ProcessSessionTest, NoActiveSessionMeansNoToken) {
  WriteSession("2", "UID=0\nACTIVE=0\nSEAT=seat0\n");
  EXPECT_EQ(WTSGetActiveConsoleSessionId(), 0xFFFFFFFFu);
  HANDLE token = nullptr;
  // The "no session" value 0xFFFFFFFF is passed straight on, and the query must refuse it.
  EXPECT_FALSE(WTSQueryUserToken(WTSGetActiveConsoleSessionId(), &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
}

TEST_F(ProcessSessionTest, TokenEnvironmentAndLaunch) {
  ActiveSession();
  EXPECT_EQ(WTSGetActiveConsoleSessionId(), 4u);
  HANDLE token = UserToken();
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateTokenEx(token, MAXIMUM_ALLOWED, nullptr, SecurityIdentification, TokenPrimary, &copy));
  DWORD session = 4;
  ASSERT_TRUE(SetTokenInformation(copy, TokenSessionId, &session, sizeof session));
  LPVOID environment = nullptr;
  ASSERT_TRUE(CreateEnvironmentBlock(&environment, copy, FALSE));
  std::string home;
  // The block is a run of null-terminated strings closed by an empty one: each step skips a string
  // and its null, and a null at the start of an item ends the loop.
  for (auto* p = static_cast<const char16_t*>(environment); *p; p += std::char_traits<char16_t>::length(p) + 1) {
    std::u16string item = p;
    // One plus per match, so "++" means that both variables were found, in whichever order.
    if (item == u"DISPLAY=:5" || item == u"XDG_SESSION_ID=4") home += "+";
  }
  EXPECT_EQ(home, "++");

  std::string out = root_ + "/out.txt";
  std::u16string folder(root_.begin(), root_.end());
  // The shell expands the variables itself, so the output proves that the environment arrived, and
  // the relative out.txt that the folder did. Exit code 3 cannot be mistaken for plain success.
  HANDLE process = Launch(u"/bin/sh", u"sh -c \"echo $DISPLAY $PWD > out.txt; exit 3\"", environment, folder.c_str());
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(process, &code));
  EXPECT_EQ(code, 3u);
  EXPECT_EQ(ReadWholeFile(out), ":5 " + root_ + "\n");
  CloseHandle(process);
  DestroyEnvironmentBlock(environment);
  CloseHandle(copy);
  CloseHandle(token);
}

TEST_F(ProcessSessionTest, MissingProgramFailsAndTerminateEndsAWait) {
  ActiveSession();
  EXPECT_EQ(Launch(u"/nonexistent/program", u""), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  HANDLE process = Launch(u"/bin/sleep", u"sleep 30");
  ASSERT_NE(process, nullptr);
  // A timeout after 50 ms shows that the process is running, so the wait below ends through
  // TerminateProcess and not because the program had already gone.
  EXPECT_EQ(WaitForSingleObject(process, 50), WAIT_TIMEOUT);
  ASSERT_TRUE(TerminateProcess(process, 9));
  EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  EXPECT_EQ(code, 9u);
  CloseHandle(process);
}

TEST_F(ProcessSessionTest, SnapshotNamesTheExecutableInFullWithItsOwner) {
  ActiveSession();
  // A name longer than the kernel's 15-character command name.
  std::string program = root_ + "/ALongProcessNameForTests.exe";
  std::filesystem::copy_file("/bin/sleep", program);
  std::u16string wide(program.begin(), program.end());
  // Argument zero is "x", so the name expected from the snapshot cannot have come from the command
  // line.
  HANDLE process = Launch(wide, u"x 30");
  ASSERT_NE(process, nullptr);
  DWORD pid = GetProcessId(process);

  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  // The loop does not stop at the match: it runs until Process32NextW fails, which is what leaves
  // ERROR_NO_MORE_FILES for the check below.
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (entry.th32ProcessID == pid) {
      found = true;
      // A name cut at 15 characters would read ALongProcessNam; all 28 are expected, without the
      // folder.
      EXPECT_EQ(std::u16string(entry.szExeFile), u"ALongProcessNameForTests.exe");
      EXPECT_EQ(entry.th32ParentProcessID, static_cast<DWORD>(getpid()));
    }
  EXPECT_TRUE(found);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  CloseHandle(snapshot);
  DWORD owner = 12345;
  EXPECT_TRUE(platform::ProcessOwnerId(pid, &owner));
  EXPECT_EQ(owner, static_cast<DWORD>(getuid()));

  // A second handle to the same process: ending it through this one must also wake a wait on the
  // launch handle.
  HANDLE opened = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(TerminateProcess(opened, 0));
  EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
  CloseHandle(opened);
  CloseHandle(process);
}

TEST(ProcessHandleCount, CountsTheHandlesOfTheProcessTable) {
  DWORD before = 0;
  ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &before));
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  DWORD during = 0;
  ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &during));
  // Compared with the count before, as the process may already hold other handles: the event and
  // the mutex add two, and closing them must bring the count back.
  EXPECT_EQ(during, before + 2);
  CloseHandle(event);
  CloseHandle(mutex);
  DWORD after = 0;
  ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &after));
  EXPECT_EQ(after, before);

  EXPECT_FALSE(GetProcessHandleCount(reinterpret_cast<HANDLE>(0x1234), &after));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(GetProcessHandleCount(GetCurrentProcess(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
