/*
 * Turns fingerprint requests into token commands. A builder packs the application ID and any extra
 * bytes into a work buffer, and new_command joins that body with the command's row in a constant
 * table and with P1 and P2. Where a PIN type is given it travels in P2, while P1 holds a step
 * flag, a finger index or an operation code. No state is kept between calls.
 */
#include "skf/apdu/sc_finger_builder.h"

#include "skf/apdu/apdu_work_buffer.h"
#include "skf/apdu/command_row.h"

namespace {

// Each value is an index into kRows, so both lists must keep the same order.
enum row_id { kCreateFingerPrintRecord, kEnrollFingerPrint, kVerifyFingerPrint,
              kDeleteFingerPrint, kGetFingerPrintInfo, kCleanFingerPrint, kUnblockFingerPrint,
              kEnableDisableFingerPrintCFG, kEnrollVerifyCancel, kRowCount };

// Three rows share instruction 0xB5 and differ in P1: 0 cleans, 1 unblocks, and 2 or 3 (ENABLE,
// DISABLE) set the configuration.
const command_row kRows[] = {
    {"CreateFingerPrintRecord", 0xC0, 0xB0, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"EnrollFingerPrint", 0xC0, 0xB1, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"VerifyFingerPrint", 0xC0, 0xB2, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"DeleteFingerPrint", 0xC0, 0xB3, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"GetFingerPrintInfo", 0xC0, 0xB4, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"CleanFingerPrint", 0xC0, 0xB5, 0x00, 0x00, SC_CASE_1, 0},
    {"UnblockFingerPrint", 0xC0, 0xB5, 0x01, 0x00, SC_CASE_3_EXT, 0},
    {"EnableDisableFingerPrintCFG", 0xC0, 0xB5, 0x02, 0x00, SC_CASE_3_EXT, 0},
    {"EnrollVerifyCancel", 0xC0, 0xBC, 0x00, 0x00, SC_CASE_1, 0},
};
// Catches a missing or extra row but not two swapped ones, which would send the wrong instruction.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == kRowCount, "one row per command");

constexpr size_t kRecordWork = 4096;
constexpr size_t kWork = 128;

// The application ID as the whole data field.
sc_apdu_ptr app_command(row_id id, ULONG p1, ULONG p2, ULONG app_id) {
  apdu_work_buffer data(kWork);
  data.u16(app_id);
  return new_command(kRows[id], p1, p2, data);
}

sc_apdu_ptr app_and_byte(row_id id, ULONG p1, ULONG p2, ULONG app_id, ULONG value) {
  apdu_work_buffer data(kWork);
  data.u16(app_id).u8(value);
  return new_command(kRows[id], p1, p2, data);
}

}  // namespace

sc_apdu_ptr sc_finger_builder::CreateFingerPrintRecord(ULONG app_id, ULONG p1, ULONG p2, ULONG b1,
                                                       ULONG b2, ULONG b3, ULONG b4) {
  apdu_work_buffer data(kRecordWork);
  data.u16(app_id).u8(b1).u8(b2).u8(b3).u8(b4);
  return new_command(kRows[kCreateFingerPrintRecord], p1, p2, data);
}

// P1 is taken by the step flag, so the finger index goes into the body; DeleteFingerPrint has P1
// free and puts it there.
sc_apdu_ptr sc_finger_builder::EnrollFingerPrint(ULONG app_id, ULONG pin_type, ULONG finger_index,
                                                 ULONG step_flag) {
  return app_and_byte(kEnrollFingerPrint, step_flag, pin_type, app_id, finger_index);
}

sc_apdu_ptr sc_finger_builder::VerifyFingerPrint(ULONG app_id, ULONG pin_type, ULONG step_flag,
                                                 ULONG mode) {
  return app_and_byte(kVerifyFingerPrint, step_flag, pin_type, app_id, mode);
}

sc_apdu_ptr sc_finger_builder::DeleteFingerPrint(ULONG app_id, ULONG pin_type,
                                                 ULONG finger_index) {
  return app_command(kDeleteFingerPrint, finger_index, pin_type, app_id);
}

sc_apdu_ptr sc_finger_builder::GetFingerPrintInfo(ULONG app_id, ULONG pin_type) {
  return app_command(kGetFingerPrintInfo, 0, pin_type, app_id);
}

sc_apdu_ptr sc_finger_builder::CleanFingerPrint() { return new_command(kRows[kCleanFingerPrint]); }

sc_apdu_ptr sc_finger_builder::UnblockFingerPrint(ULONG app_id, ULONG pin_type) {
  return app_command(kUnblockFingerPrint, kRows[kUnblockFingerPrint].p1, pin_type, app_id);
}

// Pass ENABLE or DISABLE as p1: with 1, the instruction, P1 and body would equal those of
// UnblockFingerPrint.
sc_apdu_ptr sc_finger_builder::EnableDisableFingerPrintCFG(ULONG app_id, ULONG pin_type,
                                                           ULONG p1) {
  return app_command(kEnableDisableFingerPrintCFG, p1, pin_type, app_id);
}

sc_apdu_ptr sc_finger_builder::EnrollVerifyCancel() {
  return new_command(kRows[kEnrollVerifyCancel]);
}
