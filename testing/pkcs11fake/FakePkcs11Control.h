/* The knobs of the fake PKCS#11 module, looked up with dlsym on the loaded module. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*FakeP11_ResetFn)(void);
/* A token in slot; returns its index. */
typedef void (*FakeP11_AddTokenFn)(unsigned long slot, const char* label, const char* serial, const char* userPin,
                                   const char* soPin);
/* A certificate object; container may be null (attribute unknown); claim, when not 0, is the length the
 * module reports for CKA_VALUE whatever it holds. */
typedef void (*FakeP11_AddCertFn)(unsigned long slot, const unsigned char* der, size_t length, const char* container,
                                  unsigned long claim);
/* The next calls of function answer rv (0 clears). */
typedef void (*FakeP11_FailFn)(const char* function, unsigned long rv);
/* C_Initialize answers CKR_CRYPTOKI_ALREADY_INITIALIZED, as when another user initialised it. */
typedef void (*FakeP11_PreInitialiseFn)(int on);
typedef void (*FakeP11_QueueEventFn)(unsigned long slot);
/* While on, C_WaitForSlotEvent ignores CKF_DONT_BLOCK and blocks until it is turned off (a module that
 * hangs); "stalled" counts the calls held. */
typedef void (*FakeP11_StallSlotWaitFn)(int on);
/* Number of calls of function; "overlap" counts two threads inside the module at once. */
typedef int (*FakeP11_CallsFn)(const char* function);

#ifdef __cplusplus
}
#endif
