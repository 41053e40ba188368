// pcscd with the vpcd reader and the simulated token: reader listing, insertion and removal,
// APDUs through PC/SC, the sim_token program, the machine's pcscd lock and its wait within the test's
// limit, failure (never a skip) when pcscd cannot start, pcscd's log printed by a failing case, and
// pcscd processes of other mount namespaces left alone.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "testing/pcsc/PcscClient.h"
#include "testing/pcsc/Pcscd.h"
#include "testing/pcsc/PcscdLock.h"
#include "testing/pcsc/SimTokenReader.h"
#include "testing/token/SimToken.h"
#include "testing/token/VpcdClient.h"
#include "testing/token/tests/TokenTestKit.h"

namespace {

using kit::Bytes;
using pcsc_harness::PcscClient;
using pcsc_harness::Pcscd;

std::string profile(const char* name) { return std::string(std::getenv("SIM_TOKEN_PROFILES")) + "/" + name; }

// A pcscd that a test left running: the one it started (own), or one that still serves the socket,
// seen under the machine's pcscd lock (other checkouts run theirs under it). pcscd processes of other
// mount namespaces hold sockets of their own and do not count.
pid_t LeftoverPcscd(pid_t own) {
  pcsc_harness::PcscdLock lock;
  return Pcscd::is_pcscd(own) ? own : Pcscd::socket_server();
}

class PcscdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_THROW(pcscd.start()) << pcscd.log_text();
  }
  Pcscd pcscd;
};

TEST_F(PcscdTest, TokenBecomesACardInTheReader) {
  EXPECT_EQ(pcscd.reader_name().rfind("Runmoor Velka BrioC", 0), 0u) << pcscd.reader_name();
  PcscClient client;
  EXPECT_FALSE(client.card_present(pcscd.reader_name()));

  sim_token::SimToken token(sim_token::Profile::load(profile("basic.profile")));
  sim_token::VpcdClient vpcd(token, "127.0.0.1", pcscd.port());
  ASSERT_TRUE(vpcd.start());
  ASSERT_TRUE(client.wait_card(pcscd.reader_name(), true, 30000));
  ASSERT_TRUE(client.connect(pcscd.reader_name())) << client.last_error();
  EXPECT_EQ(client.atr(), sim_token::SimToken::atr());

  // The device information record: 288 bytes and 90 00, in the extended form the host sends.
  Bytes reply = client.transmit({0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00});
  ASSERT_EQ(reply.size(), 290u) << client.last_error();
  EXPECT_EQ(kit::sw(reply), 0x9000);
  EXPECT_EQ(std::string(reply.begin() + 132, reply.begin() + 141), "Velka Sim");

  // A PIN verification by cryptogram across PC/SC.
  Bytes open = client.transmit(kit::apdu14(0x80, 0x26, 0, 0, Bytes{'D', 'E', 'F', 'A', 'U', 'L', 'T', '_', 'A', 'P', 'P'}, 10));
  ASSERT_EQ(kit::sw(open), 0x9000);
  Bytes challenge = kit::body(client.transmit(kit::apdu12(0x80, 0x50, 0, 0, 8)));
  ASSERT_EQ(challenge.size(), 8u);
  Bytes data{open[8], open[9]};
  kit::add(data, kit::cryptogram(kit::verify_key("123456"), challenge));
  EXPECT_EQ(kit::sw(client.transmit(kit::apdu13(0x80, 0x18, 0x00, 0x01, data))), 0x9000);
  EXPECT_GE(token.count("VerifyPin"), 1u);

  client.disconnect();
  vpcd.stop();
  EXPECT_TRUE(client.wait_card(pcscd.reader_name(), false, 30000));

  // Put back: a card again, and the login is gone.
  token.insert();
  ASSERT_TRUE(vpcd.start());
  ASSERT_TRUE(client.wait_card(pcscd.reader_name(), true, 30000));
  ASSERT_TRUE(client.connect(pcscd.reader_name()));
  Bytes create{open[8], open[9], 'n', 'e', 'w'};
  EXPECT_EQ(kit::sw(client.transmit(kit::apdu14(0x80, 0x40, 0, 0, create, 2))), 0x6982);
}

TEST_F(PcscdTest, RemovalByFaultScriptTakesTheCardOut) {
  sim_token::SimToken token;
  token.fault_script("remove_after 1\n");
  sim_token::VpcdClient vpcd(token, "127.0.0.1", pcscd.port());
  ASSERT_TRUE(vpcd.start());
  PcscClient client;
  ASSERT_TRUE(client.wait_card(pcscd.reader_name(), true, 30000));
  ASSERT_TRUE(client.connect(pcscd.reader_name()));
  EXPECT_EQ(kit::sw(client.transmit(kit::apdu12(0x80, 0x04, 0, 0))), 0x9000);
  EXPECT_TRUE(client.transmit(kit::apdu12(0x80, 0x04, 0, 0)).empty());
  EXPECT_TRUE(client.wait_card(pcscd.reader_name(), false, 30000));
}

// A second pcscd waits, bounded, and then fails with the reason: the machine's pcscd lock, which the
// first one holds, or (when a process this one descends from holds the lock, as `flock ... ctest`
// does) the first pcscd itself.
TEST_F(PcscdTest, SecondPcscdWaitsForTheLockThenFailsAndNoneIsLeftAfterStop) {
  bool ancestor_holds = false;
  try {
    pcsc_harness::PcscdLock probe(0);
    EXPECT_FALSE(probe.own()) << "the running pcscd does not hold the lock";
    ancestor_holds = true;
  } catch (const pcsc_harness::PcscdError&) {
  }
  pcsc_harness::PcscdOptions options;
  options.wait_ms = 300;
  Pcscd second(options);
  try {
    second.start();
    ADD_FAILURE() << "a second pcscd was started";
  } catch (const pcsc_harness::PcscdError& e) {
    const char* reason = ancestor_holds ? "another pcscd is still running" : "stayed busy";
    EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
  }
  EXPECT_FALSE(second.running());
  pcscd.stop();
  EXPECT_EQ(LeftoverPcscd(pcscd.pid()), 0);
  // The lock is free again: both start now, one after the other.
  ASSERT_NO_THROW(second.start());
  second.stop();
  ASSERT_NO_THROW(pcscd.start());
  EXPECT_TRUE(pcscd.running());
}

// A vpcd port that another socket holds ends the start with that reason, not with the reader's
// time-out, and leaves no pcscd behind.
TEST(PcscdHarnessTest, ATakenVpcdPortEndsTheStartWithItsReason) {
  const uint16_t port = Pcscd::free_port();
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  pcsc_harness::PcscdOptions options;
  options.port = port;
  Pcscd pcscd(options);
  try {
    pcscd.start();
    ADD_FAILURE() << "pcscd started on a taken port";
  } catch (const pcsc_harness::PcscdError& e) {
    EXPECT_NE(std::string(e.what()).find("is taken"), std::string::npos) << e.what();
  }
  close(holder);
  EXPECT_FALSE(pcscd.running());
  EXPECT_GT(pcscd.pid(), 0);
  EXPECT_EQ(LeftoverPcscd(pcscd.pid()), 0);
}

// Runs a command with the given standard input and returns its standard output.
std::string run_with_input(const std::string& command, const std::string& input) {
  std::string script = "printf '%s' '" + input + "' | " + command + " 2>&1";
  std::string out;
  FILE* pipe = popen(script.c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  return out;
}

TEST_F(PcscdTest, SimTokenProgramSeenByPcscTools) {
  const char* program = std::getenv("SIM_TOKEN_PROGRAM");
  ASSERT_NE(program, nullptr);
  const std::string port = std::to_string(pcscd.port());
  const std::string path = profile("basic.profile");
  pid_t child = fork();
  if (child == 0) {
    execl(program, program, "--profile", path.c_str(), "--port", port.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  PcscClient client;
  EXPECT_TRUE(client.wait_card(pcscd.reader_name(), true, 10000));

  if (access("/usr/bin/pcsc_scan", X_OK) == 0) {
    std::string listing = run_with_input("timeout 5 pcsc_scan -r", "");
    EXPECT_NE(listing.find("Runmoor Velka BrioC"), std::string::npos) << listing;
  }
  if (access("/usr/bin/scriptor", X_OK) == 0) {
    std::string out = run_with_input("timeout 10 scriptor -r '" + pcscd.reader_name() + "'", "80 04 00 00 00 00 00\n");
    EXPECT_NE(out.find("90 00"), std::string::npos) << out;
  }

  // SIGUSR1 takes the token out, SIGUSR2 puts it back.
  kill(child, SIGUSR1);
  EXPECT_TRUE(client.wait_card(pcscd.reader_name(), false, 30000));
  kill(child, SIGUSR2);
  EXPECT_TRUE(client.wait_card(pcscd.reader_name(), true, 10000));

  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(client.wait_card(pcscd.reader_name(), false, 30000));
}

}  // namespace

namespace {

TEST(SimTokenReaderTest, TwoTokensInTheTwoSlots) {
  pcsc_harness::SimTokenReader reader;
  ASSERT_NO_THROW(reader.start());
  reader.token(0).load_profile(profile("basic.profile"));
  reader.token(1).load_profile(profile("fingerprint.profile"));
  ASSERT_TRUE(reader.insert(0));
  ASSERT_TRUE(reader.insert(1));
  PcscClient client;
  for (int slot : {0, 1}) {
    ASSERT_TRUE(client.connect(reader.reader_name(slot))) << reader.reader_name(slot);
    Bytes rec = client.transmit(kit::apdu12(0x80, 0x04, 0, 0));
    ASSERT_EQ(rec.size(), 290u);
    EXPECT_EQ(rec[198], slot == 0 ? 2 : 1) << "firmware major of slot " << slot;
    client.disconnect();
  }
  EXPECT_TRUE(reader.remove(0));
  EXPECT_TRUE(client.card_present(reader.reader_name(1)));
  EXPECT_EQ(reader.token(0).count("GetDevInfo"), 1u);
}

}  // namespace

namespace {

TEST(PcscdHarnessProgramTest, RunsACommandWithATokenAndCleansUp) {
  const char* program = std::getenv("PCSCD_HARNESS_PROGRAM");
  ASSERT_NE(program, nullptr);
  // The command sees the reader and pcscd's pid in its environment, and its exit status comes back.
  char pid_file[] = "/tmp/pcscd-harness-pid-XXXXXX";
  const int made = mkstemp(pid_file);
  ASSERT_GE(made, 0);
  close(made);
  std::string command = std::string(program) + " --token " + profile("basic.profile") +
                        " -- sh -c 'echo \"$PCSCD_HARNESS_PID\" > " + pid_file +
                        "; case \"$PCSCD_HARNESS_READER\" in \"Runmoor Velka BrioC\"*) exit 7;; esac; exit 1'";
  int status = std::system(command.c_str());
  std::ifstream pid_text(pid_file);
  pid_t started = 0;
  pid_text >> started;
  unlink(pid_file);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_GT(started, 0);
  EXPECT_EQ(LeftoverPcscd(started), 0);
}

}  // namespace

namespace {

// A token test whose pcscd cannot start fails; it never skips and counts as passed. Shown on this
// program's own first test, run again with no pcscd on its PATH.
TEST(PcscdHarnessTest, TokenTestFailsWhenPcscdCannotStart) {
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const std::string command = "env -u GTEST_OUTPUT PATH=/nonexistent TOKENSUITE_PCSCD_WAIT_SECONDS=5 '" +
                              std::string(self) + "' --gtest_filter=PcscdTest.TokenBecomesACardInTheReader 2>&1";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_NE(WEXITSTATUS(status), 0) << out;
  EXPECT_NE(out.find("[  FAILED  ] PcscdTest.TokenBecomesACardInTheReader"), std::string::npos) << out;
  EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
}

}  // namespace

namespace {

// This program run again on one of its cases, with the environment given; its output and status.
struct ChildRun {
  std::string out;
  int status = -1;
  double seconds = 0;
};

ChildRun run_self(const std::string& environment, const std::string& filter) {
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ChildRun run;
  if (n <= 0) return run;
  // The child is bounded, so that a wait the child does not cut still ends this case.
  const std::string command = "env -u GTEST_OUTPUT " + environment + " timeout 60 '" + std::string(self) +
                              "' --gtest_also_run_disabled_tests --gtest_filter=" + filter + " 2>&1";
  const auto begin = std::chrono::steady_clock::now();
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) run.out += buffer;
  run.status = pclose(pipe);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  return run;
}

// Run by PcscdLockTest below in a child: takes the lock file it is given.
TEST(PcscdLockTest, DISABLED_TakesTheLockFileGiven) {
  pcsc_harness::PcscdLock lock(pcsc_harness::PcscdLock::DefaultWaitMs(), std::getenv("PCSCD_LOCK_GIVEN"));
  EXPECT_TRUE(lock.own());
}

// A test that cannot get the lock fails with that reason before its CTest limit, not at the end of
// the 240 s wait: the child is a test of its own with a limit of 20 s, the lock held by a process
// beside it.
TEST(PcscdLockTest, ABusyLockFailsTheTestBeforeItsLimit) {
  char path[] = "/tmp/pcscd-lock-test-XXXXXX";
  const int made = mkstemp(path);
  ASSERT_GE(made, 0);
  close(made);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = open(path, O_RDWR);
    if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], "x", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  const bool held = read(ready[0], &byte, 1) == 1;
  close(ready[0]);

  ChildRun run;
  if (held)
    run = run_self("SUITE_TEST_NAME=busy-lock SUITE_TEST_TIMEOUT=20 TOKENSUITE_PCSCD_WAIT_SECONDS=240 "
                   "PCSCD_LOCK_GIVEN=" + std::string(path),
                   "PcscdLockTest.DISABLED_TakesTheLockFileGiven");
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  unlink(path);
  ASSERT_TRUE(held) << "the holder did not take the lock";
  ASSERT_TRUE(WIFEXITED(run.status)) << run.out;
  EXPECT_EQ(WEXITSTATUS(run.status), 1) << run.out;
  EXPECT_LT(run.seconds, 20) << run.out;
  EXPECT_NE(run.out.find("the pcscd lock " + std::string(path) + " stayed busy"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("held by pid " + std::to_string(holder)), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("the test's limit of 20 s"), std::string::npos) << run.out;
}

// A log that a library under test writes beside the host program.
std::string library_log() {
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  const std::string exe(self, n > 0 ? static_cast<size_t>(n) : 0);
  return exe.substr(0, exe.rfind('/')) + "/FailureLogsProbe.log";
}

// Run by PcscdHarnessTest below in a child: a case that fails after a pcscd run with a token, with a
// line in a library's log.
TEST(PcscdHarnessTest, DISABLED_FailsAfterAPcscdRun) {
  pcsc_harness::PcscdOptions options;
  options.debug = true;
  pcsc_harness::SimTokenReader reader(options);
  ASSERT_NO_THROW(reader.start());
  ASSERT_TRUE(reader.insert(0));
  reader.stop();
  FILE* log = fopen(library_log().c_str(), "a");
  ASSERT_NE(log, nullptr);
  fputs("a line the case wrote\n", log);
  fclose(log);
  ADD_FAILURE() << "failing on purpose";
}

// A failing case of a program that runs pcscd prints what pcscd logged meanwhile, although the run
// has ended and its folder is gone, and the lines the case added to the library logs beside the
// program (not those of earlier cases).
TEST(PcscdHarnessTest, AFailingCasePrintsPcscdsAndTheLibrarysLogs) {
  FILE* log = fopen(library_log().c_str(), "w");
  ASSERT_NE(log, nullptr);
  fputs("a line of an earlier case\n", log);
  fclose(log);
  ChildRun run;
  {
    pcsc_harness::PcscdLock machine;  // the child runs its pcscd under this process's lock
    run = run_self("", "PcscdHarnessTest.DISABLED_FailsAfterAPcscdRun");
  }
  unlink(library_log().c_str());
  ASSERT_TRUE(WIFEXITED(run.status)) << run.out;
  EXPECT_EQ(WEXITSTATUS(run.status), 1) << run.out;
  EXPECT_NE(run.out.find("failing on purpose"), std::string::npos) << run.out;
  const size_t heading = run.out.find("---- pcscd log ");
  ASSERT_NE(heading, std::string::npos) << run.out;
  EXPECT_NE(run.out.find("(stopped), last lines:", heading), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Runmoor Velka BrioC", heading), std::string::npos) << run.out;
  const size_t library = run.out.find("---- library log " + library_log());
  ASSERT_NE(library, std::string::npos) << run.out;
  EXPECT_NE(run.out.find("a line the case wrote", library), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("a line of an earlier case"), std::string::npos) << run.out;
}

}  // namespace

namespace {

// A process named pcscd (a copy of sleep) that a shell command starts from the path in $0: with
// unshare, in namespaces of its own, as another container's pcscd or another test run's. Killed at
// the end.
class PcscdStandIn {
 public:
  explicit PcscdStandIn(const char* command) {
    char pattern[] = "/tmp/pcscd-stand-in-XXXXXX";
    if (!mkdtemp(pattern)) return;
    folder_ = pattern;
    const std::string standin = folder_ + "/pcscd";
    std::error_code ec;
    if (!std::filesystem::copy_file("/bin/sleep", standin, ec)) return;
    launcher_ = fork();
    if (launcher_ == 0) {
      execl("/bin/sh", "sh", "-c", command, standin.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (launcher_ > 0) pid_ = find(standin);
  }
  ~PcscdStandIn() {
    // The launcher is the stand-in itself or an unshare that kills it when it dies.
    if (launcher_ > 0 && !ended_) {
      kill(launcher_, SIGKILL);
      waitpid(launcher_, nullptr, 0);
    }
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  PcscdStandIn(const PcscdStandIn&) = delete;
  PcscdStandIn& operator=(const PcscdStandIn&) = delete;

  // Its pid as this process sees it; 0 when it did not start.
  pid_t pid() const { return pid_; }
  // Still running: its launcher, which lives as long as it, has not ended.
  bool running() {
    if (!ended_ && waitpid(launcher_, nullptr, WNOHANG) != 0) ended_ = true;
    return !ended_;
  }

 private:
  // The process whose first argument is the stand-in's path, once it runs.
  pid_t find(const std::string& standin) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (running() && std::chrono::steady_clock::now() < deadline) {
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string first;
        if (std::getline(cmdline, first, '\0') && first == standin)
          return static_cast<pid_t>(std::stol(entry.path().filename().string()));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }

  std::string folder_;
  pid_t launcher_ = -1;
  pid_t pid_ = 0;
  bool ended_ = false;
};

// Run by PcscdHarnessTest below in a child, under its pcscd lock: pcscd runs beside stand-ins in
// other namespaces.
TEST(PcscdHarnessTest, DISABLED_LeavesAPcscdOfAnotherMountNamespaceAlone) {
  const struct {
    const char* where;
    const char* command;
  } cases[] = {
      {"a mount namespace", "exec unshare --mount --propagation private \"$0\" 3600"},
      {"mount and pid namespaces", "exec unshare --mount --propagation private --pid --kill-child \"$0\" 3600"},
      {"a container with its own /proc and /run",
       "exec unshare --mount --propagation private --pid --kill-child --mount-proc "
       "sh -c 'mount -t tmpfs tmpfs /run && mkdir /run/pcscd && exec \"$0\" 3600' \"$0\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    PcscdStandIn other(c.command);
    ASSERT_GT(other.pid(), 0) << "the stand-in did not start";
    for (bool stop_foreign : {false, true}) {
      SCOPED_TRACE(stop_foreign ? "told to stop a foreign pcscd" : "waiting for a foreign pcscd");
      pcsc_harness::PcscdOptions options;
      options.stop_foreign = stop_foreign;
      Pcscd pcscd(options);
      EXPECT_NO_THROW(pcscd.start()) << pcscd.log_text();
      EXPECT_TRUE(pcscd.running());
      pcscd.stop();
      EXPECT_EQ(LeftoverPcscd(pcscd.pid()), 0);
      EXPECT_TRUE(other.running());
    }
  }
}

// A pcscd of another mount namespace holds another socket: the harness neither waits for it nor
// stops it (even when told to stop a foreign one), and reports no leftover beside it. The stand-ins
// live only while this test holds the machine's pcscd lock, so that no harness elsewhere meets them.
TEST(PcscdHarnessTest, APcscdOfAnotherMountNamespaceIsNeitherWaitedForNorStopped) {
  ChildRun run;
  {
    pcsc_harness::PcscdLock machine;  // the child runs its pcscd under this process's lock
    run = run_self("", "PcscdHarnessTest.DISABLED_LeavesAPcscdOfAnotherMountNamespaceAlone");
  }
  ASSERT_TRUE(WIFEXITED(run.status)) << run.out;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.out;
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test."), std::string::npos) << run.out;
}

// A pcscd of this mount namespace is one the harness waits for. The stand-in lives only while this
// test holds the machine's pcscd lock, so that no other checkout's harness waits for it.
TEST(PcscdHarnessTest, APcscdOfThisMountNamespaceIsForeign) {
  pcsc_harness::PcscdLock lock;
  PcscdStandIn here("exec \"$0\" 3600");
  ASSERT_GT(here.pid(), 0) << "the stand-in did not start";
  EXPECT_EQ(Pcscd::foreign_pcscd(), here.pid());
}

}  // namespace
