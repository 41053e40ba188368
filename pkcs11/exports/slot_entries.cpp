// Slot, token and mechanism information, the slot-event wait and token initialisation.
#include <cstdio>

#include "platform/clock.h"
#include "pkcs11/exports/entry_frame.h"
#include "pkcs11/token/token_format.h"

using namespace pkcs11;

namespace {

constexpr CK_ULONG kVirtualSlots = 4;
// Pause in milliseconds between two looks for an event, so a blocked wait notices an event or a
// C_Finalize after about this long.
constexpr DWORD kEventPollMs = 300;

// The length rule of the list calls: a null list asks for the count; a short one gets the count
// and CKR_BUFFER_TOO_SMALL.
template <class T>
CK_RV answer_list(const std::vector<T>& items, T* list, CK_ULONG_PTR count) {
    // The caller's room is read before the count overwrites it. With 3 items and room for 2, the
    // count becomes 3, nothing is copied and the answer is CKR_BUFFER_TOO_SMALL.
    const CK_ULONG room = *count;
    *count = items.size();
    if (list == nullptr) return CKR_OK;
    if (room < items.size()) return CKR_BUFFER_TOO_SMALL;
    for (size_t i = 0; i < items.size(); ++i) list[i] = items[i];
    return CKR_OK;
}

// Holds the library lock for a single look at the event queue. The waiting loop runs without the
// lock, so other entry points can work between two looks.
CK_RV take_event(Pkcs11Core& core, CK_SLOT_ID_PTR slot) {
    library_frame lock;
    return core.tokens.take_event(slot) ? CKR_OK : CKR_NO_EVENT;
}

}  // namespace

SUITE_EXPORT CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
    return locked_entry([&](Pkcs11Core& core) -> CK_RV {
        if (!core.initialised) return CKR_CRYPTOKI_NOT_INITIALIZED;
        if (pulCount == nullptr) return CKR_ARGUMENTS_BAD;
        // The refresh comes before slot_ids is read, so the list shows the tokens found by this
        // call.
        const size_t n = core.tokens.refresh();
        if (n > 0 && !core.worker.running()) core.worker.ensure_running();
        // With no token found, a caller asking for all slots gets the fixed ids 0 to 3, while one
        // asking for slots with tokens gets an empty list and count 0. Once a token is found, both
        // kinds of call get the same ids.
        if (n == 0 && !tokenPresent) return answer_list<CK_SLOT_ID>({0, 1, 2, 3}, pSlotList, pulCount);
        return answer_list(core.tokens.slot_ids(), pSlotList, pulCount);
    });
}

SUITE_EXPORT CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
    return locked_entry([&](Pkcs11Core& core) -> CK_RV {
        if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
        std::memset(pInfo, 0, sizeof(*pInfo));
        // One byte more than the field gives snprintf room for its terminator. pad_copy then fills
        // the field with spaces and leaves the terminator out.
        char description[sizeof(pInfo->slotDescription) + 1];
        std::snprintf(description, sizeof(description), "Virtual Slot %ld", static_cast<long>(slotID));
        pad_copy(pInfo->slotDescription, sizeof(pInfo->slotDescription), description, ' ');
        pad_copy(pInfo->manufacturerID, sizeof(pInfo->manufacturerID), "", ' ');
        pInfo->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT;
        // An id without a token is no error here: the slot is described all the same, just without
        // CKF_TOKEN_PRESENT.
        if (core.find_token(slotID) != nullptr) pInfo->flags |= CKF_TOKEN_PRESENT;
        pInfo->hardwareVersion = {1, 0};
        pInfo->firmwareVersion = {1, 0};
        return CKR_OK;
    });
}

SUITE_EXPORT CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    return slot_entry(slotID, CKR_SLOT_ID_INVALID, [&](Pkcs11Core&, pkcs11_token& token) -> CK_RV {
        // The record is copied whatever the refresh returns, so on an error the caller gets the
        // token's stored values together with the code.
        CK_RV rv = token.refresh_info();
        *pInfo = token.info;
        return rv;
    });
}

SUITE_EXPORT CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList,
                                      CK_ULONG_PTR pulCount) {
    if (pulCount == nullptr) return CKR_ARGUMENTS_BAD;
    return slot_entry(slotID, CKR_SLOT_ID_INVALID, [&](Pkcs11Core&, pkcs11_token& token) -> CK_RV {
        std::vector<CK_MECHANISM_TYPE> types;
        for (const pkcs11_mechanism& row : token.mechanisms.rows()) types.push_back(row.type);
        return answer_list(types, pMechanismList, pulCount);
    });
}

SUITE_EXPORT CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    return slot_entry(slotID, CKR_SLOT_ID_INVALID, [&](Pkcs11Core&, pkcs11_token& token) -> CK_RV {
        const pkcs11_mechanism* row = token.mechanisms.find(type);
        if (row == nullptr) return CKR_MECHANISM_INVALID;
        pInfo->ulMinKeySize = row->min_key_size;
        pInfo->ulMaxKeySize = row->max_key_size;
        pInfo->flags = row->flags;
        return CKR_OK;
    });
}

SUITE_EXPORT CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR) {
    // The wait may last without limit. Holding the library lock for that time would shut out the
    // other calls, C_Finalize among them.
    return unlocked_entry([&](Pkcs11Core& core) -> CK_RV {
        if (!core.initialised) return CKR_CRYPTOKI_NOT_INITIALIZED;
        if ((flags & ~CKF_DONT_BLOCK) != 0 || pSlot == nullptr) return CKR_ARGUMENTS_BAD;
        core.worker.ensure_running();
        if (flags & CKF_DONT_BLOCK) return take_event(core, pSlot);
        // Clears a request left by an earlier C_Finalize, which would otherwise end this wait
        // after its first pause.
        core.finalize_pending = false;
        for (;;) {
            // Looking before sleeping lets an event that is already queued return at once.
            if (take_event(core, pSlot) == CKR_OK) return CKR_OK;
            Sleep(kEventPollMs);
            // A C_Finalize that ran while this wait began may have set the flag before it was
            // cleared: the cleared initialised flag ends the wait as well.
            if (core.finalize_pending || !core.initialised) return CKR_CRYPTOKI_NOT_INITIALIZED;
            // A worker that a failed wait ended (pcscd went away) is started again.
            core.worker.ensure_running();
        }
    });
}

SUITE_EXPORT CK_RV C_InitToken(CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pLabel) {
    // PIN, length and label are passed on unexamined, so their rules have to be kept in
    // init_token.
    return slot_entry(slotID, CKR_SLOT_ID_INVALID, [&](Pkcs11Core&, pkcs11_token& token) {
        return init_token(token, pPin, ulPinLen, pLabel);
    });
}
