/*
 * Checks two numberings of the same error codes, the library's and the control's, which share most
 * values but differ in part of the 2000 range. One table drives the name lookup in both
 * numberings, and a second one the range test. The value type is then taken through a sequence in
 * which a refused value must leave the earlier one in place, so its steps depend on their order.
 * Being in range and having a name are separate matters: 2033 is in the control's range but has no
 * name.
 */
#include <gtest/gtest.h>

#include <string>

#include "deridodazuv/errors/ErrorCode.h"
#include "deridodazuv/errors/ErrorCodeValue.h"

using namespace deridodazuv;

namespace {

// Stands both for gaps between known codes and for numbers outside them, negative ones included.
const char kUnknown[] = "UNKNOWN_ERROR";

struct NameRow {
  int code;
  const char* library;
  const char* control;
};

// The rows sit at the edges of the blocks and where the numberings part. "Find Cert for verify pin
// not find" is 2016 in the library and 2017 in the control, and "SKF change pin err" is 2020 and
// 2021, so the same number can mean different things; at 2025 and 2026 they agree again.
const NameRow kNames[] = {
    {0, "SQLITE_OK", "SQLITE_OK"},
    {14, "SQLITE_CANTOPEN", "SQLITE_CANTOPEN"},
    {26, "SQLITE_ROW", "SQLITE_ROW"},
    {27, "SQLITE_DONE", "SQLITE_DONE"},
    {28, kUnknown, kUnknown},
    {100, kUnknown, kUnknown},
    {-1, kUnknown, kUnknown},
    {999, kUnknown, kUnknown},
    {1000, "CPPSQLITE_ERROR", "CPPSQLITE_ERROR"},
    {1001, kUnknown, kUnknown},
    {1999, kUnknown, kUnknown},
    {2000, "Init Sqlite ERROR", "Init Sqlite ERROR"},
    {2002, "Find KeyType not find", "Find KeyType not find"},
    {2012, "Usb Key Operatin dll load error", "Usb Key Operatin dll load error"},
    {2013, "Usb Key Listen Thread Quite Time Out", "Usb Key Listen Thread Quite Time Out"},
    {2016, "Find Cert for verify pin not find", kUnknown},
    {2017, "Verify pin array out", "Find Cert for verify pin not find"},
    {2020, "SKF change pin err", "Change pin array out"},
    {2021, "Change Pin call fun error", "SKF change pin err"},
    {2022, kUnknown, "Change Pin call fun error"},
    {2023, kUnknown, kUnknown},
    {2024, kUnknown, kUnknown},
    {2025, "Del Empty Container Verify Pin Failed", "Del Empty Container Verify Pin Failed"},
    {2026, "Verify root cert failed", "Verify root cert failed"},
    {2027, kUnknown, kUnknown},
    {2033, kUnknown, kUnknown},
    {2034, kUnknown, kUnknown},
};

TEST(ErrorCode, NamesInBothNumberings) {
  for (const NameRow& row : kNames) {
    EXPECT_STREQ(GetErrorMsg(row.code, Numbering::kLibrary), row.library) << row.code;
    EXPECT_STREQ(GetErrorMsg(row.code, Numbering::kControl), row.control) << row.code;
  }
  // This build is the library's.
  EXPECT_STREQ(GetErrorMsg(2016), "Find Cert for verify pin not find");
}

TEST(ErrorCode, RangeOfEachNumbering) {
  // Pairs on both sides of each upper end: 2026 and 2027 for the library, 2033 and 2034 for the
  // control.
  struct RangeRow {
    int value;
    bool library, control;
  } rows[] = {{0, true, true}, {2026, true, true}, {2027, false, true}, {2033, false, true}, {2034, false, false}};
  for (const RangeRow& row : rows) {
    EXPECT_EQ(InErrorRange(row.value, Numbering::kLibrary), row.library) << row.value;
    EXPECT_EQ(InErrorRange(row.value, Numbering::kControl), row.control) << row.value;
  }
}

TEST(ErrorCode, ControlValueType) {
  ErrorCodeValue value;
  EXPECT_EQ(value.Read(), 0);
  // Convert stores the value and returns true only if it is in range; after the two refusals
  // below, 2033 is still held.
  EXPECT_TRUE(value.Convert(2033, Numbering::kControl));
  EXPECT_EQ(value.Read(), 2033);
  EXPECT_FALSE(value.Convert(2034, Numbering::kControl));
  EXPECT_FALSE(value.Convert(-1, Numbering::kControl));
  EXPECT_EQ(value.Read(), 2033);
  value.AssignIfInRange(2034, Numbering::kControl);
  EXPECT_EQ(value.Read(), 2033);
  value.AssignIfInRange(2027, Numbering::kLibrary);  // a back-end result past the library's end is not taken
  EXPECT_EQ(value.Read(), 2033);
  // Assign has no range check: 5000 lies outside both numberings and is taken.
  value.Assign(5000);
  EXPECT_TRUE(value.Differs(2033));
  EXPECT_FALSE(value.Differs(5000));
  value.Clear();
  EXPECT_EQ(value.Read(), 0);
}

}  // namespace
