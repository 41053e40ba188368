/*
 * Runs 8-byte block ciphers over input of any chunk size. start_cipher fixes the direction, after
 * which encryption and decryption share update and final_step: update ciphers the whole blocks
 * collected so far and keeps the rest, final_step accepts no broken block, and one_shot chains the
 * two.
 */
#include "pkcs11/contexts/host_block_ctx.h"

#include "pkcs11/frame/output_length.h"
#include "pkcs11/handlers/pkcs11_token_cryption_handler.h"

namespace pkcs11 {
namespace {

constexpr size_t kValueLimit = 256;

}  // namespace

CK_RV generate_host_key(pkcs11_token& token, pkcs11_object& key) {
    CK_ULONG length = 0;
    CK_RV rv = key.attributes.read_ulong(CKA_VALUE_LEN, &length);
    if (rv != CKR_OK) return rv;
    if (length > kValueLimit) return CKR_KEY_SIZE_RANGE;
    pkcs11_token_cryption_handler handler(token);
    return handler.generate_secret(key, length);
}

// On success value points into the key's own attribute, so it holds only while that attribute is
// left unchanged.
CK_RV host_key_value(const pkcs11_object* key, const std::vector<uint8_t>** value) {
    if (key == nullptr) return CKR_KEY_HANDLE_INVALID;
    const pkcs11_attribute* a = key->attributes.find(CKA_VALUE);
    if (a == nullptr) return CKR_ATTRIBUTE_TYPE_INVALID;
    if (a->value.size() > kValueLimit) return CKR_BUFFER_TOO_SMALL;
    *value = &a->value;
    return CKR_OK;
}

CK_RV host_block_ctx::start_cipher(bool encrypt) {
    CK_RV rv = start_algorithm(encrypt);
    if (rv != CKR_OK) return rv;
    buffer_.reset();
    start();
    return CKR_OK;
}

CK_RV host_block_ctx::update(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) {
    if (!running()) return CKR_OPERATION_NOT_INITIALIZED;
    // With 5 bytes held and 12 new ones, 17 / 8 * 8 gives 16 to cipher now and 1 to keep.
    const size_t needed = (buffer_.unread() + in_length) / kBlock * kBlock;
    CK_RV rv = CKR_OK;
    // Asked before append, so a call that ends here has not taken the input and can be repeated
    // with the same bytes.
    if (answer_length(out, out_length, needed, &rv)) return rv;
    buffer_.append(in, in_length);
    if (!cipher_.process(buffer_.data(), needed, out)) return CKR_FUNCTION_FAILED;
    buffer_.consume(needed);
    *out_length = needed;
    return CKR_OK;
}

CK_RV host_block_ctx::final_step(CK_BYTE* out, CK_ULONG* out_length) {
    if (!running()) return CKR_OPERATION_NOT_INITIALIZED;
    const size_t held = buffer_.unread();
    // A successful update leaves fewer than 8 bytes, so after one this passes only with nothing
    // held.
    if (held % kBlock != 0) return CKR_DATA_LEN_RANGE;
    CK_RV rv = CKR_OK;
    if (answer_length(out, out_length, held, &rv)) return rv;
    if (held && !cipher_.process(buffer_.data(), held, out)) return CKR_FUNCTION_FAILED;
    buffer_.reset();
    *out_length = held;
    finish();
    return CKR_OK;
}

CK_RV host_block_ctx::one_shot(size_t needed, const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out,
                               CK_ULONG* out_length) {
    CK_RV rv = CKR_OK;
    if (answer_length(out, out_length, needed, &rv)) return rv;
    CK_ULONG first = *out_length;
    if ((rv = update(in, in_length, out, &first)) != CKR_OK) return rv;
    // The final step gets only the room that update left.
    CK_ULONG second = *out_length - first;
    if ((rv = final_step(out + first, &second)) != CKR_OK) return rv;
    *out_length = first + second;
    return CKR_OK;
}

CK_RV host_block_ctx::encrypt(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) {
    return one_shot(in_length / kBlock * kBlock + kBlock, in, in_length, out, out_length);
}

CK_RV host_block_ctx::decrypt(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) {
    return one_shot(in_length, in, in_length, out, out_length);
}

}  // namespace pkcs11
