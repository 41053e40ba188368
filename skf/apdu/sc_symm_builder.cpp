/*
 * Builds the commands that encrypt or decrypt with a session key in three stages: set-up, update
 * and final. The set-up builders share init(), which packs the IV and cipher parameters, and the
 * other four share step(), which packs a block of data. Application, container and key IDs are
 * repeated in every command because no state is held here between calls. The caller sends the
 * stages in order and keeps to one direction.
 */
#include "skf/apdu/sc_symm_builder.h"

#include "skf/apdu/command_row.h"
#include "skf/apdu/session_key_data.h"

namespace {

// These values are used as indexes into kRows, so a new command needs its enumerator and its row
// at the same position; the count check alone does not prove the order.
enum row_id { kEncryptInit, kEncryptUpdate, kEncryptFinal, kDecryptInit, kDecryptUpdate,
              kDecryptFinal, kRowCount };

// The encryption set-up is sent with case 0x13, the decryption set-up with 0x14.
const command_row kRows[] = {
    {"EncryptInit", 0x80, 0xA4, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"EncryptUpdate", 0x80, 0xA8, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"EncryptFinal", 0x80, 0xAA, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"DecryptInit", 0x80, 0xAC, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"DecryptUpdate", 0x80, 0xB0, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"DecryptFinal", 0x80, 0xB2, 0x00, 0x00, SC_CASE_4_EXT, 0},
};
static_assert(sizeof(kRows) / sizeof(kRows[0]) == kRowCount, "one row per command");

constexpr size_t kWork = 4096;

sc_apdu_ptr init(row_id id, ULONG app_id, ULONG cont_id, ULONG key_id, const BYTE* iv,
                 ULONG iv_length, ULONG padding_type, ULONG feedback_bits) {
  apdu_work_buffer data(kWork);
  // With a 16-byte IV the data field is 2+2+2 ID bytes, 2 length bytes, the IV, then 4+4 parameter
  // bytes, 32 in all. An IV above 0xFFFF bytes marks the buffer as failed, and that state travels
  // with it to new_command.
  put_key_and_cipher_params(data, app_id, cont_id, key_id, iv, iv_length, padding_type,
                            feedback_bits);
  return new_command(kRows[id], 0, 0, data);
}

sc_apdu_ptr step(row_id id, ULONG app_id, ULONG cont_id, ULONG key_id, const BYTE* bytes,
                 ULONG length) {
  apdu_work_buffer data(kWork);
  // No length field is written for the data, so its size follows from the total: 22 bytes in the
  // field mean 6 of IDs and 16 of data.
  put_key_and_data(data, app_id, cont_id, key_id, bytes, length);
  return new_command(kRows[id], 0, 0, data);
}

}  // namespace

sc_apdu_ptr sc_symm_builder::EncryptInit(ULONG app_id, ULONG cont_id, ULONG key_id,
                                         const BYTE* iv, ULONG iv_length, ULONG padding_type,
                                         ULONG feedback_bits) {
  return init(kEncryptInit, app_id, cont_id, key_id, iv, iv_length, padding_type, feedback_bits);
}

sc_apdu_ptr sc_symm_builder::EncryptUpdate(ULONG app_id, ULONG cont_id, ULONG key_id,
                                           const BYTE* data, ULONG length) {
  return step(kEncryptUpdate, app_id, cont_id, key_id, data, length);
}

// The final command can carry data too, in the same layout as an update; only the instruction
// differs, 0xAA instead of 0xA8.
sc_apdu_ptr sc_symm_builder::EncryptFinal(ULONG app_id, ULONG cont_id, ULONG key_id,
                                          const BYTE* data, ULONG length) {
  return step(kEncryptFinal, app_id, cont_id, key_id, data, length);
}

sc_apdu_ptr sc_symm_builder::DecryptInit(ULONG app_id, ULONG cont_id, ULONG key_id,
                                         const BYTE* iv, ULONG iv_length, ULONG padding_type,
                                         ULONG feedback_bits) {
  return init(kDecryptInit, app_id, cont_id, key_id, iv, iv_length, padding_type, feedback_bits);
}

sc_apdu_ptr sc_symm_builder::DecryptUpdate(ULONG app_id, ULONG cont_id, ULONG key_id,
                                           const BYTE* data, ULONG length) {
  return step(kDecryptUpdate, app_id, cont_id, key_id, data, length);
}

sc_apdu_ptr sc_symm_builder::DecryptFinal(ULONG app_id, ULONG cont_id, ULONG key_id,
                                          const BYTE* data, ULONG length) {
  return step(kDecryptFinal, app_id, cont_id, key_id, data, length);
}
