// Lines, log files and their renewal, without a database.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <string>
#include <thread>
#include <vector>

#include "deridodazuv/certdb/CppSQLite3Exception.h"
#include "deridodazuv/config/ConfigDbConnection.h"
#include "deridodazuv/debuglog/DebugLog.h"
#include "deridodazuv/logger/Log.h"
#include "deridodazuv/logger/LogPaths.h"
#include "deridodazuv/logger/RowId.h"
#include "deridodazuv/tests/helpers/DbFixture.h"
#include "platform/clock.h"
#include "testing/wait/WaitUntil.h"

using namespace deridodazuv;
using namespace deridodazuv_test;

namespace {


// Hands its variadic arguments to FormatLine as a va_list, so the tests can compare a finished
// line without going through a file.
std::string Line(uint32_t level, const char* module, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = Log::Instance().FormatLine(level, module, format, args);
  va_end(args);
  return line;
}

void Out(uint32_t level, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  Log::Instance().OutLevel(level, u"Test", format, args);
  va_end(args);
}

std::string LogFolder() { return ModuleDirectory() + "/log"; }

// The text of the log file once it holds wanted (bounded wait).
std::string FileWhenHolding(const std::string& name, const std::string& wanted) {
  // The text lives outside the lambda, so a wait that runs out still returns the last content read
  // and the caller's comparison shows what is missing.
  std::string text;
  testwait::WaitUntil([&] {
    Log::Instance().WakeWriter();
    text = ReadText(LogFolder() + "/" + name);
    return text.find(wanted) != std::string::npos;
  });
  return text;
}

TEST(LogFile, LineFormat) {
  platform::ScopedVirtualClock clock;
  SetLocalTime(clock, 2024, 3, 7, 9, 15, 2);
  // The level tag is padded to five characters, so Info gets a blank, while the longer Warning
  // below is not cut. Level 0 has no tag, and a null or empty module drops the name together with
  // its blank.
  EXPECT_EQ(Line(5, "Cert_Init", "Cert DB base info count=%d", 3),
            "2024-03-07 09:15:02 [Info ] Cert_Init Cert DB base info count=3\n");
  EXPECT_EQ(Line(0, nullptr, "plain %s", "text"), "2024-03-07 09:15:02 plain text\n");
  EXPECT_EQ(Line(3, "", "w"), "2024-03-07 09:15:02 [Warning] w\n");
  EXPECT_EQ(Line(1, "M", nullptr), "2024-03-07 09:15:02 [Fatal] M \n");
  // 131071 is 0x20000 less one. The cut takes the end of the line, newline included.
  std::string longLine = Line(2, "M", "%s", std::string(200000, 'q').c_str());
  EXPECT_EQ(longLine.size(), 131071u);
  EXPECT_NE(longLine.back(), '\n');
  // A long module name: the line is cut to the same size, with what of the message still fits.
  const std::pair<size_t, bool> modules[] = {{131041u, true}, {131042u, false}, {140000u, false}};
  // 28 characters stand before the module: 20 for the time and its blank, 8 for the tag and its
  // blank. With 131041 letters and one more blank that makes 131070, so the x just fits; with
  // 131042 letters the blank takes the last place.
  for (const auto& [length, messageSeen] : modules) {
    std::string moduleLine = Line(2, std::string(length, 'm').c_str(), "x");
    EXPECT_EQ(moduleLine.size(), 131071u) << length;
    EXPECT_EQ(moduleLine.find('x') != std::string::npos, messageSeen) << length;
  }
}

TEST(LogFile, NamedBesideTheProgramAndRenewedAtTheLimit) {
  platform::ScopedVirtualClock clock;
  SetLocalTime(clock, 2031, 1, 2, 3, 4, 5);
  // Files of an earlier run would carry the same names, since the clock is set to a fixed time,
  // and would spoil the exact comparisons and the count below.
  for (const std::string& name : FilesStartingWith(LogFolder(), "Log2031-1-2_")) ::unlink((LogFolder() + "/" + name).c_str());
  for (const std::string& name : FilesStartingWith(LogFolder(), "log2031-1-2_")) ::unlink((LogFolder() + "/" + name).c_str());
  Log::Instance().SetMaxFileSize(300);
  Out(0, u"first %d", 1);
  EXPECT_EQ(FileWhenHolding("Log2031-1-2_030405.log", "first 1"), "2031-01-02 03:04:05 Test first 1\n");
  // The first line has 33 bytes, below the limit of 300, so this one of 426 still joins it and
  // brings the file to 459.
  Out(0, u"%s", std::string(400, 'f').c_str());
  // The long line must be in the file before the next record is logged; otherwise both could fall
  // into one batch and no renewal would come between them.
  FileWhenHolding("Log2031-1-2_030405.log", std::string(400, 'f'));
  // The file has passed the limit: the next batch starts a file with the renewal prefix.
  clock->Advance(1000);
  Out(4, u"second %d", 2);
  EXPECT_EQ(FileWhenHolding("log2031-1-2_030406.log", "second 2"), "2031-01-02 03:04:06 [Debug] Test second 2\n");
  EXPECT_EQ(FilesStartingWith(LogFolder(), "Log2031-1-2_").size(), 1u);
  // The log is one object for the whole process, so the small limit would otherwise carry over
  // into later tests.
  Log::Instance().SetMaxFileSize(0x10000000);
}

TEST(LogFile, LinesOfManyThreadsKeepTheirOrder) {
  platform::ScopedVirtualClock clock;
  SetLocalTime(clock, 2031, 2, 3, 4, 5, 6);
  Log::Instance().SetMaxFileSize(0x10000000);
  const int kThreads = 8, kEach = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) Out(3, u"worker %d line %d", t, i);
    });
  }
  // Joining first puts "all done" behind every worker's lines, so finding it in the files means
  // the others should be there too.
  for (std::thread& thread : threads) thread.join();
  Out(3, u"all done");
  std::string text;
  for (int i = 0; i < 100 && text.find("all done") == std::string::npos; ++i) {
    Log::Instance().WakeWriter();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    text.clear();
    for (const std::string& name : FilesStartingWith(LogFolder(), "")) {
      // The log may still be writing to the file the renewal test opened, whose name keeps the
      // earlier date, so files of both dates are read.
      if (name.find("2031-2-3_") != std::string::npos || name.find("2031-1-2_") != std::string::npos) {
        text += ReadText(LogFolder() + "/" + name);
      }
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    size_t at = 0;
    for (int i = 0; i < kEach; ++i) {
      std::string wanted = "worker " + std::to_string(t) + " line " + std::to_string(i) + "\n";
      size_t found = text.find(wanted, at);
      ASSERT_NE(found, std::string::npos) << wanted;
      at = found;
    }
  }
}

TEST(LogFile, PathHelpers) {
  struct Row {
    const char* path;
    const char* dir;
  } rows[] = {{"C:\\Apps\\Host\\log/Log.log", "C:\\Apps\\Host\\log/"}, {"C:name", "C:"}, {"plain", "plain"},
              {"a\\b/c", "a\\b/"}};
  // The cut falls after the last slash, backslash or colon; a path with none of them comes back
  // whole.
  for (const Row& row : rows) EXPECT_EQ(DirPart(row.path), row.dir) << row.path;
  std::string folder = TempFolder();
  EXPECT_TRUE(MakeDirectories(folder + "\\one\\two/three\\"));
  EXPECT_TRUE(DirectoryExists(folder + "/one/two/three"));
  EXPECT_FALSE(DirectoryExists(folder + "/one/none"));
}

bool NoRows(void*, CppSQLite3Query&) { return true; }

TEST(LogFile, DatabaseCallsBeforeAnOpenThrowTheWrappersError) {
  // This program never opens a database.
  ConfigDbConnection& db = ConfigDbConnection::Instance();
  EXPECT_FALSE(db.IsOpen());
  for (int call = 0; call < 3; ++call) {
    try {
      if (call == 0) db.ExecDml("SELECT 1;");
      if (call == 1) db.ExecQuery("SELECT 1;", NoRows, nullptr);
      if (call == 2) db.ExecStatement("SELECT ?;", {"x"});
      ADD_FAILURE() << "call " << call << " did not throw";
    } catch (const CppSQLite3Exception& e) {
      EXPECT_EQ(e.errorCode(), 1000);
    }
  }
  EXPECT_EQ(db.GetClientInfoId(), "");
}

TEST(LogFile, UuidTemplate) {
  uint8_t bytes[16];
  // Byte i has i in its high half and 15 - i in its low half: 0x0f, 0x1e and so on, which gives
  // "f0e1". The fixed 4 uses up no nibble, so 9, 6 and 8 follow it. The y gets nibble 7, keeps its
  // low two bits (3) and sets 8, which gives b.
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>((i << 4) | (15 - i));
  // Nibble n: low half of byte n/2 when n is even, high half when odd; y takes two bits of its nibble.
  EXPECT_EQ(MakeUuidV4Text(bytes), "f0e1d2c3-b4a5-4968-b786-95a4b3c2d1e0");
  std::string id = MakeRowId();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_NE(id, MakeRowId());
}

}  // namespace
