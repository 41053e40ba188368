// Symmetric cipher exports over a session key on the token: the command path (one APDU per chunk,
// the token pads) and the fast path (device sector exchanges, the host pads).
#include <algorithm>
#include <cstdlib>
#include <cstring>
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

struct key_ref {
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = nullptr;
    gm_sc_cont* cont = nullptr;
    gm_sc_key* key = nullptr;
};

bool find_key(HANDLE handle, key_ref* ref) {
    ref->key = lookup_session_key(handle, &ref->dev, &ref->app, &ref->cont);
    return ref->key != nullptr;
}

bool fast_path(const key_ref& ref) { return ref.dev->max_data_size < ref.dev->max_transfer; }

uint32_t chunk_size() { return command_chunk_size > 0 ? static_cast<uint32_t>(command_chunk_size) : 0; }

void release_buffer(gm_sc_key* key) {
    std::free(key->buffer.area);
    key->buffer.area = nullptr;
    key->buffer.start = key->buffer.end = key->buffer.capacity = 0;
}

void allocate_buffer(const key_ref& ref) { ref.key->allocate_buffer(2 * static_cast<size_t>(ref.dev->max_data_size)); }

// Output bytes that the decryption chunk rule will hand to the token for `held` bytes.
uint32_t decryption_update_total(const gm_sc_key* key, uint32_t held) {
    const uint32_t b = key->block_size();
    uint32_t whole = held - held % b;
    if (key->padding_type == kPaddingBlock) whole = whole >= b ? whole - b : 0;
    return whole;
}

uint32_t answer(const std::vector<uint8_t>& result, uint32_t total, BYTE* out, ULONG* out_length) {
    if (*out_length < total) {
        *out_length = total;
        return SAR_BUFFER_TOO_SMALL;
    }
    if (total) std::memcpy(out, result.data(), total);
    *out_length = total;
    return SAR_OK;
}

// One cipher command on the front `length` bytes of the key buffer; its reply appended to result.
using cipher_command = int32_t (*)(device_base*, ULONG, ULONG, ULONG, const BYTE*, ULONG, BYTE*, ULONG*);

int32_t send_chunk(const key_ref& ref, cipher_command command, size_t length, uint32_t room,
                   std::vector<uint8_t>* result, uint32_t* total) {
    if (result->size() < *total + room) result->resize(*total + room);
    ULONG out_length = room;
    const int32_t rc = command(ref.dev->transport, ref.app->app_id, ref.cont->cont_id, ref.key->key_id,
                               ref.key->held_data(), static_cast<ULONG>(length), result->data() + *total, &out_length);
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
    const int32_t rc = dev_exchange_sectors(ref.dev->transport, key->alg_id, encrypt, ref.app->app_id,
                                            ref.cont->cont_id, key->key_id, key->first_chunk, key->iv,
                                            key->iv_length, key->held_data(), static_cast<uint32_t>(length),
                                            result->data() + *total, &out_length);
    if (rc != 0) return rc;
    if (out_length > room) return 3;
    *total += out_length;
    key->consume(length);
    key->first_chunk = 0;
    return 0;
}

uint32_t exchange_error(int32_t rc) { return command_error(rc == 0 ? 0 : 1); }

void append_padding(gm_sc_key* key) {
    const uint32_t b = key->block_size();
    const uint8_t v = pkcs_pad_count(b, static_cast<uint32_t>(key->held()));
    std::vector<uint8_t> pad(v, v);
    key->append(pad.data(), pad.size());
}

// Removes the block padding from the output; a padding that does not check is an error.
bool remove_padding(const gm_sc_key* key, const std::vector<uint8_t>& result, uint32_t* total) {
    uint32_t unpadded = 0;
    if (pkcs_unpad(key->block_size(), result.data(), *total, &unpadded) != 0) return false;
    *total = unpadded;
    return true;
}

uint32_t fast_encrypt_init(HANDLE hKey, const BLOCKCIPHERPARAM& param) {
    export_guard lock;
    key_ref ref;
    if (!find_key(hKey, &ref)) return SAR_INVALIDHANDLEERR;
    if (ref.key->iv_test(param.IVLen)) return SAR_INVALIDPARAMERR;
    ref.key->set_iv(param.IV, std::min<uint32_t>(param.IVLen, MAX_IV_LEN));
    ref.key->padding_type = param.PaddingType;
    ref.key->first_chunk = 1;
    allocate_buffer(ref);
    return SAR_OK;
}

uint32_t fast_decrypt_init(HANDLE hKey, const BLOCKCIPHERPARAM& param) {
    export_guard lock;
    key_ref ref;
    if (!find_key(hKey, &ref)) return SAR_INVALIDHANDLEERR;
    ref.key->set_iv(param.IV, std::min<uint32_t>(param.IVLen, MAX_IV_LEN));
    ref.key->padding_type = param.PaddingType;
    ref.key->first_chunk = 1;
    allocate_buffer(ref);
    return SAR_OK;
}

uint32_t fast_encrypt_final(HANDLE hKey, BYTE* out, ULONG* out_length) {
    export_guard lock;
    key_ref ref;
    if (!find_key(hKey, &ref)) return SAR_INVALIDHANDLEERR;
    if (out_length == nullptr) return SAR_INVALIDPARAMERR;
    gm_sc_key* key = ref.key;
    dev_vendor_control(ref.dev->transport, 0);
    const uint32_t h = static_cast<uint32_t>(key->held());
    const uint32_t needed = key->encryption_output_length(h);
    if (out == nullptr) {
        *out_length = needed;
        return SAR_OK;
    }
    if (key->ecb_cbc_length_test(h)) return SAR_INVALIDPARAMERR;
    if (*out_length < needed) {
        *out_length = needed;
        return SAR_BUFFER_TOO_SMALL;
    }
    if (key->padding_type == kPaddingBlock) append_padding(key);
    std::vector<uint8_t> result;
    uint32_t total = 0;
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
    key_ref ref;
    if (!find_key(hKey, &ref)) return SAR_INVALIDHANDLEERR;
    if (out_length == nullptr) return SAR_INVALIDPARAMERR;
    gm_sc_key* key = ref.key;
    const uint32_t h = static_cast<uint32_t>(key->held());
    if (out == nullptr) {
        *out_length = h;
        return SAR_OK;
    }
    if (h % key->block_size() != 0) return SAR_INDATALENERR;
    std::vector<uint8_t> result;
    uint32_t total = 0;
    if (h) {
        const int32_t rc = exchange_chunk(ref, 0, h, h, &result, &total);
        if (rc != 0) return exchange_error(rc);
    }
    if (key->padding_type == kPaddingBlock && total && !remove_padding(key, result, &total)) {
        release_buffer(key);
        return SAR_DECRYPTPADERR;
    }
    if (*out_length < total) {
        *out_length = total;
        return SAR_BUFFER_TOO_SMALL;
    }
    const uint32_t r = answer(result, total, out, out_length);
    release_buffer(key);
    return r;
}

}  // namespace

ULONG SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam) {
    export_guard lock;
    key_ref ref;
    if (!find_key(hKey, &ref)) return SAR_INVALIDHANDLEERR;
    if (fast_path(ref)) return fast_encrypt_init(hKey, EncryptParam);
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
    key_ref ref;
    if (!find_key(hKey, &ref)) return SAR_INVALIDHANDLEERR;
    if (fast_path(ref)) return fast_decrypt_init(hKey, DecryptParam);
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
    key_ref ref;
    if (!find_key(hKey, &ref)) return SAR_INVALIDHANDLEERR;
    if (fast_path(ref)) return SKF_EncryptHS(hKey, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen);
    if (pulEncryptedLen == nullptr || (pbData == nullptr && ulDataLen)) return SAR_INVALIDPARAMERR;
    gm_sc_key* key = ref.key;
    if (key->ecb_cbc_length_test(ulDataLen)) return SAR_INVALIDPARAMERR;
    const uint32_t needed = key->encryption_output_length(ulDataLen);
    if (pbEncryptedData == nullptr) {
        *pulEncryptedLen = needed;
        return SAR_OK;
    }
    if (*pulEncryptedLen < needed) {
        *pulEncryptedLen = needed;
        return SAR_BUFFER_TOO_SMALL;
    }
    const ULONG room = *pulEncryptedLen;
    *pulEncryptedLen = needed;
    key->append(pbData, ulDataLen);
    std::vector<uint8_t> result(needed + kEncryptReplyRoom);
    uint32_t total = 0;
    for (size_t chunk = key->next_chunk(); chunk != 0; chunk = key->next_chunk()) {
        const int32_t rc = send_chunk(ref, cmd_EncryptUpdate, chunk, kEncryptReplyRoom, &result, &total);
        if (rc != 0) return command_error(rc);
    }
    const int32_t rc = send_chunk(ref, cmd_EncryptFinal, key->held(), kEncryptReplyRoom, &result, &total);
    if (rc != 0) return command_error(rc);
    *pulEncryptedLen = room;
    const uint32_t r = answer(result, total, pbEncryptedData, pulEncryptedLen);
    if (r == SAR_OK) release_buffer(key);
    return r;
}

ULONG SKF_EncryptUpdate(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData, ULONG* pulEncryptedLen) {
    export_guard lock;
    key_ref ref;
    if (!find_key(hKey, &ref)) return SAR_INVALIDHANDLEERR;
    if (fast_path(ref)) return SKF_EncryptUpdateHS(hKey, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen);
    if (pulEncryptedLen == nullptr || (pbData == nullptr && ulDataLen)) return SAR_INVALIDPARAMERR;
    gm_sc_key* key = ref.key;
    const uint32_t needed = key->update_output_length(ulDataLen + static_cast<uint32_t>(key->held()));
    if (pbEncryptedData == nullptr) {
        *pulEncryptedLen = needed;
        return SAR_OK;
    }
    if (*pulEncryptedLen < needed) {
        *pulEncryptedLen = needed;
        return SAR_BUFFER_TOO_SMALL;
    }
    key->append(pbData, ulDataLen);
    std::vector<uint8_t> result(needed + chunk_size());
    uint32_t total = 0;
    for (size_t chunk = key->next_chunk(); chunk != 0; chunk = key->next_chunk()) {
        const int32_t rc = send_chunk(ref, cmd_EncryptUpdate, chunk, chunk_size(), &result, &total);
        if (rc != 0) return command_error(rc);
    }
    return answer(result, total, pbEncryptedData, pulEncryptedLen);
}

ULONG SKF_EncryptFinal(HANDLE hKey, BYTE* pbEncryptedData, ULONG* pulEncryptedDataLen) {
    export_guard lock;
    key_ref ref;
    if (!find_key(hKey, &ref)) return SAR_INVALIDHANDLEERR;
    if (fast_path(ref)) return fast_encrypt_final(hKey, pbEncryptedData, pulEncryptedDataLen);
    if (pulEncryptedDataLen == nullptr) return SAR_INVALIDPARAMERR;
    gm_sc_key* key = ref.key;
    const uint32_t h = static_cast<uint32_t>(key->held());
    const uint32_t needed = key->encryption_output_length(h);
    if (pbEncryptedData == nullptr) {
        *pulEncryptedDataLen = needed;
        return SAR_OK;
    }
    if (key->ecb_cbc_length_test(h)) return SAR_INVALIDPARAMERR;
    if (*pulEncryptedDataLen < needed) {
        *pulEncryptedDataLen = needed;
        return SAR_BUFFER_TOO_SMALL;
    }
    std::vector<uint8_t> result(needed + chunk_size());
    uint32_t total = 0;
    const uint32_t b = key->block_size();
    if (h >= b) {
        const int32_t rc = send_chunk(ref, cmd_EncryptUpdate, h - h % b, chunk_size(), &result, &total);
        if (rc != 0) return command_error(rc);
    }
    const int32_t rc = send_chunk(ref, cmd_EncryptFinal, key->held(), chunk_size(), &result, &total);
    if (rc != 0) return command_error(rc);
    const uint32_t r = answer(result, total, pbEncryptedData, pulEncryptedDataLen);
    if (r == SAR_OK) release_buffer(key);
    return r;
}

ULONG SKF_Decrypt(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData, ULONG* pulDataLen) {
    export_guard lock;
    key_ref ref;
    if (!find_key(hKey, &ref)) return SAR_INVALIDHANDLEERR;
    if (pulDataLen == nullptr || (pbEncryptedData == nullptr && ulEncryptedLen)) return SAR_INVALIDPARAMERR;
    if (pbData == nullptr) {
        *pulDataLen = ulEncryptedLen;
        return SAR_OK;
    }
    if (fast_path(ref)) return SKF_DecryptHS(hKey, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen);
    gm_sc_key* key = ref.key;
    if (*pulDataLen < ulEncryptedLen) {
        *pulDataLen = ulEncryptedLen;
        return SAR_BUFFER_TOO_SMALL;
    }
    const ULONG room = *pulDataLen;
    *pulDataLen = ulEncryptedLen;
    if (ulEncryptedLen % key->block_size() != 0) return SAR_INDATALENERR;
    key->append(pbEncryptedData, ulEncryptedLen);
    std::vector<uint8_t> result(ulEncryptedLen + key->block_size());
    uint32_t total = 0;
    for (size_t chunk = key->next_decryption_chunk(); chunk != 0; chunk = key->next_decryption_chunk()) {
        const int32_t rc = send_chunk(ref, cmd_DecryptUpdate, chunk, ulEncryptedLen, &result, &total);
        if (rc != 0) return command_error(rc);
    }
    // The token may hold back a block of its own until the final step: the final reply gets room
    // for it, within the result area sized for the whole output.
    const uint32_t left = static_cast<uint32_t>(key->held());
    const int32_t rc = send_chunk(ref, cmd_DecryptFinal, left, left + key->block_size(), &result, &total);
    if (rc != 0) return command_error(rc);
    release_buffer(key);
    *pulDataLen = room;
    return answer(result, total, pbData, pulDataLen);
}

ULONG SKF_DecryptUpdate(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData, ULONG* pulDataLen) {
    export_guard lock;
    key_ref ref;
    if (!find_key(hKey, &ref)) return SAR_INVALIDHANDLEERR;
    if (fast_path(ref)) return SKF_DecryptUpdateHS(hKey, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen);
    if (pulDataLen == nullptr || (pbEncryptedData == nullptr && ulEncryptedLen)) return SAR_INVALIDPARAMERR;
    gm_sc_key* key = ref.key;
    const uint32_t held = ulEncryptedLen + static_cast<uint32_t>(key->held());
    if (pbData == nullptr) {
        *pulDataLen = key->update_output_length(held);
        return SAR_OK;
    }
    // The room is tested before the token is asked, so the output of this call is never lost.
    const uint32_t needed = decryption_update_total(key, held);
    if (*pulDataLen < needed) {
        *pulDataLen = needed;
        return SAR_BUFFER_TOO_SMALL;
    }
    key->append(pbEncryptedData, ulEncryptedLen);
    std::vector<uint8_t> result(needed + key->block_size());
    uint32_t total = 0;
    for (size_t chunk = key->next_decryption_chunk(); chunk != 0; chunk = key->next_decryption_chunk()) {
        const int32_t rc = send_chunk(ref, cmd_DecryptUpdate, chunk, static_cast<uint32_t>(chunk), &result, &total);
        if (rc != 0) return command_error(rc);
    }
    return answer(result, total, pbData, pulDataLen);
}

ULONG SKF_DecryptFinal(HANDLE hKey, BYTE* pbDecryptedData, ULONG* pulDecryptedDataLen) {
    export_guard lock;
    key_ref ref;
    if (!find_key(hKey, &ref)) return SAR_INVALIDHANDLEERR;
    if (fast_path(ref)) return fast_decrypt_final(hKey, pbDecryptedData, pulDecryptedDataLen);
    if (pulDecryptedDataLen == nullptr) return SAR_INVALIDPARAMERR;
    gm_sc_key* key = ref.key;
    const uint32_t h = static_cast<uint32_t>(key->held());
    if (pbDecryptedData == nullptr) {
        *pulDecryptedDataLen = h;
        return SAR_OK;
    }
    const uint32_t b = key->block_size();
    if (h % b != 0) return SAR_INDATALENERR;
    std::vector<uint8_t> result(h + chunk_size());
    uint32_t total = 0;
    if (h > b) {
        const int32_t rc = send_chunk(ref, cmd_DecryptUpdate, h - b, chunk_size(), &result, &total);
        if (rc != 0) return command_error(rc);
    }
    const int32_t rc = send_chunk(ref, cmd_DecryptFinal, key->held(), chunk_size(), &result, &total);
    if (rc != 0) return command_error(rc);
    const uint32_t r = answer(result, total, pbDecryptedData, pulDecryptedDataLen);
    if (r == SAR_OK) release_buffer(key);
    return r;
}

ULONG SKF_EncryptHS(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData, ULONG* pulEncryptedLen) {
    export_guard lock;
    key_ref ref;
    if (!find_key(hKey, &ref)) return SAR_INVALIDHANDLEERR;
    if (pulEncryptedLen == nullptr || (pbData == nullptr && ulDataLen)) return SAR_INVALIDPARAMERR;
    gm_sc_key* key = ref.key;
    const uint32_t needed = key->encryption_output_length(ulDataLen);
    if (pbEncryptedData == nullptr) {
        *pulEncryptedLen = needed;
        return SAR_OK;
    }
    key->set_max_chunk(ref.dev->max_transfer);
    if (*pulEncryptedLen < needed) {
        *pulEncryptedLen = needed;
        return SAR_BUFFER_TOO_SMALL;
    }
    const ULONG room = *pulEncryptedLen;
    *pulEncryptedLen = needed;
    key->append(pbData, ulDataLen);
    if (key->padding_type == kPaddingBlock) append_padding(key);
    std::vector<uint8_t> result(key->held() + ref.dev->max_transfer);
    uint32_t total = 0;
    for (size_t chunk = key->next_chunk(); chunk != 0; chunk = key->next_chunk()) {
        const int32_t rc = exchange_chunk(ref, 1, chunk, ref.dev->max_transfer, &result, &total);
        if (rc != 0) return exchange_error(rc);
    }
    release_buffer(key);
    *pulEncryptedLen = room;
    return answer(result, total, pbEncryptedData, pulEncryptedLen);
}

ULONG SKF_EncryptUpdateHS(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData, ULONG* pulEncryptedLen) {
    export_guard lock;
    key_ref ref;
    if (!find_key(hKey, &ref)) return SAR_INVALIDHANDLEERR;
    if (pulEncryptedLen == nullptr || (pbData == nullptr && ulDataLen)) return SAR_INVALIDPARAMERR;
    gm_sc_key* key = ref.key;
    const uint32_t needed = key->update_output_length(ulDataLen + static_cast<uint32_t>(key->held()));
    if (pbEncryptedData == nullptr) {
        *pulEncryptedLen = needed;
        return SAR_OK;
    }
    key->set_max_chunk(ref.dev->max_transfer);
    if (*pulEncryptedLen < needed) {
        *pulEncryptedLen = needed;
        return SAR_BUFFER_TOO_SMALL;
    }
    key->append(pbData, ulDataLen);
    std::vector<uint8_t> result(needed + ref.dev->max_transfer);
    uint32_t total = 0;
    for (size_t chunk = key->next_chunk(); chunk != 0; chunk = key->next_chunk()) {
        const int32_t rc = exchange_chunk(ref, 1, chunk, ref.dev->max_transfer, &result, &total);
        if (rc != 0) return exchange_error(rc);
    }
    return answer(result, total, pbEncryptedData, pulEncryptedLen);
}

ULONG SKF_DecryptHS(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData, ULONG* pulDataLen) {
    export_guard lock;
    key_ref ref;
    if (!find_key(hKey, &ref)) return SAR_INVALIDHANDLEERR;
    if (pulDataLen == nullptr || (pbEncryptedData == nullptr && ulEncryptedLen)) return SAR_INVALIDPARAMERR;
    if (pbData == nullptr) {
        *pulDataLen = ulEncryptedLen;
        return SAR_OK;
    }
    if (*pulDataLen < ulEncryptedLen) {
        *pulDataLen = ulEncryptedLen;
        return SAR_BUFFER_TOO_SMALL;
    }
    const ULONG room = *pulDataLen;
    *pulDataLen = ulEncryptedLen;
    gm_sc_key* key = ref.key;
    key->append(pbEncryptedData, ulEncryptedLen);
    key->set_max_chunk(ref.dev->max_transfer);
    std::vector<uint8_t> result(key->held() + ulEncryptedLen);
    uint32_t total = 0;
    for (size_t chunk = key->next_chunk(); chunk != 0; chunk = key->next_chunk()) {
        const int32_t rc = exchange_chunk(ref, 0, chunk, ulEncryptedLen, &result, &total);
        if (rc != 0) return exchange_error(rc);
    }
    const bool padding_ok = !(key->padding_type == kPaddingBlock && total) || remove_padding(key, result, &total);
    release_buffer(key);
    if (!padding_ok) return SAR_DECRYPTPADERR;
    *pulDataLen = room;
    return answer(result, total, pbData, pulDataLen);
}

ULONG SKF_DecryptUpdateHS(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData, ULONG* pulDataLen) {
    export_guard lock;
    key_ref ref;
    if (!find_key(hKey, &ref)) return SAR_INVALIDHANDLEERR;
    if (pulDataLen == nullptr || (pbEncryptedData == nullptr && ulEncryptedLen)) return SAR_INVALIDPARAMERR;
    gm_sc_key* key = ref.key;
    key->set_max_chunk(ref.dev->max_transfer);
    const uint32_t held = ulEncryptedLen + static_cast<uint32_t>(key->held());
    if (pbData == nullptr) {
        *pulDataLen = key->update_output_length(held);
        return SAR_OK;
    }
    // The room is tested before the token is asked, so the output of this call is never lost.
    const uint32_t needed = decryption_update_total(key, held);
    if (*pulDataLen < needed) {
        *pulDataLen = needed;
        return SAR_BUFFER_TOO_SMALL;
    }
    key->append(pbEncryptedData, ulEncryptedLen);
    dev_vendor_control(ref.dev->transport, 1);
    std::vector<uint8_t> result(needed + ref.dev->max_transfer);
    uint32_t total = 0;
    for (size_t chunk = key->next_decryption_chunk(); chunk != 0; chunk = key->next_decryption_chunk()) {
        const int32_t rc = exchange_chunk(ref, 0, chunk, static_cast<uint32_t>(chunk), &result, &total);
        if (rc != 0) {
            dev_vendor_control(ref.dev->transport, 0);
            return exchange_error(rc);
        }
    }
    dev_vendor_control(ref.dev->transport, 0);
    return answer(result, total, pbData, pulDataLen);
}
