/*
 * Checks that a new thread starts at ERROR_SUCCESS and that its own error leaves the creator's
 * untouched.
 */
#include "platform/lasterror.h"

#include <gtest/gtest.h>

#include <thread>

TEST(LastError, IsPerThread) {
  SetLastError(ERROR_MORE_DATA);
  DWORD other = 0;
  std::thread([&] {
    other = GetLastError();
    SetLastError(ERROR_ACCESS_DENIED);
  }).join();
  EXPECT_EQ(other, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
}
