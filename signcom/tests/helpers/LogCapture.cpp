#include "signcom/tests/helpers/LogCapture.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>

#include "signcom/log/DailyLog.h"

namespace signcom_test {

namespace {

// A day per capture, far from today, different in every process that runs at once.
int64_t CaptureDayMs() {
  static std::atomic<int> next{0};
  int64_t day = 30000 + (getpid() % 5000) * 8 + next++ % 8;  // days since 1970
  return day * 86400000LL + 12 * 3600000LL;
}

}  // namespace

LogCapture::LogCapture() {
  clock_->SetLocalOffsetSeconds(0);
  clock_->SetUtcMs(CaptureDayMs());
  path_ = signcom::DailyLogPath();
  ::unlink(path_.c_str());
}

LogCapture::~LogCapture() { ::unlink(path_.c_str()); }

std::string LogCapture::Path() const { return path_; }

std::string LogCapture::Bytes() const {
  std::ifstream file(path_, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::vector<std::string> LogCapture::Lines() const {
  std::vector<std::string> lines;
  std::string bytes = Bytes();
  size_t start = 0;
  for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(bytes.substr(start, end - start));
  return lines;
}

std::vector<std::string> LogCapture::Messages() const {
  std::vector<std::string> messages;
  for (const std::string& line : Lines()) {
    size_t colon = line.find("\xA3\xBA ");
    messages.push_back(colon == std::string::npos ? line : line.substr(colon + 3));
  }
  return messages;
}

}  // namespace signcom_test
