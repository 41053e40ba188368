// Container and certificate exports, with the certificate and public-key caches in front of the
// reads. Every export looks its handle up before it consults a cache, so a closed container or
// one whose application or device is gone is never answered from the cache.
#include <cstring>
#include <vector>

#include "skf/commands/cmd_app_file.h"
#include "skf/commands/cmd_rsa.h"
#include "skf/commands/cmd_session_key.h"
#include "skf/exports/container_cache.h"
#include "skf/exports/core_bodies.h"
#include "skf/exports/export_support.h"
#include "skf/exports/name_list.h"
#include "skf/exports/token_api.h"
#include "skf/frame/byte_order.h"
#include "skf/frame/export_lock.h"
#include "skf/frame/status_word.h"

using namespace skf;

namespace {

// The terminator counts towards this limit: SKF_CreateContainer accepts at most 39 characters.
constexpr size_t kContainerNameLimit = 40;
constexpr uint32_t kContainerListArea = 2048;
constexpr uint32_t kListPiece = 1024;
constexpr uint32_t kCertPiece = 2048;
constexpr uint32_t kCertCollection = 16384;
constexpr uint32_t kKeyReply = 512;
// Separates the two key forms by reply length alone. An SM2 reply needs 4 + 32 + 32 = 68 bytes,
// while a 1024-bit RSA reply needs 4 + 128 + 4 = 136, so the two fall on either side of 128.
constexpr uint32_t kSm2ReplyLimit = 128;
constexpr uint32_t kSm2Coordinate = 32;
constexpr uint32_t kRsaExponent = 4;

// Answers from the cache when it holds the container's entry for the flag (true, the result in
// *result); otherwise readies the cache for the container and returns false.
bool answer_from_cache(container_cache& cache, uint32_t handle, ULONG flag, BYTE* out, ULONG* out_length,
                       ULONG* result) {
    uint32_t cached = 0;
    // True means only that the cache answered; *result may still be an error from the length rule,
    // and the caller must return it without going to the token.
    if (const uint8_t* slot = cache.hit(handle, flag, &cached)) {
        *result = answer_with_length_rule(slot, cached, out, out_length);
        return true;
    }
    // With the same handle this keeps the slot of the other flag, so both certificates or both
    // keys of one container can be cached together.
    cache.prepare(handle);
    return false;
}

// Reads the certificate of the flag from the token into cert.
uint32_t read_certificate(const cont_ref& ref, ULONG flag, std::vector<uint8_t>* cert) {
    // The read commands below carry no offset, only a mark for the first piece, so the cursor is
    // put at 0 before the loop starts.
    cmd_SetvFSCursor(ref.dev->transport, 0);
    std::vector<uint8_t> piece(kCertPiece);
    bool first = true;
    do {
        ULONG length = kCertPiece;
        int32_t rc = cmd_ExportCertificate(ref.dev->transport, ref.app->app_id, ref.cont->cont_id, flag,
                                           first ? 1 : 0, piece.data(), &length);
        if (rc != 0) return command_result(rc);
        // Bounds the memory a token can make the loop collect: 16384 bytes, or eight full pieces.
        // The test comes before the insert, so cert never grows past the limit.
        if (cert->size() + length > kCertCollection) return SAR_FAIL;
        if (length == 0 && last_status_word == kSwMoreData) return SAR_FAIL;  // no progress
        cert->insert(cert->end(), piece.begin(), piece.begin() + length);
        first = false;
    } while (last_status_word == kSwMoreData);
    // More data is signalled through last_status_word and not through the return code, so no other
    // command may be put between the read and the loop test.
    return SAR_OK;
}

// The container type as the token reports it.
uint32_t read_container_type(const cont_ref& ref, ULONG* type) {
    // The command wants all five outputs; the other four are dropped here. It finds the container
    // by name, not by cont_id.
    ULONG v1 = 0, v2 = 0, f1 = 0, f2 = 0;
    return command_result(
        cmd_GetContainerInfo(ref.dev->transport, ref.app->app_id, ref.cont->name, type, &v1, &v2, &f1, &f2));
}

// Turns the token form of a public key into its GM/T 0016 blob.
uint32_t public_key_blob(const uint8_t* reply, ULONG length, std::vector<uint8_t>* blob) {
    // The first four bytes are the big-endian bit length, so a shorter reply cannot even be
    // classified.
    if (length < 4) return SAR_FAIL;
    const uint32_t bits = load_be32(reply);
    if (length <= kSm2ReplyLimit) {
        if (length < 4 + 2 * kSm2Coordinate) return SAR_FAIL;
        ECCPUBLICKEYBLOB ecc;
        std::memset(&ecc, 0, sizeof(ecc));
        // The SM2 branch fixes the length at 256 and does not use the token's own figure, which
        // matters only for RSA.
        ecc.BitLen = 256;
        // Coordinates are right-aligned in the wider blob fields: with 64-byte fields the 32 bytes
        // land at offsets 32 to 63, and the memset above leaves zeros in front.
        std::memcpy(ecc.XCoordinate + sizeof(ecc.XCoordinate) - kSm2Coordinate, reply + 4, kSm2Coordinate);
        std::memcpy(ecc.YCoordinate + sizeof(ecc.YCoordinate) - kSm2Coordinate, reply + 4 + kSm2Coordinate,
                    kSm2Coordinate);
        blob->assign(reinterpret_cast<uint8_t*>(&ecc), reinterpret_cast<uint8_t*>(&ecc) + sizeof(ecc));
        return SAR_OK;
    }
    // Rounds up to whole bytes. For 2048 bits the modulus is 256 bytes and the reply must hold at
    // least 4 + 256 + 4 = 264, which fits the 512 bytes of kKeyReply.
    const uint32_t modulus = (bits + 7) / 8;
    // A key that does not fit the blob or the reply is refused instead of read past either.
    if (bits == 0 || modulus > MAX_RSA_MODULUS_LEN || 4 + bits / 8 + kRsaExponent > length) return SAR_FAIL;
    RSAPUBLICKEYBLOB rsa;
    std::memset(&rsa, 0, sizeof(rsa));
    rsa.AlgID = SGD_RSA;
    rsa.BitLen = bits;
    // The modulus is right-aligned too: a 1024-bit key has 128 bytes, so in a 256-byte field it
    // starts at offset 128 behind zeros. The exponent follows the modulus in the reply, here at
    // offset 4 + 128 = 132.
    std::memcpy(rsa.Modulus + MAX_RSA_MODULUS_LEN - modulus, reply + 4, modulus);
    std::memcpy(rsa.PublicExponent, reply + 4 + bits / 8, kRsaExponent);
    blob->assign(reinterpret_cast<uint8_t*>(&rsa), reinterpret_cast<uint8_t*>(&rsa) + sizeof(rsa));
    return SAR_OK;
}

// Called only after the token has accepted the create or open, so no handle is ever given out for
// a container the token refused.
uint32_t add_container(gm_sc_app* app, ULONG cont_id, const char* name, HCONTAINER* out) {
    gm_sc_cont* cont = app->add_container(cont_id, name);
    *out = handle_of(cont->value);
    return SAR_OK;
}

}  // namespace

SUITE_EXPORT ULONG SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer) {
    // Comes before the guard because it takes and releases the export lock in its own scope. The
    // caches are emptied even if a later check fails, which costs no more than another token read.
    clear_container_caches();
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = lookup_application(hApplication, &dev);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    if (szContainerName == nullptr || phContainer == nullptr || std::strlen(szContainerName) >= kContainerNameLimit)
        return SAR_INVALIDPARAMERR;
    ULONG cont_id = 0;
    int32_t rc = cmd_CreateContainer(dev->transport, app->app_id, szContainerName, &cont_id);
    if (rc != 0) return command_result(rc);
    return add_container(app, cont_id, szContainerName, phContainer);
}

// Opening changes nothing inside a container, so the caches stay. The name is passed on without
// the length test that SKF_CreateContainer makes.
SUITE_EXPORT ULONG SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = lookup_application(hApplication, &dev);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    if (szContainerName == nullptr || phContainer == nullptr) return SAR_INVALIDPARAMERR;
    ULONG cont_id = 0;
    int32_t rc = cmd_OpenContainer(dev->transport, app->app_id, szContainerName, &cont_id);
    if (rc != 0) return command_result(rc);
    return add_container(app, cont_id, szContainerName, phContainer);
}

SUITE_EXPORT ULONG SKF_CloseContainer(HCONTAINER hContainer) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    cont_ref ref;
    if (!find_cont(hContainer, &ref)) return SAR_INVALIDHANDLEERR;
    int32_t rc = cmd_CloseContainer(ref.dev->transport, ref.app->app_id, ref.cont->cont_id);
    if (rc != 0) return command_result(rc);
    // The local object goes only after the token has closed the container; if the command fails,
    // the handle stays usable and the close can be tried again.
    ref.app->remove_container(ref.cont);
    return SAR_OK;
}

SUITE_EXPORT ULONG SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName) {
    clear_container_caches();
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_app* app = lookup_application(hApplication, &dev);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    if (szContainerName == nullptr) return SAR_INVALIDPARAMERR;
    int32_t rc = cmd_DeleteContainer(dev->transport, app->app_id, szContainerName);
    if (rc != 0) return command_result(rc);
    // Deletion works by name, so open handles to that container may exist. Their objects are
    // removed as well, and later calls with those handles end in SAR_INVALIDHANDLEERR.
    app->remove_containers_named(szContainerName);
    return SAR_OK;
}

SUITE_EXPORT ULONG SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    return answer_application_list(hApplication, kContainerListArea, kListPiece, cmd_EnumContainers,
                                   szContainerName, pulSize);
}

SUITE_EXPORT ULONG SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    cont_ref ref;
    if (!find_cont(hContainer, &ref)) return SAR_INVALIDHANDLEERR;
    if (pulContainerType == nullptr) return SAR_INVALIDPARAMERR;
    container_cache& cache = container_cache::certificates();
    // Only SKF_ExportCertificate fills the type, and it empties the cache when the type query
    // fails, so a non-zero matching handle implies a known type. The test for 0 keeps an empty
    // cache from answering with type 0. A type read from the token below is not stored.
    if (cache.handle() != 0 && cache.handle() == handle_value(hContainer)) {
        *pulContainerType = cache.type();
        return SAR_OK;
    }
    return read_container_type(ref, pulContainerType);
}

SUITE_EXPORT ULONG SKF_GetContainerInfo(HCONTAINER hContainer, BYTE* pbType, ULONG* pulValue1, ULONG* pulValue2,
                                        BYTE* pbFlag1, BYTE* pbFlag2) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    cont_ref ref;
    if (!find_cont(hContainer, &ref)) return SAR_INVALIDHANDLEERR;
    if (!pbType || !pulValue1 || !pulValue2 || !pbFlag1 || !pbFlag2) return SAR_INVALIDPARAMERR;
    // The command writes into locals because two of the caller's outputs and the type are single
    // bytes, and because the caller's variables then stay untouched when it fails.
    ULONG type = 0, v1 = 0, v2 = 0, f1 = 0, f2 = 0;
    int32_t rc = cmd_GetContainerInfo(ref.dev->transport, ref.app->app_id, ref.cont->name, &type, &v1, &v2, &f1, &f2);
    if (rc != 0) return command_result(rc);
    *pbType = static_cast<BYTE>(type);
    *pulValue1 = v1;
    *pulValue2 = v2;
    *pbFlag1 = static_cast<BYTE>(f1);
    *pbFlag2 = static_cast<BYTE>(f2);
    return SAR_OK;
}

ULONG skf::container_name_and_type(HCONTAINER hContainer, char* name, size_t capacity, ULONG* type) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    cont_ref ref;
    if (!find_cont(hContainer, &ref)) return SAR_INVALIDHANDLEERR;
    if (name == nullptr || capacity == 0 || type == nullptr) return SAR_INVALIDPARAMERR;
    const uint32_t result = read_container_type(ref, type);
    if (result != SAR_OK) return result;
    // One byte is kept for the terminator: a capacity of 8 copies at most 7 characters, and a
    // capacity of 1 gives an empty string. Names are cut without an error.
    const size_t length = strnlen(ref.cont->name, capacity - 1);
    std::memcpy(name, ref.cont->name, length);
    name[length] = '\0';
    return SAR_OK;
}

// The two extended-information exports answer the command result itself (0 to 3).
SUITE_EXPORT ULONG SKF_SetContainerExInfo(HCONTAINER hContainer, ULONG ulTag, ULONG ulDataLen, BYTE* pbData) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    cont_ref ref;
    if (!find_cont(hContainer, &ref)) return SAR_INVALIDHANDLEERR;
    if (pbData == nullptr && ulDataLen != 0) return SAR_INVALIDPARAMERR;
    // Only the low 16 bits of the tag are sent: 0x12345 goes out as 0x2345.
    return static_cast<ULONG>(
        cmd_SetContainerExtInfo(ref.dev->transport, ref.app->app_id, ref.cont->cont_id, ulTag & 0xFFFF, pbData,
                                ulDataLen));
}

SUITE_EXPORT ULONG SKF_GetContainerExInfo(HCONTAINER hContainer, ULONG ulTag, ULONG ulDataLen, BYTE* pbData) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    cont_ref ref;
    if (!find_cont(hContainer, &ref)) return SAR_INVALIDHANDLEERR;
    if (pbData == nullptr) return SAR_INVALIDPARAMERR;
    // The command takes the length through a pointer, but this export receives it by value, so the
    // caller is not told how many bytes came back.
    ULONG length = ulDataLen;
    return static_cast<ULONG>(
        cmd_GetContainerExtInfo(ref.dev->transport, ref.app->app_id, ref.cont->cont_id, ulTag, pbData, &length));
}

ULONG skf::import_certificate_body(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG ulCertLen) {
    clear_container_caches();
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    cont_ref ref;
    if (!find_cont(hContainer, &ref)) return SAR_INVALIDHANDLEERR;
    if (pbCert == nullptr && ulCertLen != 0) return SAR_INVALIDPARAMERR;
    ULONG type = 0;
    // Serves as a gate: unless the token can describe the container, the import command is not
    // sent and the query's error is returned. The type value itself goes no further.
    uint32_t result = read_container_type(ref, &type);
    if (result != SAR_OK) return result;
    return command_result(cmd_ImportCertificate(ref.dev->transport, ref.app->app_id, ref.cont->cont_id,
                                                static_cast<ULONG>(bSignFlag), pbCert, ulCertLen));
}

SUITE_EXPORT ULONG SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG* pulCertLen) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    cont_ref ref;
    if (!find_cont(hContainer, &ref)) return SAR_INVALIDHANDLEERR;
    if (pulCertLen == nullptr) return SAR_INVALIDPARAMERR;
    const uint32_t handle = handle_value(hContainer);
    // Values other than 0 and 1 are passed to the token unchanged but bypass the cache: hit
    // refuses them, and the test further down skips the store. A BOOL of -1 becomes a large
    // unsigned value and takes that path.
    const ULONG flag = static_cast<ULONG>(bSignFlag);
    container_cache& cache = container_cache::certificates();
    ULONG cached_result = SAR_OK;
    if (answer_from_cache(cache, handle, flag, pbCert, pulCertLen, &cached_result)) return cached_result;
    std::vector<uint8_t> cert;
    uint32_t result = read_certificate(ref, flag, &cert);
    if (result != SAR_OK) return result;
    // The slot size limits the export itself, whatever buffer the caller brings: a 9000-byte
    // certificate is collected by read_certificate, which allows 16384, and is then refused here.
    if (cert.size() > container_cache::kCertSlotSize) return SAR_BUFFER_TOO_SMALL;
    if (flag <= 1) {
        // Stored before the length rule runs, so when the caller's buffer is rejected, a second
        // call can be answered from the cache. If the type query then fails, clear drops the slots
        // of both flags, not just this one.
        cache.store(handle, flag, cert.data(), static_cast<uint32_t>(cert.size()));
        ULONG type = 0;
        if (read_container_type(ref, &type) == SAR_OK) cache.set_type(type);
        // The type stays unknown to the cache when the query failed: it no longer answers for it.
        else
            cache.clear();
    }
    return answer_with_length_rule(cert.data(), static_cast<uint32_t>(cert.size()), pbCert, pulCertLen);
}

// Follows the same path as SKF_ExportCertificate, but the cache holds the finished blob and not
// the token's reply, so a hit skips the conversion too. No type is recorded in this cache.
SUITE_EXPORT ULONG SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob, ULONG* pulBlobLen) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    cont_ref ref;
    if (!find_cont(hContainer, &ref)) return SAR_INVALIDHANDLEERR;
    if (pulBlobLen == nullptr) return SAR_INVALIDPARAMERR;
    const uint32_t handle = handle_value(hContainer);
    const ULONG flag = static_cast<ULONG>(bSignFlag);
    container_cache& cache = container_cache::public_keys();
    ULONG cached_result = SAR_OK;
    if (answer_from_cache(cache, handle, flag, pbBlob, pulBlobLen, &cached_result)) return cached_result;
    uint8_t reply[kKeyReply] = {};
    ULONG length = sizeof(reply);
    int32_t rc = cmd_ExportPublicKey(ref.dev->transport, ref.app->app_id, ref.cont->cont_id, flag, reply, &length);
    if (rc != 0) return command_result(rc);
    std::vector<uint8_t> blob;
    uint32_t result = public_key_blob(reply, length, &blob);
    // A reply that cannot be converted ends here, before the store, so the cache never holds a
    // malformed key.
    if (result != SAR_OK) return result;
    if (flag <= 1) {
        cache.store(handle, flag, blob.data(), static_cast<uint32_t>(blob.size()));
    }
    return answer_with_length_rule(blob.data(), static_cast<uint32_t>(blob.size()), pbBlob, pulBlobLen);
}

SUITE_EXPORT ULONG SKF_DeleteCertificate(HCONTAINER hContainer, BOOL bSignFlag) {
    // Both flags and both caches are emptied, although only one certificate goes. The container's
    // handle stays valid.
    clear_container_caches();
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    cont_ref ref;
    if (!find_cont(hContainer, &ref)) return SAR_INVALIDHANDLEERR;
    return command_result(
        cmd_DeleteCertificate(ref.dev->transport, ref.app->app_id, ref.cont->cont_id, static_cast<ULONG>(bSignFlag)));
}

SUITE_EXPORT ULONG SKF_DeleteKeyPair(HCONTAINER hContainer, BOOL bSignFlag) {
    // The certificate cache has to go along with the key cache, because it also holds the
    // container type that SKF_GetContainerType answers from.
    clear_container_caches();
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    cont_ref ref;
    if (!find_cont(hContainer, &ref)) return SAR_INVALIDHANDLEERR;
    return command_result(
        cmd_DeleteKeyPair(ref.dev->transport, ref.app->app_id, ref.cont->cont_id, static_cast<ULONG>(bSignFlag)));
}
