// The vendor entry points (M_): PIN information and unblocking, label, format, files, sectors,
// device capabilities and the library's enumeration settings.
#include <cstring>
#include <string>

#include "pkcs11/containers/container_map.h"
#include "pkcs11/containers/pkcs11_container_manager.h"
#include "pkcs11/exports/entry_frame.h"
#include "pkcs11/exports/pkcs11_ext.h"
#include "pkcs11/frame/library_settings.h"
#include "pkcs11/token/core_calls.h"
#include "pkcs11/token/token_format.h"
#include "pkcs11/token/token_login.h"
#include "pkcs11/token/token_objects.h"

using namespace pkcs11;

namespace {

// CK_CHAR is an unsigned char, while the core and the string functions take char. The cast copies
// nothing, and a null pointer stays null.
char* text(CK_CHAR_PTR p) { return reinterpret_cast<char*>(p); }

// Guards the casts to ULONG in the calls below. A CK_ULONG can be 64 bits wide: 0x100000001 is
// refused here, where a cast to 32 bits would turn it into 1.
bool fits_32(CK_ULONG value) { return value <= UINT32_MAX; }

// An application-level vendor call: the session's token with its application open.
template <class Body>
CK_RV application_entry(CK_SESSION_HANDLE session, Body&& body) {
    return session_entry<answers::vendor>(session, [&](Pkcs11Core&, pkcs11_session&, pkcs11_token& token) -> CK_RV {
        // The result is not tested and the body runs either way, so a body has to return the
        // result of its own core call.
        token.open_application();
        return body(token);
    });
}

// A device-level vendor call on a slot, connected when needed.
template <class Body>
CK_RV device_slot_entry(CK_SLOT_ID slot, Body&& body) {
    return slot_entry<answers::vendor>(slot, CKR_DEVICE_REMOVED, [&](Pkcs11Core&, pkcs11_token& token) -> CK_RV {
        // As with the application above, the body runs whatever the connection attempt gives.
        token.connect_if_needed();
        return body(token);
    });
}

// A container call: the session's token with its application open and its containers known.
template <class Body>
CK_RV container_entry(CK_SESSION_HANDLE session, Body&& body) {
    return application_entry(session, [&](pkcs11_token& token) -> CK_RV {
        // The container manager is handed out only after a successful load, so a body can look up
        // names without loading them itself. A failed load ends the call with its own code.
        CK_RV rv = ensure_containers_loaded(token);
        if (rv != CKR_OK) return rv;
        return body(token, container_manager(token));
    });
}

// A container name of 1 to 255 bytes with its terminating zero.
bool container_name(CK_CHAR_PTR p, std::string* name) {
    if (p == nullptr) return false;
    // The scan stops after kNameSize bytes, so a name without a terminator is not read further. A
    // length equal to kNameSize means no zero was found: 255 bytes and a zero pass, 256 bytes
    // without one are refused.
    size_t length = strnlen(text(p), pkcs11_container::kNameSize);
    if (length == 0 || length >= pkcs11_container::kNameSize) return false;
    name->assign(text(p), length);
    return true;
}

}  // namespace

SUITE_EXPORT CK_RV M_GetUserInfo(CK_SLOT_ID slotID, CK_ULONG userType, M_USER_INFO* pInfo) {
    // The caller's record is cast to the internal one below. A field added to just one of them
    // stops the build here, but the check covers size only, so the order of fields must be kept
    // equal by hand.
    static_assert(sizeof(M_USER_INFO) == sizeof(pkcs11_user_info), "user information record");
    return slot_entry<answers::vendor>(slotID, CKR_DEVICE_REMOVED, [&](Pkcs11Core&, pkcs11_token& token) {
        return token_user_info(token, userType, reinterpret_cast<pkcs11_user_info*>(pInfo));
    });
}

SUITE_EXPORT CK_RV M_UnblockUserPin(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pSOPin, CK_ULONG ulSOPinLen,
                                    CK_UTF8CHAR_PTR pNewUserPin, CK_ULONG ulNewUserPinLen) {
    return session_entry<answers::vendor>(hSession, [&](Pkcs11Core&, pkcs11_session&, pkcs11_token& token) {
        // Both PINs travel with explicit lengths and need no terminator. Unlike the label call
        // below, no pointer is tested before the hand-over.
        return token_unblock_user_pin(token, pSOPin, ulSOPinLen, pNewUserPin, ulNewUserPinLen);
    });
}

SUITE_EXPORT CK_RV M_RemoteUnblockUserPin(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulLength) {
    return session_entry<answers::vendor>(hSession, [&](Pkcs11Core&, pkcs11_session&, pkcs11_token& token) {
        return token_remote_unblock(token, pData, ulLength);
    });
}

SUITE_EXPORT CK_RV M_SetTokenLabel(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pLabel) {
    // Tested before the session is looked up, so a null label gives CKR_ARGUMENTS_BAD even with a
    // bad handle. The label carries no length and is passed on as a C string.
    if (pLabel == nullptr) return CKR_ARGUMENTS_BAD;
    return session_entry<answers::vendor>(hSession, [&](Pkcs11Core&, pkcs11_session&, pkcs11_token& token) {
        return token.set_label(reinterpret_cast<const char*>(pLabel));
    });
}

// Wiping a token takes its SO; a blank token takes a read/write session.
SUITE_EXPORT CK_RV M_FormatToken(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pFormatRecord) {
    if (pFormatRecord == nullptr) return CKR_ARGUMENTS_BAD;
    return session_entry<answers::vendor>(hSession, [&](Pkcs11Core&, pkcs11_session& session, pkcs11_token& token) -> CK_RV {
        if (token.formatted()) {
            // The session state has to be exactly the SO's. A session in CKS_RW_USER_FUNCTIONS is
            // answered CKR_USER_NOT_LOGGED_IN although a user is logged in.
            if (session.state != CKS_RW_SO_FUNCTIONS) return CKR_USER_NOT_LOGGED_IN;
        } else if (!session.read_write()) {
            return CKR_SESSION_READ_ONLY;
        }
        // Only the pointer is passed on, with no length, so the caller's record must be as long as
        // the layout format_token reads.
        return format_token(token, pFormatRecord);
    });
}

SUITE_EXPORT CK_RV M_CreateContainer(CK_SESSION_HANDLE hSession, CK_CHAR_PTR pName) {
    std::string name;
    // The name is checked and copied before the session is looked up, so a malformed name is
    // refused without any token access.
    if (!container_name(pName, &name)) return CKR_ARGUMENTS_BAD;
    return container_entry(hSession, [&](pkcs11_token& token, pkcs11_container_manager& containers) {
        return containers.create_container(token, name);
    });
}

SUITE_EXPORT CK_RV M_DeleteContainer(CK_SESSION_HANDLE hSession, CK_CHAR_PTR pName) {
    std::string name;
    if (!container_name(pName, &name)) return CKR_ARGUMENTS_BAD;
    return container_entry(hSession, [&](pkcs11_token& token, pkcs11_container_manager& containers) {
        // The container's objects go together with it, so a host should not go on using handles it
        // holds for them.
        return containers.delete_container_with_objects(token, name);
    });
}

SUITE_EXPORT CK_RV M_EnumContainer(CK_SESSION_HANDLE hSession, CK_CHAR_PTR pBuffer, CK_ULONG_PTR pulLength) {
    if (pulLength == nullptr) return CKR_ARGUMENTS_BAD;
    return container_entry(hSession, [&](pkcs11_token& token, pkcs11_container_manager& containers) {
        // The buffer may be null here and arrives as null, so list_container_names has to handle
        // both a query without a buffer and a real one.
        return containers.list_container_names(token, text(pBuffer), pulLength);
    });
}

SUITE_EXPORT CK_RV M_GetContainerInfo(CK_SESSION_HANDLE hSession, CK_CHAR_PTR pName, CK_BYTE_PTR pType,
                                      CK_ULONG_PTR pulSignKeyBits, CK_ULONG_PTR pulExchangeKeyBits,
                                      CK_BYTE_PTR pSignCertFlag, CK_BYTE_PTR pExchangeCertFlag) {
    std::string name;
    // All five outputs are required, so a caller interested in one value still has to pass the
    // others.
    if (!container_name(pName, &name) || !pType || !pulSignKeyBits || !pulExchangeKeyBits || !pSignCertFlag ||
        !pExchangeCertFlag)
        return CKR_ARGUMENTS_BAD;
    return container_entry(hSession, [&](pkcs11_token& token, pkcs11_container_manager& containers) -> CK_RV {
        // The answer is collected in a local record and copied out after success, so a failed
        // lookup leaves the caller's five values untouched.
        container_summary summary;
        CK_RV rv = containers.container_info(token, name, &summary);
        if (rv != CKR_OK) return rv;
        *pType = summary.type;
        *pulSignKeyBits = summary.sign_bits;
        *pulExchangeKeyBits = summary.exchange_bits;
        *pSignCertFlag = summary.sign_certificate;
        *pExchangeCertFlag = summary.exchange_certificate;
        return CKR_OK;
    });
}

// The map's default container is the caller's (none: the first).
SUITE_EXPORT CK_RV M_ConstructMSCMapFiles(CK_SLOT_ID slotID, CK_CHAR_PTR pContainerName) {
    std::string name;
    // An empty name is accepted here though container_name refuses it, hence the test of the first
    // byte. For null or empty input, name stays empty, which asks for the first container.
    if (pContainerName != nullptr && pContainerName[0] != 0 && !container_name(pContainerName, &name))
        return CKR_ARGUMENTS_BAD;
    return slot_entry<answers::vendor>(slotID, CKR_DEVICE_REMOVED, [&](Pkcs11Core&, pkcs11_token& token) -> CK_RV {
        // Here a failed open ends the call, unlike in application_entry, because the map is
        // written through the application handle.
        CK_RV rv = token.open_application();
        if (rv != CKR_OK) return rv;
        return write_container_map(token.application(), name);
    });
}

SUITE_EXPORT CK_RV M_WriteSectors(CK_SESSION_HANDLE hSession, CK_ULONG ulFirst, CK_ULONG ulCount, CK_BYTE_PTR pData) {
    // The limits apply to the sector number and the sector count separately, not to their sum. The
    // buffer must hold ulCount whole sectors, since its size is not passed.
    if (pData == nullptr || !fits_32(ulFirst) || !fits_32(ulCount)) return CKR_ARGUMENTS_BAD;
    return session_entry<answers::vendor>(hSession, [&](Pkcs11Core&, pkcs11_session&, pkcs11_token& token) -> CK_RV {
        // These calls come with a session and not a slot, so they cannot use device_slot_entry and
        // connect the device themselves.
        token.connect_if_needed();
        return VLF_WriteSectors(token.device(), static_cast<ULONG>(ulFirst), static_cast<ULONG>(ulCount), pData);
    });
}

SUITE_EXPORT CK_RV M_ReadSectors(CK_SESSION_HANDLE hSession, CK_ULONG ulFirst, CK_ULONG ulCount, CK_BYTE_PTR pData) {
    // The same limits as for writing. Here pData is the output and must have room for all ulCount
    // sectors.
    if (pData == nullptr || !fits_32(ulFirst) || !fits_32(ulCount)) return CKR_ARGUMENTS_BAD;
    return session_entry<answers::vendor>(hSession, [&](Pkcs11Core&, pkcs11_session&, pkcs11_token& token) -> CK_RV {
        token.connect_if_needed();
        return VLF_ReadSectors(token.device(), static_cast<ULONG>(ulFirst), static_cast<ULONG>(ulCount), pData);
    });
}

// The token's stored objects are forgotten (their handles end) and loaded again.
SUITE_EXPORT CK_RV M_ReloadObjects(CK_SESSION_HANDLE hSession) {
    return session_entry<answers::vendor>(hSession, [](Pkcs11Core&, pkcs11_session&, pkcs11_token& token) {
        // CKR_OK tells the host that the reload ran, not how many objects it found. The host has
        // to search again to get valid handles.
        reload_objects(token);
        return CKR_OK;
    });
}

SUITE_EXPORT CK_RV M_CreateFile(CK_SESSION_HANDLE hSession, CK_CHAR_PTR pName, CK_ULONG ulSize,
                                CK_ULONG ulReadRights, CK_ULONG ulWriteRights) {
    // Size and both rights are tested before the narrowing casts. The rights values themselves are
    // not interpreted here but reach the core as given.
    if (pName == nullptr || !fits_32(ulSize) || !fits_32(ulReadRights) || !fits_32(ulWriteRights))
        return CKR_ARGUMENTS_BAD;
    return application_entry(hSession, [&](pkcs11_token& token) -> CK_RV {
        return SKF_CreateFile(token.application(), text(pName), static_cast<ULONG>(ulSize),
                              static_cast<ULONG>(ulReadRights), static_cast<ULONG>(ulWriteRights));
    });
}

SUITE_EXPORT CK_RV M_DeleteFile(CK_SESSION_HANDLE hSession, CK_CHAR_PTR pName) {
    if (pName == nullptr) return CKR_ARGUMENTS_BAD;
    return application_entry(hSession, [&](pkcs11_token& token) -> CK_RV {
        return SKF_DeleteFile(token.application(), text(pName));
    });
}

SUITE_EXPORT CK_RV M_WriteFile(CK_SESSION_HANDLE hSession, CK_CHAR_PTR pName, CK_ULONG ulOffset, CK_BYTE_PTR pData,
                               CK_ULONG ulLength) {
    // A null pointer is allowed for a write of zero bytes and refused as soon as a length is
    // given.
    if (pName == nullptr || (pData == nullptr && ulLength > 0) || !fits_32(ulOffset) || !fits_32(ulLength))
        return CKR_ARGUMENTS_BAD;
    return application_entry(hSession, [&](pkcs11_token& token) -> CK_RV {
        return SKF_WriteFile(token.application(), text(pName), static_cast<ULONG>(ulOffset), pData,
                             static_cast<ULONG>(ulLength));
    });
}

SUITE_EXPORT CK_RV M_ReadFile(CK_SESSION_HANDLE hSession, CK_CHAR_PTR pName, CK_ULONG ulOffset, CK_ULONG ulLength,
                              CK_BYTE_PTR pBuffer, CK_ULONG_PTR pulReadLength) {
    if (pName == nullptr || pBuffer == nullptr || pulReadLength == nullptr || !fits_32(ulOffset) ||
        !fits_32(ulLength))
        return CKR_ARGUMENTS_BAD;
    return application_entry(hSession, [&](pkcs11_token& token) -> CK_RV {
        // A separate ULONG is needed because the caller's CK_ULONG may have another width. It goes
        // in as the room in pBuffer and comes back as the bytes read: if 100 are asked for and 40
        // are read, the caller gets 40.
        ULONG read = static_cast<ULONG>(ulLength);
        ULONG rc = SKF_ReadFile(token.application(), text(pName), static_cast<ULONG>(ulOffset),
                                static_cast<ULONG>(ulLength), pBuffer, &read);
        // On failure the caller's length keeps its old value, so it must be read only after a
        // successful return.
        if (rc == SAR_OK) *pulReadLength = read;
        return rc;
    });
}

SUITE_EXPORT CK_RV M_GetFileInfo(CK_SESSION_HANDLE hSession, CK_CHAR_PTR pName, CK_ULONG_PTR pulSize,
                                 CK_ULONG_PTR pulReadRights, CK_ULONG_PTR pulWriteRights) {
    if (pName == nullptr || pulSize == nullptr || pulReadRights == nullptr || pulWriteRights == nullptr)
        return CKR_ARGUMENTS_BAD;
    return application_entry(hSession, [&](pkcs11_token& token) -> CK_RV {
        // The core fills its own record, and the three fields are copied one by one because the
        // caller's CK_ULONG values may be wider. After a failure none of them is written.
        FILEATTRIBUTE attribute{};
        ULONG rc = SKF_GetFileInfo(token.application(), text(pName), &attribute);
        if (rc != SAR_OK) return rc;
        *pulSize = attribute.FileSize;
        *pulReadRights = attribute.ReadRights;
        *pulWriteRights = attribute.WriteRights;
        return CKR_OK;
    });
}

SUITE_EXPORT CK_RV M_GetApplicationInfo(CK_SLOT_ID slotID, CK_CHAR_PTR pAppName, CK_BYTE_PTR pInfo0,
                                        CK_BYTE_PTR pInfo1, CK_BYTE_PTR pInfo2, CK_BYTE_PTR pInfo3,
                                        CK_ULONG_PTR pulState) {
    if (!pAppName || !pInfo0 || !pInfo1 || !pInfo2 || !pInfo3 || !pulState) return CKR_ARGUMENTS_BAD;
    return slot_entry<answers::vendor>(slotID, CKR_DEVICE_REMOVED, [&](Pkcs11Core&, pkcs11_token& token) -> CK_RV {
        token.open_application();
        // Copies the full kAppNameSize bytes however short the name is, so the caller needs room
        // for 64 bytes. It happens before the query, so the name is filled in even when the query
        // fails.
        std::memcpy(pAppName, token.application_name(), kAppNameSize);
        ULONG state = 0;
        ULONG rc = SKF_GetApplicationInfoEx(token.application(), pInfo0, pInfo1, pInfo2, pInfo3, &state);
        // The state goes through a local for its width and is copied only on success, whereas the
        // four bytes are written by the core directly into the caller's memory.
        if (rc == SAR_OK) *pulState = state;
        return rc;
    });
}

SUITE_EXPORT CK_RV M_SetEnumString(CK_CHAR_PTR pFilter, CK_CHAR_PTR pNameWord, CK_CHAR_PTR pAppName) {
    // The settings belong to the whole library, so this call takes neither a slot nor a session.
    return settings_entry<answers::vendor>([&](Pkcs11Core&) {
        skf::set_enum_device_string(text(pFilter), text(pNameWord));
        // A null or empty name keeps the current application name, so a caller can change the
        // device strings alone.
        set_application_name(text(pAppName));
        return CKR_OK;
    });
}

SUITE_EXPORT CK_RV M_ForceLogout(CK_SLOT_ID slotID) {
    return slot_entry<answers::vendor>(slotID, CKR_DEVICE_REMOVED, [](Pkcs11Core&, pkcs11_token& token) {
        return token_force_logout(token);
    });
}

SUITE_EXPORT CK_RV M_GetDevCaps(CK_SLOT_ID slotID, CK_ULONG_PTR pulCaps1, CK_ULONG_PTR pulCaps2) {
    if (pulCaps1 == nullptr || pulCaps2 == nullptr) return CKR_ARGUMENTS_BAD;
    return device_slot_entry(slotID, [&](pkcs11_token& token) -> CK_RV {
        // The query needs a place for the device record, but only the two capability words go back
        // to the caller.
        DEVINFO record{};
        ULONG caps = 0, caps2 = 0;
        // Each failure becomes CKR_DEVICE_ERROR here, while M_SetInqString below passes the core's
        // own code on.
        if (VLF_GetDeviceCaps(token.device(), &record, &caps, &caps2) != SAR_OK) return CKR_DEVICE_ERROR;
        *pulCaps1 = caps;
        *pulCaps2 = caps2;
        return CKR_OK;
    });
}

SUITE_EXPORT CK_RV M_SetInqString(CK_SLOT_ID slotID, CK_CHAR_PTR pString1, CK_CHAR_PTR pString2) {
    if (pString1 == nullptr || pString2 == nullptr) return CKR_ARGUMENTS_BAD;
    return device_slot_entry(slotID, [&](pkcs11_token& token) -> CK_RV {
        return VLF_SetInquiryString(token.device(), text(pString1), text(pString2));
    });
}
