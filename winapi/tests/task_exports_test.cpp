// The logon task exports over the platform's Task Scheduler; message boxes land in the debug output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/com_base.h"
#include "platform/debug.h"
#include "winapi/TarnWinApi.h"

namespace {

// Gives each test its own root and configuration folder, so tasks and autostart entries of one
// test cannot show up in another.
class TaskExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char pattern[] = "/tmp/winapi-tasks-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("TOKENSUITE_ROOT", (dir_ + "/root").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    // Drops boxes left by an earlier test, which Boxes would otherwise count.
    platform::ClearDebugOutput();
  }
  void TearDown() override {
    // Runs even when an ASSERT ended the test early, so a forced failure does not reach the next
    // test.
    unsetenv("TOKENSUITE_TASKS_FAIL");
    std::filesystem::remove_all(dir_);
  }
  // A file that does not exist reads as an empty string, which is how a test sees that the entry
  // is gone.
  std::string Autostart(const std::string& name) const {
    std::ifstream in(dir_ + "/config/autostart/tokensuite-task-" + name + ".desktop");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Keeps the message box lines of the debug output in order, each ended by a newline, so a test
  // can compare count and sequence at once.
  static std::string Boxes() {
    std::string all;
    for (const std::string& line : platform::DebugOutput())
      if (line.rfind("MessageBox ", 0) == 0) all += line + "\n";
    return all;
  }
  std::string dir_;
};

TEST_F(TaskExportsTest, NewTaskReadBackAndDelete) {
  // The quoted part of the arguments contains a blank and has to arrive in the entry as one
  // argument, next to --tray.
  ASSERT_EQ(NewTask(u"TarnHelper", u"/opt/tarn/bin/helper", u"--tray \"a b\"", u"Tarn"), TRUE);
  EXPECT_NE(Autostart("TarnHelper").find("\nExec=\"/opt/tarn/bin/helper\" \"--tray\" \"a b\"\n"), std::string::npos)
      << Autostart("TarnHelper");

  const std::u16string path = u"/opt/tarn/bin/helper";
  // The path has 20 characters, so 21 is the smallest size that succeeds.
  WCHAR exact[21];
  ASSERT_EQ(path.size() + 1, sizeof exact / sizeof exact[0]);
  EXPECT_EQ(GetTaskProgramPath(u"TarnHelper", exact, 21), TRUE);
  EXPECT_EQ(std::u16string(exact), path);
  // Also shows that deleting the missing task at the start of NewTask raised no box.
  EXPECT_EQ(Boxes(), "");

  // Room for the path but not for its terminator, which has to fail.
  WCHAR shorter[20];
  EXPECT_EQ(GetTaskProgramPath(u"TarnHelper", shorter, 20), FALSE);
  EXPECT_EQ(Boxes(), "MessageBox [ERROR] 路径长度！\n");

  // A second NewTask replaces the task and its autostart entry.
  ASSERT_EQ(NewTask(u"TarnHelper", u"/usr/bin/other", u"", u"Tarn"), TRUE);
  WCHAR buffer[64];
  EXPECT_EQ(GetTaskProgramPath(u"TarnHelper", buffer, 64), TRUE);
  EXPECT_EQ(std::u16string(buffer), u"/usr/bin/other");
  EXPECT_NE(Autostart("TarnHelper").find("\nExec=\"/usr/bin/other\"\n"), std::string::npos);

  EXPECT_EQ(DeleteTask(u"TarnHelper"), TRUE);
  EXPECT_EQ(DeleteTask(u"TarnHelper"), FALSE);
  EXPECT_EQ(Autostart("TarnHelper"), "");
}

TEST_F(TaskExportsTest, MissingTaskReportsSuccessAndLeavesTheBuffer) {
  WCHAR buffer[8] = {u'x', u'y', 0};
  EXPECT_EQ(GetTaskProgramPath(u"Nobody", buffer, 8), TRUE);
  // The start value is still there, so the TRUE came without a write.
  EXPECT_EQ(std::u16string(buffer), u"xy");
  EXPECT_EQ(DeleteTask(u"Nobody"), FALSE);
  EXPECT_EQ(Boxes(), "");
}

TEST_F(TaskExportsTest, EachFailedStepShowsItsBox) {
  // The scheduler call that is made to fail through TOKENSUITE_TASKS_FAIL, the box expected for it
  // and how often it appears.
  struct Case {
    const char* method;
    const char* box;
    int times;  // Connect and GetFolder fail in NewTask's first DeleteTask too
  };
  const Case kNewTaskCases[] = {
      {"Connect", "MessageBox [ERROR] 连接到任务服务失败!", 2},
      {"GetFolder", "MessageBox [ERROR] 获取根任务的指针失败!", 2},
      {"NewTask", "MessageBox [ERROR] 创建任务失败!", 1},
      {"get_RegistrationInfo", "MessageBox [ERROR] 设置注册信息失败", 1},
      {"get_Principal", "MessageBox [ERROR] 这只登录类型和运行权限失败！", 1},
      {"get_Settings", "MessageBox [ERROR] 设置其他信息失败！", 1},
      {"get_Actions", "MessageBox [ERROR] 创建执行动作失败！", 1},
      {"QueryInterface(IExecAction)", "MessageBox [ERROR] 创建执行动作失败！", 1},
      {"get_Triggers", "MessageBox [ERROR] 设置触发器失败！", 1},
      {"Create(Trigger)", "MessageBox [ERROR] 创建触发器失败！", 1},
      {"RegisterTaskDefinition", "MessageBox [ERROR] 注册任务计划失败！", 1},
  };
  for (const Case& c : kNewTaskCases) {
    SCOPED_TRACE(c.method);
    setenv("TOKENSUITE_TASKS_FAIL", c.method, 1);
    platform::ClearDebugOutput();
    EXPECT_EQ(NewTask(u"Step", u"/bin/true", u"", u"Tarn"), FALSE);
    std::string expected;
    for (int i = 0; i < c.times; ++i) expected += std::string(c.box) + "\n";
    EXPECT_EQ(Boxes(), expected);
  }
  unsetenv("TOKENSUITE_TASKS_FAIL");
  // The task must exist first: for a missing one GetTaskProgramPath returns TRUE before it reads a
  // definition.
  ASSERT_EQ(NewTask(u"Step", u"/bin/true", u"", u"Tarn"), TRUE);
  for (const char* method : {"get_Definition", "get_Item"}) {
    SCOPED_TRACE(method);
    setenv("TOKENSUITE_TASKS_FAIL", method, 1);
    platform::ClearDebugOutput();
    WCHAR buffer[64];
    EXPECT_EQ(GetTaskProgramPath(u"Step", buffer, 64), FALSE);
    // Both failures end in the same box because FirstProgramPath reports a single result for its
    // whole chain.
    EXPECT_EQ(Boxes(), "MessageBox [ERROR] 获取任务定义对象失败！\n");
  }
}

TEST_F(TaskExportsTest, ComThatCannotBeInitialisedShowsItsBox) {
  // A fresh thread: the failure paths above leave COM initialised on the test thread.
  std::thread([] {
    // Puts the thread into the multithreaded apartment, so the CoInitialize inside DeleteTask,
    // which asks for the other kind, fails.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(DeleteTask(u"Any"), FALSE);
    CoUninitialize();
  }).join();
  // Read after the join, when the thread has written its output.
  EXPECT_EQ(Boxes(), "MessageBox [Error] 初始化COM接口环境失败!\n");
}

}  // namespace
