/*
 * Runs the RSA commands, plus the deletion of key pairs and certificates. sc_rsa_builder makes the
 * APDU, and the runner depends on the data flow: run_status for a bare status, run_in_out for a
 * reply with its length, run_capacity for a buffer whose size comes by value, and run_chained for
 * key imports whose data are passed apart from the command. Session-key export, the import to RAM
 * and cmd_RSAOperation need handling of their own.
 */
#include "skf/commands/cmd_rsa.h"

#include "skf/apdu/sc_rsa_builder.h"
#include "skf/commands/command_chain.h"
#include "skf/commands/command_run.h"
#include "skf/frame/byte_order.h"

namespace skf {

namespace {
using B = sc_rsa_builder;
// Size of the session-key handle that opens the reply in cmd_RSAExportSessionKey.
constexpr ULONG kHandleField = 2;
}  // namespace

// capacity is a plain value, so the caller is not told how many bytes the reply had.
int32_t cmd_GenRSAKeyPair(device_base* device, ULONG app_id, ULONG cont_id, ULONG bits, BYTE* out, ULONG capacity) {
    return run_capacity(device, B::GenRSAKeyPair(app_id, cont_id, bits), out, capacity);
}

// As cmd_GenRSAKeyPair, with key_selector placed before bits; both are ULONG, so a swap would
// compile.
int32_t cmd_GenRSAKeyPairEx(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_selector, ULONG bits,
                            BYTE* out, ULONG capacity) {
    return run_capacity(device, B::GenRSAKeyPairEx(app_id, cont_id, key_selector, bits), out, capacity);
}

// The wrapped key goes into the command itself, while data and length go to run_chained on their
// own. encrypted_length is sent as given and is not compared with length here.
int32_t cmd_ImportRSAKeyPair(device_base* device, ULONG app_id, ULONG cont_id, ULONG alg_id, ULONG wrapped_length,
                             const BYTE* wrapped_key, ULONG reserved, ULONG encrypted_length, const BYTE* data,
                             ULONG length) {
    return run_chained(device,
                       B::ImportRSAKeyPair(app_id, cont_id, alg_id, wrapped_length, wrapped_key, reserved,
                                           encrypted_length),
                       data, length);
}

int32_t cmd_RSASignData(device_base* device, ULONG app_id, ULONG cont_id, ULONG p1, ULONG p2, const BYTE* data,
                        ULONG length, BYTE* out, ULONG* out_length) {
    return run_in_out(device, B::RSASignData(app_id, cont_id, p1, p2, data, length), out, out_length);
}

// The caller brings the public key, so no key on the token is named, and the outcome is the return
// value alone.
int32_t cmd_RSAVerify(device_base* device, ULONG p1, ULONG p2, const BYTE* public_key, ULONG key_length,
                      const BYTE* data, ULONG length, const BYTE* signature, ULONG signature_length) {
    return run_status(device,
                      B::RSAVerify(p1, p2, public_key, key_length, data, length, signature, signature_length));
}

// The handle comes first in this reply, whereas cmd_ECCExportSessionKey finds it at the end. A
// 258-byte reply holds the handle in bytes 0 and 1 and a 256-byte wrapped key, the size for a
// 2048-bit RSA key, from byte 2 on.
int32_t cmd_RSAExportSessionKey(device_base* device, ULONG app_id, ULONG cont_id, ULONG alg_id,
                                const BYTE* public_key, ULONG key_length, ULONG* key_handle, BYTE* out,
                                ULONG* out_length) {
    // The handler reads the room through this pointer, so null is refused before a command is
    // built.
    if (out_length == nullptr) return refuse_command();
    return run_command(device, B::RSAExportSessionKey(app_id, cont_id, alg_id, public_key, key_length),
                       accepted_sw::ok_only, [&](const command_reply& reply) {
                           // Keeps the unsigned subtraction below from wrapping on a reply of 0 or
                           // 1 bytes.
                           if (reply.length < kHandleField) return kCmdReplyLength;
                           const ULONG wrapped = reply.length - kHandleField;
                           // The copy can fail for lack of room, so it precedes the two stores; a
                           // failure leaves key_handle and *out_length unchanged.
                           const int32_t rc = copy_within(reply.data + kHandleField, wrapped, out, *out_length);
                           if (rc != kCmdOk) return rc;
                           // Big-endian: bytes 01 02 give handle 258.
                           put_field(key_handle, load_be16(reply.data));
                           *out_length = wrapped;
                           return kCmdOk;
                       });
}

// The session key is named by key_id, so the reply is the wrapped key alone, with no handle in
// front.
int32_t cmd_RSAExportSessionKeyEx(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_id,
                                  const BYTE* public_key, ULONG key_length, BYTE* out, ULONG* out_length) {
    return run_in_out(device, B::RSAExportSessionKeyEx(app_id, cont_id, key_id, public_key, key_length), out,
                      out_length);
}

// The key is supplied by the caller, in contrast to cmd_RSAPublic, which names one by app_id,
// cont_id and key_selector.
int32_t cmd_ExRSAPubKeyOperation(device_base* device, const BYTE* public_key, ULONG key_length, const BYTE* data,
                                 ULONG length, BYTE* out, ULONG* out_length) {
    return run_in_out(device, B::ExRSAPubKeyOperation(public_key, key_length, data, length), out, out_length);
}

int32_t cmd_ExRSAPubKeyEncrypt(device_base* device, const BYTE* public_key, ULONG key_length, const BYTE* data,
                               ULONG length, BYTE* out, ULONG* out_length) {
    return run_in_out(device, B::ExRSAPubKeyEncrypt(public_key, key_length, data, length), out, out_length);
}

int32_t cmd_RSAPublic(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_selector, const BYTE* data,
                      ULONG length, BYTE* out, ULONG* out_length) {
    return run_in_out(device, B::RSAPublic(app_id, cont_id, key_selector, data, length), out, out_length);
}

int32_t cmd_RSAPrivate(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_selector, const BYTE* data,
                       ULONG length, BYTE* out, ULONG* out_length) {
    return run_in_out(device, B::RSAPrivate(app_id, cont_id, key_selector, data, length), out, out_length);
}

int32_t cmd_RSAEncrypt(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_selector, const BYTE* data,
                       ULONG length, BYTE* out, ULONG* out_length) {
    return run_in_out(device, B::RSAEncrypt(app_id, cont_id, key_selector, data, length), out, out_length);
}

int32_t cmd_RSADecrypt(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_selector, const BYTE* data,
                       ULONG length, BYTE* out, ULONG* out_length) {
    return run_in_out(device, B::RSADecrypt(app_id, cont_id, key_selector, data, length), out, out_length);
}

// hash_id is sent along with data; nothing is hashed or padded in this function.
int32_t cmd_RSASignEx(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_selector, ULONG hash_id,
                      const BYTE* data, ULONG length, BYTE* out, ULONG* out_length) {
    return run_in_out(device, B::RSASignEx(app_id, cont_id, key_selector, hash_id, data, length), out, out_length);
}

// The key is named by app_id, cont_id and key_selector instead of being passed in as for
// cmd_RSAVerify.
int32_t cmd_RSAVerifyEx(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_selector, ULONG hash_id,
                        const BYTE* data, ULONG length, const BYTE* signature, ULONG signature_length) {
    return run_status(device, B::RSAVerifyEx(app_id, cont_id, key_selector, hash_id, data, length, signature,
                                             signature_length));
}

// The builder gets just the IDs; the key data follow through run_chained.
int32_t cmd_ImportExtRSAKeyPair(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_selector,
                                const BYTE* data, ULONG length) {
    return run_chained(device, B::ImportExtRSAKeyPair(app_id, cont_id, key_selector), data, length);
}

int32_t cmd_GenExtRSAKeyPair(device_base* device, ULONG bits, BYTE* out, ULONG* out_length) {
    return run_in_out(device, B::GenExtRSAKeyPair(bits), out, out_length);
}

int32_t cmd_ExportExtRSAPubKey(device_base* device, BYTE* out, ULONG* out_length) {
    return run_in_out(device, B::ExportExtRSAPubKey(), out, out_length);
}

// Here the caller does the splitting: each call sends one piece, with last_piece 0 for all but the
// final one. Three pieces take calls with 0, 0 and a nonzero value.
int32_t cmd_ImportExtRsaKeyPairToRam(device_base* device, ULONG last_piece, const BYTE* data, ULONG length) {
    sc_apdu_ptr command = B::ImportExtRsaKeyPairToRam(data, length, last_piece);
    // Marks the command as one with more to follow. The builder can return an empty pointer, so it
    // is tested before use and then left to run_status.
    if (command && last_piece == 0) command->set_chained();
    return run_status(device, std::move(command));
}

// With out null this is a length query: *out_length is set to the reply length, and its value on
// entry is not read.
int32_t cmd_RSAOperation(device_base* device, ULONG mode, const BYTE* data, ULONG length, BYTE* out,
                         ULONG* out_length) {
    if (out != nullptr) return run_in_out(device, B::RSAOperation(mode, data, length), out, out_length);
    if (out_length == nullptr) return refuse_command();
    // The same command is sent as for a real call, so the token carries out the whole operation
    // even when just the length is wanted.
    return run_command(device, B::RSAOperation(mode, data, length), accepted_sw::ok_only,
                       [&](const command_reply& reply) {
                           *out_length = reply.length;
                           return kCmdOk;
                       });
}

// timeout is sent inside the command, ahead of the data; the signature comes back as in
// cmd_RSASignEx.
int32_t cmd_RSASignInteractive(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_selector, ULONG hash_id,
                               ULONG timeout, const BYTE* data, ULONG length, BYTE* out, ULONG* out_length) {
    return run_in_out(device, B::RSASignInteractive(app_id, cont_id, key_selector, hash_id, timeout, data, length),
                      out, out_length);
}

// Repeats the four IDs of cmd_RSASignInteractive without timeout or data, and returns a status
// alone.
int32_t cmd_RSASignInteractiveCancel(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_selector,
                                     ULONG hash_id) {
    return run_status(device, B::RSASignInteractiveCancel(app_id, cont_id, key_selector, hash_id));
}

// sign_flag is passed to the builder unchecked, as in cmd_DeleteCertificate. The key pair and the
// certificate have separate commands, so deleting both takes two calls.
int32_t cmd_DeleteKeyPair(device_base* device, ULONG app_id, ULONG cont_id, ULONG sign_flag) {
    return run_status(device, B::DeleteKeyPair(app_id, cont_id, sign_flag));
}

int32_t cmd_DeleteCertificate(device_base* device, ULONG app_id, ULONG cont_id, ULONG sign_flag) {
    return run_status(device, B::DeleteCertificate(app_id, cont_id, sign_flag));
}

}  // namespace skf
