/*
 * Builds the commands that start, feed and finish a MAC under a session key. The application,
 * container and key IDs go into every body, so nothing is remembered here between calls. The first
 * command adds the IV, padding type and feedback size; the later two share one helper and add
 * message bytes.
 */
#include "skf/apdu/sc_mac_builder.h"

#include "skf/apdu/command_row.h"
#include "skf/apdu/session_key_data.h"

namespace {

// Indexes kRows, so a new command needs its entry at the same position in both.
enum row_id { kMacInit, kMacUpdate, kMacFinal, kRowCount };

const command_row kRows[] = {
    {"MacInit", 0x80, 0xBC, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"MacUpdate", 0x80, 0xC0, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"MacFinal", 0x80, 0xC2, 0x00, 0x00, SC_CASE_4_EXT, 0},
};
static_assert(sizeof(kRows) / sizeof(kRows[0]) == kRowCount, "one row per command");

constexpr size_t kWork = 4096;

// MacUpdate and MacFinal differ only in their row: MacFinal is case 4, which also expects an
// answer.
sc_apdu_ptr step(row_id id, ULONG app_id, ULONG cont_id, ULONG key_id, const BYTE* bytes,
                 ULONG length) {
  apdu_work_buffer data(kWork);
  put_key_and_data(data, app_id, cont_id, key_id, bytes, length);
  return new_command(kRows[id], 0, 0, data);
}

}  // namespace

sc_apdu_ptr sc_mac_builder::MacInit(ULONG app_id, ULONG cont_id, ULONG key_id, const BYTE* iv,
                                    ULONG iv_length, ULONG padding_type, ULONG feedback_bits) {
  apdu_work_buffer data(kWork);
  put_key_and_cipher_params(data, app_id, cont_id, key_id, iv, iv_length, padding_type,
                            feedback_bits);
  return new_command(kRows[kMacInit], 0, 0, data);
}

sc_apdu_ptr sc_mac_builder::MacUpdate(ULONG app_id, ULONG cont_id, ULONG key_id,
                                      const BYTE* data, ULONG length) {
  return step(kMacUpdate, app_id, cont_id, key_id, data, length);
}

sc_apdu_ptr sc_mac_builder::MacFinal(ULONG app_id, ULONG cont_id, ULONG key_id, const BYTE* data,
                                     ULONG length) {
  return step(kMacFinal, app_id, cont_id, key_id, data, length);
}
