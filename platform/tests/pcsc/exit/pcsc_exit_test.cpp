// The PC/SC platform library at process exit with calls inside pcsclite (pcsc_exit_host.cpp): a
// private pcscd answers through a relay that holds each answer, so the host's calls are in flight
// when its exit begins.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/tests/pcsc/exit/slow_relay.h"
#include "testing/exithost/ExitHostTest.h"
#include "testing/pcsc/Pcscd.h"

namespace {

using namespace std::chrono_literals;

// How long the relay holds each answer: long enough that the calls spend most of their time inside
// pcsclite, short beside the exit's bound for the calls in flight.
constexpr auto kHold = 30ms;

// The hosts' environment, set for the lifetime of the object: their service is the relay, and the
// allocator overwrites what is freed at once, so that a read of what pcsclite's destructor freed
// fails natively too (glibc's allocator in the plain build, the sanitizer's in the other).
class HostEnvironment {
 public:
  explicit HostEnvironment(const std::string& socket) {
    Set("PCSCLITE_CSOCK_NAME", socket);
    Set("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0:glibc.malloc.perturb=165");
    const char* asan = getenv("ASAN_OPTIONS");
    Set("ASAN_OPTIONS", (asan && *asan ? std::string(asan) + ":" : "") + "max_free_fill_size=4096:free_fill_byte=165");
  }
  ~HostEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  HostEnvironment(const HostEnvironment&) = delete;
  HostEnvironment& operator=(const HostEnvironment&) = delete;

 private:
  void Set(const std::string& name, const std::string& value) {
    const char* old = getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    setenv(name.c_str(), value.c_str(), 1);
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(PcscExit, CallsInFlightLeavePcscliteBeforeItsDestructor) {
  char pattern[] = "/tmp/pcsc-exit-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  pcsc_harness::Pcscd pcscd;
  try {
    pcscd.start();
  } catch (const pcsc_harness::PcscdError& error) {
    FAIL() << error.what();
  }
  {
    pcsc_exit::SlowRelay relay(folder + "/relay.comm", pcsc_harness::Pcscd::socket_path(), kHold);
    HostEnvironment environment(relay.path());
    for (const char* scenario : {"in-flight", "fork"})
      EXPECT_TRUE(testexit::ExitsCleanly(TESTEXIT_HOST, scenario));
  }
  pcscd.stop();
  std::filesystem::remove_all(folder);
}

}  // namespace
