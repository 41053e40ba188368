// Symmetric cipher exports over a session key on the token: the command path (one APDU per chunk,
// the token pads) and the fast path (device sector exchanges, the host pads).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "skf/commands/cmd_symm.h"
#include "skf/commands/device_passthrough.h"
#include "skf/crypto/sm4_mac.h"
#include "skf/exports/crypto_api.h"
#include "skf/exports/export_support.h"
#include "skf/frame/export_lock.h"
#include "skf/frame/status_word.h"

using namespace skf;

namespace {

constexpr uint32_t kEncryptReplyRoom = 1024;
constexpr uint32_t kPaddingBlock = 1;

// Init, update and final each ask this anew, so the two device values must not change while an
// operation runs: a fast-path init sends the token no init command, and a command-path step would
// then find none. Equal sizes take the command path; 1024 against 4096 takes the fast one.
bool fast_path(const key_ref& ref) { return ref.dev->max_data_size < ref.dev->max_transfer; }

// Zero or a negative setting counts as 0 instead of wrapping to a huge unsigned length.
uint32_t chunk_size() { return command_chunk_size > 0 ? static_cast<uint32_t>(command_chunk_size) : 0; }

// The area goes back through std::free, so it must come from the malloc family. Pointer and
// offsets are reset together, which makes a second release harmless, since free accepts null.
void release_buffer(gm_sc_key* key) {
    std::free(key->buffer.area);
    key->buffer.area = nullptr;
    key->buffer.start = key->buffer.end = key->buffer.capacity = 0;
}

void allocate_buffer(const key_ref& ref) { ref.key->allocate_buffer(2 * static_cast<size_t>(ref.dev->max_data_size)); }

// A size the caller's ULONG can carry, else false (the export answers SAR_INDATALENERR).
bool ulong_size(uint64_t size, uint32_t* out) {
    if (size > UINT32_MAX) return false;
    *out = static_cast<uint32_t>(size);
    return true;
}

// Output bytes that the decryption chunk rule will hand to the token for `held` bytes.
uint64_t decryption_update_total(const gm_sc_key* key, uint64_t held) {
    // With 16-byte blocks and 40 bytes held, 32 are whole; under block padding the last whole
    // block is kept back as well, because it may be the one with the padding, which leaves 16.
    // Exactly one held block gives 16 without padding and 0 with it.
    const uint64_t b = key->block_size();
    uint64_t whole = held - held % b;
    if (key->padding_type == kPaddingBlock) whole = whole >= b ? whole - b : 0;
    return whole;
}

uint32_t answer(const std::vector<uint8_t>& result, uint32_t total, BYTE* out, ULONG* out_length) {
    // *out_length comes in as the room at out and leaves as the byte count, or as the count needed
    // when the room is short; out is then not touched.
    if (*out_length < total) return tell_length(out_length, total, SAR_BUFFER_TOO_SMALL);
    if (total) std::memcpy(out, result.data(), total);
    *out_length = total;
    return SAR_OK;
}

// One cipher command on the front `length` bytes of the key buffer; its reply appended to result.
using cipher_command = int32_t (*)(device_base*, ULONG, ULONG, ULONG, const BYTE*, ULONG, BYTE*, ULONG*);

int32_t send_chunk(const key_ref& ref, cipher_command command, size_t length, uint32_t room,
                   std::vector<uint8_t>* result, uint32_t* total) {
    // *total is both the number of bytes gathered so far and the offset of the next reply. The
    // growth has to come before result->data() is taken, because a resize can move the storage.
    if (result->size() < *total + room) result->resize(*total + room);
    ULONG out_length = room;
    const int32_t rc = command(ref.dev->transport, ref.app->app_id, ref.cont->cont_id, ref.key->key_id,
                               ref.key->held_data(), static_cast<ULONG>(length), result->data() + *total, &out_length);
    // A failed command leaves total and the key buffer as they were, so its chunk is still at the
    // front.
    if (rc != 0) return rc;
    *total += out_length;
    ref.key->consume(length);
    return 0;
}

// One fast-path exchange of the front `length` bytes; output appended to result.
int32_t exchange_chunk(const key_ref& ref, uint32_t encrypt, size_t length, uint32_t room,
                       std::vector<uint8_t>* result, uint32_t* total) {
    gm_sc_key* key = ref.key;
    if (result->size() < *total + room) result->resize(*total + room);
    uint32_t out_length = room;
    // The bookkeeping is that of send_chunk, but the IV and the first-chunk mark travel with each
    // exchange instead of being set up by an init command.
    const int32_t rc = dev_exchange_sectors(ref.dev->transport, key->alg_id, encrypt, ref.app->app_id,
                                            ref.cont->cont_id, key->key_id, key->first_chunk, key->iv,
                                            key->iv_length, key->held_data(), static_cast<uint32_t>(length),
                                            result->data() + *total, &out_length);
    if (rc != 0) return rc;
    // A reply longer than its room counts as a failure before total moves; the callers pass the
    // code through exchange_error, so the 3 does not get out.
    if (out_length > room) return 3;
    *total += out_length;
    key->consume(length);
    // Set to 1 by fast_init and cleared by the first exchange that succeeds, so a failed first
    // exchange leaves the mark set.
    key->first_chunk = 0;
    return 0;
}

size_t next_chunk(gm_sc_key* key, bool decryption) {
    return decryption ? key->next_decryption_chunk() : key->next_chunk();
}

// Hands every chunk the key's chunk rule cuts from its buffer to `send(chunk, room)`; without a
// room each reply gets the chunk's own length. Stops at the first failure.
template <typename Send>
int32_t for_each_chunk(gm_sc_key* key, bool decryption, std::optional<uint32_t> room, Send send) {
    // The length is asked for again after every send, so send must consume what it was given or
    // the loop would not end. A length of 0 ends it, and what the rule left over stays in the key
    // buffer for the next update or the final step.
    for (size_t chunk = next_chunk(key, decryption); chunk != 0; chunk = next_chunk(key, decryption)) {
        const int32_t rc = send(chunk, room ? *room : static_cast<uint32_t>(chunk));
        if (rc != 0) return rc;
    }
    return 0;
}

int32_t send_chunks(const key_ref& ref, cipher_command command, bool decryption, std::optional<uint32_t> room,
                    std::vector<uint8_t>* result, uint32_t* total) {
    return for_each_chunk(ref.key, decryption, room, [&](size_t chunk, uint32_t chunk_room) {
        return send_chunk(ref, command, chunk, chunk_room, result, total);
    });
}

int32_t exchange_chunks(const key_ref& ref, uint32_t encrypt, bool decryption, std::optional<uint32_t> room,
                        std::vector<uint8_t>* result, uint32_t* total) {
    // encrypt is the direction told to the device, while decryption picks the chunk rule. They are
    // separate because SKF_DecryptHS decrypts with the plain rule and SKF_DecryptUpdateHS with the
    // decryption rule.
    return for_each_chunk(ref.key, decryption, room, [&](size_t chunk, uint32_t chunk_room) {
        return exchange_chunk(ref, encrypt, chunk, chunk_room, result, total);
    });
}

// Command-path final step: an update over the front `length` bytes when there are any, then the
// final command over the rest; the buffer is released once the output is handed over.
uint32_t finish(const key_ref& ref, cipher_command update, uint32_t length, cipher_command final_command,
                std::vector<uint8_t>* result, BYTE* out, ULONG* out_length) {
    uint32_t total = 0;
    if (length != 0) {
        const int32_t rc = send_chunk(ref, update, length, chunk_size(), result, &total);
        if (rc != 0) return command_error(rc);
    }
    // send_chunk has consumed the front, so held() is now the rest: of 40 bytes with a length of
    // 32, the update took 32 and this command gets 8. It is sent with nothing held too, because
    // the token pads on this path and the padded block comes in this reply.
    const int32_t rc = send_chunk(ref, final_command, ref.key->held(), chunk_size(), result, &total);
    if (rc != 0) return command_error(rc);
    const uint32_t r = answer(*result, total, out, out_length);
    if (r == SAR_OK) release_buffer(ref.key);
    return r;
}

// Every failure is folded into 1 before command_error translates it, so raw exchange codes are not
// mistaken for command codes.
uint32_t exchange_error(int32_t rc) { return command_error(rc == 0 ? 0 : 1); }

void append_padding(gm_sc_key* key) {
    const uint32_t b = key->block_size();
    // PKCS padding adds at least one byte: with 16-byte blocks, 13 held bytes get three bytes of
    // 3, and 16 get a full block of 16s.
    const uint8_t v = pkcs_pad_count(b, static_cast<uint32_t>(key->held()));
    std::vector<uint8_t> pad(v, v);
    key->append(pad.data(), pad.size());
}

// Removes the block padding from the output; a padding that does not check is an error.
bool remove_padding(const gm_sc_key* key, const std::vector<uint8_t>& result, uint32_t* total) {
    uint32_t unpadded = 0;
    // Only the first *total bytes are output; the vector may be longer, because it is sized by
    // reply room. *total shrinks only when the padding checks.
    if (pkcs_unpad(key->block_size(), result.data(), *total, &unpadded) != 0) return false;
    *total = unpadded;
    return true;
}

// Encryption tests the IV length; decryption takes the IV as given.
uint32_t fast_init(HANDLE hKey, const BLOCKCIPHERPARAM& param, bool test_iv) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    key_ref ref;
    if (!find_key(hKey, &ref)) return SAR_INVALIDHANDLEERR;
    if (test_iv && ref.key->iv_test(param.IVLen)) return SAR_INVALIDPARAMERR;
    // The length is cut to MAX_IV_LEN before set_iv sees it; for decryption this is the only limit
    // applied here.
    ref.key->set_iv(param.IV, std::min<uint32_t>(param.IVLen, MAX_IV_LEN));
    ref.key->padding_type = param.PaddingType;
    // Nothing is sent to the token by this function: the IV and this mark are kept in the key and
    // go out with the exchanges that follow.
    ref.key->first_chunk = 1;
    allocate_buffer(ref);
    return SAR_OK;
}

uint32_t fast_encrypt_final(HANDLE hKey, BYTE* out, ULONG* out_length) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    key_ref ref;
    if (!find_key(hKey, &ref)) return SAR_INVALIDHANDLEERR;
    if (out_length == nullptr) return SAR_INVALIDPARAMERR;
    gm_sc_key* key = ref.key;
    dev_vendor_control(ref.dev->transport, 0);
    const uint32_t h = static_cast<uint32_t>(key->held());
    uint32_t needed = 0;
    if (!ulong_size(key->encryption_output_length(h), &needed)) return SAR_INDATALENERR;
    // The query leaves the key buffer alone, so the caller can ask for the size and then call
    // again with room.
    if (out == nullptr) return tell_length(out_length, needed, SAR_OK);
    if (key->ecb_cbc_length_test(h)) return SAR_INVALIDPARAMERR;
    // Tested before append_padding changes the buffer; otherwise a retry with more room would pad
    // data that is already padded.
    if (*out_length < needed) return tell_length(out_length, needed, SAR_BUFFER_TOO_SMALL);
    if (key->padding_type == kPaddingBlock) append_padding(key);
    std::vector<uint8_t> result;
    uint32_t total = 0;
    // Without padding the updates may have sent everything; then there is no exchange and the
    // answer is zero bytes.
    if (key->held()) {
        const int32_t rc = exchange_chunk(ref, 1, key->held(), static_cast<uint32_t>(key->held()) + chunk_size(),
                                          &result, &total);
        if (rc != 0) return exchange_error(rc);
    }
    const uint32_t r = answer(result, total, out, out_length);
    release_buffer(key);
    return r;
}

uint32_t fast_decrypt_final(HANDLE hKey, BYTE* out, ULONG* out_length) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    key_ref ref;
    if (!find_key(hKey, &ref)) return SAR_INVALIDHANDLEERR;
    if (out_length == nullptr) return SAR_INVALIDPARAMERR;
    gm_sc_key* key = ref.key;
    const uint32_t h = static_cast<uint32_t>(key->held());
    // An upper bound: how much of it is padding shows only after decryption.
    if (out == nullptr) return tell_length(out_length, h, SAR_OK);
    if (h % key->block_size() != 0) return SAR_INDATALENERR;
    std::vector<uint8_t> result;
    uint32_t total = 0;
    if (h) {
        const int32_t rc = exchange_chunk(ref, 0, h, h, &result, &total);
        if (rc != 0) return exchange_error(rc);
    }
    // Empty output is let through, as it has no last block to check. A bad padding ends the
    // operation and frees the buffer, whose data the exchange has already consumed.
    if (key->padding_type == kPaddingBlock && total && !remove_padding(key, result, &total)) {
        release_buffer(key);
        return SAR_DECRYPTPADERR;
    }
    if (*out_length < total) return tell_length(out_length, total, SAR_BUFFER_TOO_SMALL);
    const uint32_t r = answer(result, total, out, out_length);
    release_buffer(key);
    return r;
}

}  // namespace

ULONG SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    key_ref ref;
    if (!find_key(hKey, &ref)) return SAR_INVALIDHANDLEERR;
    // The fast path branches off before any command, so the token gets no init command there.
    if (fast_path(ref)) return fast_init(hKey, EncryptParam, true);
    if (ref.key->iv_test(EncryptParam.IVLen)) return SAR_INVALIDPARAMERR;
    dev_vendor_control(ref.dev->transport, 1);
    const int32_t rc = cmd_EncryptInit(ref.dev->transport, ref.app->app_id, ref.cont->cont_id, ref.key->key_id,
                                       EncryptParam.IV, std::min<ULONG>(EncryptParam.IVLen, MAX_IV_LEN),
                                       EncryptParam.PaddingType, EncryptParam.FeedBitLen);
    if (rc != 0) return command_error(rc);
    ref.key->padding_type = EncryptParam.PaddingType;
    allocate_buffer(ref);
    return SAR_OK;
}

ULONG SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    key_ref ref;
    if (!find_key(hKey, &ref)) return SAR_INVALIDHANDLEERR;
    if (fast_path(ref)) return fast_init(hKey, DecryptParam, false);
    const int32_t rc = cmd_DecryptInit(ref.dev->transport, ref.app->app_id, ref.cont->cont_id, ref.key->key_id,
                                       DecryptParam.IV, std::min<ULONG>(DecryptParam.IVLen, MAX_IV_LEN),
                                       DecryptParam.PaddingType, DecryptParam.FeedBitLen);
    if (rc != 0) return command_error(rc);
    ref.key->padding_type = DecryptParam.PaddingType;
    allocate_buffer(ref);
    return SAR_OK;
}

ULONG SKF_Encrypt(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData, ULONG* pulEncryptedLen) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    key_ref ref;
    if (!find_key(hKey, &ref)) return SAR_INVALIDHANDLEERR;
    if (fast_path(ref)) return SKF_EncryptHS(hKey, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen);
    // A null pbData is accepted only with a length of 0.
    if (pulEncryptedLen == nullptr || (pbData == nullptr && ulDataLen)) return SAR_INVALIDPARAMERR;
    gm_sc_key* key = ref.key;
    if (key->ecb_cbc_length_test(ulDataLen)) return SAR_INVALIDPARAMERR;
    uint32_t needed = 0;
    if (!ulong_size(key->encryption_output_length(ulDataLen), &needed)) return SAR_INDATALENERR;
    if (pbEncryptedData == nullptr) return tell_length(pulEncryptedLen, needed, SAR_OK);
    if (*pulEncryptedLen < needed) return tell_length(pulEncryptedLen, needed, SAR_BUFFER_TOO_SMALL);
    // The caller's room is put aside because *pulEncryptedLen carries the needed size while the
    // token works, which is what the caller sees if a command fails. It is put back before answer,
    // which compares it with the real total.
    const ULONG room = *pulEncryptedLen;
    *pulEncryptedLen = needed;
    key->append(pbData, ulDataLen);
    std::vector<uint8_t> result(size_t{needed} + kEncryptReplyRoom);
    uint32_t total = 0;
    int32_t rc = send_chunks(ref, cmd_EncryptUpdate, false, kEncryptReplyRoom, &result, &total);
    if (rc != 0) return command_error(rc);
    rc = send_chunk(ref, cmd_EncryptFinal, key->held(), kEncryptReplyRoom, &result, &total);
    if (rc != 0) return command_error(rc);
    *pulEncryptedLen = room;
    const uint32_t r = answer(result, total, pbEncryptedData, pulEncryptedLen);
    if (r == SAR_OK) release_buffer(key);
    return r;
}

ULONG SKF_EncryptUpdate(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData, ULONG* pulEncryptedLen) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    key_ref ref;
    if (!find_key(hKey, &ref)) return SAR_INVALIDHANDLEERR;
    if (fast_path(ref)) return SKF_EncryptUpdateHS(hKey, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen);
    if (pulEncryptedLen == nullptr || (pbData == nullptr && ulDataLen)) return SAR_INVALIDPARAMERR;
    gm_sc_key* key = ref.key;
    uint32_t needed = 0;
    // Bytes held from earlier updates count too. The sum is made in 64 bits, so 4294967280 + 32
    // stays 4294967312 instead of wrapping to 16.
    if (!ulong_size(key->update_output_length(uint64_t{ulDataLen} + key->held()), &needed)) return SAR_INDATALENERR;
    if (pbEncryptedData == nullptr) return tell_length(pulEncryptedLen, needed, SAR_OK);
    // Both early answers come before the append, so the caller passes the same data again; if it
    // were appended first, it would be encrypted twice.
    if (*pulEncryptedLen < needed) return tell_length(pulEncryptedLen, needed, SAR_BUFFER_TOO_SMALL);
    key->append(pbData, ulDataLen);
    std::vector<uint8_t> result(size_t{needed} + chunk_size());
    uint32_t total = 0;
    // What is too short for a chunk stays in the key buffer, to be joined by the next update's
    // data.
    const int32_t rc = send_chunks(ref, cmd_EncryptUpdate, false, chunk_size(), &result, &total);
    if (rc != 0) return command_error(rc);
    return answer(result, total, pbEncryptedData, pulEncryptedLen);
}

ULONG SKF_EncryptFinal(HANDLE hKey, BYTE* pbEncryptedData, ULONG* pulEncryptedDataLen) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    key_ref ref;
    if (!find_key(hKey, &ref)) return SAR_INVALIDHANDLEERR;
    if (fast_path(ref)) return fast_encrypt_final(hKey, pbEncryptedData, pulEncryptedDataLen);
    if (pulEncryptedDataLen == nullptr) return SAR_INVALIDPARAMERR;
    gm_sc_key* key = ref.key;
    const uint32_t h = static_cast<uint32_t>(key->held());
    uint32_t needed = 0;
    if (!ulong_size(key->encryption_output_length(h), &needed)) return SAR_INDATALENERR;
    if (pbEncryptedData == nullptr) return tell_length(pulEncryptedDataLen, needed, SAR_OK);
    if (key->ecb_cbc_length_test(h)) return SAR_INVALIDPARAMERR;
    if (*pulEncryptedDataLen < needed) return tell_length(pulEncryptedDataLen, needed, SAR_BUFFER_TOO_SMALL);
    std::vector<uint8_t> result(size_t{needed} + chunk_size());
    const uint32_t b = key->block_size();
    // Of 40 held bytes with 16-byte blocks, 32 go as an update and 8 with the final command; of
    // 32, all go as the update and the final command carries none.
    const uint32_t whole = h >= b ? h - h % b : 0;
    return finish(ref, cmd_EncryptUpdate, whole, cmd_EncryptFinal, &result, pbEncryptedData, pulEncryptedDataLen);
}

ULONG SKF_Decrypt(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData, ULONG* pulDataLen) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    key_ref ref;
    if (!find_key(hKey, &ref)) return SAR_INVALIDHANDLEERR;
    if (pulDataLen == nullptr || (pbEncryptedData == nullptr && ulEncryptedLen)) return SAR_INVALIDPARAMERR;
    // Answered before the path is chosen, with the ciphertext length as the upper bound for both.
    if (pbData == nullptr) return tell_length(pulDataLen, ulEncryptedLen, SAR_OK);
    if (fast_path(ref)) return SKF_DecryptHS(hKey, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen);
    gm_sc_key* key = ref.key;
    // The room must hold the full ciphertext length, though the plaintext may come out shorter
    // once the padding is gone.
    if (*pulDataLen < ulEncryptedLen) return tell_length(pulDataLen, ulEncryptedLen, SAR_BUFFER_TOO_SMALL);
    const ULONG room = *pulDataLen;
    *pulDataLen = ulEncryptedLen;
    if (ulEncryptedLen % key->block_size() != 0) return SAR_INDATALENERR;
    key->append(pbEncryptedData, ulEncryptedLen);
    std::vector<uint8_t> result(ulEncryptedLen + key->block_size());
    uint32_t total = 0;
    int32_t rc = send_chunks(ref, cmd_DecryptUpdate, true, ulEncryptedLen, &result, &total);
    if (rc != 0) return command_error(rc);
    // The token may hold back a block of its own until the final step: the final reply gets room
    // for it, within the result area sized for the whole output.
    const uint32_t left = static_cast<uint32_t>(key->held());
    rc = send_chunk(ref, cmd_DecryptFinal, left, left + key->block_size(), &result, &total);
    if (rc != 0) return command_error(rc);
    release_buffer(key);
    *pulDataLen = room;
    return answer(result, total, pbData, pulDataLen);
}

ULONG SKF_DecryptUpdate(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData, ULONG* pulDataLen) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    key_ref ref;
    if (!find_key(hKey, &ref)) return SAR_INVALIDHANDLEERR;
    if (fast_path(ref)) return SKF_DecryptUpdateHS(hKey, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen);
    if (pulDataLen == nullptr || (pbEncryptedData == nullptr && ulEncryptedLen)) return SAR_INVALIDPARAMERR;
    gm_sc_key* key = ref.key;
    const uint64_t held = uint64_t{ulEncryptedLen} + key->held();
    uint32_t asked = 0, needed = 0;
    // Two figures are worked out: asked answers the size query, while needed is what the
    // decryption chunk rule gives for this call and is what the room is tested against. With block
    // padding and 48 bytes held in 16-byte blocks, needed is 32.
    if (!ulong_size(key->update_output_length(held), &asked)) return SAR_INDATALENERR;
    if (pbData == nullptr) return tell_length(pulDataLen, asked, SAR_OK);
    // The room is tested before the token is asked, so the output of this call is never lost.
    needed = static_cast<uint32_t>(decryption_update_total(key, held));
    if (*pulDataLen < needed) return tell_length(pulDataLen, needed, SAR_BUFFER_TOO_SMALL);
    key->append(pbEncryptedData, ulEncryptedLen);
    std::vector<uint8_t> result(size_t{needed} + key->block_size());
    uint32_t total = 0;
    // Under block padding the last whole block stays in the key buffer until SKF_DecryptFinal.
    const int32_t rc = send_chunks(ref, cmd_DecryptUpdate, true, std::nullopt, &result, &total);
    if (rc != 0) return command_error(rc);
    return answer(result, total, pbData, pulDataLen);
}

ULONG SKF_DecryptFinal(HANDLE hKey, BYTE* pbDecryptedData, ULONG* pulDecryptedDataLen) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    key_ref ref;
    if (!find_key(hKey, &ref)) return SAR_INVALIDHANDLEERR;
    if (fast_path(ref)) return fast_decrypt_final(hKey, pbDecryptedData, pulDecryptedDataLen);
    if (pulDecryptedDataLen == nullptr) return SAR_INVALIDPARAMERR;
    gm_sc_key* key = ref.key;
    const uint32_t h = static_cast<uint32_t>(key->held());
    if (pbDecryptedData == nullptr) return tell_length(pulDecryptedDataLen, h, SAR_OK);
    const uint32_t b = key->block_size();
    if (h % b != 0) return SAR_INDATALENERR;
    std::vector<uint8_t> result(h + chunk_size());
    // All blocks but the last go as an update and the last with the final command: with 16-byte
    // blocks, 48 held bytes split into 32 and 16, and 16 into 0 and 16. The comparison also keeps
    // h - b from wrapping when nothing is held.
    const uint32_t front = h > b ? h - b : 0;
    return finish(ref, cmd_DecryptUpdate, front, cmd_DecryptFinal, &result, pbDecryptedData, pulDecryptedDataLen);
}

ULONG SKF_EncryptHS(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData, ULONG* pulEncryptedLen) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    key_ref ref;
    if (!find_key(hKey, &ref)) return SAR_INVALIDHANDLEERR;
    if (pulEncryptedLen == nullptr || (pbData == nullptr && ulDataLen)) return SAR_INVALIDPARAMERR;
    gm_sc_key* key = ref.key;
    uint32_t needed = 0;
    if (!ulong_size(key->encryption_output_length(ulDataLen), &needed)) return SAR_INDATALENERR;
    if (pbEncryptedData == nullptr) return tell_length(pulEncryptedLen, needed, SAR_OK);
    // Sets the limit the chunk rule works with, so it has to come before exchange_chunks asks for
    // the first chunk.
    key->set_max_chunk(ref.dev->max_transfer);
    if (*pulEncryptedLen < needed) return tell_length(pulEncryptedLen, needed, SAR_BUFFER_TOO_SMALL);
    const ULONG room = *pulEncryptedLen;
    *pulEncryptedLen = needed;
    key->append(pbData, ulDataLen);
    // The padding goes in behind the data and before the first exchange, so no separate final step
    // follows. It also comes after the room test, so a call refused for lack of room has added
    // nothing.
    if (key->padding_type == kPaddingBlock) append_padding(key);
    std::vector<uint8_t> result(key->held() + ref.dev->max_transfer);
    uint32_t total = 0;
    const int32_t rc = exchange_chunks(ref, 1, false, ref.dev->max_transfer, &result, &total);
    if (rc != 0) return exchange_error(rc);
    release_buffer(key);
    *pulEncryptedLen = room;
    return answer(result, total, pbEncryptedData, pulEncryptedLen);
}

ULONG SKF_EncryptUpdateHS(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData, ULONG* pulEncryptedLen) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    key_ref ref;
    if (!find_key(hKey, &ref)) return SAR_INVALIDHANDLEERR;
    if (pulEncryptedLen == nullptr || (pbData == nullptr && ulDataLen)) return SAR_INVALIDPARAMERR;
    gm_sc_key* key = ref.key;
    uint32_t needed = 0;
    if (!ulong_size(key->update_output_length(uint64_t{ulDataLen} + key->held()), &needed)) return SAR_INDATALENERR;
    if (pbEncryptedData == nullptr) return tell_length(pulEncryptedLen, needed, SAR_OK);
    key->set_max_chunk(ref.dev->max_transfer);
    if (*pulEncryptedLen < needed) return tell_length(pulEncryptedLen, needed, SAR_BUFFER_TOO_SMALL);
    // Unlike in SKF_EncryptHS no padding is added: more data may follow, and fast_encrypt_final
    // pads what is left.
    key->append(pbData, ulDataLen);
    std::vector<uint8_t> result(size_t{needed} + ref.dev->max_transfer);
    uint32_t total = 0;
    const int32_t rc = exchange_chunks(ref, 1, false, ref.dev->max_transfer, &result, &total);
    if (rc != 0) return exchange_error(rc);
    return answer(result, total, pbEncryptedData, pulEncryptedLen);
}

ULONG SKF_DecryptHS(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData, ULONG* pulDataLen) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    key_ref ref;
    if (!find_key(hKey, &ref)) return SAR_INVALIDHANDLEERR;
    if (pulDataLen == nullptr || (pbEncryptedData == nullptr && ulEncryptedLen)) return SAR_INVALIDPARAMERR;
    if (pbData == nullptr) return tell_length(pulDataLen, ulEncryptedLen, SAR_OK);
    if (*pulDataLen < ulEncryptedLen) return tell_length(pulDataLen, ulEncryptedLen, SAR_BUFFER_TOO_SMALL);
    const ULONG room = *pulDataLen;
    *pulDataLen = ulEncryptedLen;
    gm_sc_key* key = ref.key;
    key->append(pbEncryptedData, ulEncryptedLen);
    key->set_max_chunk(ref.dev->max_transfer);
    std::vector<uint8_t> result(key->held() + ulEncryptedLen);
    uint32_t total = 0;
    // Direction 0 with the plain chunk rule: the whole message is present, so no block has to be
    // kept back for a later call, and the padding is taken off the joined output afterwards.
    const int32_t rc = exchange_chunks(ref, 0, false, ulEncryptedLen, &result, &total);
    if (rc != 0) return exchange_error(rc);
    // remove_padding runs only for block padding with some output; otherwise the first half is
    // already true and total stays.
    const bool padding_ok = !(key->padding_type == kPaddingBlock && total) || remove_padding(key, result, &total);
    // Placed between the padding check and its error return so that both outcomes release the
    // buffer.
    release_buffer(key);
    if (!padding_ok) return SAR_DECRYPTPADERR;
    *pulDataLen = room;
    return answer(result, total, pbData, pulDataLen);
}

ULONG SKF_DecryptUpdateHS(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData, ULONG* pulDataLen) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    key_ref ref;
    if (!find_key(hKey, &ref)) return SAR_INVALIDHANDLEERR;
    if (pulDataLen == nullptr || (pbEncryptedData == nullptr && ulEncryptedLen)) return SAR_INVALIDPARAMERR;
    gm_sc_key* key = ref.key;
    key->set_max_chunk(ref.dev->max_transfer);
    const uint64_t held = uint64_t{ulEncryptedLen} + key->held();
    uint32_t asked = 0, needed = 0;
    if (!ulong_size(key->update_output_length(held), &asked)) return SAR_INDATALENERR;
    if (pbData == nullptr) return tell_length(pulDataLen, asked, SAR_OK);
    // The room is tested before the token is asked, so the output of this call is never lost.
    needed = static_cast<uint32_t>(decryption_update_total(key, held));
    if (*pulDataLen < needed) return tell_length(pulDataLen, needed, SAR_BUFFER_TOO_SMALL);
    key->append(pbEncryptedData, ulEncryptedLen);
    // The device gets 1 before the exchanges and 0 after them; the 0 is sent ahead of the error
    // test, so a failed exchange is followed by it too.
    dev_vendor_control(ref.dev->transport, 1);
    std::vector<uint8_t> result(size_t{needed} + ref.dev->max_transfer);
    uint32_t total = 0;
    // With block padding and 32 bytes held in 16-byte blocks, 16 are decrypted now and 16 stay for
    // fast_decrypt_final, which takes the padding off.
    const int32_t rc = exchange_chunks(ref, 0, true, std::nullopt, &result, &total);
    dev_vendor_control(ref.dev->transport, 0);
    if (rc != 0) return exchange_error(rc);
    return answer(result, total, pbData, pulDataLen);
}
