/*
 * Builds the RSA commands for key generation, import, export, signing, verification, encryption
 * and deletion. Most builders write their fields in a fixed order into a work buffer, and
 * new_command combines that body with a row of the constant table and with P1 and P2. Small
 * helpers cover the repeated body layouts; builders with a layout of their own fill the buffer
 * themselves. No state is kept between calls, so the caller must send multi-part imports in the
 * right order.
 */
#include "skf/apdu/sc_rsa_builder.h"

#include "skf/apdu/apdu_work_buffer.h"
#include "skf/apdu/command_row.h"

namespace {

// These values index kRows, so a new command must be inserted at the same position in both lists.
enum row_id {
  kGenRSAKeyPair,
  kImportRSAKeyPair,
  kRSASignData,
  kRSAVerify,
  kRSAExportSessionKey,
  kRSAExportSessionKeyEx,
  kExRSAPubKeyOperation,
  kExRSAPubKeyEncrypt,
  kRSAPublic,
  kRSAPrivate,
  kRSAEncrypt,
  kRSADecrypt,
  kRSASignEx,
  kRSASignInteractive,
  kRSASignInteractiveCancel,
  kRSAVerifyEx,
  kImportExtRSAKeyPair,
  kDeleteKeyPair,
  kDeleteCertificate,
  kGenRSAKeyPairEx,
  kGenExtRSAKeyPair,
  kExportExtRSAPubKey,
  kImportExtRsaKeyPairToRam,
  kRSAOperation,
  kRowCount
};

// The rows that generate key pairs carry 30000 in the last column and the others 0. Some rows
// share an instruction: 0x60 is split by P1 (0 operation, 1 encrypt), and 0xA0 by the case, as the
// signing form has a body and the cancel form has none.
const command_row kRows[] = {
    {"GenRSAKeyPair", 0x80, 0x54, 0x00, 0x00, SC_CASE_4_EXT, 30000},
    {"ImportRSAKeyPair", 0x80, 0x56, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"RSASignData", 0x80, 0x58, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"RSAVerify", 0x80, 0x5E, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"RSAExportSessionKey", 0x80, 0x5A, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"RSAExportSessionKeyEx", 0x80, 0x5C, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"ExRSAPubKeyOperation", 0x80, 0x60, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"ExRSAPubKeyEncrypt", 0x80, 0x60, 0x01, 0x00, SC_CASE_4_EXT, 0},
    {"RSAPublic", 0xC0, 0x14, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"RSAPrivate", 0xC0, 0x16, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"RSAEncrypt", 0xC0, 0x18, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"RSADecrypt", 0xC0, 0x1A, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"RSASignEx", 0xC0, 0x1C, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"RSASignInteractive", 0xC0, 0xA0, 0x00, 0x00, SC_CASE_4_EXT, 0},
    {"RSASignInteractiveCancel", 0xC0, 0xA0, 0x00, 0x00, SC_CASE_1, 0},
    {"RSAVerifyEx", 0xC0, 0x1E, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"ImportExtRSAKeyPair", 0xC0, 0x20, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"DeleteKeyPair", 0xC0, 0x22, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"DeleteCertificate", 0xC0, 0x24, 0x00, 0x00, SC_CASE_3_EXT, 0},
    {"GenRSAKeyPairEx", 0xC0, 0x26, 0x00, 0x00, SC_CASE_4_EXT, 30000},
    {"GenExtRSAKeyPair", 0xC0, 0x80, 0x01, 0x01, SC_CASE_4_EXT, 30000},
    {"ExportExtRSAPubKey", 0xC0, 0x82, 0x01, 0x00, SC_CASE_2_EXT, 0},
    {"ImportExtRsaKeyPairToRam", 0xC0, 0x84, 0x01, 0x00, SC_CASE_3_EXT, 0},
    {"RSAOperation", 0xC0, 0x86, 0x00, 0x00, SC_CASE_4_EXT, 0},
};
// Compares counts only; two rows in the wrong order still compile and would send each other's
// instruction.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == kRowCount, "one row per command");

constexpr size_t kWork = 4096;

const command_row& row(row_id id) { return kRows[id]; }

// For commands whose P1 and P2 never depend on the caller, so the table alone decides them;
// GenExtRSAKeyPair, for example, gets 1 and 1.
sc_apdu_ptr fixed(row_id id, const apdu_work_buffer& data) {
  return new_command(row(id), row(id).p1, row(id).p2, data);
}

// app; cont; data, with P1 = key selector.
sc_apdu_ptr keyed(row_id id, ULONG app_id, ULONG cont_id, ULONG p1, ULONG p2, const BYTE* bytes,
                  ULONG length) {
  apdu_work_buffer data(kWork);
  // The two IDs take 4 bytes, so 256 bytes of data give a 260-byte body and at most 4092 bytes of
  // data fit. A null pointer with length 0 is passed when the IDs are the whole body.
  data.u16(app_id).u16(cont_id).bytes(bytes, length);
  return new_command(row(id), p1, p2, data);
}

// public key; data length; data.
sc_apdu_ptr with_public_key(row_id id, const BYTE* key, ULONG key_length, const BYTE* bytes,
                            ULONG length) {
  apdu_work_buffer data(kWork);
  // The key is written without a length of its own; only the data is preceded by one. With a key
  // of K bytes, the 32-bit length starts at offset K and the data at K + 4.
  data.bytes(key, key_length).u32(length).bytes(bytes, length);
  return fixed(id, data);
}

}  // namespace

sc_apdu_ptr sc_rsa_builder::GenRSAKeyPair(ULONG app_id, ULONG cont_id, ULONG bits) {
  apdu_work_buffer data(kWork);
  // The bit count is sent as 16 bits, enough for sizes such as 2048 or 4096.
  data.u16(app_id).u16(cont_id).u16(bits);
  return fixed(kGenRSAKeyPair, data);
}

// The body is 20 bytes plus the wrapped key, so a 128-byte wrapped key gives 148. Only the length
// of the encrypted key is announced here; its bytes are not a parameter and must follow in later
// commands.
sc_apdu_ptr sc_rsa_builder::ImportRSAKeyPair(ULONG app_id, ULONG cont_id, ULONG alg_id,
                                             ULONG wrapped_length, const BYTE* wrapped_key,
                                             ULONG reserved, ULONG encrypted_length) {
  apdu_work_buffer data(kWork);
  data.u16(app_id)
      .u16(cont_id)
      .u32(alg_id)
      .u32(wrapped_length)
      .bytes(wrapped_key, wrapped_length)
      .u32(reserved)
      .u32(encrypted_length);
  return fixed(kImportRSAKeyPair, data);
}

sc_apdu_ptr sc_rsa_builder::RSASignData(ULONG app_id, ULONG cont_id, ULONG p1, ULONG p2,
                                        const BYTE* data, ULONG length) {
  return keyed(kRSASignData, app_id, cont_id, p1, p2, data, length);
}

// Verifies with a public key supplied by the caller, so no application or container ID is sent.
// The data has a 32-bit length and the signature a 16-bit one.
sc_apdu_ptr sc_rsa_builder::RSAVerify(ULONG p1, ULONG p2, const BYTE* public_key,
                                      ULONG key_length, const BYTE* bytes, ULONG length,
                                      const BYTE* signature, ULONG signature_length) {
  if (signature_length > 0xFFFF) return nullptr;  // 16-bit length field
  apdu_work_buffer data(kWork);
  data.bytes(public_key, key_length)
      .u32(length)
      .bytes(bytes, length)
      .u16(signature_length)
      .bytes(signature, signature_length);
  return new_command(row(kRSAVerify), p1, p2, data);
}

// Names an algorithm by a 32-bit ID, where RSAExportSessionKeyEx names a key by a 16-bit ID; the
// two bodies are therefore not interchangeable, although the rest of the layout is the same.
sc_apdu_ptr sc_rsa_builder::RSAExportSessionKey(ULONG app_id, ULONG cont_id, ULONG alg_id,
                                                const BYTE* public_key, ULONG key_length) {
  apdu_work_buffer data(kWork);
  data.u16(app_id).u16(cont_id).u32(alg_id).bytes(public_key, key_length);
  return fixed(kRSAExportSessionKey, data);
}

sc_apdu_ptr sc_rsa_builder::RSAExportSessionKeyEx(ULONG app_id, ULONG cont_id, ULONG key_id,
                                                  const BYTE* public_key, ULONG key_length) {
  apdu_work_buffer data(kWork);
  data.u16(app_id).u16(cont_id).u16(key_id).bytes(public_key, key_length);
  return fixed(kRSAExportSessionKeyEx, data);
}

sc_apdu_ptr sc_rsa_builder::ExRSAPubKeyOperation(const BYTE* public_key, ULONG key_length,
                                                 const BYTE* data, ULONG length) {
  return with_public_key(kExRSAPubKeyOperation, public_key, key_length, data, length);
}

sc_apdu_ptr sc_rsa_builder::ExRSAPubKeyEncrypt(const BYTE* public_key, ULONG key_length,
                                               const BYTE* data, ULONG length) {
  return with_public_key(kExRSAPubKeyEncrypt, public_key, key_length, data, length);
}

sc_apdu_ptr sc_rsa_builder::RSAPublic(ULONG app_id, ULONG cont_id, ULONG key_selector,
                                      const BYTE* data, ULONG length) {
  return keyed(kRSAPublic, app_id, cont_id, key_selector, 0, data, length);
}

sc_apdu_ptr sc_rsa_builder::RSAPrivate(ULONG app_id, ULONG cont_id, ULONG key_selector,
                                       const BYTE* data, ULONG length) {
  return keyed(kRSAPrivate, app_id, cont_id, key_selector, 0, data, length);
}

sc_apdu_ptr sc_rsa_builder::RSAEncrypt(ULONG app_id, ULONG cont_id, ULONG key_selector,
                                       const BYTE* data, ULONG length) {
  return keyed(kRSAEncrypt, app_id, cont_id, key_selector, 0, data, length);
}

sc_apdu_ptr sc_rsa_builder::RSADecrypt(ULONG app_id, ULONG cont_id, ULONG key_selector,
                                       const BYTE* data, ULONG length) {
  return keyed(kRSADecrypt, app_id, cont_id, key_selector, 0, data, length);
}

// The key selector goes into P1 and the hash ID into P2, so the body holds just the IDs and the
// data.
sc_apdu_ptr sc_rsa_builder::RSASignEx(ULONG app_id, ULONG cont_id, ULONG key_selector,
                                      ULONG hash_id, const BYTE* data, ULONG length) {
  return keyed(kRSASignEx, app_id, cont_id, key_selector, hash_id, data, length);
}

sc_apdu_ptr sc_rsa_builder::RSASignInteractive(ULONG app_id, ULONG cont_id, ULONG key_selector,
                                               ULONG hash_id, ULONG timeout, const BYTE* bytes,
                                               ULONG length) {
  apdu_work_buffer data(kWork);
  // The time-out comes before the IDs, which is why keyed() cannot build this body. It is a 16-bit
  // field, so values above 65535 do not fit.
  data.u16(timeout).u16(app_id).u16(cont_id).bytes(bytes, length);
  return new_command(row(kRSASignInteractive), key_selector, hash_id, data);
}

// Repeat the key selector and hash ID here as P1 and P2; with no body, they are the only caller
// values that reach the command.
sc_apdu_ptr sc_rsa_builder::RSASignInteractiveCancel(ULONG /*app_id*/, ULONG /*cont_id*/,
                                                     ULONG key_selector, ULONG hash_id) {
  return new_command(row(kRSASignInteractiveCancel), key_selector, hash_id);
}

// Uses a key named by IDs and selector instead of a supplied one. Unlike in RSAVerify the
// signature has no length field: it is whatever follows the data, so it must stay the last field.
sc_apdu_ptr sc_rsa_builder::RSAVerifyEx(ULONG app_id, ULONG cont_id, ULONG key_selector,
                                        ULONG hash_id, const BYTE* bytes, ULONG length,
                                        const BYTE* signature, ULONG signature_length) {
  apdu_work_buffer data(kWork);
  data.u16(app_id)
      .u16(cont_id)
      .u32(length)
      .bytes(bytes, length)
      .bytes(signature, signature_length);
  return new_command(row(kRSAVerifyEx), key_selector, hash_id, data);
}

// Sends only the two IDs, with the selector in P1; the key material belongs to the commands that
// follow in the chain.
sc_apdu_ptr sc_rsa_builder::ImportExtRSAKeyPair(ULONG app_id, ULONG cont_id, ULONG key_selector) {
  return keyed(kImportExtRSAKeyPair, app_id, cont_id, key_selector, 0, nullptr, 0);
}

// The flag travels in P1 and picks which of the container's key pairs is meant; DeleteCertificate
// uses the same layout under its own instruction.
sc_apdu_ptr sc_rsa_builder::DeleteKeyPair(ULONG app_id, ULONG cont_id, ULONG sign_flag) {
  return keyed(kDeleteKeyPair, app_id, cont_id, sign_flag, 0, nullptr, 0);
}

sc_apdu_ptr sc_rsa_builder::DeleteCertificate(ULONG app_id, ULONG cont_id, ULONG sign_flag) {
  return keyed(kDeleteCertificate, app_id, cont_id, sign_flag, 0, nullptr, 0);
}

// Same body as GenRSAKeyPair, but P1 carries the caller's key selector instead of the fixed value
// from the table.
sc_apdu_ptr sc_rsa_builder::GenRSAKeyPairEx(ULONG app_id, ULONG cont_id, ULONG key_selector,
                                            ULONG bits) {
  apdu_work_buffer data(kWork);
  data.u16(app_id).u16(cont_id).u16(bits);
  return new_command(row(kGenRSAKeyPairEx), key_selector, 0, data);
}

// No application or container is named; the body is the 16-bit key size alone.
sc_apdu_ptr sc_rsa_builder::GenExtRSAKeyPair(ULONG bits) {
  apdu_work_buffer data(kWork);
  data.u16(bits);
  return fixed(kGenExtRSAKeyPair, data);
}

sc_apdu_ptr sc_rsa_builder::ExportExtRSAPubKey() { return new_command(row(kExportExtRSAPubKey)); }

sc_apdu_ptr sc_rsa_builder::ImportExtRsaKeyPairToRam(const BYTE* data, ULONG length,
                                                     ULONG last_piece) {
  const command_row& r = row(kImportExtRsaKeyPairToRam);
  // The caller's bytes are the whole body, so they go to new_command directly without a work
  // buffer.
  sc_apdu_ptr apdu = new_command(r, r.p1, r.p2, data, length);
  // The command may be null, so it is tested before being marked. Any non-zero last_piece leaves
  // it unchained, which ends the sequence: two pieces are sent with last_piece 0, then 1.
  if (apdu && last_piece == 0) apdu->set_chained();
  return apdu;
}

// P1 comes from the caller and not from the row, and the data is sent as given, with no IDs or
// length in front.
sc_apdu_ptr sc_rsa_builder::RSAOperation(ULONG p1, const BYTE* data, ULONG length) {
  return new_command(row(kRSAOperation), p1, 0, data, length);
}
