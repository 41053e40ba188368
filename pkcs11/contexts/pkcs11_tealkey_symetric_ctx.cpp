/*
 * Drives block ciphers that run on the token. start_cipher matches the algorithm to a table row,
 * checks IV and key length against it, and has handler_ load the key and start the token's cipher.
 * Each later encrypt or decrypt call wraps one SKF function in a lambda and hands it to step,
 * which converts lengths and statuses and, for an ending call, releases the loaded key. Key
 * wrapping is built on the same encrypt calls.
 */
#include "pkcs11/contexts/pkcs11_tealkey_symetric_ctx.h"

#include <vector>

#include "pkcs11/contexts/key_wrapping.h"
#include "pkcs11/objects/vendor_attributes.h"
#include "pkcs11/token/core_calls.h"

namespace pkcs11 {
namespace {

// The token status that step translates into CKR_BUFFER_TOO_SMALL.
constexpr ULONG kTokenBufferTooSmall = 0x0A000020;
constexpr size_t kValueLimit = 64;
const char kSessionKeyContainer[] = "\xC8\xC5\xE6\xC7\xE5\xE9\xA5\xC3";

// The key length the token takes for an identifier; the CBC identifiers need an IV of one block.
struct token_key_row {
    ULONG algorithm;
    size_t key_length;
    bool cbc;
};
const token_key_row kTokenKeys[] = {
    {0x80000211, 8, false},  {0x80000212, 8, true},   {0x80000241, 24, false}, {0x80000242, 24, true},
    {0x80000111, 16, false}, {0x80000112, 16, true},  {0x80000121, 24, false}, {0x80000122, 24, true},
    {0x80000141, 32, false}, {0x80000142, 32, true},  {0x101, 16, false},      {0x102, 16, true},
    {0x401, 16, false},      {0x402, 16, true},
};

// Key lengths of the key-generation mechanisms whose size the mechanism fixes.
struct generated_row {
    CK_MECHANISM_TYPE mechanism;
    size_t key_length;
};
const generated_row kGenerated[] = {{0x120, 8}, {0x131, 24}, {0x83000100, 16}, {0x83000400, 16}};

// Null means the identifier has no row, which start_cipher reports as an invalid mechanism.
const token_key_row* token_key(ULONG algorithm) {
    for (const token_key_row& row : kTokenKeys)
        if (row.algorithm == algorithm) return &row;
    return nullptr;
}

// Output room is capped where too_long refuses input: understating the room does no harm, while a
// plain cast would turn 0x100000000 into 0.
ULONG room(CK_ULONG length) { return length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<ULONG>(length); }
// An input length the core's 32-bit argument cannot carry.
bool too_long(CK_ULONG length) { return length > 0xFFFFFFFFu; }

}  // namespace

pkcs11_tealkey_symetric_ctx::pkcs11_tealkey_symetric_ctx(pkcs11_token& token, const CK_MECHANISM& mechanism,
                                                         const pkcs11_object* key)
    : pkcs11_key_ctx(token, mechanism, key), algo_(mechanism.mechanism, key), handler_(token) {
    // The key can be null, so the container name is set just when there is one, ahead of any load
    // by start_cipher.
    if (key_ != nullptr) key_->attributes.set_text(VCOS_CKA_CONTAINER_NAME, kSessionKeyContainer);
}

CK_RV pkcs11_tealkey_symetric_ctx::start_cipher(bool encrypt) {
    if (!key_is(CKO_SECRET_KEY)) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    const token_key_row* row = token_key(algo_.algorithm);
    if (row == nullptr) return CKR_MECHANISM_INVALID;
    const std::vector<uint8_t>& iv = parameter();
    // This upper bound holds for the non-CBC rows as well, although their parameter is not passed
    // on.
    if (iv.size() > pkcs11_token_cryption_handler::kIvField) return CKR_MECHANISM_PARAM_INVALID;
    // CBC needs exactly one block, so a missing IV is refused too.
    if (row->cbc && iv.size() != algo_.block_size) return CKR_MECHANISM_PARAM_INVALID;
    // A key without CKA_VALUE is not judged here but goes on to the handler. With a value, a row
    // of 32 bytes refuses a 24-byte key, while a longer value passes this check.
    const pkcs11_attribute* value = key_->attributes.find(CKA_VALUE);
    if (value != nullptr && value->value.size() <= kValueLimit && value->value.size() < row->key_length)
        return CKR_KEY_SIZE_RANGE;
    // The mode is decided by the row, so a non-CBC algorithm gets a null IV of length 0 whatever
    // the parameter holds.
    CK_RV rv = handler_.load_and_start(*key_, algo_.algorithm, row->cbc ? iv.data() : nullptr,
                                       row->cbc ? iv.size() : 0, algo_.padding, encrypt);
    if (rv != CKR_OK) return rv;
    // Reached once the token has accepted key and IV; the update, final and one-shot calls refuse
    // to work before this.
    start();
    return CKR_OK;
}

// Shared tail of the six cipher calls. The lambda gets the buffer and a 32-bit length that is room
// on entry and byte count on return; the count goes back to the caller even when the token reports
// an error.
template <class Step>
CK_RV pkcs11_tealkey_symetric_ctx::step(bool ends, CK_BYTE* out, CK_ULONG* out_length, Step&& call) {
    ULONG produced = room(*out_length);
    ULONG rv = call(out, &produced);
    *out_length = produced;
    // Returned before anything is finished, so the caller can repeat the call with a larger
    // buffer.
    if (rv == kTokenBufferTooSmall) return CKR_BUFFER_TOO_SMALL;
    // A null buffer was a length query: the length is already delivered and the cipher must stay
    // loaded for the real call.
    if (rv != SAR_OK || out == nullptr) return rv;
    if (ends) {
        finish();
        // The release status becomes the result, so an ending call can report an error although
        // its output was written.
        return handler_.release_loaded();
    }
    return CKR_OK;
}

CK_RV pkcs11_tealkey_symetric_ctx::encrypt_update(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out,
                                                  CK_ULONG* out_length) {
    if (!running()) return CKR_OPERATION_NOT_INITIALIZED;
    if (too_long(in_length)) return CKR_DATA_LEN_RANGE;
    // An update passes false, which keeps the key loaded for the next piece.
    return step(false, out, out_length, [&](CK_BYTE* o, ULONG* n) {
        return SKF_EncryptUpdate(handler_.key_handle(), const_cast<CK_BYTE*>(in), static_cast<ULONG>(in_length), o, n);
    });
}

CK_RV pkcs11_tealkey_symetric_ctx::encrypt_final(CK_BYTE* out, CK_ULONG* out_length) {
    if (!running()) return CKR_OPERATION_NOT_INITIALIZED;
    return step(true, out, out_length,
                [&](CK_BYTE* o, ULONG* n) { return SKF_EncryptFinal(handler_.key_handle(), o, n); });
}

CK_RV pkcs11_tealkey_symetric_ctx::encrypt(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) {
    if (!running()) return CKR_OPERATION_NOT_INITIALIZED;
    if (too_long(in_length)) return CKR_DATA_LEN_RANGE;
    // The one-shot call passes true and so ends the run just as a final call does.
    return step(true, out, out_length, [&](CK_BYTE* o, ULONG* n) {
        return SKF_Encrypt(handler_.key_handle(), const_cast<CK_BYTE*>(in), static_cast<ULONG>(in_length), o, n);
    });
}

CK_RV pkcs11_tealkey_symetric_ctx::decrypt_update(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out,
                                                  CK_ULONG* out_length) {
    if (!running()) return CKR_OPERATION_NOT_INITIALIZED;
    if (too_long(in_length)) return CKR_DATA_LEN_RANGE;
    return step(false, out, out_length, [&](CK_BYTE* o, ULONG* n) {
        return SKF_DecryptUpdate(handler_.key_handle(), const_cast<CK_BYTE*>(in), static_cast<ULONG>(in_length), o, n);
    });
}

CK_RV pkcs11_tealkey_symetric_ctx::decrypt_final(CK_BYTE* out, CK_ULONG* out_length) {
    if (!running()) return CKR_OPERATION_NOT_INITIALIZED;
    return step(true, out, out_length,
                [&](CK_BYTE* o, ULONG* n) { return SKF_DecryptFinal(handler_.key_handle(), o, n); });
}

CK_RV pkcs11_tealkey_symetric_ctx::decrypt(const CK_BYTE* in, CK_ULONG in_length, CK_BYTE* out, CK_ULONG* out_length) {
    if (!running()) return CKR_OPERATION_NOT_INITIALIZED;
    if (too_long(in_length)) return CKR_DATA_LEN_RANGE;
    return step(true, out, out_length, [&](CK_BYTE* o, ULONG* n) {
        return SKF_Decrypt(handler_.key_handle(), const_cast<CK_BYTE*>(in), static_cast<ULONG>(in_length), o, n);
    });
}

CK_RV pkcs11_tealkey_symetric_ctx::generate_key(pkcs11_object& key) {
    // Stands when the template carries CKA_VALUE_LEN, or when the mechanism has no row in
    // kGenerated. Otherwise the row wins: mechanism 0x131 gives 24 bytes.
    size_t length = algo_.key_length;
    CK_ULONG asked = 0;
    if (key.attributes.read_ulong(CKA_VALUE_LEN, &asked) != CKR_OK)
        for (const generated_row& row : kGenerated)
            if (row.mechanism == mechanism()) length = row.key_length;
    return handler_.generate_secret(key, length);
}

CK_RV pkcs11_tealkey_symetric_ctx::wrap_key(pkcs11_object& key, CK_BYTE* out, CK_ULONG* out_length) {
    // Started first, so a problem with the wrapping key is reported ahead of the refusal of a key
    // that is not on the token.
    CK_RV rv = encrypt_init();
    if (rv != CKR_OK) return rv;
    if (!key.is_token()) return CKR_FUNCTION_NOT_SUPPORTED;
    return wrap_by_encryption(*this, key, out, out_length);
}

CK_RV pkcs11_tealkey_symetric_ctx::unwrap_key(const CK_BYTE* wrapped, CK_ULONG length, pkcs11_object& key) {
    // Unlike wrap_key, no init is run here before the helper gets the context.
    return unwrap_by_decryption(*this, wrapped, length, key);
}

}  // namespace pkcs11
