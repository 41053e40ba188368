/*
 * Turns each SM2 call into a token command: sc_ecc_builder makes the APDU from the arguments, then
 * a runner sends it and unpacks the reply. The runner follows from the shape of the reply:
 * run_status when no data are handed out, run_in_out when the whole reply goes to the caller's
 * buffer, and the local helpers when a key handle has to be taken out of it. Nothing is kept here
 * between calls, so the caller must hold the IDs and handles and pass them in again.
 */
#include "skf/commands/cmd_ecc.h"

#include "skf/apdu/sc_ecc_builder.h"
#include "skf/commands/command_run.h"
#include "skf/frame/byte_order.h"

namespace skf {

namespace {

using B = sc_ecc_builder;

// Data followed by a big-endian handle of handle_size bytes. *room limits the data (3 when they
// do not fit); with report the data length is written back. Nothing is written on 3.
template <class PutHandle>
int32_t run_trailing_handle(device_base* device, sc_apdu_ptr command, ULONG handle_size, BYTE* out, ULONG room,
                            ULONG* data_length, PutHandle&& put_handle) {
    // The handler captures by reference, including parameters of this function, so it must have
    // run before this function returns.
    return run_command(device, std::move(command), accepted_sw::ok_only, [&](const command_reply& reply) {
        // ULONG is unsigned: without this check a 1-byte reply with a 2-byte handle would wrap the
        // subtraction below to a huge length. A reply of exactly handle_size bytes passes and
        // gives 0 bytes of data.
        if (reply.length < handle_size) return kCmdReplyLength;
        // For a 100-byte reply with a 4-byte handle, body is 96 and the handle sits in bytes 96 to
        // 99.
        const ULONG body = reply.length - handle_size;
        // The copy comes first because it is the step that can still fail; the handle and the
        // length are stored only after it succeeds.
        const int32_t rc = copy_within(reply.data, body, out, room);
        if (rc != kCmdOk) return rc;
        // put_handle decides the width and byte order of the load, and must read no more than
        // handle_size bytes, since the reply ends there.
        put_handle(reply.data + body);
        // data_length is null when the caller does not ask for the count, as in
        // cmd_GenerateAgreementDataWithECC.
        if (data_length != nullptr) *data_length = body;
        return kCmdOk;
    });
}

// *out_length serves twice: its value on entry is the room, copied before the command runs, and
// its address receives the data length. With 64 on entry, a 36-byte reply stores 32 bytes in out,
// sets *out_length to 32 and takes the handle from bytes 32 to 35.
int32_t run_key_with_handle(device_base* device, sc_apdu_ptr command, BYTE* out, ULONG* out_length,
                            ULONG* key_handle) {
    // The room is read through this pointer below, so null is turned away first and the command
    // already built by the caller is not run.
    if (out_length == nullptr) return refuse_command();
    return run_trailing_handle(device, std::move(command), 4, out, *out_length, out_length,
                               [&](const BYTE* h) { put_field(key_handle, load_be32(h)); });
}

// For replies that start with the handle instead of ending in it. Bytes 00 00 01 02 give handle
// 258. The 4 given to run_fields matches the four bytes load_be32 reads, so the two must change
// together.
int32_t run_handle32(device_base* device, sc_apdu_ptr command, ULONG* key_handle) {
    return run_fields(device, std::move(command), 4, [&](const BYTE* r, ULONG) { put_field(key_handle, load_be32(r)); });
}

}  // namespace

// The reply goes to out unparsed, so its layout is a matter for the caller.
int32_t cmd_GenECCKeyPair(device_base* device, ULONG app_id, ULONG cont_id, ULONG bits, BYTE* out,
                          ULONG* out_length) {
    return run_in_out(device, B::GenECCKeyPair(app_id, cont_id, bits), out, out_length);
}

// The whole key blob is handed to the builder, unlike cmd_ImportRSAKeyPair, which sends its data
// through run_chained.
int32_t cmd_ImportECCKeyPair(device_base* device, ULONG app_id, ULONG cont_id, const BYTE* data, ULONG length) {
    return run_status(device, B::ImportECCKeyPair(app_id, cont_id, data, length));
}

// Nothing is hashed here: the caller supplies the finished digest, and id travels next to it as a
// separate pointer and length.
int32_t cmd_ECCSignData(device_base* device, ULONG app_id, ULONG cont_id, ULONG p1, const BYTE* id, ULONG id_length,
                        const BYTE* digest, ULONG digest_length, BYTE* out, ULONG* out_length) {
    return run_in_out(device, B::ECCSignData(app_id, cont_id, p1, id, id_length, digest, digest_length), out,
                      out_length);
}

// Adds key_selector to the arguments of cmd_ECCSignData. It stands between p1 and id, and as p1 is
// also a ULONG, the compiler would not notice the two being swapped.
int32_t cmd_ECCSignDataEx(device_base* device, ULONG app_id, ULONG cont_id, ULONG p1, ULONG key_selector,
                          const BYTE* id, ULONG id_length, const BYTE* digest, ULONG digest_length, BYTE* out,
                          ULONG* out_length) {
    return run_in_out(device,
                      B::ECCSignDataEx(app_id, cont_id, p1, key_selector, id, id_length, digest, digest_length), out,
                      out_length);
}

// The key comes from the caller, so no app_id or cont_id is needed. The outcome is in the return
// value alone.
int32_t cmd_ECCVerify(device_base* device, const BYTE* public_key, ULONG key_length, const BYTE* data, ULONG length,
                      const BYTE* signature, ULONG signature_length) {
    return run_status(device, B::ECCVerify(public_key, key_length, data, length, signature, signature_length));
}

// The handle is 2 bytes here but 4 in the agreement calls, which is why this does not go through
// run_key_with_handle. A 182-byte reply gives 180 bytes of wrapped key and takes the handle from
// bytes 180 and 181.
int32_t cmd_ECCExportSessionKey(device_base* device, ULONG app_id, ULONG cont_id, ULONG alg_id,
                                const BYTE* public_key, ULONG key_length, BYTE* out, ULONG* out_length,
                                uint16_t* key_handle) {
    // *out_length is read in the argument list below, so null has to be refused before that.
    if (out_length == nullptr) return refuse_command();
    return run_trailing_handle(device, B::ECCExportSessionKey(app_id, cont_id, alg_id, public_key, key_length), 2,
                               out, *out_length, out_length, [&](const BYTE* h) { put_field(key_handle, load_be16(h)); });
}

// The session key is named by key_id, so the reply has no handle to split off and run_in_out can
// pass it on whole.
int32_t cmd_ECCExportSessionKeyByHandle(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_id,
                                        const BYTE* public_key, ULONG key_length, BYTE* out, ULONG* out_length) {
    return run_in_out(device, B::ECCExportSessionKeyByHandle(app_id, cont_id, key_id, public_key, key_length), out,
                      out_length);
}

// Same arguments and reply handling as cmd_ECCExportSessionKeyByHandle; just the command built is
// different.
int32_t cmd_ECCExportSessionKeyByHandleEx(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_id,
                                          const BYTE* public_key, ULONG key_length, BYTE* out, ULONG* out_length) {
    return run_in_out(device, B::ECCExportSessionKeyByHandleEx(app_id, cont_id, key_id, public_key, key_length),
                      out, out_length);
}

// Uses the caller's public key and names no key on the token.
int32_t cmd_ExECCEncrypt(device_base* device, const BYTE* public_key, ULONG key_length, const BYTE* data,
                         ULONG length, BYTE* out, ULONG* out_length) {
    return run_in_out(device, B::ExECCEncrypt(public_key, key_length, data, length), out, out_length);
}

// The room comes by value and data_length is null, so on success the caller gets the handle but is
// not told how many bytes of out were filled.
int32_t cmd_GenerateAgreementDataWithECC(device_base* device, ULONG app_id, ULONG cont_id, ULONG alg_id,
                                         const BYTE* id, ULONG id_length, BYTE* out, ULONG capacity,
                                         ULONG* agreement_handle) {
    return run_trailing_handle(device, B::GenerateAgreementDataWithECC(app_id, cont_id, alg_id, id, id_length), 4,
                               out, capacity, nullptr,
                               [&](const BYTE* h) { put_field(agreement_handle, load_be32(h)); });
}

// The sponsor's key, temporary key and ID go in before the own ID, each as pointer and length. The
// builder call keeps that order, and a swap of two pairs would still compile because their types
// are equal.
int32_t cmd_GenerateAgreementDataAndKeyWithECC(device_base* device, ULONG app_id, ULONG cont_id, ULONG alg_id,
                                               const BYTE* sponsor_key, ULONG sponsor_key_length,
                                               const BYTE* sponsor_temp_key, ULONG sponsor_temp_key_length,
                                               const BYTE* sponsor_id, ULONG sponsor_id_length, const BYTE* own_id,
                                               ULONG own_id_length, BYTE* out, ULONG* out_length,
                                               ULONG* key_handle) {
    return run_key_with_handle(device,
                               B::GenerateAgreementDataAndKeyWithECC(
                                   app_id, cont_id, alg_id, sponsor_key, sponsor_key_length, sponsor_temp_key,
                                   sponsor_temp_key_length, sponsor_id, sponsor_id_length, own_id, own_id_length),
                               out, out_length, key_handle);
}

// flag goes between cont_id and alg_id, both here and in the builder call; all of them are ULONG,
// so the order must be kept by hand.
int32_t cmd_GenerateAgreementDataAndKeyWithECCEx(device_base* device, ULONG app_id, ULONG cont_id, ULONG flag,
                                                 ULONG alg_id, const BYTE* sponsor_key, ULONG sponsor_key_length,
                                                 const BYTE* sponsor_temp_key, ULONG sponsor_temp_key_length,
                                                 const BYTE* sponsor_id, ULONG sponsor_id_length,
                                                 const BYTE* own_id, ULONG own_id_length, BYTE* out,
                                                 ULONG* out_length, ULONG* key_handle) {
    return run_key_with_handle(device,
                               B::GenerateAgreementDataAndKeyWithECCEx(
                                   app_id, cont_id, flag, alg_id, sponsor_key, sponsor_key_length, sponsor_temp_key,
                                   sponsor_temp_key_length, sponsor_id, sponsor_id_length, own_id, own_id_length),
                               out, out_length, key_handle);
}

// Sends the responder's key, temporary key and ID and gets back just a handle, so the agreed key
// itself never passes through this function.
int32_t cmd_GenerateKeyWithECC(device_base* device, ULONG app_id, ULONG cont_id, ULONG agreement_key_id,
                               const BYTE* responder_key, ULONG responder_key_length,
                               const BYTE* responder_temp_key, ULONG responder_temp_key_length, const BYTE* id,
                               ULONG id_length, ULONG* key_handle) {
    return run_handle32(device,
                        B::GenerateKeyWithECC(app_id, cont_id, agreement_key_id, responder_key, responder_key_length,
                                              responder_temp_key, responder_temp_key_length, id, id_length),
                        key_handle);
}

// flag comes ahead of agreement_key_id; the reply is read exactly as in cmd_GenerateKeyWithECC.
int32_t cmd_GenerateKeyWithECCEx(device_base* device, ULONG app_id, ULONG cont_id, ULONG flag,
                                 ULONG agreement_key_id, const BYTE* responder_key, ULONG responder_key_length,
                                 const BYTE* responder_temp_key, ULONG responder_temp_key_length, const BYTE* id,
                                 ULONG id_length, ULONG* key_handle) {
    return run_handle32(device,
                        B::GenerateKeyWithECCEx(app_id, cont_id, flag, agreement_key_id, responder_key,
                                                responder_key_length, responder_temp_key, responder_temp_key_length,
                                                id, id_length),
                        key_handle);
}

// key_selector is passed on unchecked, and the plain data come back with their length in
// *out_length.
int32_t cmd_ECCPriDecrypt(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_selector, const BYTE* cipher,
                          ULONG cipher_length, BYTE* out, ULONG* out_length) {
    return run_in_out(device, B::ECCPriDecrypt(app_id, cont_id, key_selector, cipher, cipher_length), out,
                      out_length);
}

int32_t cmd_ImportExtECCKeyPair(device_base* device, ULONG app_id, ULONG cont_id, ULONG key_selector,
                                const BYTE* data, ULONG length) {
    return run_status(device, B::ImportExtECCKeyPair(app_id, cont_id, key_selector, data, length));
}

int32_t cmd_GenExtSM2KeyPair(device_base* device, BYTE* out, ULONG* out_length) {
    return run_in_out(device, B::GenExtSM2KeyPair(), out, out_length);
}

int32_t cmd_ExportExtSM2PubKey(device_base* device, BYTE* out, ULONG* out_length) {
    return run_in_out(device, B::ExportExtSM2PubKey(), out, out_length);
}

int32_t cmd_ImportExtECCKeyPairToRam(device_base* device, const BYTE* data, ULONG length) {
    return run_status(device, B::ImportExtECCKeyPairToRam(data, length));
}

// mode is not checked here. Both modes use the same in/out path, so out receives a signature or
// plain data depending on it.
int32_t cmd_ECCOperation(device_base* device, ULONG mode, const BYTE* data, ULONG length, BYTE* out,
                         ULONG* out_length) {
    return run_in_out(device, B::ECCOperation(mode, data, length), out, out_length);
}

// timeout becomes part of the command; run_in_out is not told of it.
int32_t cmd_ECCSignDataInteractive(device_base* device, ULONG app_id, ULONG cont_id, ULONG p1, ULONG key_selector,
                                   ULONG timeout, const BYTE* id, ULONG id_length, const BYTE* digest,
                                   ULONG digest_length, BYTE* out, ULONG* out_length) {
    return run_in_out(device,
                      B::ECCSignDataInteractive(app_id, cont_id, p1, key_selector, timeout, id, id_length, digest,
                                                digest_length),
                      out, out_length);
}

// Takes the same app_id, cont_id, p1 and key_selector as cmd_ECCSignDataInteractive, but neither
// id nor digest, and hands out no data.
int32_t cmd_ECCSignDataInteractiveCancel(device_base* device, ULONG app_id, ULONG cont_id, ULONG p1,
                                         ULONG key_selector) {
    return run_status(device, B::ECCSignDataInteractiveCancel(app_id, cont_id, p1, key_selector));
}

}  // namespace skf
