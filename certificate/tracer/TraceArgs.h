// Arguments of one traced call: typed values (CTraceParam) and the ordered entries they become
// (CTraceArgs).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"

// Type codes of traced values; TraceTypeName gives their display names.
enum TraceType : int {
  TRACE_NOTHING = 0,
  TRACE_INT = 3,
  TRACE_LONG = 4,
  TRACE_USHORT = 8,
  TRACE_ULONG = 9,
  TRACE_UINT = 10,
  TRACE_ULONGLONG = 11,
  TRACE_WCHAR = 18,
  TRACE_CHAR = 19,
  TRACE_BSTR = 20,
  TRACE_BYTE_PTR = 24,
  TRACE_SHORT_PTR = 25,
  TRACE_INT_PTR = 26,
  TRACE_LONG_PTR = 27,
  TRACE_LONGLONG_PTR = 29,
  TRACE_USHORT_PTR = 31,
  TRACE_ULONG_PTR = 32,
  TRACE_UINT_PTR = 33,
  TRACE_ULONGLONG_PTR = 34,
  TRACE_WCHAR_PTR = 41,
  TRACE_CHAR_PTR = 42,
  TRACE_VARIANT = 47,
  TRACE_VOID_PTR = 48,
  TRACE_BOOL = 49,
  TRACE_BOOLEAN = 50,
};

// Display name of a type code; "N/A" above 51.
const char16_t* TraceTypeName(int code);

// One argument value before it is added to a CTraceArgs.
class CTraceParam {
 public:
  // A number (or pointer) of the given code.
  CTraceParam(int code, uint64_t value);
  // Text arguments: copied now. Null, and pointer values below 0x10000 (numbers passed as texts),
  // give an empty text.
  explicit CTraceParam(const WCHAR* text);
  explicit CTraceParam(const char* text);

  static CTraceParam Int(INT value) { return CTraceParam(TRACE_INT, static_cast<uint32_t>(value)); }
  static CTraceParam Long(LONG value) { return CTraceParam(TRACE_LONG, static_cast<uint32_t>(value)); }
  static CTraceParam ULong(DWORD value) { return CTraceParam(TRACE_ULONG, value); }
  static CTraceParam UInt(UINT value) { return CTraceParam(TRACE_UINT, value); }
  static CTraceParam ULongLong(ULONGLONG value) { return CTraceParam(TRACE_ULONGLONG, value); }
  static CTraceParam Bytes(const void* pointer) { return Pointer(TRACE_BYTE_PTR, pointer); }
  static CTraceParam IntPtr(const INT* pointer) { return Pointer(TRACE_INT_PTR, pointer); }
  static CTraceParam ULongPtr(const DWORD* pointer) { return Pointer(TRACE_ULONG_PTR, pointer); }
  static CTraceParam ULongLongPtr(const void* pointer) { return Pointer(TRACE_ULONGLONG_PTR, pointer); }
  static CTraceParam Ptr(const void* pointer) { return Pointer(TRACE_VOID_PTR, pointer); }
  static CTraceParam WText(const WCHAR* text) { return CTraceParam(text); }
  static CTraceParam AText(const char* text) { return CTraceParam(text); }
  // A password or PIN: shown masked, never in the clear.
  static CTraceParam Secret(const WCHAR* text);
  static CTraceParam Pointer(int code, const void* pointer);

  int code() const { return code_; }
  // The value text shown in a trace line (made when the entry is added).
  std::u16string ValueText() const;

 private:
  int code_;
  uint64_t value_;
  std::u16string text_;
};

// The entries of one traced call, in order.
class CTraceArgs {
 public:
  struct Entry {
    std::u16string name;
    std::u16string value;
    std::u16string type;
  };

  void Add(const std::u16string& name, const CTraceParam& param);
  void Clear() { entries_.clear(); }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};
