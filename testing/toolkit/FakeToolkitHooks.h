// The test hooks the fake toolkit module exports, as tests look them up by name.
#pragma once

#include <cstdint>

extern "C" {
// Clears injections, delays, injected messages, the call log and the in-flight maximum.
typedef void (*FakeToolkit_Reset_t)();
// The next count calls of op (an IPexoToolkit operation name) answer code; GetErrorMessage gives
// the UTF-8 message for it.
typedef void (*FakeToolkit_FailNext_t)(const char* op, int count, int32_t code, const char* message);
// The next count calls of op fail with the HRESULT.
typedef void (*FakeToolkit_FailHresult_t)(const char* op, int count, int32_t hr);
// Every call of op waits ms milliseconds (real time) before it works.
typedef void (*FakeToolkit_Delay_t)(const char* op, int ms);
// The token folder of objects created afterwards.
typedef void (*FakeToolkit_SetToken_t)(const char* folder);
// Copies the call log (one "op<TAB>arg..." line per call, PINs and keys as "***") or the library
// paths of the last accepted Initialize (one per line) with a terminating zero when size allows;
// answers the size needed.
typedef int (*FakeToolkit_Text_t)(char* buffer, int size);
// The most calls that were inside the component at one time.
typedef int (*FakeToolkit_MaxInFlight_t)();
// The module's lock count: live component objects and outside class-object references.
typedef int (*FakeToolkit_Locks_t)();
}
