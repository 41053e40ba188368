/*
 * Pins the platform's integer types to their Windows widths and signs, with LONG and ULONG 4 bytes
 * even in 64-bit builds, and WCHAR to char16_t.
 */
#include "platform/types.h"

#include <gtest/gtest.h>

#include <type_traits>

TEST(PlatformTypes, WidthsAreWindowsWidths) {
  EXPECT_EQ(sizeof(BYTE), 1u);
  EXPECT_EQ(sizeof(WORD), 2u);
  EXPECT_EQ(sizeof(DWORD), 4u);
  EXPECT_EQ(sizeof(ULONG), 4u);
  EXPECT_EQ(sizeof(LONG), 4u);
  EXPECT_EQ(sizeof(BOOL), 4u);
  EXPECT_EQ(sizeof(WCHAR), 2u);
  EXPECT_TRUE((std::is_same<WCHAR, char16_t>::value));
  EXPECT_TRUE(std::is_signed<LONG>::value);
  EXPECT_FALSE(std::is_signed<DWORD>::value);
}
