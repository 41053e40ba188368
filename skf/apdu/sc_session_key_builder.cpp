/*
 * Turns application, container and key arguments into command objects that export a public key or
 * import, set and destroy session keys. Each builder appends its fields to a local
 * apdu_work_buffer, then hands it to new_command with a row of kRows. Builders with constant P1
 * and P2 go through fixed(), which reads both from the row, while export and import pass a caller
 * value as P1. Nothing is sent here and no state survives a call.
 */
#include "skf/apdu/sc_session_key_builder.h"

#include "skf/apdu/apdu_work_buffer.h"
#include "skf/apdu/command_row.h"

namespace {

// The values index kRows directly, so both lists must keep the same order. The static_assert
// compares only the counts and would not notice two swapped rows.
enum row_id { kExportPublicKey, kImportSessionKey, kDestroySessionKey, kSetSessionKeyGen,
              kSetSessionKey, kSetSessionKeyFromFile, kRowCount };

// The two SetSessionKey rows differ in the instruction: 0x10 for kSetSessionKeyGen, 0x12 for
// kSetSessionKey. The file variant also uses 0x12 and is told apart by P1 0x01.
const command_row kRows[] = {
    {"ExportPublicKey", 0x80, 0x88, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"ImportSessionKey", 0x80, 0xA0, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"DestroySessionKey", 0x80, 0xC4, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"SetSessionKey", 0xC0, 0x10, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"SetSessionKey", 0xC0, 0x12, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"SetSessionKeyFromFile", 0xC0, 0x12, 0x01, 0x00, SC_CASE_4_EXT, 0},
};
static_assert(sizeof(kRows) / sizeof(kRows[0]) == kRowCount, "one row per command");

constexpr size_t kWork = 4096;
constexpr size_t kGenerateWork = 64;
constexpr size_t kLoadWork = 128;

const command_row& row(row_id id) { return kRows[id]; }

sc_apdu_ptr fixed(row_id id, const apdu_work_buffer& data) {
  return new_command(row(id), row(id).p1, row(id).p2, data);
}

}  // namespace

sc_apdu_ptr sc_session_key_builder::ExportPublicKey(ULONG app_id, ULONG cont_id, ULONG sign_flag) {
  apdu_work_buffer data(kWork);
  data.u16(app_id).u16(cont_id);
  return new_command(row(kExportPublicKey), sign_flag, 0, data);
}

sc_apdu_ptr sc_session_key_builder::ImportSessionKey(ULONG app_id, ULONG cont_id,
                                                     ULONG key_selector, ULONG alg_id,
                                                     const BYTE* wrapped_key, ULONG length) {
  apdu_work_buffer data(kWork);
  // The length is sent as a field and also sets how many bytes are copied: a 16-byte key gives
  // 2+2+4+4+16 = 28 data bytes.
  data.u16(app_id).u16(cont_id).u32(alg_id).u32(length).bytes(wrapped_key, length);
  return new_command(row(kImportSessionKey), key_selector, 0, data);
}

sc_apdu_ptr sc_session_key_builder::DestroySessionKey(ULONG app_id, ULONG cont_id, ULONG key_id) {
  apdu_work_buffer data(kWork);
  data.u16(app_id).u16(cont_id).u16(key_id);
  return fixed(kDestroySessionKey, data);
}

sc_apdu_ptr sc_session_key_builder::SetSessionKeyGen(ULONG app_id, ULONG cont_id, ULONG alg_id) {
  apdu_work_buffer data(kGenerateWork);
  data.u16(app_id).u16(cont_id).u32(alg_id);
  return fixed(kSetSessionKeyGen, data);
}

sc_apdu_ptr sc_session_key_builder::SetSessionKey(ULONG app_id, ULONG cont_id, ULONG alg_id,
                                                  const BYTE* key, ULONG key_length) {
  apdu_work_buffer data(kLoadWork);
  data.u16(app_id).u16(cont_id).u32(alg_id).padded(key, key_length, KEY_FIELD_SIZE);
  return fixed(kSetSessionKey, data);
}

sc_apdu_ptr sc_session_key_builder::SetSessionKeyFromFile(ULONG app_id, ULONG cont_id,
                                                          ULONG alg_id, ULONG key_position,
                                                          const char* file_name) {
  apdu_work_buffer data(kLoadWork);
  data.u16(app_id).u16(cont_id).u32(alg_id).u16(key_position).counted_text(file_name);
  return fixed(kSetSessionKeyFromFile, data);
}
