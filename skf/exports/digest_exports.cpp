// Digest exports: SM3 on the host (with the SM2 Z value computed here), every other hash and the
// display variants on the token.
#include <cstring>
#include <memory>
#include <vector>

#include "skf/commands/cmd_app_file.h"
#include "skf/commands/cmd_dev_pin.h"
#include "skf/commands/cmd_digest.h"
#include "skf/crypto/sm3.h"
#include "skf/frame/core_profile.h"
#include "skf/exports/crypto_api.h"
#include "skf/exports/digest_routes.h"
#include "skf/exports/export_support.h"
#include "skf/exports/key_forms.h"
#include "skf/frame/export_lock.h"
#include "skf/frame/status_word.h"
#include "skf/objects/alg_ids.h"
#include "skf/objects/ecc_token_forms.h"

using namespace skf;

namespace {

// Bounds the Z input, not the ID alone: on the host an ID may have 2048 - 194 = 1854 bytes, on the
// token routes 1024 - 194 = 830.
constexpr ULONG kHostZArea = 2048;
constexpr ULONG kTokenZArea = 1024;
// Z input without the ID: the two-byte ID length and six 32-byte values (the curve's a, b and base
// point, then the public key), 2 + 6 * 32 = 194.
constexpr ULONG kZInputFixed = 194;
constexpr ULONG kDigestRoom = 256;
constexpr ULONG kZRoom = 64;
constexpr ULONG kSm3Length = 32;
constexpr ULONG kKeyDataLength = 68;
constexpr ULONG kFirmwareMajor = 198;
constexpr ULONG kFirmwareMinor = 199;
// Compared with "less than": minor 0x51 still takes the host-Z route, and 0x52 itself already
// takes the token-Z route.
constexpr BYTE kLastHostZMinor = 0x52;

// A chunk size that is zero or negative falls back to 1024, so the loops that step by this value
// always advance.
ULONG piece_size() { return command_chunk_size > 0 ? static_cast<ULONG>(command_chunk_size) : 1024; }

// Sends data in pieces: while more than one piece remains a full piece, then the rest if any.
template <class Send>
int32_t in_pieces(const BYTE* data, ULONG length, Send&& send) {
    const ULONG c = piece_size();
    ULONG offset = 0;
    // Strictly greater, so the last piece may be a full one. With pieces of 1024, 2500 bytes go as
    // 1024, 1024 and 452, and 2048 bytes as 1024 and 1024. Empty data sends nothing and returns 0;
    // the first error ends the run.
    while (length - offset > c) {
        const int32_t rc = send(data + offset, c);
        if (rc != 0) return rc;
        offset += c;
    }
    return offset < length ? send(data + offset, length - offset) : 0;
}

void sm3_feed(sm3_context* ctx, const BYTE* data, ULONG length) {
    // sm3_update takes a signed 32-bit length, so longer data is fed in steps of 1 GiB, which stay
    // positive after the cast.
    constexpr ULONG kStep = 1u << 30;
    while (length) {
        const ULONG n = length < kStep ? length : kStep;
        sm3_update(ctx, data, static_cast<int32_t>(n));
        data += n;
        length -= n;
    }
}

// Starts the context with Z = SM3(Z input) as its first 32 bytes.
void sm3_start_with_z(sm3_context* ctx, const BYTE* id, ULONG id_length, const ECCPUBLICKEYBLOB* key) {
    // The sum relies on the caller having limited the ID length already. The number of bytes to
    // hash is what sm2_z_input returns.
    std::vector<uint8_t> input(kZInputFixed + id_length);
    const uint32_t n = sm2_z_input(id, id_length, key, input.data());
    uint8_t z[kSm3Length];
    sm3_digest(input.data(), static_cast<int32_t>(n), z);
    sm3_init(ctx);
    sm3_update(ctx, z, kSm3Length);
}

// 68 bytes: BitLen (capped at 256 in the caller's blob), X, Y.
std::vector<uint8_t> digest_key_data(ECCPUBLICKEYBLOB* key) {
    if (key->BitLen > 256) key->BitLen = 256;
    std::vector<uint8_t> out = ecc_public_token_form(key);
    // The commands are told kKeyDataLength, not the vector's size, so the vector is brought to
    // exactly 68 bytes.
    out.resize(kKeyDataLength);
    return out;
}

uint32_t new_digest(gm_sc_dev* dev, ULONG token_alg, HANDLE* phHash) {
    gm_sc_digest* digest = dev->add_digest(token_alg);
    *phHash = handle_of(digest->value);
    return SAR_OK;
}

// Token-Z route and the display start: key data and ID go with DigestInit.
uint32_t token_z_route(gm_sc_dev* dev, ULONG alg, ECCPUBLICKEYBLOB* key, const BYTE* id, ULONG id_length,
                       HANDLE* phHash, ULONG display) {
    // Tested here as well as in token_digest_init, because SKF_DigestInit_Display calls this route
    // directly.
    if (phHash == nullptr || hash_id_test(alg) != 0) return SAR_INVALIDPARAMERR;
    const ULONG token_alg = hash_id_for_token(alg);
    int32_t rc;
    // Key and ID count only for SM3. With another hash, or without a key, the else branch starts a
    // plain digest and leaves both out without an error.
    if (alg == SGD_SM3 && key != nullptr) {
        if (id_length > kTokenZArea - kZInputFixed || (id == nullptr && id_length)) return SAR_INVALIDPARAMERR;
        const std::vector<uint8_t> key_data = digest_key_data(key);
        rc = cmd_DigestInit(dev->transport, token_alg, key_data.data(), kKeyDataLength, id, id_length, display);
    } else {
        rc = cmd_DigestInit(dev->transport, token_alg, nullptr, 0, nullptr, 0, display);
    }
    if (rc != 0) return command_error(rc);
    return new_digest(dev, token_alg, phHash);
}

// Host-Z route of earlier firmware: the token hashes the Z input, then starts over with Z.
uint32_t host_z_route(gm_sc_dev* dev, ULONG alg, const ECCPUBLICKEYBLOB* key, const BYTE* id, ULONG id_length,
                      HANDLE* phHash) {
    if (phHash == nullptr) return SAR_INVALIDPARAMERR;
    if (id_length > kTokenZArea - kZInputFixed || (id == nullptr && id_length)) return SAR_INVALIDPARAMERR;
    std::vector<uint8_t> input(kZInputFixed + id_length);
    const uint32_t n = sm2_z_input(id, id_length, key, input.data());
    const ULONG token_alg = hash_id_for_token(alg);
    device_base* t = dev->transport;
    // Each step runs only if the ones before it succeeded, and the first error falls through to
    // the single test below. The first init, update and final produce Z; the second init starts
    // the real hash with Z as its first bytes, so later updates append the message.
    int32_t rc = cmd_DigestInit(t, token_alg, nullptr, 0, nullptr, 0, 0);
    if (rc == 0) rc = cmd_DigestUpdate(t, input.data(), n, 0);
    BYTE z[kZRoom] = {};
    ULONG z_length = sizeof(z);
    if (rc == 0) rc = cmd_DigestFinal(t, nullptr, 0, z, &z_length);
    if (rc == 0) rc = cmd_DigestInit(t, token_alg, nullptr, 0, nullptr, 0, 0);
    if (rc == 0) rc = cmd_DigestUpdate(t, z, z_length, 0);
    if (rc != 0) return command_error(rc);
    return new_digest(dev, token_alg, phHash);
}

}  // namespace

namespace skf {

uint32_t token_digest_init(DEVHANDLE hDev, ULONG alg, ECCPUBLICKEYBLOB* key, const BYTE* id, ULONG id_length,
                           HANDLE* phHash) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = lookup_device(hDev);
    if (!dev || phHash == nullptr || hash_id_test(alg) != 0) return SAR_INVALIDPARAMERR;
    // Repeats the limits of both routes so that a bad ID is refused before any command, even the
    // firmware query, reaches the token.
    if (alg == SGD_SM3 && key != nullptr && (id_length > kTokenZArea - kZInputFixed || (id == nullptr && id_length)))
        return SAR_INVALIDPARAMERR;
    BYTE record[kDevInfoSize] = {};
    const int32_t rc = cmd_GetDevInfo(dev->transport, record, sizeof(record));
    if (rc != 0) return command_error(rc);
    // Only major version 1 with a minor below 0x52 needs the host's help: 1 with 0x51 goes to
    // host_z_route, while 1 with 0x52, or major 2 with any minor, goes to token_z_route. Without a
    // key the version does not matter.
    const bool host_z = alg == SGD_SM3 && key != nullptr && record[kFirmwareMajor] == 1 &&
                        record[kFirmwareMinor] < kLastHostZMinor;
    if (host_z) return host_z_route(dev, alg, key, id, id_length, phHash);
    return token_z_route(dev, alg, key, id, id_length, phHash, 0);
}

}  // namespace skf

namespace {

sm3_context* host_context(gm_sc_digest* digest) { return static_cast<sm3_context*>(digest->context); }

// Finishes a host digest and releases its context.
void host_finish(gm_sc_digest* digest, uint8_t out[kSm3Length]) {
    // Ownership moves from the digest to this pointer, which frees the context on return. With the
    // digest's pointer null, a later update or final on the same handle is answered with
    // SAR_INVALIDHANDLEERR and does not touch freed memory.
    std::unique_ptr<sm3_context> ctx(host_context(digest));
    digest->context = nullptr;
    sm3_finish(ctx.get(), out);
    std::memset(ctx.get(), 0, sizeof(sm3_context));
}

// The command names no digest, only the device: the running hash is the token's own state, and the
// host object merely records the algorithm.
uint32_t token_final(gm_sc_dev* dev, BYTE* out, ULONG* out_length) {
    BYTE reply[kDigestRoom];
    ULONG length = sizeof(reply);
    const int32_t rc = cmd_DigestFinal(dev->transport, nullptr, 0, reply, &length);
    if (rc != 0) return command_error(rc);
    return answer_with_length_rule(reply, length, out, out_length);
}

// Hashes a token file on the host: the file is read in pieces into the SM3 context.
uint32_t host_digest_file(gm_sc_dev* dev, gm_sc_app* app, gm_sc_digest* digest, const char* name, ULONG offset,
                          ULONG remaining) {
    const ULONG c = piece_size();
    std::vector<BYTE> piece(c);
    while (remaining) {
        const ULONG n = remaining < c ? remaining : c;
        ULONG got = c;
        const int32_t rc = cmd_ReadFile(dev->transport, app->app_id, offset, n, name, piece.data(), &got);
        if (rc != 0) return command_error(rc);
        // An empty read would repeat the loop forever, and one longer than requested would wrap
        // remaining below zero. A shorter read is fine: offset and remaining move by what actually
        // came.
        if (got == 0 || got > n) return SAR_FAIL;
        sm3_feed(host_context(digest), piece.data(), got);
        offset += got;
        remaining -= got;
    }
    return SAR_OK;
}

}  // namespace

// The host SM3 path sends nothing and runs without the export lock.
ULONG SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey, BYTE* pbID, ULONG ulIDLen,
                     HANDLE* phHash) {
    gm_sc_dev* dev = lookup_device(hDev);
    if (!dev || phHash == nullptr) return SAR_INVALIDPARAMERR;
    // Any other algorithm, or a profile with host_sm3 off, goes to the token. That route takes the
    // export lock itself and has the smaller ID limit of 830 bytes.
    if (ulAlgID != SGD_SM3 || !kCoreProfile.host_sm3) return token_digest_init(hDev, ulAlgID, pPubKey, pbID, ulIDLen, phHash);
    // Held by a unique_ptr so that the parameter error below frees it; the digest becomes the
    // owner only at the release further down.
    auto ctx = std::make_unique<sm3_context>();
    if (pPubKey != nullptr) {
        if (ulIDLen > kHostZArea - kZInputFixed || (pbID == nullptr && ulIDLen)) return SAR_INVALIDPARAMERR;
        sm3_start_with_z(ctx.get(), pbID, ulIDLen, pPubKey);
    } else {
        sm3_init(ctx.get());
    }
    gm_sc_digest* digest = dev->add_digest(SGD_SM3);
    // The later calls choose between host and token by this mark, so it belongs together with the
    // context set next.
    digest->set_place_host();
    digest->context = ctx.release();
    *phHash = handle_of(digest->value);
    return SAR_OK;
}

ULONG SKF_DigestInit_Display(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey, BYTE* pbID, ULONG ulIDLen,
                             HANDLE* phHash) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = lookup_device(hDev);
    if (!dev) return SAR_INVALIDPARAMERR;
    // The display form stays on the token even for SM3 and does not look at the firmware version;
    // the last argument is what sets it apart from a plain start.
    return token_z_route(dev, ulAlgID, pPubKey, pbID, ulIDLen, phHash, 1);
}

ULONG SKF_Digest(HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData, ULONG* pulHashLen) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_digest* digest = gm_sc_dev_list::instance().find_digest(handle_value(hHash), &dev);
    if (!digest) return SAR_INVALIDHANDLEERR;
    if (pulHashLen == nullptr || (pbData == nullptr && ulDataLen)) return SAR_INVALIDPARAMERR;
    // A length query: the data is not hashed and the digest stays open, so the caller can repeat
    // the call with a buffer.
    if (pbHashData == nullptr) {
        *pulHashLen = digest->digest_length();
        return SAR_OK;
    }
    if (digest->place == gm_sc_digest::kPlaceHost) {
        if (!host_context(digest)) return SAR_INVALIDHANDLEERR;
        sm3_feed(host_context(digest), pbData, ulDataLen);
        uint8_t out[kSm3Length];
        // The digest ends before the length rule looks at the caller's buffer. If the rule rejects
        // the buffer, the handle's context is already gone, so callers should ask for the length
        // first.
        host_finish(digest, out);
        return answer_with_length_rule(out, kSm3Length, pbHashData, pulHashLen);
    }
    // The one-shot command carries data: an empty message is the start and the end with nothing between.
    if (ulDataLen > 0 && ulDataLen < piece_size()) {
        BYTE reply[kDigestRoom];
        ULONG length = sizeof(reply);
        const int32_t rc = cmd_Digest(dev->transport, pbData, ulDataLen, reply, &length);
        if (rc != 0) return command_error(rc);
        return answer_with_length_rule(reply, length, pbHashData, pulHashLen);
    }
    const int32_t rc = in_pieces(pbData, ulDataLen,
                                 [&](const BYTE* p, ULONG n) { return cmd_DigestUpdate(dev->transport, p, n, 0); });
    if (rc != 0) return command_error(rc);
    return token_final(dev, pbHashData, pulHashLen);
}

ULONG SKF_DigestUpdate(HANDLE hHash, BYTE* pbData, ULONG ulDataLen) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_digest* digest = gm_sc_dev_list::instance().find_digest(handle_value(hHash), &dev);
    if (!digest) return SAR_INVALIDHANDLEERR;
    if (pbData == nullptr && ulDataLen) return SAR_INVALIDPARAMERR;
    if (digest->place == gm_sc_digest::kPlaceHost) {
        if (!host_context(digest)) return SAR_INVALIDHANDLEERR;
        sm3_feed(host_context(digest), pbData, ulDataLen);
        return SAR_OK;
    }
    // Empty data sends no command and gives success, just as the host branch feeds nothing.
    return command_result(in_pieces(pbData, ulDataLen, [&](const BYTE* p, ULONG n) {
        return cmd_DigestUpdate(dev->transport, p, n, 0);
    }));
}

// Updates go to the token whatever the digest's place, so the handle must come from a start made
// on the token, such as SKF_DigestInit_Display. The 1 passed below is the display mark.
ULONG SKF_DigestUpdate_Display(HANDLE hHash, BYTE* pbData, ULONG ulDataLen) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_digest* digest = gm_sc_dev_list::instance().find_digest(handle_value(hHash), &dev);
    if (!digest) return SAR_INVALIDHANDLEERR;
    if (pbData == nullptr && ulDataLen) return SAR_INVALIDPARAMERR;
    return command_result(in_pieces(pbData, ulDataLen, [&](const BYTE* p, ULONG n) {
        return cmd_DigestUpdate(dev->transport, p, n, 1);
    }));
}

ULONG SKF_DigestFinal(HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_dev* dev = nullptr;
    gm_sc_digest* digest = gm_sc_dev_list::instance().find_digest(handle_value(hHash), &dev);
    if (!digest) return SAR_INVALIDHANDLEERR;
    if (pulHashLen == nullptr) return SAR_INVALIDPARAMERR;
    // Asking for the length does not end the digest; more updates may follow before the real final
    // call.
    if (pHashData == nullptr) {
        *pulHashLen = digest->digest_length();
        return SAR_OK;
    }
    if (digest->place == gm_sc_digest::kPlaceHost) {
        if (!host_context(digest)) return SAR_INVALIDHANDLEERR;
        uint8_t out[kSm3Length];
        host_finish(digest, out);
        return answer_with_length_rule(out, kSm3Length, pHashData, pulHashLen);
    }
    return token_final(dev, pHashData, pulHashLen);
}

// Adds a token file to a running digest; SKF_DigestFinal still has to fetch the hash. The last
// parameter is unnamed and unused: hashing runs from ulOffset to the end of the file.
ULONG SKF_DigestFile(HANDLE hHash, HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, ULONG) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    gm_sc_digest* digest = gm_sc_dev_list::instance().find_digest(handle_value(hHash));
    if (!digest) return SAR_INVALIDHANDLEERR;
    gm_sc_dev* dev = nullptr;
    // The device used from here on is the application's, so on the token route the digest must
    // have been started on that same device.
    gm_sc_app* app = lookup_application(hApplication, &dev);
    if (!app) return SAR_INVALIDHANDLEERR;
    if (szFileName == nullptr) return SAR_INVALIDPARAMERR;
    ULONG size = 0, read_rights = 0, write_rights = 0;
    const int32_t rc = cmd_GetFileInfo(dev->transport, app->app_id, szFileName, &size, &read_rights, &write_rights);
    if (rc != 0) return command_error(rc);
    // An offset equal to the size is allowed and leaves nothing to hash; a larger one would make
    // the subtraction below wrap.
    if (ulOffset > size) return SAR_INVALIDPARAMERR;
    ULONG remaining = size - ulOffset;
    if (digest->place == gm_sc_digest::kPlaceHost) {
        if (!host_context(digest)) return SAR_INVALIDHANDLEERR;
        return host_digest_file(dev, app, digest, szFileName, ulOffset, remaining);
    }
    const ULONG c = piece_size();
    ULONG offset = ulOffset;
    // Leaves 1 to c bytes for the closing command, or 0 for an empty range, where it is still
    // sent, unlike in in_pieces. A 2500-byte file in pieces of 1024 goes as 1024 at offset 0, 1024
    // at 1024 and 452 at 2048.
    while (remaining > c) {
        const int32_t step = cmd_DigestFileUpdate(dev->transport, app->app_id, offset, c, szFileName);
        if (step != 0) return command_error(step);
        offset += c;
        remaining -= c;
    }
    return command_result(cmd_DigestFileUpdate(dev->transport, app->app_id, offset, remaining, szFileName));
}
