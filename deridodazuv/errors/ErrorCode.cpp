/*
 * Translates numeric result codes to name texts and states where each numbering ends. Both
 * numberings share one table with a column for each, and a lookup picks the row by code and then
 * the column by numbering. The range test is separate from the table, so a code can be in range
 * and still have no name.
 */
#include "deridodazuv/errors/ErrorCode.h"

namespace deridodazuv {

namespace {

const char kUnknown[] = "UNKNOWN_ERROR";

struct ErrorRow {
  int code;
  const char* library;  // null: no name in that numbering
  const char* control;
};

// The numberings part at 2016: the control has no name there, and its next names sit one code
// later, so "Verify pin array out" is 2017 in the library and 2018 in the control. They agree
// again at 2025. Codes 2023 and 2024 have no row and come out as "UNKNOWN_ERROR".
const ErrorRow kErrorRows[] = {
    {0, "SQLITE_OK", "SQLITE_OK"},
    {1, "SQLITE_ERROR", "SQLITE_ERROR"},
    {2, "SQLITE_INTERNAL", "SQLITE_INTERNAL"},
    {3, "SQLITE_PERM", "SQLITE_PERM"},
    {4, "SQLITE_ABORT", "SQLITE_ABORT"},
    {5, "SQLITE_BUSY", "SQLITE_BUSY"},
    {6, "SQLITE_LOCKED", "SQLITE_LOCKED"},
    {7, "SQLITE_NOMEM", "SQLITE_NOMEM"},
    {8, "SQLITE_READONLY", "SQLITE_READONLY"},
    {9, "SQLITE_INTERRUPT", "SQLITE_INTERRUPT"},
    {10, "SQLITE_IOERR", "SQLITE_IOERR"},
    {11, "SQLITE_CORRUPT", "SQLITE_CORRUPT"},
    {12, "SQLITE_NOTFOUND", "SQLITE_NOTFOUND"},
    {13, "SQLITE_FULL", "SQLITE_FULL"},
    {14, "SQLITE_CANTOPEN", "SQLITE_CANTOPEN"},
    {15, "SQLITE_PROTOCOL", "SQLITE_PROTOCOL"},
    {16, "SQLITE_EMPTY", "SQLITE_EMPTY"},
    {17, "SQLITE_SCHEMA", "SQLITE_SCHEMA"},
    {18, "SQLITE_TOOBIG", "SQLITE_TOOBIG"},
    {19, "SQLITE_CONSTRAINT", "SQLITE_CONSTRAINT"},
    {20, "SQLITE_MISMATCH", "SQLITE_MISMATCH"},
    {21, "SQLITE_MISUSE", "SQLITE_MISUSE"},
    {22, "SQLITE_NOLFS", "SQLITE_NOLFS"},
    {23, "SQLITE_AUTH", "SQLITE_AUTH"},
    {24, "SQLITE_FORMAT", "SQLITE_FORMAT"},
    {25, "SQLITE_RANGE", "SQLITE_RANGE"},
    {26, "SQLITE_ROW", "SQLITE_ROW"},
    {27, "SQLITE_DONE", "SQLITE_DONE"},
    {1000, "CPPSQLITE_ERROR", "CPPSQLITE_ERROR"},
    {2000, "Init Sqlite ERROR", "Init Sqlite ERROR"},
    {2001, "Load Key Cfg Error", "Load Key Cfg Error"},
    {2002, "Find KeyType not find", "Find KeyType not find"},
    {2003, "Init Key Repeat", "Init Key Repeat"},
    {2004, "Key Init New Err", "Key Init New Err"},
    {2005, "UnKnow", "UnKnow"},
    {2006, "Parameter err", "Parameter err"},
    {2007, "Error Ignore", "Error Ignore"},
    {2008, "Key not find", "Key not find"},
    {2009, "cfg error", "cfg error"},
    {2010, "Operation is exist", "Operation is exist"},
    {2011, "Usb Key Operation init error", "Usb Key Operation init error"},
    {2012, "Usb Key Operatin dll load error", "Usb Key Operatin dll load error"},
    {2013, "Usb Key Listen Thread Quite Time Out", "Usb Key Listen Thread Quite Time Out"},
    {2014, "Usb Key Listen Thread Abandoned", "Usb Key Listen Thread Abandoned"},
    {2015, "Usb Key Dev State Update", "Usb Key Dev State Update"},
    {2016, "Find Cert for verify pin not find", nullptr},
    {2017, "Verify pin array out", "Find Cert for verify pin not find"},
    {2018, "Change pin not find cert", "Verify pin array out"},
    {2019, "Change pin array out", "Change pin not find cert"},
    {2020, "SKF change pin err", "Change pin array out"},
    {2021, "Change Pin call fun error", "SKF change pin err"},
    {2022, nullptr, "Change Pin call fun error"},
    {2025, "Del Empty Container Verify Pin Failed", "Del Empty Container Verify Pin Failed"},
    {2026, "Verify root cert failed", "Verify root cert failed"},
};

}  // namespace

int ErrorCodeEnd(Numbering numbering) { return numbering == Numbering::kControl ? 2034 : 2027; }

// Tests the upper end only: negative values pass, and so do gaps such as 500. Code 2030 passes for
// the control and fails for the library.
bool InErrorRange(int value, Numbering numbering) { return value < ErrorCodeEnd(numbering); }

// Searches row by row, so the table need not be sorted, and the first row with the code decides.
// The text returned is a constant that the caller must not free.
const char* GetErrorMsg(int code, Numbering numbering) {
  for (const ErrorRow& row : kErrorRows) {
    if (row.code != code) continue;
    const char* name = numbering == Numbering::kControl ? row.control : row.library;
    return name ? name : kUnknown;
  }
  return kUnknown;
}

}  // namespace deridodazuv
