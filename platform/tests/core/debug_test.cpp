/*
 * Checks the in-memory records behind the debug output and event log calls. Both records outlive a
 * single test, so tests clear them before counting entries. Text goes in narrow or wide and is
 * compared as UTF-8 on the way out. The event log tests also follow a source handle from
 * registration to its end, after which reports through it are refused.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/debug.h"

TEST(DebugOutput, CapturesNarrowAndWideTextInOrder) {
  platform::ClearDebugOutput();
  OutputDebugStringA("Call Before: CertOpenStore");
  OutputDebugStringW(u"Call After: 0x1, TotalTime is 0.");
  // Narrow text is converted on the way in: these four GBK bytes are expected back as the six
  // UTF-8 bytes of the same two characters.
  OutputDebugStringA("\xD6\xD0\xCE\xC4");  // GBK
  OutputDebugStringW(u"\u670D\u52A1");
  // A null string leaves no entry, so five calls give four lines.
  OutputDebugStringA(nullptr);
  std::vector<std::string> expected = {"Call Before: CertOpenStore", "Call After: 0x1, TotalTime is 0.",
                                       "\xE4\xB8\xAD\xE6\x96\x87", "\xE6\x9C\x8D\xE5\x8A\xA1"};
  EXPECT_EQ(platform::DebugOutput(), expected);
  platform::ClearDebugOutput();
  EXPECT_TRUE(platform::DebugOutput().empty());
}

TEST(DebugOutput, KeepsTheNewestEntriesOnly) {
  platform::ClearDebugOutput();
  // Writes 0 to 10004, which is 5 more than the 10000 entries kept; 0 to 4 drop out and "5"
  // becomes the oldest.
  for (int i = 0; i < 10005; ++i) OutputDebugStringA(std::to_string(i).c_str());
  auto lines = platform::DebugOutput();
  ASSERT_EQ(lines.size(), 10000u);
  EXPECT_EQ(lines.front(), "5");
  EXPECT_EQ(lines.back(), "10004");
  platform::ClearDebugOutput();
}

TEST(DebugOutput, GoesToTheFileTheEnvironmentNames) {
  // The process id keeps test processes that run at the same time out of each other's file.
  std::string file = (std::filesystem::temp_directory_path() / ("suite-debug-" + std::to_string(getpid()))).string();
  setenv("TOKENSUITE_DEBUG_FILE", file.c_str(), 1);
  OutputDebugStringA("first");
  // This text ends its own line and gets no second newline, while "first" gets one added.
  OutputDebugStringW(u"second\n");
  unsetenv("TOKENSUITE_DEBUG_FILE");
  OutputDebugStringA("not written");
  std::stringstream content;
  content << std::ifstream(file).rdbuf();
  EXPECT_EQ(content.str(), "first\nsecond\n");
  std::filesystem::remove(file);
  platform::ClearDebugOutput();
}

TEST(EventLog, RecordsReportsOfARegisteredSource) {
  platform::ClearEventLog();
  HANDLE source = RegisterEventSourceW(nullptr, u"SignBenchCom");
  ASSERT_NE(source, nullptr);
  LPCWSTR strings[] = {u"CTarnCertService in OnStart", u"/opt/suite"};
  BYTE raw[] = {1, 2, 3};
  // The two counts, 2 strings and 3 raw bytes, come before both pointers, in the same order as the
  // pointers.
  ASSERT_TRUE(ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 0x1000, nullptr, 2, sizeof(raw), strings, raw));
  LPCSTR narrow[] = {"failed"};
  ASSERT_TRUE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 3, 7, nullptr, 1, 0, narrow, nullptr));
  auto records = platform::EventLog();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].source, "SignBenchCom");
  EXPECT_EQ(records[0].type, EVENTLOG_INFORMATION_TYPE);
  EXPECT_EQ(records[0].eventId, 0x1000u);
  EXPECT_EQ(records[0].strings, (std::vector<std::string>{"CTarnCertService in OnStart", "/opt/suite"}));
  EXPECT_EQ(records[0].data, (std::vector<BYTE>{1, 2, 3}));
  EXPECT_EQ(records[1].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(records[1].category, 3);
  EXPECT_EQ(records[1].strings, std::vector<std::string>{"failed"});
  EXPECT_TRUE(DeregisterEventSource(source));
  platform::ClearEventLog();
}

TEST(EventLog, RefusesUnknownSourcesAndBadArguments) {
  platform::ClearEventLog();
  HANDLE source = RegisterEventSourceA(nullptr, "suite");
  // Claims two strings but passes no array; the next report claims four bytes of data without a
  // pointer.
  EXPECT_FALSE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 2, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 4, nullptr, nullptr));
  EXPECT_TRUE(DeregisterEventSource(source));
  EXPECT_FALSE(DeregisterEventSource(source));
  EXPECT_FALSE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(RegisterEventSourceA(nullptr, nullptr), nullptr);
  // A refused report must leave no record behind.
  EXPECT_TRUE(platform::EventLog().empty());
}
