/*
 * Runs the watch loop inside the test process and measures, on a virtual clock, when it probes a
 * helper that is already running. The in-process server gives the answers, while a separate
 * process of the double is there only to be found. The port setting and the user's helper are in
 * place before OnStart. The server callback gathers the request times under a mutex shared with
 * the test body.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/registry.h"
#include "service/CTarnCertService.h"
#include "service/ModulePath.h"
#include "testing/helper/FakeHelperServer.h"
#include "testing/helper/HelperEvents.h"
#include "testing/wait/WaitUntil.h"

namespace {

// Makes OnStart and OnStop callable from a test, without a service manager in between.
class TestService : public CTarnCertService {
 public:
  using CTarnCertService::OnStart;
  using CTarnCertService::OnStop;
};

class WatchLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/service-watch-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("TOKENSUITE_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    // Without a started helper the pid is -1, and kill with -1 would signal every process this
    // user may signal.
    if (helper_ > 0) {
      kill(helper_, SIGKILL);
      waitpid(helper_, nullptr, 0);
    }
    std::filesystem::remove_all(root_);
  }

  void SetProbePort(DWORD port) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\TarnCertComService", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"ProbePort", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port), sizeof port),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // A helper started by the user: the double, not listening, so that the in-process server answers.
  void StartUserHelper() {
    // A folder of its own holds this helper's configuration and event records, apart from the
    // service's folder.
    std::string folder = root_ + "/user";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(std::string(std::getenv("SUITE_BINARY_DIR")) + "/testing/helper/TarnCertComProcess.exe",
                               folder + "/TarnCertComProcess.exe");
    std::ofstream(folder + "/helper.conf") << "mode=refuse\n";
    helper_ = fork();
    if (helper_ == 0) {
      execl((folder + "/TarnCertComProcess.exe").c_str(), "TarnCertComProcess.exe", nullptr);
      _exit(127);
    }
  }

  std::string root_;
  pid_t helper_ = -1;
};

TEST_F(WatchLoopTest, DefaultsToTheFixedProbePortBesideTheExecutable) {
  // The root is new and holds no ProbePort setting, so the default port is expected.
  TestService service;
  EXPECT_EQ(service.ProbeAddress(), "http://127.0.0.1:58000");
  EXPECT_EQ(service.HelperPath(), ModuleDirectory() + u"/TarnCertComProcess.exe");
}

TEST_F(WatchLoopTest, AUserHelperIsProbedEveryThirtyToThirtyThreeSeconds) {
  std::filesystem::create_directories(root_ + "/run/systemd/sessions");
  std::ofstream(root_ + "/run/systemd/sessions/2") << "UID=" << getuid() << "\nACTIVE=1\nSEAT=seat0\n";
  // Declared before the service and so destroyed after it, which keeps virtual time in force for
  // the service's whole life.
  platform::ScopedVirtualClock clock;
  fakehelper::FakeHelperServer server;
  ASSERT_TRUE(server.Start());
  std::mutex lock;
  std::vector<int64_t> times;
  server.OnRequest([&](const fakeserver::RecordedRequest&) {
    std::lock_guard<std::mutex> guard(lock);
    times.push_back(platform::CurrentClock()->UtcMs() / 1000);
  });
  SetProbePort(server.Port());
  StartUserHelper();
  ASSERT_TRUE(testwait::WaitUntil([&] { return !fakehelper::HelperStarts(root_ + "/user").empty(); })) << "the user's helper did not start";

  // Taken once the helper is running, so the wait for it does not count towards the first
  // interval.
  int64_t start = platform::CurrentClock()->UtcMs() / 1000;
  TestService service;
  service.OnStart(0, nullptr);
  ASSERT_TRUE(testwait::WaitUntil([&] {
    std::lock_guard<std::mutex> guard(lock);
    return times.size() >= 4;
  })) << "the helper was not probed four times";
  // The stop does not wait out the probe period: a bound with a wide margin for a busy machine.
  auto begin = std::chrono::steady_clock::now();
  service.OnStop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));

  std::lock_guard<std::mutex> guard(lock);
  EXPECT_GE(times[0] - start, 30);
  EXPECT_LE(times[0] - start, 33);
  // The bounds apply to the gap between neighbours: times of 130, 161 and 194 give 31 and 33,
  // which pass, while 195 at the end would give 34 and fail.
  for (size_t i = 1; i < times.size(); ++i) {
    EXPECT_GE(times[i] - times[i - 1], 30) << i;
    EXPECT_LE(times[i] - times[i - 1], 33) << i;
  }
  for (const auto& request : server.Requests()) {
    EXPECT_EQ(request.body, "{\"active\":\"CertInfo\", \"name\" : \"GetOCXVersion\"}");
    EXPECT_EQ(request.Header("Content-Type"), "application/json");
  }
  // An answering helper is left alone.
  EXPECT_EQ(waitpid(helper_, nullptr, WNOHANG), 0);
}

}  // namespace
