/*
 * Checks the debug log writer byte for byte through the daily file it leaves beside the program.
 * The tests that write set a virtual clock first, which fixes both the date in the file name and
 * the time in the line. Lines are appended, so old files are removed before writing and again at
 * the end. One case blocks the file and reads the platform's event log instead, and the last has
 * several threads share one file.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "deridodazuv/debuglog/DebugLog.h"
#include "deridodazuv/tests/helpers/DbFixture.h"
#include "platform/clock.h"
#include "platform/debug.h"

using namespace deridodazuv;
using namespace deridodazuv_test;

namespace {

// Raw bytes that stand between the timestamp and the space before the message; escapes keep them
// independent of the source file's encoding.
const std::string kColon = "\xA3\xBA";

// Local time of day on a virtual clock at UTC+0.

std::string DebugFile(const std::string& date) { return ModuleDirectory() + "/CertDLL" + date + ".log"; }

TEST(DebugLog, ModuleDirectoryIsTheProgramsFolder) {
  char self[4096] = {};
  // The size less one leaves a zero at the end of the buffer, since readlink writes none.
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
  std::string path = self;
  EXPECT_EQ(ModuleDirectory(), path.substr(0, path.rfind('/')));
}

TEST(DebugLog, LineBytesCutAndNewDay) {
  platform::ScopedVirtualClock clock;
  ::unlink(DebugFile("20240307").c_str());
  ::unlink(DebugFile("20240308").c_str());
  SetLocalTime(clock, 2024, 3, 7, 9, 5, 2);
  EXPECT_EQ(WriteDebugLog("load %s: %d", "\xD6\xD0\xCE\xC4", 7), 0);
  // 3000 characters are cut to 2047, and the line still gets its full "\r\n".
  EXPECT_EQ(WriteDebugLog("%s", std::string(3000, 'a').c_str()), 0);
  std::string expected = "2024/03/07 09:05:02" + kColon + " load \xD6\xD0\xCE\xC4: 7\r\n" + "2024/03/07 09:05:02" +
                         kColon + " " + std::string(2047, 'a') + "\r\n";
  EXPECT_EQ(ReadText(DebugFile("20240307")), expected);

  SetLocalTime(clock, 2024, 3, 7, 23, 59, 59);
  EXPECT_EQ(WriteDebugLog("before midnight"), 0);
  // 23:59:59 plus 2000 ms is 00:00:01 on the next day, so the file must be chosen anew for each
  // line.
  clock->Advance(2000);
  EXPECT_EQ(WriteDebugLog("after midnight"), 0);
  EXPECT_EQ(ReadText(DebugFile("20240308")), "2024/03/08 00:00:01" + kColon + " after midnight\r\n");
  EXPECT_NE(ReadText(DebugFile("20240307")).find("before midnight"), std::string::npos);
  ::unlink(DebugFile("20240307").c_str());
  ::unlink(DebugFile("20240308").c_str());
}

TEST(DebugLog, UnopenableFileLeavesOneEventEntry) {
  platform::ScopedVirtualClock clock;
  SetLocalTime(clock, 2024, 4, 1, 8, 0, 0);
  std::string blocked = DebugFile("20240401");
  ::rmdir(blocked.c_str());
  ASSERT_EQ(::mkdir(blocked.c_str(), 0700), 0);  // a folder where the file should be
  // Emptied just before the call, so the single entry expected below can only come from this
  // failed write.
  platform::ClearEventLog();
  EXPECT_EQ(WriteDebugLog("lost %d", 1), -1);
  std::vector<platform::EventLogRecord> events = platform::EventLog();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].source, "DeriDodazuvDll");
  EXPECT_EQ(events[0].type, 4);
  EXPECT_EQ(events[0].category, 0);
  EXPECT_EQ(events[0].eventId, 0u);
  EXPECT_EQ(events[0].strings, (std::vector<std::string>{"TarnCertService", u8"打开路径失败"}));
  EXPECT_TRUE(events[0].data.empty());
  ::rmdir(blocked.c_str());
}

TEST(DebugLog, ConcurrentLinesNeverMix) {
  platform::ScopedVirtualClock clock;
  SetLocalTime(clock, 2024, 5, 1, 8, 0, 0);
  std::string file = DebugFile("20240501");
  ::unlink(file.c_str());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) WriteDebugLog("thread %d line %d %s", t, i, std::string(300, 'x').c_str());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::string text = ReadText(file);
  const std::string head = "2024/05/01 08:00:00" + kColon + " thread ";
  // Splitting at '\n' leaves the '\r' on the line, so it belongs to the expected tail.
  const std::string tail = " " + std::string(300, 'x') + "\r";
  size_t count = 0, start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1, ++count) {
    std::string line = text.substr(start, end - start);
    // The length is tested before the tail is compared; on a shorter line the subtraction would
    // wrap around.
    bool whole = line.compare(0, head.size(), head) == 0 && line.size() > head.size() + tail.size() &&
                 line.compare(line.size() - tail.size(), tail.size(), tail) == 0 &&
                 line.find(" line ", head.size()) != std::string::npos;
    EXPECT_TRUE(whole) << line;
  }
  // 8 threads with 200 lines each make 1600.
  EXPECT_EQ(count, 1600u);
  // After the last '\n' start must equal the text's length, so no unfinished piece is left over.
  EXPECT_EQ(start, text.size());
  ::unlink(file.c_str());
}

}  // namespace
