// Command functions of the SM2 (ECC) family.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace skf {

// Declares the SM2 calls for key pairs, signatures, encryption, session-key export and key
// agreement. Output goes to buffers the caller owns, and the return value is a status; where
// out_length is a pointer, it holds the room on entry and the data length on success. Agreement
// takes three steps: the sponsor calls cmd_GenerateAgreementDataWithECC, the responder answers
// with cmd_GenerateAgreementDataAndKeyWithECC, and the sponsor finishes with
// cmd_GenerateKeyWithECC. Agreed keys are returned as handles.
class device_base;

// Counts the agreement data alone. The 4 handle bytes behind them are not stored in the buffer, so
// the longest reply that fits is 132 + 4 = 136 bytes.
constexpr ULONG kAgreementDataCapacity = 132;

int32_t cmd_GenECCKeyPair(device_base* device, ULONG app_id, ULONG cont_id, ULONG bits, BYTE* out,
                          ULONG* out_length);
int32_t cmd_ImportECCKeyPair(device_base* device, ULONG app_id, ULONG cont_id, const BYTE* data, ULONG length);
// digest must already be hashed; this call does not take the message itself.
int32_t cmd_ECCSignData(device_base* device, ULONG app_id, ULONG cont_id, ULONG p1, const BYTE* id, ULONG id_length,
                        const BYTE* digest, ULONG digest_length, BYTE* out, ULONG* out_length);
// As cmd_ECCSignData, with key_selector to pick the key within the same app_id and cont_id.
int32_t cmd_ECCSignDataEx(device_base* device, ULONG app_id, ULONG cont_id, ULONG p1, ULONG key_selector,
                          const BYTE* id, ULONG id_length, const BYTE* digest, ULONG digest_length, BYTE* out,
                          ULONG* out_length);
// There is no output parameter, so a caller that ignores the return value has not verified
// anything.
int32_t cmd_ECCVerify(device_base* device, const BYTE* public_key, ULONG key_length, const BYTE* data, ULONG length,
                      const BYTE* signature, ULONG signature_length);
// Reply: the wrapped key, then the session-key handle in its last 2 bytes (big-endian). 3 when
// the wrapped key is longer than *out_length; no output is written then.
int32_t cmd_ECCExportSessionKey(device_base* device, ULONG app_id, ULONG cont_id, ULONG alg_id,
                                const BYTE* public_key, ULONG key_length, BYTE* out, ULONG* out_length,
                                uint16_t* key_handle);
// key_id must name a session key the token already holds. No handle comes back, in contrast to
// cmd_ECCExportSessionKey.
int32_t cmd_ECCExportSessionKeyByHandle(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_id,
                                        const BYTE* public_key, ULONG key_length, BYTE* out, ULONG* out_length);
int32_t cmd_ECCExportSessionKeyByHandleEx(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_id,
                                          const BYTE* public_key, ULONG key_length, BYTE* out, ULONG* out_length);
// An SM2 cipher also carries a curve point and a hash, so it is longer than the plain data; room
// equal to length is not enough.
int32_t cmd_ExECCEncrypt(device_base* device, const BYTE* public_key, ULONG key_length, const BYTE* data,
                         ULONG length, BYTE* out, ULONG* out_length);
// Reply: the agreement data, then the agreement handle in its last 4 bytes (big-endian). The data
// are copied when they fit the capacity (callers pass 132), else 3.
int32_t cmd_GenerateAgreementDataWithECC(device_base* device, ULONG app_id, ULONG cont_id, ULONG alg_id,
                                         const BYTE* id, ULONG id_length, BYTE* out, ULONG capacity,
                                         ULONG* agreement_handle);
// Reply: the key data, then the session-key handle in its last 4 bytes (big-endian); in/out.
int32_t cmd_GenerateAgreementDataAndKeyWithECC(device_base* device, ULONG app_id, ULONG cont_id, ULONG alg_id,
                                               const BYTE* sponsor_key, ULONG sponsor_key_length,
                                               const BYTE* sponsor_temp_key, ULONG sponsor_temp_key_length,
                                               const BYTE* sponsor_id, ULONG sponsor_id_length, const BYTE* own_id,
                                               ULONG own_id_length, BYTE* out, ULONG* out_length,
                                               ULONG* key_handle);
// The reply is laid out as for cmd_GenerateAgreementDataAndKeyWithECC, with the handle in the last
// 4 bytes. out_length must not be null, as it supplies the room.
int32_t cmd_GenerateAgreementDataAndKeyWithECCEx(device_base* device, ULONG app_id, ULONG cont_id, ULONG flag,
                                                 ULONG alg_id, const BYTE* sponsor_key, ULONG sponsor_key_length,
                                                 const BYTE* sponsor_temp_key, ULONG sponsor_temp_key_length,
                                                 const BYTE* sponsor_id, ULONG sponsor_id_length,
                                                 const BYTE* own_id, ULONG own_id_length, BYTE* out,
                                                 ULONG* out_length, ULONG* key_handle);
// The session-key handle from reply bytes 0 to 3 (big-endian).
int32_t cmd_GenerateKeyWithECC(device_base* device, ULONG app_id, ULONG cont_id, ULONG agreement_key_id,
                               const BYTE* responder_key, ULONG responder_key_length,
                               const BYTE* responder_temp_key, ULONG responder_temp_key_length, const BYTE* id,
                               ULONG id_length, ULONG* key_handle);
// Reads the handle from the same 4 leading bytes as cmd_GenerateKeyWithECC. Mind the two
// neighbouring ULONGs: flag first, then agreement_key_id.
int32_t cmd_GenerateKeyWithECCEx(device_base* device, ULONG app_id, ULONG cont_id, ULONG flag,
                                 ULONG agreement_key_id, const BYTE* responder_key, ULONG responder_key_length,
                                 const BYTE* responder_temp_key, ULONG responder_temp_key_length, const BYTE* id,
                                 ULONG id_length, ULONG* key_handle);
// SM2 plain data are shorter than their cipher, so room of cipher_length bytes is enough for out.
int32_t cmd_ECCPriDecrypt(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_selector, const BYTE* cipher,
                          ULONG cipher_length, BYTE* out, ULONG* out_length);
int32_t cmd_ImportExtECCKeyPair(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_selector,
                                const BYTE* data, ULONG length);
int32_t cmd_GenExtSM2KeyPair(device_base* device, BYTE* out, ULONG* out_length);
// No argument names a key, so the choice of the key exported rests with the token.
int32_t cmd_ExportExtSM2PubKey(device_base* device, BYTE* out, ULONG* out_length);
// Returns a status and no handle or ID for the imported key.
int32_t cmd_ImportExtECCKeyPairToRam(device_base* device, const BYTE* data, ULONG length);
// mode 0: sign a digest; 1: decrypt a cipher.
int32_t cmd_ECCOperation(device_base* device, ULONG mode, const BYTE* data, ULONG length, BYTE* out,
                         ULONG* out_length);
// The signature arrives through out as in cmd_ECCSignDataEx. timeout is handed to the command as
// given, without a range check or a change of unit.
int32_t cmd_ECCSignDataInteractive(device_base* device, ULONG app_id, ULONG cont_id, ULONG p1, ULONG key_selector,
                                   ULONG timeout, const BYTE* id, ULONG id_length, const BYTE* digest,
                                   ULONG digest_length, BYTE* out, ULONG* out_length);
int32_t cmd_ECCSignDataInteractiveCancel(device_base* device, ULONG app_id, ULONG cont_id, ULONG p1,
                                         ULONG key_selector);

}  // namespace skf
