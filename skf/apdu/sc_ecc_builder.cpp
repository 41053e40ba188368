/*
 * Builds the token's ECC commands: key generation and import, signing, verification, encryption,
 * session-key export and key agreement. A builder typically packs identifiers, lengths and caller
 * bytes into a local work buffer, then joins it to a table row through new_command. Helpers hold
 * the layouts that several commands share, so a change in one of them reaches each command that
 * uses it. Nothing is stored between calls: handles such as an agreement key ID come from the
 * caller and are just written into the data.
 */
#include "skf/apdu/sc_ecc_builder.h"

#include "skf/apdu/apdu_work_buffer.h"
#include "skf/apdu/command_row.h"

namespace {

// Values index kRows, so both lists must keep the same order. Some commands have two enumerators
// because their rows differ in P1, case or the last number.
enum row_id {
  kGenECCKeyPair,
  kImportECCKeyPair,
  kECCSignData,
  kECCSignDataEx,
  kECCSignDataInteractive,
  kECCSignDataInteractiveCancel,
  kECCVerify,
  kECCExportSessionKey,
  kECCExportSessionKeyEx,
  kECCExportSessionKeyExP1,
  kExECCEncrypt,
  kGenerateAgreementDataWithECC,
  kGenerateAgreementDataAndKeyWithECC,
  kGenerateAgreementDataAndKeyWithECCEx,
  kGenerateKeyWithECC,
  kECCPriDecrypt,
  kImportExtECCKeyPair,
  kGenExtSM2KeyPair,
  kExportExtSM2PubKey,
  kImportExtECCKeyPairToRam,
  kECCOperation,
  kRowCount
};

// The two GenerateAgreementDataAndKeyWithECC rows share name and command bytes and differ in the
// last number, 2000 against 0, so they cannot be merged. The ECCExportSessionKeyEx rows differ in
// P1, and the interactive signing pair in case: the cancel row sends no data.
const command_row kRows[] = {
    {"GenECCKeyPair", 0x80, 0x70, 0x00, 0x00, SC_CASE_4_EXT, 2000},
    {"ImportECCKeyPair", 0x80, 0x72, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"ECCSignData", 0x80, 0x74, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"ECCSignDataEx", 0xC0, 0x2A, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"ECCSignDataInteractive", 0xC0, 0xA2, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"ECCSignDataInteractiveCancel", 0xC0, 0xA2, 0x00, 0x00, SC_CASE_1, 0},
    {"ECCVerify", 0x80, 0x76, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"ECCExportSessionKey", 0x80, 0x78, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"ECCExportSessionKeyEx", 0x80, 0x80, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"ECCExportSessionKeyEx", 0x80, 0x80, 0x01, 0x00, SC_CASE_4_EXT, 0},
    {"ExECCEncrypt", 0x80, 0x7A, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"GenerateAgreementDataWithECC", 0x80, 0x82, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"GenerateAgreementDataAndKeyWithECC", 0x80, 0x84, 0x00, 0x00, SC_CASE_4_EXT, 2000},
    {"GenerateAgreementDataAndKeyWithECC", 0x80, 0x84, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"GenerateKeyWithECC", 0x80, 0x86, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"ECCPriDecrypt", 0xC0, 0x28, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"ImportExtECCKeyPair", 0xC0, 0x2C, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"GenExtSM2KeyPair", 0xC0, 0x80, 0x02, 0x01, SC_CASE_4_EXT, 2000},
    {"ExportExtSM2PubKey", 0xC0, 0x82, 0x02, 0x00, SC_CASE_2_EXT, 0},
    {"ImportExtECCKeyPairToRam", 0xC0, 0x84, 0x02, 0x00, SC_CASE_3_EXT, 0},
    {"ECCOperation", 0xC0, 0x88, 0x00, 0x00, SC_CASE_4_EXT, 0},
};
// Catches a missing or extra row, but not two rows in the wrong order.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == kRowCount, "one row per command");

// Limits the whole data field, identifiers and length fields included, not just the caller's
// bytes.
constexpr size_t kWork = 4096;
constexpr ULONG kSm2Bits = 256;

const command_row& row(row_id id) { return kRows[id]; }

// For commands whose P1 and P2 come from the table unchanged; the builders that take them from
// arguments call new_command directly.
sc_apdu_ptr fixed(row_id id, const apdu_work_buffer& data) {
  return new_command(row(id), row(id).p1, row(id).p2, data);
}

// Inverts the caller's flag: 0 gives P1 = 1, and any other value, such as 1 or 5, gives P1 = 0.
ULONG p1_from_flag(ULONG flag) { return flag == 0 ? 1 : 0; }

// app; cont; identity part (unless P1 is 2); digest.
void sign_body(apdu_work_buffer& data, ULONG app_id, ULONG cont_id, ULONG p1, const BYTE* id,
               ULONG id_length, const BYTE* digest, ULONG digest_length) {
  data.u16(app_id).u16(cont_id);
  // Looks at the low byte alone, so 0x102 counts as 2 as well. With a 16-byte ID and a 32-byte
  // digest the body is 2 + 2 + 4 + 16 + 32 = 56 bytes; without the identity part it is 36. An
  // empty ID with another P1 still sends its zero length.
  if ((p1 & 0xFF) != sc_ecc_builder::SIGN_WITHOUT_ID) data.u32(id_length).bytes(id, id_length);
  data.bytes(digest, digest_length);
}

// Shared by both agreement-and-key builders, which differ in row and P1. The IDs carry a 32-bit
// length but the two keys do not, so the key lengths cannot be read from the data. The fixed
// fields take 16 bytes, leaving 4080 for both keys and both IDs together.
sc_apdu_ptr agreement_and_key(row_id id, ULONG p1, ULONG app_id, ULONG cont_id, ULONG alg_id,
                              const BYTE* sponsor_key, ULONG sponsor_key_length,
                              const BYTE* sponsor_temp_key, ULONG sponsor_temp_key_length,
                              const BYTE* sponsor_id, ULONG sponsor_id_length,
                              const BYTE* own_id, ULONG own_id_length) {
  apdu_work_buffer data(kWork);
  data.u16(app_id)
      .u16(cont_id)
      .u32(alg_id)
      .bytes(sponsor_key, sponsor_key_length)
      .bytes(sponsor_temp_key, sponsor_temp_key_length)
      .u32(sponsor_id_length)
      .bytes(sponsor_id, sponsor_id_length)
      .u32(own_id_length)
      .bytes(own_id, own_id_length);
  return new_command(row(id), p1, 0, data);
}

// Shared by GenerateKeyWithECC and GenerateKeyWithECCEx, which use one row and differ in P1. The
// keys go without length fields and only the ID has one; the fixed fields take 12 bytes of the
// buffer.
sc_apdu_ptr key_with_ecc(ULONG p1, ULONG app_id, ULONG cont_id, ULONG agreement_key_id,
                         const BYTE* responder_key, ULONG responder_key_length,
                         const BYTE* responder_temp_key, ULONG responder_temp_key_length,
                         const BYTE* id, ULONG id_length) {
  apdu_work_buffer data(kWork);
  data.u16(app_id)
      .u16(cont_id)
      .u32(agreement_key_id)
      .bytes(responder_key, responder_key_length)
      .bytes(responder_temp_key, responder_temp_key_length)
      .u32(id_length)
      .bytes(id, id_length);
  return new_command(row(kGenerateKeyWithECC), p1, 0, data);
}

// Names the session key by a 16-bit handle placed before the public key. The two callers send the
// same body, and the row chosen by id sets P1 to 0 or 1.
sc_apdu_ptr export_by_handle(row_id id, ULONG app_id, ULONG cont_id, ULONG key_id,
                             const BYTE* public_key, ULONG key_length) {
  apdu_work_buffer data(kWork);
  data.u16(app_id).u16(cont_id).u16(key_id).bytes(public_key, key_length);
  return fixed(id, data);
}

}  // namespace

// The bit count is 32 bits wide here, unlike the 16-bit field in GenExtSM2KeyPair.
sc_apdu_ptr sc_ecc_builder::GenECCKeyPair(ULONG app_id, ULONG cont_id, ULONG bits) {
  apdu_work_buffer data(kWork);
  data.u16(app_id).u16(cont_id).u32(bits);
  return fixed(kGenECCKeyPair, data);
}

// The key-pair bytes go in as the caller laid them out, right after the two identifiers; up to
// 4092 of them fit.
sc_apdu_ptr sc_ecc_builder::ImportECCKeyPair(ULONG app_id, ULONG cont_id, const BYTE* bytes,
                                             ULONG length) {
  apdu_work_buffer data(kWork);
  data.u16(app_id).u16(cont_id).bytes(bytes, length);
  return fixed(kImportECCKeyPair, data);
}

// p1 acts twice: it is sent as P1 and it decides in sign_body whether the identity part is
// present, so the header and the body agree.
sc_apdu_ptr sc_ecc_builder::ECCSignData(ULONG app_id, ULONG cont_id, ULONG p1, const BYTE* id,
                                        ULONG id_length, const BYTE* digest,
                                        ULONG digest_length) {
  apdu_work_buffer data(kWork);
  sign_body(data, app_id, cont_id, p1, id, id_length, digest, digest_length);
  return new_command(row(kECCSignData), p1, 0, data);
}

// Same body as ECCSignData under another class and instruction; the added key selector travels in
// P2, not in the data.
sc_apdu_ptr sc_ecc_builder::ECCSignDataEx(ULONG app_id, ULONG cont_id, ULONG p1,
                                          ULONG key_selector, const BYTE* id, ULONG id_length,
                                          const BYTE* digest, ULONG digest_length) {
  apdu_work_buffer data(kWork);
  sign_body(data, app_id, cont_id, p1, id, id_length, digest, digest_length);
  return new_command(row(kECCSignDataEx), p1, key_selector, data);
}

sc_apdu_ptr sc_ecc_builder::ECCSignDataInteractive(ULONG app_id, ULONG cont_id, ULONG p1,
                                                   ULONG key_selector, ULONG timeout,
                                                   const BYTE* id, ULONG id_length,
                                                   const BYTE* digest, ULONG digest_length) {
  apdu_work_buffer data(kWork);
  // The timeout must come before sign_body appends the rest, because it is the first field of this
  // command's data.
  data.u16(timeout);
  sign_body(data, app_id, cont_id, p1, id, id_length, digest, digest_length);
  return new_command(row(kECCSignDataInteractive), p1, key_selector, data);
}

// Uses the same instruction as ECCSignDataInteractive, but its row is case 1, so no data goes out.
// The application and container IDs therefore have no place in the command and are ignored.
sc_apdu_ptr sc_ecc_builder::ECCSignDataInteractiveCancel(ULONG /*app_id*/, ULONG /*cont_id*/,
                                                         ULONG p1, ULONG key_selector) {
  return new_command(row(kECCSignDataInteractiveCancel), p1, key_selector);
}

// Only the middle field has a length in front of it. The public key and the signature go without
// one, so their sizes are not stated in the data.
sc_apdu_ptr sc_ecc_builder::ECCVerify(const BYTE* public_key, ULONG key_length,
                                      const BYTE* bytes, ULONG length, const BYTE* signature,
                                      ULONG signature_length) {
  apdu_work_buffer data(kWork);
  data.bytes(public_key, key_length)
      .u32(length)
      .bytes(bytes, length)
      .bytes(signature, signature_length);
  return fixed(kECCVerify, data);
}

// The algorithm ID follows the public key here, while the agreement commands put it before their
// keys; moving it would change the layout the token receives.
sc_apdu_ptr sc_ecc_builder::ECCExportSessionKey(ULONG app_id, ULONG cont_id, ULONG alg_id,
                                                const BYTE* public_key, ULONG key_length) {
  apdu_work_buffer data(kWork);
  data.u16(app_id).u16(cont_id).bytes(public_key, key_length).u32(alg_id);
  return fixed(kECCExportSessionKey, data);
}

// Sends P1 = 0 from its row; the Ex variant below sends the same data with P1 = 1.
sc_apdu_ptr sc_ecc_builder::ECCExportSessionKeyByHandle(ULONG app_id, ULONG cont_id,
                                                        ULONG key_id, const BYTE* public_key,
                                                        ULONG key_length) {
  return export_by_handle(kECCExportSessionKeyEx, app_id, cont_id, key_id, public_key,
                          key_length);
}

sc_apdu_ptr sc_ecc_builder::ECCExportSessionKeyByHandleEx(ULONG app_id, ULONG cont_id,
                                                          ULONG key_id, const BYTE* public_key,
                                                          ULONG key_length) {
  return export_by_handle(kECCExportSessionKeyExP1, app_id, cont_id, key_id, public_key,
                          key_length);
}

// Works from a public key given by the caller, so neither application nor container is named. The
// length field belongs to the plain bytes, not to the key.
sc_apdu_ptr sc_ecc_builder::ExECCEncrypt(const BYTE* public_key, ULONG key_length,
                                         const BYTE* bytes, ULONG length) {
  apdu_work_buffer data(kWork);
  data.bytes(public_key, key_length).u32(length).bytes(bytes, length);
  return fixed(kExECCEncrypt, data);
}

// Sends the algorithm and the caller's ID with its length, but no key bytes. An empty ID leaves 12
// bytes of data, ending in the zero length.
sc_apdu_ptr sc_ecc_builder::GenerateAgreementDataWithECC(ULONG app_id, ULONG cont_id,
                                                         ULONG alg_id, const BYTE* id,
                                                         ULONG id_length) {
  apdu_work_buffer data(kWork);
  data.u16(app_id).u16(cont_id).u32(alg_id).u32(id_length).bytes(id, id_length);
  return fixed(kGenerateAgreementDataWithECC, data);
}

// P1 is fixed at 0, the value the Ex variant sends for a nonzero flag; the two still use different
// rows.
sc_apdu_ptr sc_ecc_builder::GenerateAgreementDataAndKeyWithECC(
    ULONG app_id, ULONG cont_id, ULONG alg_id, const BYTE* sponsor_key, ULONG sponsor_key_length,
    const BYTE* sponsor_temp_key, ULONG sponsor_temp_key_length, const BYTE* sponsor_id,
    ULONG sponsor_id_length, const BYTE* own_id, ULONG own_id_length) {
  return agreement_and_key(kGenerateAgreementDataAndKeyWithECC, 0, app_id, cont_id, alg_id,
                           sponsor_key, sponsor_key_length, sponsor_temp_key,
                           sponsor_temp_key_length, sponsor_id, sponsor_id_length, own_id,
                           own_id_length);
}

// The flag reaches the token inverted, as P1; it is not part of the data.
sc_apdu_ptr sc_ecc_builder::GenerateAgreementDataAndKeyWithECCEx(
    ULONG app_id, ULONG cont_id, ULONG flag, ULONG alg_id, const BYTE* sponsor_key,
    ULONG sponsor_key_length, const BYTE* sponsor_temp_key, ULONG sponsor_temp_key_length,
    const BYTE* sponsor_id, ULONG sponsor_id_length, const BYTE* own_id, ULONG own_id_length) {
  return agreement_and_key(kGenerateAgreementDataAndKeyWithECCEx, p1_from_flag(flag), app_id,
                           cont_id, alg_id, sponsor_key, sponsor_key_length, sponsor_temp_key,
                           sponsor_temp_key_length, sponsor_id, sponsor_id_length, own_id,
                           own_id_length);
}

// agreement_key_id is written as 32 bits, so it is not cut the way the 16-bit key handles of the
// export commands are.
sc_apdu_ptr sc_ecc_builder::GenerateKeyWithECC(ULONG app_id, ULONG cont_id,
                                               ULONG agreement_key_id, const BYTE* responder_key,
                                               ULONG responder_key_length,
                                               const BYTE* responder_temp_key,
                                               ULONG responder_temp_key_length, const BYTE* id,
                                               ULONG id_length) {
  return key_with_ecc(0, app_id, cont_id, agreement_key_id, responder_key, responder_key_length,
                      responder_temp_key, responder_temp_key_length, id, id_length);
}

// With a nonzero flag this builds the same command as GenerateKeyWithECC; with flag 0 P1 becomes 1
// and the data stays the same.
sc_apdu_ptr sc_ecc_builder::GenerateKeyWithECCEx(ULONG app_id, ULONG cont_id, ULONG flag,
                                                 ULONG agreement_key_id,
                                                 const BYTE* responder_key,
                                                 ULONG responder_key_length,
                                                 const BYTE* responder_temp_key,
                                                 ULONG responder_temp_key_length, const BYTE* id,
                                                 ULONG id_length) {
  return key_with_ecc(p1_from_flag(flag), app_id, cont_id, agreement_key_id, responder_key,
                      responder_key_length, responder_temp_key, responder_temp_key_length, id,
                      id_length);
}

// The key selector goes in P1 here, whereas the extended signing commands put theirs in P2. The
// 32-bit cipher length precedes the cipher, leaving 4088 bytes for it.
sc_apdu_ptr sc_ecc_builder::ECCPriDecrypt(ULONG app_id, ULONG cont_id, ULONG key_selector,
                                          const BYTE* cipher, ULONG cipher_length) {
  apdu_work_buffer data(kWork);
  data.u16(app_id).u16(cont_id).u32(cipher_length).bytes(cipher, cipher_length);
  return new_command(row(kECCPriDecrypt), key_selector, 0, data);
}

// Same body as ImportECCKeyPair, with the key selector added as P1.
sc_apdu_ptr sc_ecc_builder::ImportExtECCKeyPair(ULONG app_id, ULONG cont_id, ULONG key_selector,
                                                const BYTE* bytes, ULONG length) {
  apdu_work_buffer data(kWork);
  data.u16(app_id).u16(cont_id).bytes(bytes, length);
  return new_command(row(kImportExtECCKeyPair), key_selector, 0, data);
}

// The data is just the 16-bit key size; P1 = 2 and P2 = 1 come from the row.
sc_apdu_ptr sc_ecc_builder::GenExtSM2KeyPair() {
  apdu_work_buffer data(kWork);
  data.u16(kSm2Bits);
  return fixed(kGenExtSM2KeyPair, data);
}

sc_apdu_ptr sc_ecc_builder::ExportExtSM2PubKey() { return new_command(row(kExportExtSM2PubKey)); }

// Skips the work buffer and hands the caller's bytes straight to new_command, so kWork sets no
// limit here. The data names no application or container.
sc_apdu_ptr sc_ecc_builder::ImportExtECCKeyPairToRam(const BYTE* data, ULONG length) {
  const command_row& r = row(kImportExtECCKeyPairToRam);
  return new_command(r, r.p1, r.p2, data, length);
}

sc_apdu_ptr sc_ecc_builder::ECCOperation(ULONG p1, const BYTE* bytes, ULONG length) {
  apdu_work_buffer data(kWork);
  // Only operation 1 gets a 32-bit length before its bytes. The low byte alone is compared, so
  // 0x101 is treated like 1; for other values the bytes go out bare.
  if ((p1 & 0xFF) == 1) data.u32(length);
  data.bytes(bytes, length);
  return new_command(row(kECCOperation), p1, 0, data);
}
