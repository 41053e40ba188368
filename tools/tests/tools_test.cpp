/*
 * Runs the built stop and restart tools as real processes on a private X display and judges them
 * by their exit status and by a record file that the server doubles write. The display is started
 * once before the tests; each test then gets its own temporary folder holding copies of the tools
 * and doubles. Start hands the display and the folder's paths to a child through its environment,
 * and the helpers read the record back to follow what happened.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/wait/WaitUntil.h"

namespace {

// Read during static initialisation, so the variable must be set before the program starts: a
// std::string cannot be built from a null pointer.
const std::string kBuild = std::getenv("SUITE_BINARY_DIR");
const char kCloseHex[] = "636c6f736500";  // "close" and its zero

// One Xvfb for the whole program.
class XServer : public ::testing::Environment {
 public:
  // A free display number from 100 on: its lock file absent, and the server's socket appearing.
  void SetUp() override {
    // Starting from the process ID makes test programs running side by side likely to try
    // different displays first: process 12345 begins at 145.
    for (int number = 100 + getpid() % 100; number < 400; ++number) {
      std::string name = ":" + std::to_string(number);
      if (access(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), F_OK) == 0) continue;
      pid_ = fork();
      if (pid_ == 0) {
        execlp("Xvfb", "Xvfb", name.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0", "800x600x24", nullptr);
        // Reached only when exec fails; _exit keeps the forked copy from running the test
        // program's exit handlers.
        _exit(127);
      }
      std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
      bool listens = false;
      // The wait also ends when the server dies early, so its result is ignored and listens tells
      // the two cases apart.
      testwait::WaitUntil([&] {
        listens = access(socket.c_str(), F_OK) == 0;
        return listens || waitpid(pid_, nullptr, WNOHANG) == pid_;
      });
      if (listens) {
        display = name;
        return;
      }
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    FAIL() << "Xvfb did not start";
  }
  void TearDown() override {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  static std::string display;

 private:
  pid_t pid_ = -1;
};
std::string XServer::display;

class ToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tools-XXXXXX";
    // mkdtemp writes the chosen name into the array, which is why the pattern is not a string
    // constant.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::filesystem::create_directories(dir_ + "/bin");
    std::filesystem::create_directories(dir_ + "/run");
    // A runtime directory must be accessible to its owner only.
    chmod((dir_ + "/run").c_str(), 0700);
    for (const char* tool : {"restart", "stop"})
      std::filesystem::copy_file(kBuild + "/tools/" + tool, dir_ + "/bin/" + tool);
    // The copy takes the key manager's executable name because the tools look for the process by
    // it and restart launches it from its own folder. The other double has a different name, so
    // the tools do not wait for it.
    std::filesystem::copy_file(kBuild + "/testing/keymanager/ipc_double", dir_ + "/bin/TarnCertHelper.exe");
    std::filesystem::copy_file(kBuild + "/testing/keymanager/ipc_double", dir_ + "/myapp_double");
  }
  void TearDown() override {
    // A key manager launched by restart is not in children_, so the record is what gives its
    // process ID. This must come before the folder, and the record with it, is removed.
    for (pid_t pid : Readies()) kill(pid, SIGKILL);
    for (pid_t pid : children_) waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(dir_);
  }

  pid_t Start(const std::string& program, const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
      setenv("DISPLAY", XServer::display.c_str(), 1);
      setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
      setenv("TOKENSUITE_ROOT", (dir_ + "/root").c_str(), 1);
      // Processes the tool launches inherit this too, so a restarted double writes to the same
      // record.
      setenv("IPC_DOUBLE_RECORD", (dir_ + "/record").c_str(), 1);
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the toolkit's own allocations
      setenv("NO_AT_BRIDGE", "1", 1);
      std::vector<std::string> argv{program};
      argv.insert(argv.end(), args.begin(), args.end());
      std::vector<char*> pointers;
      for (auto& arg : argv) pointers.push_back(arg.data());
      pointers.push_back(nullptr);
      execv(program.c_str(), pointers.data());
      _exit(127);
    }
    children_.push_back(pid);
    return pid;
  }

  // A double serving `service`, ready to take commands.
  void StartDouble(const std::string& program, const std::string& service, int exitAfterMs) {
    Start(program, {service, std::to_string(exitAfterMs)});
    // A failed assertion here returns from this helper only; the calling test goes on.
    ASSERT_TRUE(testwait::WaitUntil([&] { return Record().find("ready " + service) != std::string::npos; }));
  }

  // Answers the exit code, or -1 when the tool ran past 120 seconds or was ended by a signal.
  int RunTool(const std::string& tool) {
    pid_t pid = Start(dir_ + "/bin/" + tool, {});
    int status = 0;
    if (!testwait::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) != 0; }, std::chrono::seconds(120))) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    // Already reaped, so TearDown must not wait for this process ID again.
    children_.erase(std::find(children_.begin(), children_.end(), pid));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A record that does not exist yet reads as empty text.
  std::string Record() {
    std::ifstream in(dir_ + "/record");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> Lines(const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(Record());
    for (std::string line; std::getline(in, line);)
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
  }
  std::vector<pid_t> Readies() {
    std::vector<pid_t> pids;
    // The process ID is the text after the last blank: a line ending in " 4711" gives 4711.
    for (const auto& line : Lines("ready ")) pids.push_back(std::stoi(line.substr(line.rfind(' ') + 1)));
    return pids;
  }

  std::string dir_;
  std::vector<pid_t> children_;
};

TEST_F(ToolsTest, StopClosesBothServersAndWaitsForTheKeyManager) {
  StartDouble(dir_ + "/bin/TarnCertHelper.exe", "tarn_cert_helper", 2000);
  StartDouble(dir_ + "/myapp_double", "myapp", 100);
  EXPECT_EQ(RunTool("stop"), 0);
  // Each server got "close" once; the two receivers run apart, so the order they record it in is not
  // the order it was sent in.
  std::vector<std::string> executes = Lines("execute ");
  std::sort(executes.begin(), executes.end());
  // Sorting puts myapp before tarn_cert_helper, whichever was recorded first.
  EXPECT_EQ(executes, (std::vector<std::string>{std::string("execute myapp 17 ") + kCloseHex,
                                                std::string("execute tarn_cert_helper 17 ") + kCloseHex}))
      << Record();
  // The key manager had gone before stop ended.
  EXPECT_NE(Record().find("exit tarn_cert_helper"), std::string::npos);
  EXPECT_EQ(Readies().size(), 2u);
}

TEST_F(ToolsTest, RestartWaitsAndStartsTheKeyManagerFromItsFolder) {
  StartDouble(dir_ + "/bin/TarnCertHelper.exe", "tarn_cert_helper", 2000);
  EXPECT_EQ(RunTool("restart"), 0);
  EXPECT_EQ(Lines("execute tarn_cert_helper").size(), 1u);
  EXPECT_NE(Record().find("exit tarn_cert_helper"), std::string::npos);
  // The tool launches the key manager asynchronously and may end before the new process has
  // recorded itself, hence the polling.
  ASSERT_TRUE(testwait::WaitUntil([&] { return Readies().size() == 2; })) << Record();
  EXPECT_NE(Readies()[0], Readies()[1]);
}

TEST_F(ToolsTest, WithNothingRunningStopEndsAndRestartStartsAtOnce) {
  EXPECT_EQ(RunTool("stop"), 0);
  EXPECT_EQ(Record(), "");
  EXPECT_EQ(RunTool("restart"), 0);
  ASSERT_TRUE(testwait::WaitUntil([&] { return Readies().size() == 1; })) << Record();
  EXPECT_TRUE(Lines("execute ").empty());
}

// Output of a command run against the test display.
std::string OnDisplay(const std::string& command) {
  // The command passes through a shell, so quoting in it matters; a pipe that cannot be opened
  // looks like no output.
  FILE* pipe = popen(("DISPLAY=" + XServer::display + " " + command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof(buffer), pipe)) out += buffer;
  pclose(pipe);
  return out;
}

// The ID of a window of the program whose title is the text (the toolkit sets only its UTF-8 title,
// which xdotool's name search does not read); "" when there is none.
std::string FindWindow(const std::string& program, const std::string& title) {
  // The anchors keep programs whose names merely contain this one out of the search.
  std::istringstream ids(OnDisplay("xdotool search --classname '^" + program + "$'"));
  for (std::string id; std::getline(ids, id);)
    if (OnDisplay("xdotool getwindowname " + id) == title + "\n") return id;
  return "";
}

TEST_F(ToolsTest, RestartShowsTheFailureBoxWhenTheKeyManagerCannotStart) {
  // Without the file, the tool's check for an executable fails and it shows its box instead of
  // launching anything.
  std::filesystem::remove(dir_ + "/bin/TarnCertHelper.exe");
  pid_t pid = Start(dir_ + "/bin/restart", {});
  // This test reaps the tool itself, so TearDown must not.
  children_.erase(std::find(children_.begin(), children_.end(), pid));
  std::string box;
  int status = 0;
  bool ended = false;
  // The tool is reaped here only when no box was found, which leaves its exit status to be
  // collected after the key press otherwise.
  testwait::WaitUntil([&] {
    box = FindWindow("restart", "塔恩CA锁舟安装程序");
    ended = box.empty() && waitpid(pid, &status, WNOHANG) == pid;
    return !box.empty() || ended;
  });
  if (!box.empty()) {
    // The box holds the tool until its OK is pressed.
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);
    // A press that reaches the box before it takes input is lost on a busy display: press until the tool ends.
    ended = testwait::WaitUntil([&] {
      // Each press gets five seconds to take effect before the next; the deadline is checked
      // between presses, so the last one may overrun it.
      OnDisplay("timeout 10 xdotool windowfocus --sync " + box + " key Return");
      return testwait::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(5));
    });
  }
  // Clean-up comes before the assertions, as a failed ASSERT leaves the test at once and would
  // leave the tool running.
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  ASSERT_FALSE(box.empty()) << "no failure box appeared; the tool " << (ended ? "ended" : "still ran");
  EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Record(), "");
}

}  // namespace

// The environment must be registered before RUN_ALL_TESTS, which starts the display ahead of the
// first test; googletest owns and deletes the object.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new XServer);
  return RUN_ALL_TESTS();
}
