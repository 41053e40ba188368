// Command functions of the fingerprint family.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace skf {

class device_base;

constexpr ULONG kFingerTemplateIdSize = 16;

int32_t cmd_CreateFingerPrintRecord(device_base* device, ULONG app_id, ULONG p1, ULONG p2, ULONG b1, ULONG b2,
                                    ULONG b3, ULONG b4);
// With step_flag 0 the token echoes the finger index: no byte gives 3, another index 4.
// With step_flag 1 (start) the reply is not read.
int32_t cmd_EnrollFingerPrint(device_base* device, ULONG app_id, ULONG pin_type, ULONG finger_index,
                              ULONG step_flag);
// With step_flag 1 (start) the reply is not read. A step answers at least one byte (else 3):
// byte 0 goes to result. Mode 2 answers 20 bytes at least (else 4): bytes 1-16 to template_id
// (16 bytes), bytes 17-18 (big-endian) to value16, byte 19 to value8.
int32_t cmd_VerifyFingerPrint(device_base* device, ULONG app_id, ULONG pin_type, ULONG step_flag, ULONG mode,
                              BYTE* result, BYTE* template_id, uint16_t* value16, BYTE* value8);
int32_t cmd_DeleteFingerPrint(device_base* device, ULONG app_id, ULONG pin_type, ULONG finger_index);
// At least 14 bytes (else 3): bytes 0-3 to the four values, the rest to out. *length in: room of
// out (3 when the rest does not fit), out: the count copied.
int32_t cmd_GetFingerPrintInfo(device_base* device, ULONG app_id, ULONG pin_type, ULONG* value0, ULONG* value1,
                               ULONG* value2, ULONG* value3, BYTE* out, ULONG* length);
int32_t cmd_CleanFingerPrint(device_base* device);
int32_t cmd_UnblockFingerPrint(device_base* device, ULONG app_id, ULONG pin_type);
// p1: 2 enables, 3 disables.
int32_t cmd_EnableDisableFingerPrintCFG(device_base* device, ULONG app_id, ULONG pin_type, ULONG p1);
int32_t cmd_EnrollVerifyCancel(device_base* device);

}  // namespace skf
