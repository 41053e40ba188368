/*
 * Starts a program as a token's user by fork and execve. Arguments, environment and groups are
 * built before the fork, because the child may not allocate. A close-on-exec pipe joins the two
 * processes: a child whose setup or execve fails writes its errno there, while a successful execve
 * closes the pipe, so the parent knows before it returns whether the program started. Only then
 * does it make the process object and its handles.
 */
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "../core/kernel_text.h"
#include "command_line.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/wtsapi.h"
#include "process_object.h"
#include "session_token.h"

namespace {

// A null block means this process's own environment. Otherwise the block is a run of terminated
// strings ended by an empty one, wide or ANSI as the flag says.
std::vector<std::string> EnvironmentList(LPVOID block, DWORD flags) {
  std::vector<std::string> list;
  if (!block) {
    for (char** item = environ; item && *item; ++item) list.emplace_back(*item);
    return list;
  }
  if (flags & CREATE_UNICODE_ENVIRONMENT) {
    for (auto* p = static_cast<const char16_t*>(block); *p; p += std::char_traits<char16_t>::length(p) + 1)
      list.push_back(platform::text::Utf16ToUtf8(p));
  } else {
    for (auto* p = static_cast<const char*>(block); *p; p += std::strlen(p) + 1)
      list.push_back(platform::text::AnsiToUtf8(p));
  }
  return list;
}

// The pointers lead into the strings of items, which must neither change nor go away while they
// are used. The null at the end is what execve requires.
std::vector<char*> Pointers(std::vector<std::string>& items) {
  std::vector<char*> pointers;
  for (auto& item : items) pointers.push_back(item.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Runs in the forked child: only async-signal-safe calls.
[[noreturn]] void ExecChild(int reportFd, const platform::system::TokenObject& token, const std::vector<gid_t>& groups,
                            bool switchUser, const char* folder, const char* program, char** argv, char** envp) {
  sigset_t all;
  // Blocked and ignored signals survive execve; without these resets the program could start
  // unable to receive SIGTERM.
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  signal(SIGTERM, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  setsid();
  int error = 0;
  // The user comes last: once setuid has given up root, the groups could no longer be changed.
  if (switchUser && (setgroups(groups.size(), groups.data()) != 0 || setgid(token.gid) != 0 || setuid(token.uid) != 0))
    error = errno;
  if (!error && folder && chdir(folder) != 0) error = errno;
  if (!error) {
    execve(program, argv, envp);
    error = errno;
  }
  (void)!write(reportFd, &error, sizeof error);
  // Ends the child without running exit handlers or flushing stdio buffers copied from the parent.
  _exit(127);
}

}  // namespace

BOOL CreateProcessAsUserW(HANDLE hToken, LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                          LPSECURITY_ATTRIBUTES, BOOL, DWORD dwCreationFlags, LPVOID lpEnvironment,
                          LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                          LPPROCESS_INFORMATION lpProcessInformation) {
  try {
    auto token = platform::system::FindToken(hToken);
    if (!token) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    if (!lpStartupInfo || !lpProcessInformation || (!lpApplicationName && !lpCommandLine))
      return SetLastError(ERROR_INVALID_PARAMETER), FALSE;
    bool switchUser = geteuid() == 0;
    // Without root the user cannot be changed, so only a token of the same user will do.
    if (!switchUser && token->uid != geteuid()) return SetLastError(ERROR_PRIVILEGE_NOT_HELD), FALSE;

    std::vector<std::string> args;
    if (lpCommandLine) args = platform::system::SplitCommandLine(platform::text::Utf16ToUtf8(lpCommandLine));
    // The application name decides which file runs, while the arguments still come from the
    // command line, so argv[0] may differ from it.
    std::string program = lpApplicationName ? platform::HostPath(platform::text::Utf16ToUtf8(lpApplicationName))
                                            : (args.empty() ? std::string() : platform::HostPath(args[0]));
    if (program.empty()) return SetLastError(ERROR_FILE_NOT_FOUND), FALSE;
    if (args.empty()) args.push_back(program);
    std::vector<std::string> env = EnvironmentList(lpEnvironment, dwCreationFlags);
    std::string folder = lpCurrentDirectory ? platform::HostPath(platform::text::Utf16ToUtf8(lpCurrentDirectory)) : "";
    std::vector<gid_t> groups = switchUser ? platform::system::TokenGroups(*token) : std::vector<gid_t>();
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return SetLastError(ERROR_NOT_ENOUGH_MEMORY), FALSE;
    pid_t pid = fork();
    if (pid < 0) {
      close(report[0]);
      close(report[1]);
      return SetLastError(ERROR_NOT_ENOUGH_MEMORY), FALSE;
    }
    if (pid == 0)
      ExecChild(report[1], *token, groups, switchUser, folder.empty() ? nullptr : folder.c_str(), program.c_str(),
                argv.data(), envp.data());
    // The parent's copy of the write end must go first, or the read below would never see the end
    // of the pipe.
    close(report[1]);
    int error = 0;
    ssize_t got;
    do got = read(report[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    close(report[0]);
    // A whole errno means that the program did not start; the child is reaped here so that no
    // zombie stays. End of file means that execve succeeded.
    if (got == static_cast<ssize_t>(sizeof error)) {
      waitpid(pid, nullptr, 0);
      return SetLastError(platform::Win32ErrorFromErrno(error)), FALSE;
    }
    auto process = std::make_shared<platform::system::ProcessObject>(pid);
    lpProcessInformation->hProcess = platform::kernel::AddHandle(process);
    lpProcessInformation->hThread = platform::kernel::AddHandle(process);
    lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
    lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
  } catch (...) {
    return SetLastError(ERROR_NOT_ENOUGH_MEMORY), FALSE;
  }
}
