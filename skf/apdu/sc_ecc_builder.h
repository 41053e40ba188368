// Builders of the SM2 (ECC) key commands. Each returns a new command object, or null when its
// data does not fit the 4096-byte work buffer (or on no memory).
#pragma once

#include "skf/apdu/sc_apdu.h"

class sc_ecc_builder {
 public:
  // P1 of the sign commands that sends no signer identity.
  static constexpr ULONG SIGN_WITHOUT_ID = 2;

  static sc_apdu_ptr GenECCKeyPair(ULONG app_id, ULONG cont_id, ULONG bits);
  static sc_apdu_ptr ImportECCKeyPair(ULONG app_id, ULONG cont_id, const BYTE* data,
                                      ULONG length);
  // The ID (with its 32-bit length) is sent only when P1 is not 2.
  static sc_apdu_ptr ECCSignData(ULONG app_id, ULONG cont_id, ULONG p1, const BYTE* id,
                                 ULONG id_length, const BYTE* digest, ULONG digest_length);
  static sc_apdu_ptr ECCSignDataEx(ULONG app_id, ULONG cont_id, ULONG p1, ULONG key_selector,
                                   const BYTE* id, ULONG id_length, const BYTE* digest,
                                   ULONG digest_length);
  static sc_apdu_ptr ECCSignDataInteractive(ULONG app_id, ULONG cont_id, ULONG p1,
                                            ULONG key_selector, ULONG timeout, const BYTE* id,
                                            ULONG id_length, const BYTE* digest,
                                            ULONG digest_length);
  // The IDs are not sent.
  static sc_apdu_ptr ECCSignDataInteractiveCancel(ULONG app_id, ULONG cont_id, ULONG p1,
                                                  ULONG key_selector);
  static sc_apdu_ptr ECCVerify(const BYTE* public_key, ULONG key_length, const BYTE* data,
                               ULONG length, const BYTE* signature, ULONG signature_length);
  static sc_apdu_ptr ECCExportSessionKey(ULONG app_id, ULONG cont_id, ULONG alg_id,
                                         const BYTE* public_key, ULONG key_length);
  // ECCExportSessionKeyEx with P1 0 and with P1 1.
  static sc_apdu_ptr ECCExportSessionKeyByHandle(ULONG app_id, ULONG cont_id, ULONG key_id,
                                                 const BYTE* public_key, ULONG key_length);
  static sc_apdu_ptr ECCExportSessionKeyByHandleEx(ULONG app_id, ULONG cont_id, ULONG key_id,
                                                   const BYTE* public_key, ULONG key_length);
  static sc_apdu_ptr ExECCEncrypt(const BYTE* public_key, ULONG key_length, const BYTE* data,
                                  ULONG length);
  static sc_apdu_ptr GenerateAgreementDataWithECC(ULONG app_id, ULONG cont_id, ULONG alg_id,
                                                  const BYTE* id, ULONG id_length);
  // P1 0, time-out 2000 ms.
  static sc_apdu_ptr GenerateAgreementDataAndKeyWithECC(
      ULONG app_id, ULONG cont_id, ULONG alg_id, const BYTE* sponsor_key, ULONG sponsor_key_length,
      const BYTE* sponsor_temp_key, ULONG sponsor_temp_key_length, const BYTE* sponsor_id,
      ULONG sponsor_id_length, const BYTE* own_id, ULONG own_id_length);
  // P1 = 1 when flag is 0, else 0; no time-out of its own.
  static sc_apdu_ptr GenerateAgreementDataAndKeyWithECCEx(
      ULONG app_id, ULONG cont_id, ULONG flag, ULONG alg_id, const BYTE* sponsor_key,
      ULONG sponsor_key_length, const BYTE* sponsor_temp_key, ULONG sponsor_temp_key_length,
      const BYTE* sponsor_id, ULONG sponsor_id_length, const BYTE* own_id, ULONG own_id_length);
  // P1 0.
  static sc_apdu_ptr GenerateKeyWithECC(ULONG app_id, ULONG cont_id, ULONG agreement_key_id,
                                        const BYTE* responder_key, ULONG responder_key_length,
                                        const BYTE* responder_temp_key,
                                        ULONG responder_temp_key_length, const BYTE* id,
                                        ULONG id_length);
  // P1 = 1 when flag is 0, else 0.
  static sc_apdu_ptr GenerateKeyWithECCEx(ULONG app_id, ULONG cont_id, ULONG flag,
                                          ULONG agreement_key_id, const BYTE* responder_key,
                                          ULONG responder_key_length,
                                          const BYTE* responder_temp_key,
                                          ULONG responder_temp_key_length, const BYTE* id,
                                          ULONG id_length);
  static sc_apdu_ptr ECCPriDecrypt(ULONG app_id, ULONG cont_id, ULONG key_selector,
                                   const BYTE* cipher, ULONG cipher_length);
  static sc_apdu_ptr ImportExtECCKeyPair(ULONG app_id, ULONG cont_id, ULONG key_selector,
                                         const BYTE* data, ULONG length);
  static sc_apdu_ptr GenExtSM2KeyPair();
  static sc_apdu_ptr ExportExtSM2PubKey();
  static sc_apdu_ptr ImportExtECCKeyPairToRam(const BYTE* data, ULONG length);
  // P1 0: sign a digest; P1 1: decrypt a cipher (sent after its 32-bit length).
  static sc_apdu_ptr ECCOperation(ULONG p1, const BYTE* data, ULONG length);
};
