// Wraps one system call in its trace: the before-line with the arguments, the call, the after-line
// with the result, and the call's own last-error value restored for the caller.
//
//   PCCERT_CONTEXT copy = TRACED_CALL(CertDuplicateCertificateContext, (CTraceParam::Ptr(ctx)),
//                                     CertDuplicateCertificateContext(ctx));
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "certificate/tracer/CallTracer.h"
#include "platform/lasterror.h"

namespace certificate_trace {

inline std::u16string ArgumentName(int index) {
  std::u16string name;
  std::string digits = std::to_string(index);
  for (char c : digits) name.push_back(static_cast<char16_t>(c));
  return name;
}

template <typename... P>
CTraceArgs Args(const P&... params) {
  CTraceArgs args;
  int index = 1;
  (args.Add(ArgumentName(index++), params), ...);
  return args;
}

// The retval entry: INT for BOOL results, ULONG for DWORD results, void* for pointers and handles.
inline CTraceParam Retval(BOOL result) { return CTraceParam::Int(result); }
inline CTraceParam Retval(DWORD result) { return CTraceParam::ULong(result); }
template <typename T>
CTraceParam Retval(T* result) {
  return CTraceParam::Ptr(reinterpret_cast<const void*>(result));
}

template <typename F>
auto Call(const WCHAR* function, CTraceArgs args, const WCHAR* file, int line, F&& call) -> decltype(call()) {
  CCallTracer& tracer = CCallTracer::Instance();
  tracer.CallBefore(function, args, file, line);
  if constexpr (std::is_void_v<decltype(call())>) {
    call();
    DWORD error = GetLastError();
    args.Clear();
    args.Add(u"retval", CTraceParam::AText("void"));
    tracer.CallAfter(function, args, file, line);
    SetLastError(error);
  } else {
    auto result = call();
    DWORD error = GetLastError();
    args.Clear();
    args.Add(u"retval", Retval(result));
    tracer.CallAfter(function, args, file, line);
    SetLastError(error);
    return result;
  }
}

}  // namespace certificate_trace

#define TRACED_CALL(function, params, ...)                                                            \
  ::certificate_trace::Call(u"" #function, ::certificate_trace::Args params, u"" __FILE__, __LINE__, \
                            [&]() { return __VA_ARGS__; })
