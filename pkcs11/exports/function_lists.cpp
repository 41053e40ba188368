// The two function lists: the PKCS#11 v2.20 list (version bytes 2.2) and the vendor list.
#include "pkcs11/exports/entry_frame.h"
#include "pkcs11/exports/pkcs11_ext.h"

namespace {

// Publishes the library's entry points as two tables of function pointers, each handed out by its
// own getter. A caller fetches a table once and then calls through its members. Each getter gives
// the address of the one static table, so all callers share it and none may free it. Neither
// getter runs in the entry frame, so both work before C_Initialize and after C_Finalize. The
// initialisers are positional: they must follow the member order of the structure, and swapping
// two entries of the same signature, such as C_EncryptUpdate and C_DecryptUpdate, still compiles.
CK_FUNCTION_LIST g_function_list = {
    {2, 2},
    C_Initialize, C_Finalize, C_GetInfo, C_GetFunctionList, C_GetSlotList, C_GetSlotInfo, C_GetTokenInfo,
    C_GetMechanismList, C_GetMechanismInfo, C_InitToken, C_InitPIN, C_SetPIN, C_OpenSession, C_CloseSession,
    C_CloseAllSessions, C_GetSessionInfo, C_GetOperationState, C_SetOperationState, C_Login, C_Logout,
    C_CreateObject, C_CopyObject, C_DestroyObject, C_GetObjectSize, C_GetAttributeValue, C_SetAttributeValue,
    C_FindObjectsInit, C_FindObjects, C_FindObjectsFinal, C_EncryptInit, C_Encrypt, C_EncryptUpdate,
    C_EncryptFinal, C_DecryptInit, C_Decrypt, C_DecryptUpdate, C_DecryptFinal, C_DigestInit, C_Digest,
    C_DigestUpdate, C_DigestKey, C_DigestFinal, C_SignInit, C_Sign, C_SignUpdate, C_SignFinal, C_SignRecoverInit,
    C_SignRecover, C_VerifyInit, C_Verify, C_VerifyUpdate, C_VerifyFinal, C_VerifyRecoverInit, C_VerifyRecover,
    C_DigestEncryptUpdate, C_DecryptDigestUpdate, C_SignEncryptUpdate, C_DecryptVerifyUpdate, C_GenerateKey,
    C_GenerateKeyPair, C_WrapKey, C_UnwrapKey, C_DeriveKey, C_SeedRandom, C_GenerateRandom, C_GetFunctionStatus,
    C_CancelFunction, C_WaitForSlotEvent,
};

// Positional as well: the leading 1 fills the member before the pointers, and a dropped last entry
// would compile and leave a null pointer.
M_EXT_FUNCTION_LIST g_ext_function_list = {
    1,
    M_GetUserInfo, M_GetExtFunctionList, M_UnblockUserPin, M_SetTokenLabel, M_FormatToken, M_CreateContainer,
    M_DeleteContainer, M_EnumContainer, M_GetContainerInfo, M_WriteSectors, M_ReadSectors, M_ReloadObjects,
    M_CreateFile, M_DeleteFile, M_WriteFile, M_ReadFile, M_GetFileInfo, M_GetApplicationInfo, M_SetEnumString,
    M_ConstructMSCMapFiles, M_ForceLogout, M_RemoteUnblockUserPin, M_GetDevCaps, M_SetInqString,
};

}  // namespace

SUITE_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
    if (ppFunctionList == nullptr) return CKR_ARGUMENTS_BAD;
    *ppFunctionList = &g_function_list;
    return CKR_OK;
}

SUITE_EXPORT CK_RV M_GetExtFunctionList(M_EXT_FUNCTION_LIST** ppList) {
    if (ppList == nullptr) return CKR_ARGUMENTS_BAD;
    *ppList = &g_ext_function_list;
    return CKR_OK;
}
