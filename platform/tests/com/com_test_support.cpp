/*
 * Gives each COM test a temporary configuration root, reads back what was registered there, and
 * runs the script host as a child process with its output captured. HiveExists and HiveKeys look
 * at the files on disk, whereas ReadText and HasKey go through the registry calls. RunHost passes
 * on the current environment, so the host works on the same root as the test. That environment
 * belongs to the whole process, so tests using the fixture must not run in parallel threads.
 */
#include "com_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace comtest {

void RootFixture::SetUp() {
  // mkdtemp writes the final name into this array, so it cannot be a string literal.
  char tmpl[] = "/tmp/com_test_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  root_ = tmpl;
  const char* old = std::getenv("TOKENSUITE_ROOT");
  // Kept apart from the value because a variable set to an empty text and one not set at all are
  // restored differently.
  hadRoot_ = old != nullptr;
  if (old) oldRoot_ = old;
  setenv("TOKENSUITE_ROOT", root_.c_str(), 1);
}

void RootFixture::TearDown() {
  if (hadRoot_) setenv("TOKENSUITE_ROOT", oldRoot_.c_str(), 1);
  else unsetenv("TOKENSUITE_ROOT");
  std::filesystem::remove_all(root_);
}

bool RootFixture::HiveExists(const std::string& hive) const {
  return std::filesystem::exists(root_ + "/registry/" + hive + ".hive");
}

// Key lines of the hive file are "K <path>" with "%20" for blanks.
std::set<std::string> RootFixture::HiveKeys(const std::string& hive) const {
  std::set<std::string> keys;
  std::ifstream in(root_ + "/registry/" + hive + ".hive");
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 3 || line.compare(0, 2, "K ") != 0) continue;
    std::string path = line.substr(2);
    // Replaces one escape per pass: "a%20b%20c" becomes "a b%20c", then "a b c".
    for (size_t at; (at = path.find("%20")) != std::string::npos;) path.replace(at, 3, " ");
    keys.insert(path);
  }
  return keys;
}

std::u16string ReadText(HKEY root, const std::u16string& path, const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<missing>";
  WCHAR buffer[1024] = {};
  // Holds back the last unit of the zeroed buffer, so a value stored without a terminator still
  // ends. That leaves 2046 bytes, and a longer value reads as "<missing>".
  DWORD size = sizeof buffer - sizeof(WCHAR), type = 0;
  LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? std::u16string(buffer) : u"<missing>";
}

bool HasKey(HKEY root, const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

static std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string ProbePath() { return Env("SUITE_COM_PROBE"); }
std::string PlainModulePath() { return Env("SUITE_PLAIN_MODULE"); }
std::string HostPath() { return Env("SUITE_SCRIPTHOST"); }

HostRun RunHost(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return HostRun{-1, "", "pipe failed"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::string host = HostPath();
  std::vector<char*> argv{&host[0]};
  // posix_spawn takes pointers to writable text, hence the copy. argv points into these strings,
  // so words must stay unchanged until the spawn.
  std::vector<std::string> words = args;
  for (auto& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.push_back(*e);
  environment.insert(environment.end(), env.begin(), env.end());
  // Pointers are collected only once environment is complete, because adding entries could move
  // the strings.
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, host.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its write ends, or the reads below would never see the end of the
  // output.
  close(out[1]);
  close(err[1]);
  HostRun run{-1, "", ""};
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    run.err = "spawn failed";
    return run;
  }
  // Both pipes are served together. Reading one to its end first could block for good while the
  // child waits on the other, full one.
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  // The limit of 60 seconds applies to each wait for output, not to the whole run.
  while (open > 0 && poll(fds, 2, 60000) > 0) {
    for (int i = 0; i < 2; ++i) {
      // The end of a pipe can be reported as POLLHUP without POLLIN, and it must still be read to
      // get the closing 0.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so the finished stream can stay in the array.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal is reported as shells do: signal 11 gives 139. An exit of -1 means that the
  // host never started.
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace comtest
