#include "testing/pcsc/TestLimit.h"

#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace pcsc_harness {

namespace {

constexpr const char* kNameVariable = "SUITE_TEST_NAME";
constexpr const char* kLimitVariable = "SUITE_TEST_TIMEOUT";
constexpr long long kReserveMs = 10000;

// Fields of /proc/PID/stat after the command name, which may hold spaces and parentheses: [0] is
// the state, [1] the parent, [19] the start in clock ticks since boot.
std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::vector<std::string> fields;
  if (!std::getline(stat, line)) return fields;
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream rest(line.substr(close + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// The value of a variable in a process's environment, or "" when it has none or cannot be read.
std::string environment_value(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string wanted = name + "=";
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\0', at);
    const std::string entry = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (entry.compare(0, wanted.size(), wanted) == 0) return entry.substr(wanted.size());
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "";
}

// When the test began, in milliseconds since boot: the start of the oldest process in this one's
// line of parents that runs for the same test. -1 when unknown.
long long test_start_ms(const std::string& name) {
  pid_t first = getpid();
  std::vector<std::string> fields = stat_fields(first);
  for (;;) {
    if (fields.size() < 20) return -1;
    const pid_t parent = static_cast<pid_t>(std::atol(fields[1].c_str()));
    if (parent <= 1 || environment_value(parent, kNameVariable) != name) break;
    std::vector<std::string> parent_fields = stat_fields(parent);
    if (parent_fields.size() < 20) break;
    first = parent;
    fields = parent_fields;
  }
  const long ticks = sysconf(_SC_CLK_TCK);
  return ticks > 0 ? std::atoll(fields[19].c_str()) * 1000 / ticks : -1;
}

long long boot_clock_ms() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

int TestLimit::seconds() {
  const char* text = std::getenv(kLimitVariable);
  const int limit = text && *text ? std::atoi(text) : 0;
  return limit > 0 ? limit : 0;
}

long long TestLimit::wait_left_ms() {
  const long long limit_ms = seconds() * 1000LL;
  const char* name = std::getenv(kNameVariable);
  if (limit_ms == 0 || !name || !*name) return -1;
  const long long start = test_start_ms(name);
  if (start < 0) return -1;
  const long long left = start + limit_ms - limit_ms / 5 - kReserveMs - boot_clock_ms();
  return left > 0 ? left : 0;
}

std::string TestLimit::text() { return "the test's limit of " + std::to_string(seconds()) + " s"; }

}  // namespace pcsc_harness
