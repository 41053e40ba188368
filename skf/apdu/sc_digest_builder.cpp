/*
 * Builds the commands that start, feed and finish a digest on the token, and one that digests from
 * a token file. The running digest is not held here, so the caller must send init, updates and
 * final in order. Init and final each have two table rows, chosen by whether there is data to
 * send.
 */
#include "skf/apdu/sc_digest_builder.h"

#include "skf/apdu/apdu_work_buffer.h"
#include "skf/apdu/command_row.h"

namespace {

// The order must match kRows, which is indexed by these values.
enum row_id { kDigestInitKey, kDigestInit, kDigest, kDigestUpdate, kDigestFinalData,
              kDigestFinal, kDigestFileUpdate, kRowCount };

const command_row kRows[] = {
    {"DigestInit", 0x80, 0xB4, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"DigestInit", 0x80, 0xB4, 0x00, 0x00, SC_CASE_1, 0},
    {"Digest", 0x80, 0xB6, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"DigestUpdate", 0x80, 0xB8, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"DigestFinal", 0x80, 0xBA, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"DigestFinal", 0x80, 0xBA, 0x00, 0x00, SC_CASE_2_EXT, 0},
    {"DigestFileUpdate", 0xC0, 0x90, 0x00, 0x00, SC_CASE_4_EXT, 0},
};
static_assert(sizeof(kRows) / sizeof(kRows[0]) == kRowCount, "one row per command");

constexpr size_t kWork = 4096;
constexpr size_t kFileWork = 128;

}  // namespace

sc_apdu_ptr sc_digest_builder::DigestInit(ULONG hash_id, const BYTE* key, ULONG key_length,
                                          const BYTE* id, ULONG id_length, ULONG display_flag) {
  // Without a key the ID is dropped too, and the command carries just the flag in P1 and the hash
  // in P2.
  if (!key || key_length == 0) return new_command(kRows[kDigestInit], display_flag, hash_id);
  apdu_work_buffer data(kWork);
  data.bytes(key, key_length).u32(id_length).bytes(id, id_length);
  return new_command(kRows[kDigestInitKey], display_flag, hash_id, data);
}

sc_apdu_ptr sc_digest_builder::Digest(const BYTE* data, ULONG length) {
  return new_command(kRows[kDigest], 0, 0, data, length);
}

sc_apdu_ptr sc_digest_builder::DigestUpdate(const BYTE* data, ULONG length, ULONG display_flag) {
  return new_command(kRows[kDigestUpdate], display_flag, 0, data, length);
}

sc_apdu_ptr sc_digest_builder::DigestFinal(const BYTE* data, ULONG length) {
  // A command with no data needs the case 2 row, which expects a response but sends no body.
  if (!data || length == 0) return new_command(kRows[kDigestFinal]);
  return new_command(kRows[kDigestFinalData], 0, 0, data, length);
}

sc_apdu_ptr sc_digest_builder::DigestFileUpdate(ULONG app_id, ULONG offset, ULONG length,
                                                const char* file_name) {
  apdu_work_buffer data(kFileWork);
  data.u16(app_id).u16(offset).u16(length).counted_text(file_name);
  sc_apdu_ptr apdu = new_command(kRows[kDigestFileUpdate], 0, 0, data);
  // Capped so the cast to signed LONG cannot turn negative: 0x80000000 becomes 0x7FFFFFFF.
  if (apdu) apdu->set_le(static_cast<LONG>(length > 0x7FFFFFFFu ? 0x7FFFFFFFu : length));
  return apdu;
}
