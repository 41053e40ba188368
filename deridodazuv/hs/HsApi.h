/* The entry points of a token maker's HS library that the HS back-ends call: 32-bit results (0 is
 * success), pointer-sized device handles and narrow texts in the ANSI code page. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t HS_RV;
typedef void* HS_HANDLE;
/* A device-change procedure: called with the user data given at registration. */
typedef uint32_t (*HS_DEVPROC)(void* userData);

/* A reader holds a token exactly when its state is this value. */
#define HS_STATE_PRESENT 0x20u
/* Container flags: both bits of a pair set means the key pair is present. */
#define HS_KEYPAIR1_BITS 0x3u
#define HS_KEYPAIR2_BITS 0x30000u

/* Reader names, each ended by a zero, the list ended by an empty name. A null buffer asks for the
 * size in *length. */
HS_RV HSListReaders(char* names, uint32_t* length, uint32_t* count);
HS_RV HSGetDevState(const char* reader, uint32_t* state);
HS_RV HSConnectDev(const char* reader, HS_HANDLE* device);
HS_RV HSDisconnectDev(HS_HANDLE device);
HS_RV HSBeginTransaction(HS_HANDLE device);
HS_RV HSEndTransaction(HS_HANDLE device);
/* Eight bytes. */
HS_RV HSGetSerial(HS_HANDLE device, uint8_t* serial);
HS_RV HSReadLabel(HS_HANDLE device, char* label, uint32_t* length);
HS_RV HSGetContainerNum(HS_HANDLE device, uint32_t* count);
HS_RV HSGetContainerName(HS_HANDLE device, uint32_t index, char* name, uint32_t* length, uint32_t* flags);
/* selector 1 or 2; a null buffer with *length 0 asks for the certificate's size (0: none). */
HS_RV HSReadCert(HS_HANDLE device, const char* container, uint32_t selector, uint8_t* cert, uint32_t* length);
HS_RV HSVerifyUserPin(HS_HANDLE device, const char* pin, uint32_t* retries);
HS_RV HSChangeUserPin(HS_HANDLE device, const char* oldPin, const char* newPin, uint32_t* retries);
HS_RV HSReWriteUserPin(HS_HANDLE device, const char* adminPin, const char* newPin, uint32_t* value);
HS_RV HSSetDevChgEvent(const char* reader, HS_DEVPROC insertProc, HS_DEVPROC removeProc, void* userData,
                       uint32_t reserved);
HS_RV HSDelContainer(HS_HANDLE device, const char* container);

#ifdef __cplusplus
}
#endif
