// Command functions of the RSA family.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace skf {

// Declares the RSA commands for a token: making, importing, exporting and deleting keys, and the
// signing, verifying and encrypting done with them. A key is addressed in one of two ways: by
// app_id and cont_id when it belongs to a container, or by public_key and key_length when the
// caller brings it along. The outcome is an int32_t code, and data goes through buffers the caller
// owns. Long runs of parameters are plain ULONGs, so the compiler does not catch two of them
// swapped.
class device_base;

// capacity goes in by value, so this call cannot report how many bytes of out were filled; the
// functions that take out_length by pointer can.
int32_t cmd_GenRSAKeyPair(device_base* device, ULONG app_id, ULONG cont_id, ULONG bits, BYTE* out, ULONG capacity);
// A call moved here from cmd_GenRSAKeyPair needs key_selector as its fourth argument, in front of
// bits.
int32_t cmd_GenRSAKeyPairEx(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_selector, ULONG bits,
                            BYTE* out, ULONG capacity);
// Chained import: the first command carries the fields, the key data follows in pieces.
int32_t cmd_ImportRSAKeyPair(device_base* device, ULONG app_id, ULONG cont_id, ULONG alg_id, ULONG wrapped_length,
                             const BYTE* wrapped_key, ULONG reserved, ULONG encrypted_length, const BYTE* data,
                             ULONG length);
int32_t cmd_RSASignData(device_base* device, ULONG app_id, ULONG cont_id, ULONG p1, ULONG p2, const BYTE* data,
                        ULONG length, BYTE* out, ULONG* out_length);
// The key travels with the call, so no container is named. There is no output buffer either: the
// verdict has to be read from the result code.
int32_t cmd_RSAVerify(device_base* device, ULONG p1, ULONG p2, const BYTE* public_key, ULONG key_length,
                      const BYTE* data, ULONG length, const BYTE* signature, ULONG signature_length);
// Reply: session-key handle (bytes 0 and 1, big-endian), then the wrapped key. 3 when the wrapped
// key is longer than *out_length; no output is written then.
int32_t cmd_RSAExportSessionKey(device_base* device, ULONG app_id, ULONG cont_id, ULONG alg_id,
                                const BYTE* public_key, ULONG key_length, ULONG* key_handle, BYTE* out,
                                ULONG* out_length);
// key_id is an input here, whereas cmd_RSAExportSessionKey hands a handle back through key_handle.
int32_t cmd_RSAExportSessionKeyEx(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_id,
                                  const BYTE* public_key, ULONG key_length, BYTE* out, ULONG* out_length);
int32_t cmd_ExRSAPubKeyOperation(device_base* device, const BYTE* public_key, ULONG key_length, const BYTE* data,
                                 ULONG length, BYTE* out, ULONG* out_length);
// The parameter list equals that of cmd_ExRSAPubKeyOperation, so calling the wrong one of the two
// still compiles.
int32_t cmd_ExRSAPubKeyEncrypt(device_base* device, const BYTE* public_key, ULONG key_length, const BYTE* data,
                               ULONG length, BYTE* out, ULONG* out_length);
int32_t cmd_RSAPublic(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_selector, const BYTE* data,
                      ULONG length, BYTE* out, ULONG* out_length);
int32_t cmd_RSAPrivate(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_selector, const BYTE* data,
                       ULONG length, BYTE* out, ULONG* out_length);
int32_t cmd_RSAEncrypt(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_selector, const BYTE* data,
                       ULONG length, BYTE* out, ULONG* out_length);
int32_t cmd_RSADecrypt(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_selector, const BYTE* data,
                       ULONG length, BYTE* out, ULONG* out_length);
int32_t cmd_RSASignEx(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_selector, ULONG hash_id,
                      const BYTE* data, ULONG length, BYTE* out, ULONG* out_length);
// Unlike cmd_RSAVerify it takes no key bytes: app_id, cont_id and key_selector pick the key, and
// hash_id goes along as in cmd_RSASignEx.
int32_t cmd_RSAVerifyEx(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_selector, ULONG hash_id,
                        const BYTE* data, ULONG length, const BYTE* signature, ULONG signature_length);
// Chained import of the key data.
int32_t cmd_ImportExtRSAKeyPair(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_selector,
                                const BYTE* data, ULONG length);
int32_t cmd_GenExtRSAKeyPair(device_base* device, ULONG bits, BYTE* out, ULONG* out_length);
int32_t cmd_ExportExtRSAPubKey(device_base* device, BYTE* out, ULONG* out_length);
// One command of a two-command chain: last_piece 0 sets the chaining bit (the first piece).
int32_t cmd_ImportExtRsaKeyPairToRam(device_base* device, ULONG last_piece, const BYTE* data, ULONG length);
// With out null the reply length is reported and nothing is copied.
int32_t cmd_RSAOperation(device_base* device, ULONG mode, const BYTE* data, ULONG length, BYTE* out,
                         ULONG* out_length);
int32_t cmd_RSASignInteractive(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_selector, ULONG hash_id,
                               ULONG timeout, const BYTE* data, ULONG length, BYTE* out, ULONG* out_length);
// Takes the same key and hash arguments as cmd_RSASignInteractive, but no data, timeout or output
// buffer.
int32_t cmd_RSASignInteractiveCancel(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_selector,
                                     ULONG hash_id);
int32_t cmd_DeleteKeyPair(device_base* device, ULONG app_id, ULONG cont_id, ULONG sign_flag);
int32_t cmd_DeleteCertificate(device_base* device, ULONG app_id, ULONG cont_id, ULONG sign_flag);

}  // namespace skf
