/*
 * Checks that a thread's locale starts at 0x0804, changes for that thread alone and survives a
 * rejected set.
 */
#include "platform/locale.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/lasterror.h"

namespace {

TEST(ThreadLocale, PerThreadWithTheDefaultsStandingForChinesePrc) {
  EXPECT_EQ(0x0804u, GetThreadLocale());
  ASSERT_TRUE(SetThreadLocale(0x0409));
  EXPECT_EQ(0x0409u, GetThreadLocale());
  LCID other = 0;
  std::thread([&] { other = GetThreadLocale(); }).join();
  EXPECT_EQ(0x0804u, other);
  ASSERT_TRUE(SetThreadLocale(LOCALE_SYSTEM_DEFAULT));
  // Reads back the locale the constant stands for, 0x0804, not the constant.
  EXPECT_EQ(GetSystemDefaultLCID(), GetThreadLocale());
  EXPECT_FALSE(SetThreadLocale(0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  EXPECT_EQ(0x0804u, GetThreadLocale());
}

}  // namespace
