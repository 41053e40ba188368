// Builders of the RSA key commands. Each returns a new command object, or null when its data
// does not fit the 4096-byte work buffer (or on no memory).
#pragma once

#include "skf/apdu/sc_apdu.h"

class sc_rsa_builder {
 public:
  static sc_apdu_ptr GenRSAKeyPair(ULONG app_id, ULONG cont_id, ULONG bits);
  // First command of the key chain; the command layer sets the chaining bit.
  static sc_apdu_ptr ImportRSAKeyPair(ULONG app_id, ULONG cont_id, ULONG alg_id,
                                      ULONG wrapped_length, const BYTE* wrapped_key,
                                      ULONG reserved, ULONG encrypted_length);
  static sc_apdu_ptr RSASignData(ULONG app_id, ULONG cont_id, ULONG p1, ULONG p2,
                                 const BYTE* data, ULONG length);
  static sc_apdu_ptr RSAVerify(ULONG p1, ULONG p2, const BYTE* public_key, ULONG key_length,
                               const BYTE* data, ULONG length, const BYTE* signature,
                               ULONG signature_length);
  static sc_apdu_ptr RSAExportSessionKey(ULONG app_id, ULONG cont_id, ULONG alg_id,
                                         const BYTE* public_key, ULONG key_length);
  static sc_apdu_ptr RSAExportSessionKeyEx(ULONG app_id, ULONG cont_id, ULONG key_id,
                                           const BYTE* public_key, ULONG key_length);
  static sc_apdu_ptr ExRSAPubKeyOperation(const BYTE* public_key, ULONG key_length,
                                          const BYTE* data, ULONG length);
  static sc_apdu_ptr ExRSAPubKeyEncrypt(const BYTE* public_key, ULONG key_length,
                                        const BYTE* data, ULONG length);
  static sc_apdu_ptr RSAPublic(ULONG app_id, ULONG cont_id, ULONG key_selector, const BYTE* data,
                               ULONG length);
  static sc_apdu_ptr RSAPrivate(ULONG app_id, ULONG cont_id, ULONG key_selector,
                                const BYTE* data, ULONG length);
  static sc_apdu_ptr RSAEncrypt(ULONG app_id, ULONG cont_id, ULONG key_selector,
                                const BYTE* data, ULONG length);
  static sc_apdu_ptr RSADecrypt(ULONG app_id, ULONG cont_id, ULONG key_selector,
                                const BYTE* data, ULONG length);
  static sc_apdu_ptr RSASignEx(ULONG app_id, ULONG cont_id, ULONG key_selector, ULONG hash_id,
                               const BYTE* data, ULONG length);
  static sc_apdu_ptr RSASignInteractive(ULONG app_id, ULONG cont_id, ULONG key_selector,
                                        ULONG hash_id, ULONG timeout, const BYTE* data,
                                        ULONG length);
  // The IDs are not sent.
  static sc_apdu_ptr RSASignInteractiveCancel(ULONG app_id, ULONG cont_id, ULONG key_selector,
                                              ULONG hash_id);
  static sc_apdu_ptr RSAVerifyEx(ULONG app_id, ULONG cont_id, ULONG key_selector, ULONG hash_id,
                                 const BYTE* data, ULONG length, const BYTE* signature,
                                 ULONG signature_length);
  // First command of the key chain; the command layer sets the chaining bit.
  static sc_apdu_ptr ImportExtRSAKeyPair(ULONG app_id, ULONG cont_id, ULONG key_selector);
  static sc_apdu_ptr DeleteKeyPair(ULONG app_id, ULONG cont_id, ULONG sign_flag);
  static sc_apdu_ptr DeleteCertificate(ULONG app_id, ULONG cont_id, ULONG sign_flag);
  static sc_apdu_ptr GenRSAKeyPairEx(ULONG app_id, ULONG cont_id, ULONG key_selector, ULONG bits);
  static sc_apdu_ptr GenExtRSAKeyPair(ULONG bits);
  static sc_apdu_ptr ExportExtRSAPubKey();
  // A piece of the private-key blob; last_piece 0 sets the chaining bit (the first piece).
  static sc_apdu_ptr ImportExtRsaKeyPairToRam(const BYTE* data, ULONG length, ULONG last_piece);
  static sc_apdu_ptr RSAOperation(ULONG p1, const BYTE* data, ULONG length);
};
