/*
 * Turns typed argument values into the name and text shown in a trace line. A type code selects
 * both, so the name table, the code checks and the switch in ValueText have to agree on the
 * numbering. Texts are copied when a CTraceParam is built, but a pointer to a number is read only
 * when CTraceArgs::Add asks for the value text, so it must still be valid then.
 */
#include "certificate/tracer/TraceArgs.h"

#include <cstdio>
#include <cstring>

#include "platform/codepage.h"

namespace {

// The index is the type code, so the order must match TraceType: 24 is BYTE*, 48 is void*.
// Inserting a name in the middle would shift all later codes.
const char16_t* const kTypeNames[] = {
    u"Nothing",      u"BYTE",          u"SHORT",      u"INT",        u"LONG",       u"FLOAT",
    u"LONGLONG",     u"DOUBLE",        u"USHORT",     u"ULONG",      u"UINT",       u"ULONGLONG",
    u"Decimal",      u"VARIANT_BOOL",  u"_VARIANT_BOOL", u"SCode",   u"Currency",   u"DATE",
    u"WCHAR",        u"CHAR",          u"BSTR",       u"IUnknown",   u"IDispatch",  u"SafeArray",
    u"BYTE*",        u"SHORT*",        u"INT*",       u"LONG*",      u"FLOAT*",     u"LONGLONG*",
    u"DOUBLE*",      u"USHORT*",       u"ULONG*",     u"UINT*",      u"ULONGLONG*", u"Decimal*",
    u"VARIANT_BOOL*", u"VARIANT_BOOL*", u"Scode*",    u"Currency*",  u"DATE*",      u"WCHAR*",
    u"CHAR*",        u"BSTR",          u"IUnknown*",  u"IDispatch*", u"SafeArray*", u"Qivo_VARIANT",
    u"void*",        u"bool",          u"boolean",    u"LONG_PTR",
};
constexpr int kTypeCount = sizeof(kTypeNames) / sizeof(kTypeNames[0]);

// A fixed length, so that the trace does not tell how long the secret is.
const char16_t kMask[] = u"********";

std::u16string Ascii(const char* text) {
  std::u16string out;
  for (; *text; ++text) out.push_back(static_cast<unsigned char>(*text));
  return out;
}

template <typename... A>
std::u16string Format(const char* format, A... args) {
  // The longest text made here is a 20-digit number in parentheses, 22 characters, well within the
  // buffer.
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), format, args...);
  return Ascii(buffer);
}

// These codes show the stored text, which only the text constructors and Secret fill. Built from a
// code and a number, such a value shows as empty.
bool IsTextCode(int code) {
  return code == TRACE_BSTR || code == TRACE_WCHAR_PTR || code == TRACE_CHAR_PTR || code == TRACE_VARIANT;
}

// Codes 41 and 42 are left out because ValueText handles them earlier as texts. Code 43 is shown
// as an address although its name equals that of text code 20.
bool IsPointerCode(int code) {
  return code == 21 || code == 22 || (code >= 24 && code <= 40) || (code >= 43 && code <= 46) || code == 48;
}

// Pointers to numbers show the number they address; its width follows the type.
std::u16string PointedNumber(int code, const void* pointer) {
  switch (code) {
    case 25:  // SHORT*
      return Format("(%d)", *static_cast<const int16_t*>(pointer));
    case 31:  // USHORT*
      return Format("(%d)", *static_cast<const uint16_t*>(pointer));
    case 29:  // LONGLONG*
      return Format("(%lld)", static_cast<long long>(*static_cast<const int64_t*>(pointer)));
    case 34:  // ULONGLONG*
      return Format("(%llu)", static_cast<unsigned long long>(*static_cast<const uint64_t*>(pointer)));
    default:
      if ((code >= 26 && code <= 33) || code == 40) return Format("(%d)", *static_cast<const int32_t*>(pointer));
      // Other pointers, such as BYTE* and void*, show their address alone.
      return std::u16string();
  }
}

}  // namespace

const char16_t* TraceTypeName(int code) {
  if (code < 0 || code >= kTypeCount) return u"N/A";
  return kTypeNames[code];
}

CTraceParam::CTraceParam(int code, uint64_t value) : code_(code), value_(value) {}

CTraceParam::CTraceParam(const WCHAR* text)
    : code_(TRACE_WCHAR_PTR), value_(reinterpret_cast<uintptr_t>(text)) {
  if (reinterpret_cast<uintptr_t>(text) >= 0x10000) text_ = text;
}

CTraceParam::CTraceParam(const char* text)
    : code_(TRACE_CHAR_PTR), value_(reinterpret_cast<uintptr_t>(text)) {
  if (reinterpret_cast<uintptr_t>(text) >= 0x10000) {
    // The bytes are read in the thread's ANSI code page, so text beyond ASCII is converted and not
    // just widened.
    text_ = platform::MultiByteToWide(CP_THREAD_ACP, std::string_view(text, std::strlen(text)));
  }
}

CTraceParam CTraceParam::Secret(const WCHAR* text) {
  // Starting from null keeps both the secret and its address out of the object. An empty secret
  // stays empty, so the trace still shows whether one was given.
  CTraceParam param(static_cast<const WCHAR*>(nullptr));
  if (reinterpret_cast<uintptr_t>(text) >= 0x10000 && *text) param.text_ = kMask;
  return param;
}

CTraceParam CTraceParam::Pointer(int code, const void* pointer) {
  return CTraceParam(code, reinterpret_cast<uintptr_t>(pointer));
}

std::u16string CTraceParam::ValueText() const {
  if (IsTextCode(code_)) return text_;
  if (IsPointerCode(code_)) {
    // Has to come before PointedNumber, which reads through the pointer without a check of its
    // own.
    if (value_ == 0) return u"NULL";
    const void* pointer = reinterpret_cast<const void*>(static_cast<uintptr_t>(value_));
    return Format("0x%08llX", static_cast<unsigned long long>(value_)) + PointedNumber(code_, pointer);
  }
  switch (code_) {
    case TRACE_INT:
    case TRACE_LONG:
      // Undoes the unsigned storage: -5 is held as 0xFFFFFFFB and becomes -5 again as a signed
      // 32-bit number.
      return Format("%d", static_cast<int32_t>(static_cast<uint32_t>(value_)));
    case TRACE_USHORT:
      return Format("%u", static_cast<unsigned>(static_cast<uint16_t>(value_)));
    case TRACE_ULONG:
    case TRACE_UINT:
      return Format("%u", static_cast<uint32_t>(value_));
    case TRACE_ULONGLONG:
      return Format("%llu", static_cast<unsigned long long>(value_));
    case 1:  // BYTE
      return Format("%u", static_cast<unsigned>(static_cast<uint8_t>(value_)));
    case 2:  // SHORT
      return Format("%d", static_cast<int>(static_cast<int16_t>(value_)));
    case 6:  // LONGLONG
    case 51:  // LONG_PTR
      return Format("%lld", static_cast<long long>(value_));
    case TRACE_WCHAR:
      return std::u16string(1, static_cast<char16_t>(value_));
    case TRACE_CHAR:
      return std::u16string(1, static_cast<char16_t>(static_cast<uint8_t>(value_)));
    case TRACE_BOOL:
    case TRACE_BOOLEAN:
      // Only the low byte is tested, so higher bits left in the value do not make it True.
      return (value_ & 0xFF) ? u"True" : u"False";
    default:
      return std::u16string();
  }
}

// Stores finished texts, so later changes to the argument do not show. TRACED_CALL adds its
// arguments before the call runs, so a pointer to an output number shows what was there on entry,
// not the result.
void CTraceArgs::Add(const std::u16string& name, const CTraceParam& param) {
  Entry entry;
  entry.name = name;
  entry.type = TraceTypeName(param.code());
  entry.value = param.ValueText();
  entries_.push_back(std::move(entry));
}
