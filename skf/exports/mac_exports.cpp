// MAC exports: a MAC over a session key, computed on the token.
#include "skf/commands/cmd_mac.h"
#include "skf/device/sc_device_proxy.h"
#include "skf/exports/crypto_api.h"
#include "skf/exports/export_support.h"
#include "skf/frame/export_lock.h"
#include "skf/frame/status_word.h"

using namespace skf;

namespace {

// Computes a MAC on the token under a session key the token already holds, in one call or in
// steps. SKF_MacInit starts it there and adds the host object whose handle find_mac later
// resolves; data then goes down in chunks through mac_update and the result comes back through
// mac_final. SKF_Mac does both under one export lock, while the stepwise way is SKF_MacInit,
// SKF_MacUpdate as often as needed, then SKF_MacFinal.
constexpr ULONG kMacRoom = 512;
constexpr ULONG kMacLength = 16;

// Carries the MAC object with its device, application and container, because the update and final
// commands need the ids of all of them.
struct mac_ref : cont_ref {
    gm_sc_mac* mac = nullptr;
};

bool find_mac(HANDLE handle, mac_ref* ref) {
    ref->mac = gm_sc_dev_list::instance().find_mac(handle_value(handle), &ref->dev, &ref->app, &ref->cont);
    return ref->mac != nullptr;
}

int32_t mac_update(const mac_ref& ref, const BYTE* data, ULONG length) {
    const ULONG c = command_chunk_size > 0 ? static_cast<ULONG>(command_chunk_size) : 1024;
    ULONG offset = 0;
    // The loop stops with 1 to c bytes left, so the last piece is sent below: 2500 bytes with c =
    // 1024 go as 1024, 1024 and 452, and 2048 bytes go as two full pieces.
    while (length - offset > c) {
        const int32_t rc = cmd_MacUpdate(ref.dev->transport, ref.app->app_id, ref.cont->cont_id, ref.mac->key_id,
                                         data + offset, c);
        if (rc != 0) return rc;
        offset += c;
    }
    // True only for an empty input, which sends no command.
    if (offset == length) return 0;
    return cmd_MacUpdate(ref.dev->transport, ref.app->app_id, ref.cont->cont_id, ref.mac->key_id, data + offset,
                         length - offset);
}

uint32_t mac_final(const mac_ref& ref, BYTE* out, ULONG* out_length) {
    BYTE reply[kMacRoom];
    ULONG length = sizeof(reply);
    const int32_t rc = cmd_MacFinal(ref.dev->transport, ref.app->app_id, ref.cont->cont_id, ref.mac->key_id, nullptr,
                                    0, reply, &length);
    if (rc != 0) return command_error(rc);
    return answer_with_length_rule(reply, length, out, out_length);
}

}  // namespace

ULONG SKF_MacInit(HANDLE hKey, BLOCKCIPHERPARAM* pMacParam, HANDLE* phMac) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    key_ref ref;
    if (!find_key(hKey, &ref)) return SAR_INVALIDHANDLEERR;
    if (pMacParam == nullptr || phMac == nullptr) return SAR_INVALIDPARAMERR;
    const ULONG iv_length = pMacParam->IVLen < MAX_IV_LEN ? pMacParam->IVLen : MAX_IV_LEN;
    const gm_sc_key* key = ref.key;
    const int32_t rc = cmd_MacInit(ref.dev->transport, ref.app->app_id, ref.cont->cont_id, key->key_id, key->alg_id,
                                   pMacParam->IV, iv_length, pMacParam->PaddingType, pMacParam->FeedBitLen);
    if (rc != 0) return command_error(rc);
    // Added only once the token has accepted the start, so a failed init leaves no object behind
    // and *phMac unwritten.
    gm_sc_mac* mac = ref.cont->add_mac(key->key_id, key->alg_id);
    *phMac = handle_of(mac->value);
    return SAR_OK;
}

ULONG SKF_Mac(HANDLE hMac, BYTE* pbData, ULONG ulDataLen, BYTE* pbMacData, ULONG* pulMacLen) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    mac_ref ref;
    if (!find_mac(hMac, &ref)) return SAR_INVALIDHANDLEERR;
    if (pulMacLen == nullptr || (pbData == nullptr && ulDataLen)) return SAR_INVALIDPARAMERR;
    // Answered before any data is sent; otherwise asking for the length and then calling again
    // would feed the data into the MAC twice.
    if (pbMacData == nullptr) return tell_length(pulMacLen, kMacLength, SAR_OK);
    const int32_t rc = mac_update(ref, pbData, ulDataLen);
    if (rc != 0) return command_error(rc);
    return mac_final(ref, pbMacData, pulMacLen);
}

// Runs without the export lock; the proxy's lock keeps its pieces together on the token.
ULONG SKF_MacUpdate(HANDLE hMac, BYTE* pbData, ULONG ulDataLen) {
    mac_ref ref;
    if (!find_mac(hMac, &ref)) return SAR_INVALIDHANDLEERR;
    if (pbData == nullptr && ulDataLen) return SAR_INVALIDPARAMERR;
    sc_exchange_guard exchange;
    return command_result(mac_update(ref, pbData, ulDataLen));
}

ULONG SKF_MacFinal(HANDLE hMac, BYTE* pbMacData, ULONG* pulMacDataLen) {
    export_guard lock;
    if (!lock.held()) return SAR_FAIL;
    mac_ref ref;
    if (!find_mac(hMac, &ref)) return SAR_INVALIDHANDLEERR;
    if (pulMacDataLen == nullptr) return SAR_INVALIDPARAMERR;
    if (pbMacData == nullptr) return tell_length(pulMacDataLen, kMacLength, SAR_OK);
    return mac_final(ref, pbMacData, pulMacDataLen);
}
