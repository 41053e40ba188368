// The daily log lines a test causes: a virtual clock on a date of its own, so that the file is the
// test's alone; the file is removed at the end.
#pragma once

#include <string>
#include <vector>

#include "platform/clock.h"

namespace signcom_test {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The path of the day's log file.
  std::string Path() const;
  // The file's bytes, and its lines without the CR LF.
  std::string Bytes() const;
  std::vector<std::string> Lines() const;
  // The message part of each line (after the time stamp and "： ").
  std::vector<std::string> Messages() const;
  platform::VirtualClock& Clock() { return clock_.clock(); }

 private:
  platform::ScopedVirtualClock clock_;
  std::string path_;
};

}  // namespace signcom_test
