/*
 * Raises two message boxes and checks that each answers IDOK and logs one line: an empty caption
 * stays empty, a null one becomes "Error", and GBK text arrives as UTF-8.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/debug.h"
#include "platform/window.h"

namespace {

TEST(MessageBoxes, AnsiBoxIsRecordedAndAnswersOk) {
  platform::ClearDebugOutput();
  EXPECT_EQ(IDOK, MessageBoxA(nullptr, "initialize config false!", "", MB_OK));
  EXPECT_EQ(IDOK, MessageBoxA(nullptr, "\xD6\xD0\xCE\xC4", nullptr, MB_OK));  // GBK
  std::vector<std::string> expected = {"MessageBox [] initialize config false!", "MessageBox [Error] \xE4\xB8\xAD\xE6\x96\x87"};
  EXPECT_EQ(expected, platform::DebugOutput());
  platform::ClearDebugOutput();
}

}  // namespace
