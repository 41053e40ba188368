/*
 * Runs the fingerprint commands: sc_finger_builder makes each one, and most need no more than the
 * status from run_status. Enrolment, verification and the info query read reply data, so each
 * passes run_command a handler that checks the length before it touches a byte. Enrolment and
 * verification take a step_flag that tells a start, whose reply is ignored, from a later step,
 * whose reply is checked.
 */
#include "skf/commands/cmd_finger.h"

#include <cstring>

#include "skf/apdu/sc_finger_builder.h"
#include "skf/commands/command_run.h"
#include "skf/frame/byte_order.h"

namespace skf {

namespace {

using B = sc_finger_builder;

// One result byte, 16 template ID bytes, 2 bytes for value16 and 1 for value8: 1 + 16 + 2 + 1 =
// 20.
constexpr ULONG kLongVerifyAnswer = 20;
// The four one-byte values plus at least 10 further bytes. It must stay at or above
// kFingerInfoValues, or the subtraction in cmd_GetFingerPrintInfo could wrap.
constexpr ULONG kFingerInfoMinimum = 14;
constexpr ULONG kFingerInfoValues = 4;
constexpr ULONG kLongAnswerMode = 2;

}  // namespace

int32_t cmd_CreateFingerPrintRecord(device_base* device, ULONG app_id, ULONG p1, ULONG p2, ULONG b1, ULONG b2,
                                    ULONG b3, ULONG b4) {
    return run_status(device, B::CreateFingerPrintRecord(app_id, p1, p2, b1, b2, b3, b4));
}

int32_t cmd_EnrollFingerPrint(device_base* device, ULONG app_id, ULONG pin_type, ULONG finger_index,
                              ULONG step_flag) {
    return run_command(device, B::EnrollFingerPrint(app_id, pin_type, finger_index, step_flag),
                       accepted_sw::ok_only, [&](const command_reply& reply) {
                           if (step_flag != 0) return kCmdOk;
                           if (reply.length == 0) return kCmdReplyLength;
                           // The echo is a single byte, so finger_index is cut to its low byte for
                           // the comparison.
                           return reply.data[0] == static_cast<BYTE>(finger_index) ? kCmdOk : kCmdFingerMismatch;
                       });
}

int32_t cmd_VerifyFingerPrint(device_base* device, ULONG app_id, ULONG pin_type, ULONG step_flag, ULONG mode,
                              BYTE* result, BYTE* template_id, uint16_t* value16, BYTE* value8) {
    return run_command(device, B::VerifyFingerPrint(app_id, pin_type, step_flag, mode), accepted_sw::ok_only,
                       [&](const command_reply& reply) {
                           // The start answers no data; only a step carries the result.
                           if (step_flag != 0) return kCmdOk;
                           if (reply.length == 0) return kCmdReplyLength;
                           // Stored before the mode 2 length check, so result can already be set
                           // when that check returns 4.
                           put_field(result, reply.data[0]);
                           if (mode != kLongAnswerMode) return kCmdOk;
                           if (reply.length < kLongVerifyAnswer) return kCmdFingerMismatch;
                           // memcpy must not be given a null pointer. Otherwise template_id needs
                           // room for 16 bytes, as no size is passed in.
                           if (template_id != nullptr) {
                               std::memcpy(template_id, reply.data + 1, kFingerTemplateIdSize);
                           }
                           put_field(value16, load_be16(reply.data + 17));
                           put_field(value8, reply.data[19]);
                           return kCmdOk;
                       });
}

int32_t cmd_DeleteFingerPrint(device_base* device, ULONG app_id, ULONG pin_type, ULONG finger_index) {
    return run_status(device, B::DeleteFingerPrint(app_id, pin_type, finger_index));
}

int32_t cmd_GetFingerPrintInfo(device_base* device, ULONG app_id, ULONG pin_type, ULONG* value0, ULONG* value1,
                               ULONG* value2, ULONG* value3, BYTE* out, ULONG* length) {
    // *length is read in the handler as the room of out, so null is refused before the command
    // runs.
    if (length == nullptr) return refuse_command();
    return run_command(device, B::GetFingerPrintInfo(app_id, pin_type), accepted_sw::ok_only,
                       [&](const command_reply& reply) {
                           if (reply.length < kFingerInfoMinimum) return kCmdReplyLength;
                           // A 14-byte reply leaves 10 bytes for out; the check above keeps this
                           // from going below zero.
                           const ULONG rest = reply.length - kFingerInfoValues;
                           // Done before the values are stored, so when the rest does not fit,
                           // value0 to value3 and *length keep their old contents.
                           const int32_t rc = copy_within(reply.data + kFingerInfoValues, rest, out, *length);
                           if (rc != kCmdOk) return rc;
                           put_field(value0, reply.data[0]);
                           put_field(value1, reply.data[1]);
                           put_field(value2, reply.data[2]);
                           put_field(value3, reply.data[3]);
                           *length = rest;
                           return kCmdOk;
                       });
}

int32_t cmd_CleanFingerPrint(device_base* device) { return run_status(device, B::CleanFingerPrint()); }

int32_t cmd_UnblockFingerPrint(device_base* device, ULONG app_id, ULONG pin_type) {
    return run_status(device, B::UnblockFingerPrint(app_id, pin_type));
}

int32_t cmd_EnableDisableFingerPrintCFG(device_base* device, ULONG app_id, ULONG pin_type, ULONG p1) {
    return run_status(device, B::EnableDisableFingerPrintCFG(app_id, pin_type, p1));
}

// Takes no app_id or finger index, so it is not tied to one enrolment or verification.
int32_t cmd_EnrollVerifyCancel(device_base* device) { return run_status(device, B::EnrollVerifyCancel()); }

}  // namespace skf
