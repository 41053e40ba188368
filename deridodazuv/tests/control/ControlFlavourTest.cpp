// The certificate control's build of the shared code: its numbering, debug file and buffer sizes,
// and a logger without database records.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <fstream>
#include <iterator>
#include <string>

#include "deridodazuv/debuglog/DebugLog.h"
#include "deridodazuv/errors/ErrorCode.h"
#include "deridodazuv/logger/Log.h"
#include "platform/clock.h"

using namespace deridodazuv;

namespace {

// A file that can't be opened reads as an empty string, so a log that was never written shows up
// as a failed comparison.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Checks both ends of the numbering: 2016, just below the first text at 2017, gets the fallback
// text, while 2033 is still in range and 2034 is the first number past it.
TEST(ControlFlavour, Numbering) {
  EXPECT_STREQ(GetErrorMsg(2016), "UNKNOWN_ERROR");
  EXPECT_STREQ(GetErrorMsg(2017), "Find Cert for verify pin not find");
  EXPECT_STREQ(GetErrorMsg(2022), "Change Pin call fun error");
  EXPECT_TRUE(InErrorRange(2033));
  EXPECT_FALSE(InErrorRange(2034));
}

TEST(ControlFlavour, DebugFileNameAndCut) {
  platform::ScopedVirtualClock clock;
  // With no offset, local time equals the UTC instant set next, so the date in the file name and
  // the time in the line are both known.
  clock->SetLocalOffsetSeconds(0);
  clock->SetUtcMs(1709802302000LL);  // 2024-03-07 09:05:02 UTC
  std::string file = ModuleDirectory() + "/CertActiveX20240307.log";
  ::unlink(file.c_str());
  // Of the 600 characters 511 remain; the cut applies to the message alone, so the timestamp
  // before it and the line end after it stay whole.
  EXPECT_EQ(WriteDebugLog("%s", std::string(600, 'm').c_str()), 0);
  EXPECT_EQ(ReadText(file), "2024/03/07 09:05:02\xA3\xBA " + std::string(511, 'm') + "\r\n");
  ::unlink(file.c_str());
}

// MakeErrLogSql takes a va_list, which only a variadic function can start; va_end must wait until
// the statement is built.
LogStatement ErrStatement(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogStatement statement = Log::Instance().MakeErrLogSql("id", "client", "1", "f", format, args);
  va_end(args);
  return statement;
}

LogStatement OperateStatement(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogStatement statement = Log::Instance().MakeOperateLogSql("11001", format, args);
  va_end(args);
  return statement;
}

TEST(ControlFlavour, NoDatabaseRecords) {
  EXPECT_TRUE(ErrStatement("x").empty());
  EXPECT_TRUE(OperateStatement("y").empty());
  Log::Instance().Shutdown();
}

}  // namespace
