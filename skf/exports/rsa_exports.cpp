// RSA exports: key pairs in containers and in token memory, signatures, encryption, raw
// operations, key imports and session keys wrapped under an RSA public key.
#include <cstring>
#include <vector>

#include "skf/commands/cmd_rsa.h"
#include "skf/commands/cmd_session_key.h"
#include "skf/crypto/rsa_key_blob.h"
#include "skf/exports/container_cache.h"
#include "skf/exports/crypto_api.h"
#include "skf/exports/export_support.h"
#include "skf/exports/interactive_rounds.h"
#include "skf/exports/key_forms.h"
#include "skf/frame/byte_order.h"
#include "skf/frame/export_lock.h"
#include "skf/frame/status_word.h"
#include "skf/objects/alg_ids.h"

using namespace skf;

namespace {

// Turns the RSA exports into token commands. The usual path finds the container or device under
// the export lock, checks the arguments, sends one command with a local reply buffer and answers
// by the length rule; container_operation, send_public_key_operation and rsa_verify share it among
// exports that differ mainly in the command. Importing an encrypted key can take a longer way: the
// wrapped key is opened with a container key, the key data is decrypted through a temporary
// session key, and the parsed blob goes in through SKF_ImportExtRSAKeyPair. Exports that replace a
// container's key pair empty the container caches first.
constexpr ULONG kSignReplyRoom = 2048;
constexpr ULONG kCipherReplyRoom = 1024;
constexpr ULONG kRawReplyRoom = 512;
// Fits the largest answer of SKF_GenRSAKeyPair: 256 modulus bytes for 2048 bits and the 4-byte
// exponent.
constexpr ULONG kGenReplyRoom = 260;
constexpr ULONG kGenExReplyRoom = 512;
constexpr ULONG kGenExtReplyRoom = 2048;
constexpr ULONG kExtPublicReplyRoom = 512;
constexpr ULONG kSignDataLimit = 245;
constexpr ULONG kSignExLimit = 244;
constexpr ULONG kSignDataP1 = 2;
constexpr ULONG kSignDataP2 = 0x80;
// Key pair selectors. The imports below open a wrapped key with the sign pair and store the
// imported key as the exchange pair.
constexpr ULONG kSelectorSign = 1;
constexpr ULONG kSelectorExchange = 0;
constexpr ULONG kPrivateBlobSize = sizeof(RSAPRIVATEKEYBLOB);
constexpr ULONG kRamFirstPiece = 268;
constexpr ULONG kUnwrapKeyArea = 256;
constexpr ULONG kUnwrapDataArea = 2048;
constexpr ULONG kFixedVectorAlg = 0x80000242;
constexpr ULONG kFixedVectorIvLength = 8;
constexpr ULONG kWrapAlgCbc16 = 0x00001002;
constexpr ULONG kWrapAlgCbc24 = 0x00002002;
constexpr uint32_t kRawTooLong = 3;

// IV of the host-side unwrapping with a fixed vector.
const BYTE kFixedVectorIv[kFixedVectorIvLength] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xAB, 0xCD, 0xEF};

// Signature sizes of 1024-bit and 2048-bit keys; also used for the input of the raw public-key
// operation.
bool signature_length_ok(ULONG length) { return length == 128 || length == 256; }

// Public blob of a generated key pair: modulus (bits / 8 bytes) then the 4-byte exponent.
void fill_generated_public(RSAPUBLICKEYBLOB* blob, ULONG bits, const BYTE* reply) {
    const ULONG n = bits / 8;
    blob->AlgID = SGD_RSA;
    blob->BitLen = bits;
    // The modulus sits at the end of its field, where rsa_public_token_form looks for it: 1024
    // bits give n = 128, written from offset 128 of the 256 bytes. The bytes before it are not
    // touched. Callers must have checked that n fits the field.
    std::memcpy(blob->Modulus + MAX_RSA_MODULUS_LEN - n, reply, n);
    std::memcpy(blob->PublicExponent, reply + n, MAX_RSA_EXPONENT_LEN);
}

// A container operation with selector and data whose reply follows the length rule.
using container_command = int32_t (*)(device_base*, ULONG, ULONG, ULONG, const BYTE*, ULONG, BYTE*, ULONG*);

// The caller picks the room for the reply. The command is sent even when out is null, because the
// length to report comes from the token's reply; only out_length is required.
uint32_t container_operation(HCONTAINER handle, container_command command, ULONG selector, const BYTE* in,
                             ULONG in_length, ULONG room, BYTE* out, ULONG* out_length) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    cont_ref ref;
    if (!find_cont(handle, &ref)) return SAR_INVALIDHANDLEERR;
    if (out_length == nullptr || (in == nullptr && in_length)) return SAR_INVALIDPARAMERR;
    std::vector<BYTE> reply(room);
    ULONG length = room;
    // Only the low byte of the selector reaches the token, so 0x101 selects the same pair as 1.
    const int32_t rc = command(ref.dev->transport, ref.app->app_id, ref.cont->cont_id, selector & 0xFF, in, in_length,
                               reply.data(), &length);
    if (rc != 0) return command_error(rc);
    return answer_with_length_rule(reply.data(), length, out, out_length);
}

// An operation with a caller's public key on the device; the reply follows the length rule.
using public_key_command = int32_t (*)(device_base*, const BYTE*, ULONG, const BYTE*, ULONG, BYTE*, ULONG*);

uint32_t send_public_key_operation(gm_sc_dev* dev, public_key_command command, const RSAPUBLICKEYBLOB* blob,
                                   const BYTE* in, ULONG in_length, BYTE* out, ULONG* out_length) {
    // A null blob or a size it cannot hold comes back empty and is refused below, so callers need
    // not check the blob themselves. A 1024-bit key gives 4 + 128 + 4 = 136 bytes.
    const std::vector<uint8_t> key = rsa_public_token_form(blob);
    if (key.empty() || out_length == nullptr || (in == nullptr && in_length)) return SAR_INVALIDPARAMERR;
    BYTE reply[kRawReplyRoom];
    ULONG length = sizeof(reply);
    const int32_t rc = command(dev->transport, key.data(), static_cast<ULONG>(key.size()), in, in_length, reply, &length);
    if (rc != 0) return command_error(rc);
    return answer_with_length_rule(reply, length, out, out_length);
}

// The selector decides which pair is written. The blob is sent byte for byte in its struct layout,
// so that layout is part of what the token expects.
uint32_t import_exchange_pair(const cont_ref& ref, const RSAPRIVATEKEYBLOB* blob, ULONG selector) {
    return command_result(cmd_ImportExtRSAKeyPair(ref.dev->transport, ref.app->app_id, ref.cont->cont_id,
                                                  selector & 0xFF, reinterpret_cast<const BYTE*>(blob),
                                                  kPrivateBlobSize));
}

// Length of a DER value from its header, or the whole length when the header does not say.
ULONG der_length(const BYTE* der, ULONG length) {
    if (length < 2) return length;
    // A second byte below 0x80 is the length itself; otherwise its low seven bits count the length
    // bytes that follow.
    ULONG n = der[1];
    ULONG header = 2;
    if (n & 0x80) {
        const ULONG bytes = n & 0x7F;
        // A count of zero states no length, and more than four bytes or a header cut short is not
        // read; the whole input is then used.
        if (bytes == 0 || bytes > 4 || length < 2 + bytes) return length;
        n = 0;
        // Big-endian: for 30 82 04 A4 two bytes give n = 0x04A4 = 1188, and with a header of 4 the
        // value takes 1192 bytes.
        for (ULONG i = 0; i < bytes; ++i) n = (n << 8) | der[2 + i];
        header += bytes;
    }
    // Drops what follows the value, such as padding left in place by a decryption that did not
    // remove it: 1200 bytes holding a value of 1192 give 1192.
    return header + n <= length ? header + n : length;
}

// Imports a decrypted DER private key as the exchange key pair; a key that does not parse fails.
uint32_t import_der_key(HCONTAINER handle, const BYTE* der, ULONG length) {
    RSAPRIVATEKEYBLOB blob;
    // The whole blob is sent to the token, so anything the parser leaves unwritten must be zero
    // and not old stack content.
    std::memset(&blob, 0, sizeof(blob));
    if (rsa_der_to_private_key_blob(der, der_length(der, length), &blob) != 0) return SAR_INDATAERR;
    // Goes through the export and not straight to the command, so the container is looked up and
    // the caches are emptied there.
    const uint32_t r = SKF_ImportExtRSAKeyPair(handle, kSelectorExchange, &blob);
    std::memset(&blob, 0, sizeof(blob));
    return r;
}

// Decrypts the encrypted key with a temporary session key and imports it; the key is closed after.
uint32_t unwrap_and_import(HCONTAINER handle, const BYTE* key, ULONG alg_id, const BLOCKCIPHERPARAM& first,
                           const BLOCKCIPHERPARAM* second, BYTE* data, ULONG data_length) {
    HANDLE session = nullptr;
    // No key length is passed along, so alg_id has to settle how many bytes of the key buffer are
    // used.
    uint32_t r = SKF_SetSessionKey(handle, const_cast<BYTE*>(key), alg_id, &session);
    if (r != SAR_OK) return r;
    std::vector<BYTE> plain(kUnwrapDataArea);
    ULONG plain_length = kUnwrapDataArea;
    r = SKF_DecryptInit(session, first);
    if (r == SAR_OK) {
        r = SKF_Decrypt(session, data, data_length, plain.data(), &plain_length);
        // The second parameter set is tried only when the decryption itself failed; a failed first
        // SKF_DecryptInit ends the attempt.
        if (r != SAR_OK && second != nullptr) {
            // The length goes in as room and comes out as a result, so the first try may have
            // changed it.
            plain_length = kUnwrapDataArea;
            r = SKF_DecryptInit(session, *second);
            if (r == SAR_OK) r = SKF_Decrypt(session, data, data_length, plain.data(), &plain_length);
        }
    }
    if (r == SAR_OK) r = import_der_key(handle, plain.data(), plain_length);
    // Reached by success and failure alike once the session key exists, so the plain key is
    // overwritten and the session closed on either way out.
    std::memset(plain.data(), 0, plain.size());
    SKF_CloseHandle(session);
    return r;
}

uint32_t der_import(HCONTAINER handle, ULONG alg_id, BYTE* wrapped, ULONG wrapped_length, BYTE* data,
                    ULONG data_length) {
    // Held across the nested exports, which take the same guard again, so it must be re-entrant on
    // one thread. It keeps other locked exports from running between the unwrap, the decryption
    // and the import.
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    BYTE key[kUnwrapKeyArea] = {};
    ULONG key_length = sizeof(key);
    uint32_t r = SKF_RSADecrypt(handle, kSelectorSign, wrapped, wrapped_length, key, &key_length);
    if (r != SAR_OK) return r;
    BLOCKCIPHERPARAM padded;
    std::memset(&padded, 0, sizeof(padded));
    // Padding is tried first. If that fails, the second set decrypts without padding, and
    // der_length then cuts off any bytes after the key.
    padded.PaddingType = 1;
    BLOCKCIPHERPARAM plain = padded;
    plain.PaddingType = 0;
    r = unwrap_and_import(handle, key, alg_id, padded, &plain, data, data_length);
    std::memset(key, 0, sizeof(key));
    return r;
}

uint32_t fixed_vector_import(HCONTAINER handle, BYTE* wrapped, ULONG wrapped_length, BYTE* data, ULONG data_length) {
    // The extra 8 bytes are not offered to SKF_RSADecrypt; they leave room for the copy below even
    // when the unwrapped key fills the whole area.
    BYTE key[kUnwrapKeyArea + kFixedVectorIvLength] = {};
    ULONG key_length = kUnwrapKeyArea;
    uint32_t r = SKF_RSADecrypt(handle, kSelectorSign, wrapped, wrapped_length, key, &key_length);
    if (r != SAR_OK) return r;
    // Repeats the first 8 key bytes after the key, so a 16-byte key made of halves A and B becomes
    // the 24 bytes A B A.
    std::memcpy(key + key_length, key, kFixedVectorIvLength);
    BLOCKCIPHERPARAM param;
    std::memset(&param, 0, sizeof(param));
    std::memcpy(param.IV, kFixedVectorIv, kFixedVectorIvLength);
    param.IVLen = kFixedVectorIvLength;
    param.PaddingType = 1;
    // No second parameter set is given, so a decryption that fails with padding is final here.
    r = unwrap_and_import(handle, key, kFixedVectorAlg, param, nullptr, data, data_length);
    std::memset(key, 0, sizeof(key));
    return r;
}

}  // namespace

ULONG SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob) {
    clear_container_caches();  // a new key pair outdates both caches
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    // Only these two sizes pass, which keeps the modulus within both the reply buffer and the blob
    // field.
    if ((ulBitsLen != 1024 && ulBitsLen != 2048) || hContainer == nullptr || pBlob == nullptr)
        return SAR_INVALIDPARAMERR;
    cont_ref ref;
    if (!find_cont(hContainer, &ref)) return SAR_INVALIDHANDLEERR;
    // The command returns no reply length, so the buffer starts as zeros: bytes the token does not
    // fill read as zero.
    BYTE reply[kGenReplyRoom] = {};
    const int32_t rc = cmd_GenRSAKeyPair(ref.dev->transport, ref.app->app_id, ref.cont->cont_id, ulBitsLen, reply,
                                         sizeof(reply));
    if (rc != 0) return command_error(rc);
    fill_generated_public(pBlob, ulBitsLen, reply);
    return SAR_OK;
}

// Differs from SKF_GenRSAKeyPair in that the caller names the pair to generate and may ask for
// other sizes.
ULONG SKF_GenRSAKeyPairEx(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob) {
    clear_container_caches();  // a new key pair outdates both caches
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    cont_ref ref;
    if (!find_cont(hContainer, &ref)) return SAR_INVALIDHANDLEERR;
    // A size the blob cannot hold is refused before the token works on it.
    if (pBlob == nullptr || ulBitsLen == 0 || ulBitsLen > 8 * MAX_RSA_MODULUS_LEN || ulBitsLen % 8 != 0)
        return SAR_INVALIDPARAMERR;
    BYTE reply[kGenExReplyRoom] = {};
    const int32_t rc = cmd_GenRSAKeyPairEx(ref.dev->transport, ref.app->app_id, ref.cont->cont_id, ulKeySpec & 0xFF,
                                           ulBitsLen, reply, sizeof(reply));
    if (rc != 0) return command_error(rc);
    fill_generated_public(pBlob, ulBitsLen, reply);
    return SAR_OK;
}

ULONG SKF_GenExtRSAKey(DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB* pBlob) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = lookup_device(hDev);
    if (!dev || pBlob == nullptr) return SAR_INVALIDPARAMERR;
    std::vector<BYTE> priv(kGenExtReplyRoom);
    ULONG priv_length = kGenExtReplyRoom;
    // The token returns only the private part here; the public part is fetched by the next
    // command, so the two must stay in this order under one lock.
    int32_t rc = cmd_GenExtRSAKeyPair(dev->transport, ulBitsLen, priv.data(), &priv_length);
    // This export passes the command layer's codes on unmapped, and its own length failure below
    // is a plain number too.
    if (rc != 0) return static_cast<ULONG>(rc);
    BYTE pub[kExtPublicReplyRoom];
    ULONG pub_length = sizeof(pub);
    rc = cmd_ExportExtRSAPubKey(dev->transport, pub, &pub_length);
    if (rc != 0) return static_cast<ULONG>(rc);
    // At least 8 bytes are needed because BitLen is read from bytes 4 to 7, and both parts
    // together must fit the blob they are copied into.
    if (pub_length < 8 || pub_length + priv_length > kPrivateBlobSize) return kRawTooLong;
    auto* out = reinterpret_cast<BYTE*>(pBlob);
    std::memcpy(out, pub, pub_length);
    // The private part follows directly after the public part, which relies on the two replies
    // having the field order of the blob.
    std::memcpy(out + pub_length, priv.data(), priv_length);
    pBlob->AlgID = SGD_RSA;
    // The token sends BitLen big-endian while the blob holds it in host order: 00 00 08 00 becomes
    // 2048. AlgID is likewise replaced with the host constant.
    pBlob->BitLen = load_be32(out + 4);
    std::memset(priv.data(), 0, priv.size());
    return SAR_OK;
}

// The arguments choose one of four ways: a plain blob when there is neither algorithm nor wrapped
// key, the fixed-vector import for two algorithm ids, an import done by the token when the
// encrypted length matches a padded blob, and the DER import for the remaining cases. The order
// matters, because the length test comes after the algorithm ids have been sorted out.
ULONG SKF_ImportRSAKeyPair(HCONTAINER hContainer, ULONG ulSymAlgId, BYTE* pbWrappedKey, ULONG ulWrappedKeyLen,
                           BYTE* pbEncryptedData, ULONG ulEncryptedDataLen) {
    clear_container_caches();  // a new key pair outdates both caches
    if (pbEncryptedData == nullptr) return SAR_INVALIDPARAMERR;
    if (ulSymAlgId == 0 && pbWrappedKey == nullptr && ulWrappedKeyLen == 0) {
        // The data is read as a whole private key blob, so shorter input is refused before the
        // cast; extra bytes are ignored.
        if (ulEncryptedDataLen < kPrivateBlobSize) return SAR_INDATALENERR;
        return SKF_ImportExtRSAKeyPair(hContainer, kSelectorExchange,
                                       reinterpret_cast<RSAPRIVATEKEYBLOB*>(pbEncryptedData));
    }
    if (pbWrappedKey == nullptr) return SAR_INVALIDPARAMERR;
    if (ulSymAlgId == kWrapAlgCbc16 || ulSymAlgId == kWrapAlgCbc24)
        return fixed_vector_import(hContainer, pbWrappedKey, ulWrappedKeyLen, pbEncryptedData, ulEncryptedDataLen);
    const ULONG l = sym_key_length(ulSymAlgId);
    // The next multiple of l above the blob size, with a full extra l when the size already
    // divides: a blob of 1164 bytes and l = 16 give 16 * (72 + 1) = 1168. Data of this length is
    // taken as an encrypted blob, other lengths as an encrypted DER key.
    if (ulEncryptedDataLen == l * (kPrivateBlobSize / l + 1)) {
        export_guard lock;
        if (!lock.held()) return SAR_FAIL;
        cont_ref ref;
        if (!find_cont(hContainer, &ref)) return SAR_INVALIDHANDLEERR;
        // Wrapped key and data go down still encrypted, so on this way the host does not handle
        // the private key in clear.
        return command_result(cmd_ImportRSAKeyPair(ref.dev->transport, ref.app->app_id, ref.cont->cont_id,
                                                   sym_map_id(ulSymAlgId), ulWrappedKeyLen, pbWrappedKey, 0,
                                                   ulEncryptedDataLen, pbEncryptedData, ulEncryptedDataLen));
    }
    return der_import(hContainer, ulSymAlgId, pbWrappedKey, ulWrappedKeyLen, pbEncryptedData, ulEncryptedDataLen);
}

ULONG SKF_ImportRSAKeyPairDER(HCONTAINER hContainer, ULONG ulSymAlgId, BYTE* pbWrappedKey, ULONG ulWrappedKeyLen,
                              BYTE* pbEncryptedData, ULONG ulEncryptedDataLen) {
    clear_container_caches();  // a new key pair outdates both caches
    if (pbWrappedKey == nullptr || pbEncryptedData == nullptr) return SAR_INVALIDPARAMERR;
    // Goes straight to the DER import whatever the data length is, where SKF_ImportRSAKeyPair
    // would first compare it with the padded blob size.
    return der_import(hContainer, ulSymAlgId, pbWrappedKey, ulWrappedKeyLen, pbEncryptedData, ulEncryptedDataLen);
}

ULONG SKF_ImportExtRSAKeyPair(HCONTAINER hContainer, ULONG ulKeySpec, RSAPRIVATEKEYBLOB* pBlob) {
    clear_container_caches();  // a new key pair outdates both caches
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    cont_ref ref;
    if (!find_cont(hContainer, &ref)) return SAR_INVALIDHANDLEERR;
    if (pBlob == nullptr) return SAR_INVALIDPARAMERR;
    return import_exchange_pair(ref, pBlob, ulKeySpec);
}

ULONG SKF_RSASignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature, ULONG* pulSignLen) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    cont_ref ref;
    if (!find_cont(hContainer, &ref)) return SAR_INVALIDHANDLEERR;
    if (ulDataLen > kSignDataLimit || pulSignLen == nullptr || (pbData == nullptr && ulDataLen))
        return SAR_INVALIDPARAMERR;
    std::vector<BYTE> reply(kSignReplyRoom);
    ULONG length = kSignReplyRoom;
    // Uses the same two fixed parameters as SKF_RSAVerify, which is the matching check.
    const int32_t rc = cmd_RSASignData(ref.dev->transport, ref.app->app_id, ref.cont->cont_id, kSignDataP1,
                                       kSignDataP2, pbData, ulDataLen, reply.data(), &length);
    if (rc != 0) return command_error(rc);
    // The token has signed by now even if pbSignature is null, because the length told is that of
    // the real reply.
    return answer_with_length_rule(reply.data(), length, pbSignature, pulSignLen);
}

ULONG SKF_RSASignEx(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulHashId, BYTE* pbData, ULONG ulDataLen,
                    BYTE* pbSignature, ULONG* pulSignLen) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    cont_ref ref;
    if (!find_cont(hContainer, &ref)) return SAR_INVALIDHANDLEERR;
    if (ulDataLen > kSignExLimit || pulSignLen == nullptr || (pbData == nullptr && ulDataLen))
        return SAR_INVALIDPARAMERR;
    std::vector<BYTE> reply(kSignReplyRoom);
    ULONG length = kSignReplyRoom;
    // The key selector and the translated hash id go to the token in the same form as in
    // SKF_RSAVerifyEx, so a pair of calls with equal arguments matches.
    const int32_t rc = cmd_RSASignEx(ref.dev->transport, ref.app->app_id, ref.cont->cont_id, ulKeySpec & 0xFF,
                                     hash_id_for_token(ulHashId), pbData, ulDataLen, reply.data(), &length);
    if (rc != 0) return command_error(rc);
    return answer_with_length_rule(reply.data(), length, pbSignature, pulSignLen);
}

// Shared by the two checks with a caller's public key, which differ only in p2: a fixed value for
// SKF_RSAVerify, the translated hash id for SKF_ExtRSAVerify. Unlike in signing, null data is
// refused even with length 0.
static ULONG rsa_verify(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pBlob, ULONG p2, BYTE* pbData, ULONG ulDataLen,
                        BYTE* pbSignature, ULONG ulSignLen) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = lookup_device(hDev);
    if (!dev || !pBlob || !pbData || !pbSignature || !signature_length_ok(ulSignLen)) return SAR_INVALIDPARAMERR;
    const std::vector<uint8_t> key = rsa_public_token_form(pBlob);
    if (key.empty()) return SAR_INVALIDPARAMERR;
    return command_result(cmd_RSAVerify(dev->transport, kSignDataP1, p2, key.data(), static_cast<ULONG>(key.size()),
                                        pbData, ulDataLen, pbSignature, ulSignLen));
}

ULONG SKF_RSAVerify(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pBlob, BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature,
                    ULONG ulSignLen) {
    return rsa_verify(hDev, pBlob, kSignDataP2, pbData, ulDataLen, pbSignature, ulSignLen);
}

ULONG SKF_ExtRSAVerify(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pBlob, ULONG ulHashId, BYTE* pbData, ULONG ulDataLen,
                       BYTE* pbSignature, ULONG ulSignLen) {
    return rsa_verify(hDev, pBlob, hash_id_for_token(ulHashId), pbData, ulDataLen, pbSignature, ulSignLen);
}

// Verifies with a key pair of the container, so no public key is sent and only its selector is
// needed.
ULONG SKF_RSAVerifyEx(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulHashId, BYTE* pbData, ULONG ulDataLen,
                      BYTE* pbSignature, ULONG ulSignLen) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    cont_ref ref;
    if (!find_cont(hContainer, &ref)) return SAR_INVALIDHANDLEERR;
    if (!pbData || !pbSignature) return SAR_INVALIDPARAMERR;
    return command_result(cmd_RSAVerifyEx(ref.dev->transport, ref.app->app_id, ref.cont->cont_id, ulKeySpec & 0xFF,
                                          hash_id_for_token(ulHashId), pbData, ulDataLen, pbSignature, ulSignLen));
}

ULONG SKF_RSAEncrypt(HCONTAINER hContainer, ULONG ulKeySpec, BYTE* pbIn, ULONG ulInLen, BYTE* pbOut, ULONG* pulOutLen) {
    return container_operation(hContainer, cmd_RSAEncrypt, ulKeySpec, pbIn, ulInLen, kCipherReplyRoom, pbOut, pulOutLen);
}

ULONG SKF_RSADecrypt(HCONTAINER hContainer, ULONG ulKeySpec, BYTE* pbIn, ULONG ulInLen, BYTE* pbOut, ULONG* pulOutLen) {
    return container_operation(hContainer, cmd_RSADecrypt, ulKeySpec, pbIn, ulInLen, kCipherReplyRoom, pbOut, pulOutLen);
}

ULONG SKF_RSAPrvKeyDecrypt(HCONTAINER hContainer, BYTE* pbIn, ULONG ulInLen, BYTE* pbOut, ULONG* pulOutLen) {
    // Fixed to the exchange pair, whereas the key imports above decrypt with the sign pair.
    return SKF_RSADecrypt(hContainer, kSelectorExchange, pbIn, ulInLen, pbOut, pulOutLen);
}

ULONG SKF_RSAPublicOperation(HCONTAINER hContainer, ULONG ulKeySpec, BYTE* pbIn, ULONG ulInLen, BYTE* pbOut,
                             ULONG* pulOutLen) {
    return container_operation(hContainer, cmd_RSAPublic, ulKeySpec, pbIn, ulInLen, kRawReplyRoom, pbOut, pulOutLen);
}

ULONG SKF_RSAPrivateOperation(HCONTAINER hContainer, ULONG ulKeySpec, BYTE* pbIn, ULONG ulInLen, BYTE* pbOut,
                              ULONG* pulOutLen) {
    return container_operation(hContainer, cmd_RSAPrivate, ulKeySpec, pbIn, ulInLen, kRawReplyRoom, pbOut, pulOutLen);
}

ULONG SKF_ExtRSAPubKeyOperation(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pBlob, BYTE* pbIn, ULONG ulInLen, BYTE* pbOut,
                                ULONG* pulOutLen) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = lookup_device(hDev);
    if (!dev || !signature_length_ok(ulInLen) || pulOutLen == nullptr) return SAR_INVALIDPARAMERR;
    // The raw operation's result is as long as its input, already checked to be 128 or 256 bytes,
    // so the length is told without asking the token.
    if (pbOut == nullptr) {
        *pulOutLen = ulInLen;
        return SAR_OK;
    }
    return send_public_key_operation(dev, cmd_ExRSAPubKeyOperation, pBlob, pbIn, ulInLen, pbOut, pulOutLen);
}

ULONG SKF_ExtRSAEncrypt(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pBlob, BYTE* pbIn, ULONG ulInLen, BYTE* pbOut,
                        ULONG* pulOutLen) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = lookup_device(hDev);
    if (!dev) return SAR_INVALIDPARAMERR;
    // A null pbOut is not answered early here: the command runs and the reply gives the length.
    return send_public_key_operation(dev, cmd_ExRSAPubKeyEncrypt, pBlob, pbIn, ulInLen, pbOut, pulOutLen);
}

ULONG SKF_ExtRSAPriKeyOperation(DEVHANDLE hDev, RSAPRIVATEKEYBLOB* pBlob, BYTE* pbIn, ULONG ulInLen, BYTE* pbOut,
                                ULONG* pulOutLen) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = lookup_device(hDev);
    if (!dev || pBlob == nullptr || pulOutLen == nullptr) return SAR_INVALIDPARAMERR;
    const auto* blob = reinterpret_cast<const BYTE*>(pBlob);
    // The key goes to token memory in two numbered pieces, the first 268 bytes of the blob and
    // then the rest. Both must be loaded before the operation that uses them, and the export lock
    // keeps other locked exports from coming in between.
    int32_t rc = cmd_ImportExtRsaKeyPairToRam(dev->transport, 0, blob, kRamFirstPiece);
    if (rc != 0) return static_cast<ULONG>(rc);
    rc = cmd_ImportExtRsaKeyPairToRam(dev->transport, 1, blob + kRamFirstPiece, kPrivateBlobSize - kRamFirstPiece);
    if (rc != 0) return static_cast<ULONG>(rc);
    // The caller's buffer and length go straight to the command, without a local reply or the
    // length rule, and the raw code is returned.
    return static_cast<ULONG>(cmd_RSAOperation(dev->transport, 1, pbIn, ulInLen, pbOut, pulOutLen));
}

ULONG SKF_RSASignDataInteractive(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulHashId, BYTE* pbData,
                                 ULONG ulDataLen, ULONG ulTimeOut, BYTE* pbSignature, ULONG* pulSignLen) {
    const ULONG selector = ulKeySpec & 0xFF;
    const ULONG hash_id = hash_id_for_token(ulHashId);
    {
        // The lock covers only the checks and the cancel; it is released before the rounds, which
        // wait for the user.
        export_guard lock;
        if (!lock.held()) return SAR_FAIL;
        cont_ref ref;
        if (!find_cont(hContainer, &ref)) return SAR_INVALIDHANDLEERR;
        if (pulSignLen == nullptr || (pbData == nullptr && ulDataLen)) return SAR_INVALIDPARAMERR;
        // Sent before the first round with its result ignored, so a refusal because nothing was
        // pending does not stop the signing.
        cmd_RSASignInteractiveCancel(ref.dev->transport, ref.app->app_id, ref.cont->cont_id, selector, hash_id);
    }
    std::vector<BYTE> reply(kCipherReplyRoom);
    ULONG length = 0;
    // Each round returns true to finish and false to be asked again. Success leaves *result alone;
    // the reply and its length live outside the lambda so that they outlast the round that filled
    // them.
    const uint32_t r = interactive_rounds(ulTimeOut, [&](uint32_t* result) {
        cont_ref ref;
        // Looked up again in each round, because the container may have been closed since the lock
        // was released.
        if (!find_cont(hContainer, &ref)) {
            *result = SAR_INVALIDHANDLEERR;
            return true;
        }
        // An earlier round may have changed the length, so the full room is offered again.
        length = kCipherReplyRoom;
        const int32_t rc = cmd_RSASignInteractive(ref.dev->transport, ref.app->app_id, ref.cont->cont_id, selector,
                                                  hash_id, ulTimeOut, pbData, ulDataLen, reply.data(), &length);
        if (rc == 0) return true;
        // Only this code together with the waiting status word means the user has yet to act;
        // other failures end the rounds.
        if (rc == 2 && last_status_word == kSwWaitingForUser) return false;
        *result = command_error(rc);
        return true;
    });
    if (r != SAR_OK) return r;
    // Taken again only to hand the finished signature to the caller.
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    return answer_with_length_rule(reply.data(), length, pbSignature, pulSignLen);
}

ULONG SKF_RSASignDataInteractiveCancel(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulHashId) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    cont_ref ref;
    if (!find_cont(hContainer, &ref)) return SAR_INVALIDHANDLEERR;
    // The selector and hash id are built as in SKF_RSASignDataInteractive, so the caller must pass
    // the same two values to name the same request.
    return command_result(cmd_RSASignInteractiveCancel(ref.dev->transport, ref.app->app_id, ref.cont->cont_id,
                                                       ulKeySpec & 0xFF, hash_id_for_token(ulHashId)));
}

ULONG SKF_RSAExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, RSAPUBLICKEYBLOB* pPubKey, BYTE* pbData,
                              ULONG* pulDataLen, HANDLE* phSessionKey) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    if (hContainer == nullptr || pPubKey == nullptr || phSessionKey == nullptr || pulDataLen == nullptr)
        return SAR_INVALIDPARAMERR;
    cont_ref ref;
    if (!find_cont(hContainer, &ref)) return SAR_INVALIDHANDLEERR;
    const std::vector<uint8_t> key = rsa_public_token_form(pPubKey);
    if (key.empty()) return SAR_INVALIDPARAMERR;
    const ULONG mapped = sym_map_id(ulAlgId);
    std::vector<BYTE> wrapped(kCipherReplyRoom);
    ULONG length = kCipherReplyRoom;
    ULONG key_id = 0;
    const int32_t rc = cmd_RSAExportSessionKey(ref.dev->transport, ref.app->app_id, ref.cont->cont_id, mapped,
                                               key.data(), static_cast<ULONG>(key.size()), &key_id, wrapped.data(),
                                               &length);
    if (rc != 0) return command_error(rc);
    // The room is checked here and not by the length rule, because the token already holds a new
    // session key that must be destroyed when the caller gets no handle. If 256 bytes are needed
    // and 128 offered, *pulDataLen becomes 256 and the call fails; the next call makes another
    // key.
    if (pbData == nullptr || *pulDataLen < length) {
        // No handle is made: the key the token has just made is dropped again.
        cmd_DestroySessionKey(ref.dev->transport, ref.app->app_id, ref.cont->cont_id, key_id);
        const bool query = pbData == nullptr;
        *pulDataLen = length;
        return query ? SAR_OK : SAR_BUFFER_TOO_SMALL;
    }
    std::memcpy(pbData, wrapped.data(), length);
    *pulDataLen = length;
    // The object is added only after the wrapped key has been delivered. It keeps the mapped
    // algorithm id, the form the token commands take.
    gm_sc_key* session = ref.cont->add_key(key_id, mapped);
    *phSessionKey = handle_of(session->value);
    return SAR_OK;
}

ULONG SKF_RSAExportSessionKeyByHandle(HANDLE hSessionKey, RSAPUBLICKEYBLOB* pPubKey, BYTE* pbData, ULONG* pulDataLen) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = nullptr;
    gm_sc_cont* cont = nullptr;
    gm_sc_key* session = lookup_session_key(hSessionKey, &dev, &app, &cont);
    if (!session) return SAR_INVALIDHANDLEERR;
    const std::vector<uint8_t> key = rsa_public_token_form(pPubKey);
    if (key.empty() || pulDataLen == nullptr) return SAR_INVALIDPARAMERR;
    std::vector<BYTE> wrapped(kCipherReplyRoom);
    ULONG length = kCipherReplyRoom;
    const int32_t rc = cmd_RSAExportSessionKeyEx(dev->transport, app->app_id, cont->cont_id, session->key_id,
                                                 key.data(), static_cast<ULONG>(key.size()), wrapped.data(), &length);
    if (rc != 0) return command_error(rc);
    // The session key existed before this call, so a length query or a short buffer leaves nothing
    // to undo and the length rule is enough.
    return answer_with_length_rule(wrapped.data(), length, pbData, pulDataLen);
}
