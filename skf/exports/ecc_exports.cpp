// SM2 exports: key pairs in containers and in token memory, signatures, encryption, session keys
// wrapped under an SM2 public key and the SM2 key agreement. The curve arithmetic runs on the token.
#include <cstring>
#include <vector>

#include "skf/commands/cmd_ecc.h"
#include "skf/device/sc_device_proxy.h"
#include "skf/exports/container_cache.h"
#include "skf/exports/crypto_api.h"
#include "skf/exports/export_support.h"
#include "skf/exports/interactive_rounds.h"
#include "skf/exports/key_forms.h"
#include "skf/frame/byte_order.h"
#include "skf/frame/export_lock.h"
#include "skf/frame/status_word.h"
#include "skf/objects/alg_ids.h"
#include "skf/objects/ecc_token_forms.h"

using namespace skf;

namespace {

// Sent with the container signing commands and with the interactive cancel, so a cancel names the
// same mode as the signature it ends.
constexpr ULONG kSignModeDigest = 2;
constexpr ULONG kDigestLength = 32;
constexpr ULONG kSignReplyRoom = 256;
constexpr ULONG kGenReplyRoom = 256;
constexpr ULONG kDecryptReplyRoom = 256;
constexpr ULONG kPrvDecryptReplyRoom = 2048;
// Applies to the container decrypt exports that pass check_length; SKF_PrvKeyDecrypt and
// SKF_ExtECCDecrypt are held to the 2048 of kPrvDecryptReplyRoom instead.
constexpr ULONG kCipherLimit = 256;
constexpr ULONG kExportReplyRoom = 229;
// With the 105 fixed bytes this allows at most 169 bytes of token cipher, which fits in the
// 229-byte reply room.
constexpr ULONG kExportCipherLimit = 64;
constexpr ULONG kEncryptExtraRoom = 197;
constexpr ULONG kExtPublicReplyRoom = 256;
constexpr ULONG kRamPairSize = 200;
constexpr ULONG kRamPairTag = 0x00020100;
constexpr ULONG kPublicBlobSize = sizeof(ECCPUBLICKEYBLOB);
// Bytes of a token cipher before the cipher text: 5 leading bytes, X and Y of 32 each, a 32-byte
// hash and a 4-byte big-endian length, so 5 + 32 + 32 + 32 + 4 = 105.
constexpr ULONG kTokenCipherFixed = 105;
constexpr ULONG kAgreementKeyRoom = 132;
// Returned as a plain number by SKF_ExtECCSign and SKF_ExtECCDecrypt, which also hand back their
// command codes unmapped; the other exports answer with SAR codes.
constexpr uint32_t kRawTooLong = 3;

// r and s are the last 64 bytes of a signature reply (container signatures carry 4 more in front).
bool take_signature(const BYTE* reply, ULONG length, ECCSIGNATUREBLOB* sig) {
    // Must come before the pointer arithmetic: with fewer than 64 bytes, reply + length - 64 would
    // point in front of the buffer. Counting from the end lets one routine serve replies with and
    // without leading bytes: a 68-byte reply is read from offset 4, a 64-byte one from offset 0.
    if (length < 2 * kSm2Scalar) return false;
    fill_ecc_signature(sig, reply + length - 2 * kSm2Scalar);
    return true;
}

// The 200-byte key pair for token memory: tag and BitLen as they lie in memory, 128 zero bytes,
// the private key field.
std::vector<uint8_t> ram_key_pair(const ECCPRIVATEKEYBLOB* blob) {
    // Zero-filled at full size, so the 128 bytes between offset 8 and offset 136 need no step of
    // their own. The layout adds up as 4 + 4 + 128 + 64 = 200. The result holds a plain private
    // key, and the callers wipe it once the import command has returned.
    std::vector<uint8_t> out(kRamPairSize, 0);
    const ULONG tag = kRamPairTag;
    // Copied in host byte order, not turned to big-endian like the length inside a token cipher;
    // on a little-endian host the tag goes out as 00 01 02 00.
    std::memcpy(out.data(), &tag, 4);
    std::memcpy(out.data() + 4, &blob->BitLen, 4);
    std::memcpy(out.data() + 136, blob->PrivateKey, kSm2Field);
    return out;
}

// Fills a cipher blob from a token cipher of a session-key export; cipher bytes only up to 64.
uint32_t fill_exported_cipher(const BYTE* reply, ULONG length, ECCCIPHERBLOB* cipher) {
    // The length field at offset 101 may only be read once the 105 fixed bytes are known to be
    // there.
    if (length < kTokenCipherFixed) return SAR_FAIL;
    const ULONG cipher_length = load_be32(reply + 101);
    // The limit is tested first, which also keeps the sum small enough not to wrap. A wrapped
    // 16-byte session key needs 105 + 16 = 121 reply bytes; a length field of 65 is refused
    // however long the reply is. Nothing has been written to the caller's blob at this point.
    if (cipher_length > kExportCipherLimit || length < kTokenCipherFixed + cipher_length) return SAR_FAIL;
    put_scalar(cipher->XCoordinate, reply + 5);
    put_scalar(cipher->YCoordinate, reply + 37);
    std::memcpy(cipher->HASH, reply + 69, sizeof(cipher->HASH));
    // The caller's blob must have room for this many cipher bytes, up to 64; the function has no
    // way to check that room.
    cipher->CipherLen = cipher_length;
    std::memcpy(cipher->Cipher, reply + kTokenCipherFixed, cipher_length);
    return SAR_OK;
}

// Common body of the four container decrypt exports. They differ in the selector, in whether the
// 256-byte limit applies and in the room for the reply. The limits are tested before
// cipher_to_token, because that call works from the CipherLen the caller supplied.
uint32_t decrypt_with_container(HCONTAINER handle, ULONG selector, const ECCCIPHERBLOB* cipher, BYTE* out,
                                ULONG* out_length, bool check_length, ULONG room) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    cont_ref ref;
    if (!find_cont(handle, &ref)) return SAR_INVALIDHANDLEERR;
    if (cipher == nullptr || out_length == nullptr) return SAR_INVALIDPARAMERR;
    // A size query is answered from the cipher length alone, without a token command and before
    // the length limits, so even an oversized cipher gets a size here and is refused only on the
    // real call.
    if (out == nullptr) {
        *out_length = cipher->CipherLen;
        return SAR_OK;
    }
    if (check_length && cipher->CipherLen > kCipherLimit) return SAR_INDATALENERR;
    // Upper bound for every caller, and the only one when check_length is false: 300 cipher bytes
    // fail the test above for SKF_ECCDecrypt but pass here for SKF_PrvKeyDecrypt.
    if (cipher->CipherLen > kPrvDecryptReplyRoom) return SAR_INDATALENERR;
    const std::vector<uint8_t> token = cipher_to_token(cipher);
    std::vector<BYTE> reply(room);
    // Goes in as the room of the reply buffer and comes back as the number of bytes the token
    // returned.
    ULONG length = room;
    const int32_t rc = cmd_ECCPriDecrypt(ref.dev->transport, ref.app->app_id, ref.cont->cont_id, selector & 0xFF,
                                         token.data(), static_cast<ULONG>(token.size()), reply.data(), &length);
    if (rc != 0) return command_error(rc);
    const uint32_t r = answer_with_length_rule(reply.data(), length, out, out_length);
    // The reply holds the decrypted text, so it is wiped after the answer is made up and before
    // the vector gives its memory back. The result is kept in r so that the wipe happens whether
    // or not the answer succeeded.
    std::memset(reply.data(), 0, reply.size());
    return r;
}

// Common body of SKF_ECCVerify and SKF_ExtECCVerify, which behave identically. The public key
// comes from the caller, so no container is looked up and the device handle is enough. The data
// length is passed on unchecked, leaving its judgement to the token.
uint32_t verify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pBlob, BYTE* pbData, ULONG ulDataLen, ECCSIGNATUREBLOB* pSignature) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = lookup_device(hDev);
    if (!dev || !pbData || !pSignature || !pBlob) return SAR_INVALIDPARAMERR;
    const std::vector<uint8_t> key = ecc_public_token_form(pBlob);
    const std::vector<uint8_t> sig = ecc_signature_token_form(pSignature);
    return command_result(cmd_ECCVerify(dev->transport, key.data(), static_cast<ULONG>(key.size()), pbData, ulDataLen,
                                        sig.data(), static_cast<ULONG>(sig.size())));
}

// Wraps a session key that already exists, unlike SKF_ECCExportSessionKey, which gets a new key id
// from the token. The lookup yields the key together with its device, application and container,
// since the command needs the ids of all three levels below the device. No new handle is made.
uint32_t export_by_handle(HANDLE hSessionKey, ECCPUBLICKEYBLOB* pPubKey, ECCCIPHERBLOB* pData, bool ex) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = nullptr;
    gm_sc_cont* cont = nullptr;
    gm_sc_key* session = lookup_session_key(hSessionKey, &dev, &app, &cont);
    if (!session) return SAR_INVALIDHANDLEERR;
    if (!pPubKey || !pData) return SAR_INVALIDPARAMERR;
    const std::vector<uint8_t> key = ecc_public_token_form(pPubKey);
    BYTE reply[kExportReplyRoom + 2];
    ULONG length = sizeof(reply);
    // Both commands take the same arguments and give the same reply form, so only the function is
    // chosen and the rest of the path is shared.
    const auto command = ex ? cmd_ECCExportSessionKeyByHandleEx : cmd_ECCExportSessionKeyByHandle;
    const int32_t rc = command(dev->transport, app->app_id, cont->cont_id, session->key_id, key.data(),
                               static_cast<ULONG>(key.size()), reply, &length);
    if (rc != 0) return command_error(rc);
    return fill_exported_cipher(reply, length, pData);
}

// Selector byte 0 (exchange pair) is sent as flag 1, any other as 0.
ULONG agreement_flag(ULONG selector) { return (selector & 0xFF) == 0 ? 1 : 0; }

// Records a key id from the token under the container and gives the caller its handle. That record
// is what lookup_session_key later finds, so an agreement or session key handle works in later
// calls only because it was added here. Call it after a successful command and with phKey-style
// pointers already checked for null.
uint32_t hand_out(gm_sc_cont* cont, ULONG key_id, ULONG alg_id, HANDLE* out) {
    gm_sc_key* key = cont->add_key(key_id, alg_id);
    *out = handle_of(key->value);
    return SAR_OK;
}

// The answering side of the key agreement: from the sponsor's two public keys and both IDs, one
// command yields this side's temporary public key and the agreed key. The plain export passes flag
// 0, which is not sent, because only the Ex command has a place for it.
uint32_t agreement_data_and_key(HCONTAINER hContainer, bool ex, ULONG flag, ULONG ulAlgId,
                                ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob, ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob,
                                ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen, BYTE* pbSponsorID,
                                ULONG ulSponsorIDLen, HANDLE* phKeyHandle) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    cont_ref ref;
    if (!find_cont(hContainer, &ref)) return SAR_INVALIDHANDLEERR;
    if (!pSponsorECCPubKeyBlob || !pSponsorTempECCPubKeyBlob || !pTempECCPubKeyBlob || !phKeyHandle)
        return SAR_INVALIDPARAMERR;
    // The mapped algorithm id goes both to the token and into the key record, so later users of
    // the handle see the token's numbering and not the caller's.
    const ULONG mapped = sym_map_id(ulAlgId);
    const std::vector<uint8_t> sponsor = ecc_public_token_form(pSponsorECCPubKeyBlob);
    const std::vector<uint8_t> sponsor_temp = ecc_public_token_form(pSponsorTempECCPubKeyBlob);
    BYTE reply[kAgreementKeyRoom];
    ULONG length = sizeof(reply);
    ULONG key_id = 0;
    // One length serves both keys in the command, which relies on ecc_public_token_form giving the
    // same size for each.
    const ULONG n = static_cast<ULONG>(sponsor.size());
    const int32_t rc =
        ex ? cmd_GenerateAgreementDataAndKeyWithECCEx(ref.dev->transport, ref.app->app_id, ref.cont->cont_id, flag,
                                                      mapped, sponsor.data(), n, sponsor_temp.data(), n, pbSponsorID,
                                                      ulSponsorIDLen, pbID, ulIDLen, reply, &length, &key_id)
           : cmd_GenerateAgreementDataAndKeyWithECC(ref.dev->transport, ref.app->app_id, ref.cont->cont_id, mapped,
                                                    sponsor.data(), n, sponsor_temp.data(), n, pbSponsorID,
                                                    ulSponsorIDLen, pbID, ulIDLen, reply, &length, &key_id);
    if (rc != 0) return command_error(rc);
    // The temporary key sits behind 4 leading bytes, so X and Y need 4 + 64 = 68 bytes. The test
    // precedes both the copy and hand_out, so a short reply leaves no key record behind.
    if (length < 4 + 2 * kSm2Scalar) return SAR_FAIL;
    fill_ecc_public(pTempECCPubKeyBlob, reply + 4);
    return hand_out(ref.cont, key_id, mapped, phKeyHandle);
}

// The sponsor's closing step. The handle must come from SKF_GenerateAgreementDataWithECC, whose
// record supplies the agreement id, the container and the algorithm; the caller adds the other
// side's lasting and temporary public keys and its ID.
uint32_t key_with_ecc(HANDLE hAgreementHandle, bool ex, ULONG flag, ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                      ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen, HANDLE* phKeyHandle) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = nullptr;
    gm_sc_cont* cont = nullptr;
    gm_sc_key* agreement = lookup_session_key(hAgreementHandle, &dev, &app, &cont);
    if (!agreement) return SAR_INVALIDHANDLEERR;
    if (!pECCPubKeyBlob || !pTempECCPubKeyBlob || !phKeyHandle) return SAR_INVALIDPARAMERR;
    const std::vector<uint8_t> key = ecc_public_token_form(pECCPubKeyBlob);
    const std::vector<uint8_t> temp = ecc_public_token_form(pTempECCPubKeyBlob);
    const ULONG n = static_cast<ULONG>(key.size());
    ULONG key_id = 0;
    const int32_t rc = ex ? cmd_GenerateKeyWithECCEx(dev->transport, app->app_id, cont->cont_id, flag,
                                                     agreement->key_id, key.data(), n, temp.data(), n, pbID, ulIDLen,
                                                     &key_id)
                          : cmd_GenerateKeyWithECC(dev->transport, app->app_id, cont->cont_id, agreement->key_id,
                                                   key.data(), n, temp.data(), n, pbID, ulIDLen, &key_id);
    if (rc != 0) return command_error(rc);
    // The algorithm is taken from the agreement record, where it is already mapped, so it must not
    // go through sym_map_id again. The agreement record itself is left in place beside the new
    // key.
    return hand_out(cont, key_id, agreement->alg_id, phKeyHandle);
}

}  // namespace

ULONG SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob) {
    clear_container_caches();  // a new key pair outdates both caches
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    if (hContainer == nullptr || pBlob == nullptr) return SAR_INVALIDPARAMERR;
    cont_ref ref;
    if (!find_cont(hContainer, &ref)) return SAR_INVALIDHANDLEERR;
    // Either of these two ids is accepted and then plays no further part: the command is sent with
    // a key length of 256 bits and not with the algorithm id.
    if (ulAlgId != SGD_SM2_1 && ulAlgId != SGD_SM2_2) return SAR_INVALIDPARAMERR;
    BYTE reply[kGenReplyRoom];
    ULONG length = sizeof(reply);
    const int32_t rc = cmd_GenECCKeyPair(ref.dev->transport, ref.app->app_id, ref.cont->cont_id, 256, reply, &length);
    if (rc != 0) return command_error(rc);
    // Here X and Y start at offset 0 of the reply, without the 4 leading bytes of the agreement
    // replies, so 64 bytes are enough.
    if (length < 2 * kSm2Scalar) return SAR_FAIL;
    fill_ecc_public(pBlob, reply);
    return SAR_OK;
}

ULONG SKF_ImportECCKeyPair(HCONTAINER hContainer, ENVELOPEDKEYBLOB* pEnvelopedKeyBlob) {
    clear_container_caches();  // a new key pair outdates both caches
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    cont_ref ref;
    if (!find_cont(hContainer, &ref)) return SAR_INVALIDHANDLEERR;
    if (pEnvelopedKeyBlob == nullptr) return SAR_INVALIDPARAMERR;
    // The envelope is rebuilt in the token's own layout before sending, because the caller's blob
    // is a host structure.
    const std::vector<uint8_t> envelope = envelope_to_token(pEnvelopedKeyBlob);
    return command_result(cmd_ImportECCKeyPair(ref.dev->transport, ref.app->app_id, ref.cont->cont_id,
                                               envelope.data(), static_cast<ULONG>(envelope.size())));
}

ULONG SKF_ImportExtECCKeyPair(HCONTAINER hContainer, ULONG ulKeySpec, ECCPUBLICKEYBLOB* pPubBlob,
                              ECCPRIVATEKEYBLOB* pPriBlob) {
    clear_container_caches();  // a new key pair outdates both caches
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    cont_ref ref;
    if (!find_cont(hContainer, &ref)) return SAR_INVALIDHANDLEERR;
    if (pPubBlob == nullptr || pPriBlob == nullptr) return SAR_INVALIDPARAMERR;
    // The public blob goes out as it lies in memory, BitLen included, followed directly by the
    // private key field. This is not the form ecc_public_token_form makes, so the two are not
    // interchangeable.
    std::vector<uint8_t> data(kPublicBlobSize + kSm2Field);
    std::memcpy(data.data(), pPubBlob, kPublicBlobSize);
    std::memcpy(data.data() + kPublicBlobSize, pPriBlob->PrivateKey, kSm2Field);
    const uint32_t r = command_result(cmd_ImportExtECCKeyPair(ref.dev->transport, ref.app->app_id, ref.cont->cont_id,
                                                              ulKeySpec & 0xFF, data.data(),
                                                              static_cast<ULONG>(data.size())));
    // This buffer holds the private key in plain form. The command's result is stored first so
    // that the wipe runs on failure as well as on success.
    std::memset(data.data(), 0, data.size());
    return r;
}

// Runs without the export lock; the proxy's lock keeps the key pair and its public half together.
ULONG SKF_GenExtECCKeyPair(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pPubBlob, ECCPRIVATEKEYBLOB* pPriBlob) {
    gm_sc_dev* dev = lookup_device(hDev);
    if (!dev || pPubBlob == nullptr || pPriBlob == nullptr) return SAR_INVALIDPARAMERR;
    sc_exchange_guard exchange;
    BYTE priv[kExtPublicReplyRoom];
    ULONG priv_length = sizeof(priv);
    // The first command returns the private half only. The second takes no key id, so it has to
    // follow directly for its public half to belong to this pair.
    int32_t rc = cmd_GenExtSM2KeyPair(dev->transport, priv, &priv_length);
    if (rc != 0) return command_error(rc);
    BYTE pub[kExtPublicReplyRoom];
    ULONG pub_length = sizeof(pub);
    rc = cmd_ExportExtSM2PubKey(dev->transport, pub, &pub_length);
    if (rc != 0) return command_error(rc);
    // Both replies are checked before either blob is written, so a short reply leaves the caller's
    // blobs untouched. The public reply needs 8 leading bytes and two 64-byte fields, 136 in all.
    if (priv_length < kSm2Field || pub_length < 8 + 2 * kSm2Field) return SAR_FAIL;
    pPriBlob->BitLen = 256;
    // The whole 64-byte field is copied as the token gave it, with no scalar to be padded, unlike
    // the 32-byte values handled by the signature and cipher helpers.
    std::memcpy(pPriBlob->PrivateKey, priv, kSm2Field);
    pPubBlob->BitLen = 256;
    std::memcpy(pPubBlob->XCoordinate, pub + 8, kSm2Field);
    std::memcpy(pPubBlob->YCoordinate, pub + 8 + kSm2Field, kSm2Field);
    std::memset(priv, 0, sizeof(priv));
    return SAR_OK;
}

ULONG SKF_ECCSignData(HCONTAINER hContainer, BYTE* pbDigest, ULONG ulDigestLen, ECCSIGNATUREBLOB* pSignature) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    cont_ref ref;
    if (!find_cont(hContainer, &ref)) return SAR_INVALIDHANDLEERR;
    // Only a finished 32-byte digest can be signed. A wrong length gives SAR_MODULUSLENERR here
    // but SAR_INDATALENERR in SKF_ECCSignDataEx, a difference callers may depend on.
    if (ulDigestLen != kDigestLength) return SAR_MODULUSLENERR;
    if (pbDigest == nullptr || pSignature == nullptr) return SAR_INVALIDPARAMERR;
    BYTE reply[kSignReplyRoom];
    ULONG length = sizeof(reply);
    const int32_t rc = cmd_ECCSignData(ref.dev->transport, ref.app->app_id, ref.cont->cont_id, kSignModeDigest,
                                       nullptr, 0, pbDigest, ulDigestLen, reply, &length);
    if (rc != 0) return command_error(rc);
    // Clears the blob before the reply is examined, so a reply too short for a signature leaves
    // zeros and not old contents.
    std::memset(pSignature, 0, sizeof(*pSignature));
    return take_signature(reply, length, pSignature) ? SAR_OK : SAR_FAIL;
}

ULONG SKF_ECCSignDataEx(HCONTAINER hContainer, ULONG ulKeySpec, BYTE* pbDigest, ULONG ulDigestLen,
                        ECCSIGNATUREBLOB* pSignature) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    cont_ref ref;
    if (!find_cont(hContainer, &ref)) return SAR_INVALIDHANDLEERR;
    if (ulDigestLen != kDigestLength) return SAR_INDATALENERR;
    if (pbDigest == nullptr || pSignature == nullptr) return SAR_INVALIDPARAMERR;
    BYTE reply[kSignReplyRoom];
    ULONG length = sizeof(reply);
    // Same flow as SKF_ECCSignData, with the low byte of ulKeySpec added to name the key pair;
    // higher bits are dropped, so 0x101 selects the same pair as 1.
    const int32_t rc = cmd_ECCSignDataEx(ref.dev->transport, ref.app->app_id, ref.cont->cont_id, kSignModeDigest,
                                         ulKeySpec & 0xFF, nullptr, 0, pbDigest, ulDigestLen, reply, &length);
    if (rc != 0) return command_error(rc);
    return take_signature(reply, length, pSignature) ? SAR_OK : SAR_FAIL;
}

// Signs once the user has confirmed on the token. All arguments are checked under the export lock,
// an earlier request is cancelled, and the sign command is then repeated by interactive_rounds
// until it succeeds, fails or the rounds end.
ULONG SKF_ECCSignDataInteractive(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulTimeOut, BYTE* pbDigest,
                                 ULONG ulDigestLen, ECCSIGNATUREBLOB* pSignature) {
    const ULONG selector = ulKeySpec & 0xFF;
    {
        export_guard lock;
        if (!lock.held()) return SAR_FAIL;
        cont_ref ref;
        if (!find_cont(hContainer, &ref)) return SAR_INVALIDHANDLEERR;
        if (ulDigestLen != kDigestLength) return SAR_INDATALENERR;
        if (pbDigest == nullptr || pSignature == nullptr) return SAR_INVALIDPARAMERR;
        // Ends a request that may still be pending for this container and selector, so the first
        // round starts afresh. The result is ignored because having nothing to cancel is no reason
        // to stop.
        cmd_ECCSignDataInteractiveCancel(ref.dev->transport, ref.app->app_id, ref.cont->cont_id, kSignModeDigest,
                                         selector);
    }
    BYTE reply[kSignReplyRoom];
    ULONG length = 0;
    // The block above has ended, so the lock taken there is no longer held while the rounds wait
    // for the user. The callback returns true to stop, with an error placed in result if there is
    // one, and false to ask for another round.
    const uint32_t r = interactive_rounds(ulTimeOut, [&](uint32_t* result) {
        cont_ref ref;
        // Looked up again in every round, because the container may have been closed since the
        // last one and a reference kept from before could then be stale.
        if (!find_cont(hContainer, &ref)) {
            *result = SAR_INVALIDHANDLEERR;
            return true;
        }
        // Reset in every round, since the command overwrites it with the length of its reply and
        // the next round needs the full 256 again.
        length = sizeof(reply);
        const int32_t rc =
            cmd_ECCSignDataInteractive(ref.dev->transport, ref.app->app_id, ref.cont->cont_id, kSignModeDigest,
                                       selector, ulTimeOut, nullptr, 0, pbDigest, ulDigestLen, reply, &length);
        if (rc == 0) return true;
        // Only this pair of return code and status word means that the user has not answered yet.
        // The same code with another status word is a real failure and ends the rounds.
        if (rc == 2 && last_status_word == kSwWaitingForUser) return false;
        *result = command_error(rc);
        return true;
    });
    if (r != SAR_OK) return r;
    // Reached only after a round in which the command succeeded, so reply and length belong to
    // that last round.
    return take_signature(reply, length, pSignature) ? SAR_OK : SAR_FAIL;
}

ULONG SKF_ECCSignDataInteractiveCancel(HCONTAINER hContainer, ULONG ulKeySpec) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    cont_ref ref;
    if (!find_cont(hContainer, &ref)) return SAR_INVALIDHANDLEERR;
    // Mode and selector must match those of the signature to be ended, which is why the key spec
    // is cut to its low byte just as in SKF_ECCSignDataInteractive.
    return command_result(cmd_ECCSignDataInteractiveCancel(ref.dev->transport, ref.app->app_id, ref.cont->cont_id,
                                                           kSignModeDigest, ulKeySpec & 0xFF));
}

ULONG SKF_ECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pBlob, BYTE* pbData, ULONG ulDataLen,
                    ECCSIGNATUREBLOB* pSignature) {
    return verify(hDev, pBlob, pbData, ulDataLen, pSignature);
}

ULONG SKF_ExtECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pBlob, BYTE* pbData, ULONG ulDataLen,
                       ECCSIGNATUREBLOB* pSignature) {
    return verify(hDev, pBlob, pbData, ulDataLen, pSignature);
}

// Signs with a private key the caller supplies: the key is first loaded into token memory, then a
// second command uses it. The export lock covers both steps, so another export that takes this
// lock cannot replace the loaded key in between.
ULONG SKF_ExtECCSign(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pBlob, BYTE* pbData, ULONG ulDataLen,
                     ECCSIGNATUREBLOB* pSignature) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = lookup_device(hDev);
    if (!dev || pBlob == nullptr) return SAR_INVALIDPARAMERR;
    std::vector<uint8_t> pair = ram_key_pair(pBlob);
    const int32_t rc = cmd_ImportExtECCKeyPairToRam(dev->transport, pair.data(), static_cast<ULONG>(pair.size()));
    // Wiped before the result is looked at, so the private key does not stay in host memory when
    // the import fails.
    std::memset(pair.data(), 0, pair.size());
    if (rc != 0) return static_cast<ULONG>(rc);
    if (ulDataLen != kDigestLength) return SAR_INDATALENERR;
    if (pbData == nullptr || pSignature == nullptr) return SAR_INVALIDPARAMERR;
    BYTE reply[kSignReplyRoom];
    ULONG length = sizeof(reply);
    // Operation 0 signs and operation 1, used in SKF_ExtECCDecrypt, decrypts. Neither names a key,
    // so each works with the pair loaded just before.
    const int32_t op = cmd_ECCOperation(dev->transport, 0, pbData, ulDataLen, reply, &length);
    if (op != 0) return static_cast<ULONG>(op);
    return take_signature(reply, length, pSignature) ? SAR_OK : kRawTooLong;
}

// Follows the same two steps as SKF_ExtECCSign, load then operate, but converts the cipher to the
// token's layout in between. pulPlainTextLen holds the room of the caller's buffer on entry and
// the plain length on success.
ULONG SKF_ExtECCDecrypt(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pBlob, ECCCIPHERBLOB* pCipher, BYTE* pbPlainText,
                        ULONG* pulPlainTextLen) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = lookup_device(hDev);
    if (!dev || pBlob == nullptr || pCipher == nullptr || pulPlainTextLen == nullptr) return SAR_INVALIDPARAMERR;
    // Keeps the cipher within 2048 bytes before the key is loaded and before cipher_to_token works
    // from CipherLen.
    if (pCipher->CipherLen > kPrvDecryptReplyRoom) return SAR_INDATALENERR;
    std::vector<uint8_t> pair = ram_key_pair(pBlob);
    const int32_t rc = cmd_ImportExtECCKeyPairToRam(dev->transport, pair.data(), static_cast<ULONG>(pair.size()));
    std::memset(pair.data(), 0, pair.size());
    if (rc != 0) return static_cast<ULONG>(rc);
    const std::vector<uint8_t> token = cipher_to_token(pCipher);
    std::vector<BYTE> reply(kPrvDecryptReplyRoom);
    ULONG length = kPrvDecryptReplyRoom;
    const int32_t op = cmd_ECCOperation(dev->transport, 1, token.data(), static_cast<ULONG>(token.size()), reply.data(),
                                        &length);
    if (op != 0) return static_cast<ULONG>(op);
    // A size query comes after the decryption here, so it reports the true plain length at the
    // price of a full token exchange. decrypt_with_container answers the same question from the
    // cipher length alone.
    if (pbPlainText == nullptr) {
        *pulPlainTextLen = length;
        return SAR_OK;
    }
    if (*pulPlainTextLen < length) return kRawTooLong;
    std::memcpy(pbPlainText, reply.data(), length);
    *pulPlainTextLen = length;
    std::memset(reply.data(), 0, reply.size());
    return SAR_OK;
}

ULONG SKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pBlob, BYTE* pbPlainText, ULONG ulPlainTextLen,
                        ECCCIPHERBLOB* pCipher) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = lookup_device(hDev);
    if (pBlob == nullptr || pbPlainText == nullptr || !dev || pCipher == nullptr) return SAR_INVALIDPARAMERR;
    const std::vector<uint8_t> key = ecc_public_token_form(pBlob);
    // The reply repeats as many cipher bytes as there were plain bytes, plus the fixed part. For
    // 16 plain bytes the room is 213, of which a token cipher with 16 cipher bytes takes 121.
    std::vector<BYTE> reply(ulPlainTextLen + kEncryptExtraRoom);
    ULONG length = static_cast<ULONG>(reply.size());
    const int32_t rc = cmd_ExECCEncrypt(dev->transport, key.data(), static_cast<ULONG>(key.size()), pbPlainText,
                                        ulPlainTextLen, reply.data(), &length);
    if (rc != 0) return command_error(rc);
    // Guards the read at offset 101 in the next test, which needs the fixed part to be complete.
    if (length < kTokenCipherFixed) return SAR_FAIL;
    // The caller's blob holds as many cipher bytes as it gave plain bytes.
    if (load_be32(reply.data() + 101) > ulPlainTextLen) return SAR_FAIL;
    // Clears only the declared size of the structure; cipher bytes that lie beyond it in the
    // caller's larger buffer are not touched by this step.
    std::memset(pCipher, 0, sizeof(ECCCIPHERBLOB));
    return token_to_cipher(reply.data(), length, pCipher) ? SAR_OK : SAR_FAIL;
}

ULONG SKF_ECCPrvKeyDecrypt(HCONTAINER hContainer, ECCCIPHERBLOB* pCipher, BYTE* pbPlainText, ULONG* pulPlainTextLen) {
    return decrypt_with_container(hContainer, 0, pCipher, pbPlainText, pulPlainTextLen, true, kDecryptReplyRoom);
}

ULONG SKF_ECCDecrypt(HCONTAINER hContainer, ECCCIPHERBLOB* pCipher, BYTE* pbPlainText, ULONG* pulPlainTextLen) {
    return decrypt_with_container(hContainer, 0, pCipher, pbPlainText, pulPlainTextLen, true, kDecryptReplyRoom);
}

ULONG SKF_ECCPrvKeyDecryptEx(HCONTAINER hContainer, ULONG ulKeySpec, ECCCIPHERBLOB* pCipher, BYTE* pbPlainText,
                             ULONG* pulPlainTextLen) {
    return decrypt_with_container(hContainer, ulKeySpec, pCipher, pbPlainText, pulPlainTextLen, true,
                                  kDecryptReplyRoom);
}

ULONG SKF_PrvKeyDecrypt(HCONTAINER hContainer, ULONG ulKeySpec, ECCCIPHERBLOB* pCipher, BYTE* pbPlainText,
                        ULONG* pulPlainTextLen) {
    // Turns the caller's key spec into the token's selector: 0 and 2 become 1, while 1 and all
    // other values become 0. The other container decrypt exports pass their selector without this
    // step, so the same number can mean another pair there.
    const ULONG selector = (ulKeySpec == 0 || ulKeySpec == 2) ? 1 : 0;
    return decrypt_with_container(hContainer, selector, pCipher, pbPlainText, pulPlainTextLen, false,
                                  kPrvDecryptReplyRoom);
}

ULONG SKF_ECCExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pPubKey, ECCCIPHERBLOB* pData,
                              HANDLE* phSessionKey) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    cont_ref ref;
    if (!find_cont(hContainer, &ref)) return SAR_INVALIDHANDLEERR;
    if (!pPubKey || !pData || !phSessionKey) return SAR_INVALIDPARAMERR;
    const ULONG mapped = sym_map_id(ulAlgId);
    const std::vector<uint8_t> key = ecc_public_token_form(pPubKey);
    BYTE reply[kExportReplyRoom];
    ULONG length = sizeof(reply);
    uint16_t key_id = 0;
    const int32_t rc = cmd_ECCExportSessionKey(ref.dev->transport, ref.app->app_id, ref.cont->cont_id, mapped,
                                               key.data(), static_cast<ULONG>(key.size()), reply, &length, &key_id);
    if (rc != 0) return command_error(rc);
    // The blob is filled before the key is recorded, so a malformed reply returns an error without
    // giving out a handle.
    const uint32_t r = fill_exported_cipher(reply, length, pData);
    if (r != SAR_OK) return r;
    return hand_out(ref.cont, key_id, mapped, phSessionKey);
}

ULONG SKF_ECCExportSessionKeyByHandle(HANDLE hSessionKey, ECCPUBLICKEYBLOB* pPubKey, ECCCIPHERBLOB* pData) {
    return export_by_handle(hSessionKey, pPubKey, pData, false);
}

ULONG SKF_ECCExportSessionKeyByHandleEx(HANDLE hSessionKey, ECCPUBLICKEYBLOB* pPubKey, ECCCIPHERBLOB* pData) {
    return export_by_handle(hSessionKey, pPubKey, pData, true);
}

// The sponsor's opening step. It returns a temporary public key for the other side and an
// agreement handle, which SKF_GenerateKeyWithECC or its Ex form later needs to finish the
// exchange.
ULONG SKF_GenerateAgreementDataWithECC(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pTempECCPubKeyBlob,
                                       BYTE* pbID, ULONG ulIDLen, HANDLE* phAgreementHandle) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    cont_ref ref;
    if (!find_cont(hContainer, &ref)) return SAR_INVALIDHANDLEERR;
    // An empty ID may come with a null pointer, but a null pointer with a length above zero is
    // refused.
    if (!pTempECCPubKeyBlob || !phAgreementHandle || (pbID == nullptr && ulIDLen)) return SAR_INVALIDPARAMERR;
    const ULONG mapped = sym_map_id(ulAlgId);
    BYTE reply[kAgreementDataCapacity];
    ULONG agreement_id = 0;
    const int32_t rc = cmd_GenerateAgreementDataWithECC(ref.dev->transport, ref.app->app_id, ref.cont->cont_id,
                                                        mapped, pbID, ulIDLen, reply, sizeof(reply), &agreement_id);
    if (rc != 0) return command_error(rc);
    fill_ecc_public(pTempECCPubKeyBlob, reply + 4);
    // The agreement id is stored like a session key, with the mapped algorithm, because
    // key_with_ecc finds it through the same lookup and passes the algorithm on to the final key.
    return hand_out(ref.cont, agreement_id, mapped, phAgreementHandle);
}

ULONG SKF_GenerateAgreementDataAndKeyWithECC(HCONTAINER hContainer, ULONG ulAlgId,
                                             ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob,
                                             ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob,
                                             ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                                             BYTE* pbSponsorID, ULONG ulSponsorIDLen, HANDLE* phKeyHandle) {
    return agreement_data_and_key(hContainer, false, 0, ulAlgId, pSponsorECCPubKeyBlob, pSponsorTempECCPubKeyBlob,
                                  pTempECCPubKeyBlob, pbID, ulIDLen, pbSponsorID, ulSponsorIDLen, phKeyHandle);
}

ULONG SKF_GenerateAgreementDataAndKeyWithECCEx(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulAlgId,
                                               ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob,
                                               ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob,
                                               ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                                               BYTE* pbSponsorID, ULONG ulSponsorIDLen, HANDLE* phKeyHandle) {
    // The key spec is turned round on its way to the token: 0 is sent as 1, while 1 or 2 is sent
    // as 0. Since only the low byte counts, 0x100 is also sent as 1.
    return agreement_data_and_key(hContainer, true, agreement_flag(ulKeySpec), ulAlgId, pSponsorECCPubKeyBlob,
                                  pSponsorTempECCPubKeyBlob, pTempECCPubKeyBlob, pbID, ulIDLen, pbSponsorID,
                                  ulSponsorIDLen, phKeyHandle);
}

ULONG SKF_GenerateKeyWithECC(HANDLE hAgreementHandle, ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                             ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen, HANDLE* phKeyHandle) {
    return key_with_ecc(hAgreementHandle, false, 0, pECCPubKeyBlob, pTempECCPubKeyBlob, pbID, ulIDLen, phKeyHandle);
}

ULONG SKF_GenerateKeyWithECCEx(HANDLE hAgreementHandle, ULONG ulKeySpec, ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                               ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen, HANDLE* phKeyHandle) {
    // Uses the same turned-round flag as the answering side's Ex export, so a key spec has one
    // meaning across both halves of the agreement.
    return key_with_ecc(hAgreementHandle, true, agreement_flag(ulKeySpec), pECCPubKeyBlob, pTempECCPubKeyBlob, pbID,
                        ulIDLen, phKeyHandle);
}
