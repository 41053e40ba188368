/* The PKCS#11 token library's own names: its vendor object attributes, key type and mechanisms
 * (VCOS_), and its vendor functions (M_) with their function list. The standard PKCS#11 names come
 * from p11-kit's header. */
#ifndef TOKENSUITE_BRIO_PCSC_PKCS11_H
#define TOKENSUITE_BRIO_PCSC_PKCS11_H

#include <stdint.h>

#include <p11-kit/pkcs11.h>

#ifndef BRIO_PCSC_PKCS11_API
#define BRIO_PCSC_PKCS11_API
#endif

/* Attributes */
#define VCOS_CKA_FILE_NAME 0x80000065UL      /* token file of a data object */
#define VCOS_CKA_CONTAINER_NAME 0x80000066UL /* key container, NUL-terminated */
/* The SM2 key-pair generation stores 2 here for both halves of the pair. */
#define VCOS_CKA_KEY_SPEC 0x80000067UL       /* 1 exchange key, 2 signature key */
#define VCOS_CKA_GM_HANDLE 0x80000068UL      /* the token's session-key handle */
/* Key-pair generation computes it with the default user identifier, so it does not fit a signature
   made under another identifier. */
#define VCOS_CKA_SM2_Z 0x80000069UL          /* 32-byte SM2 Z value of a public key */

/* Key type */
#define VCOS_CKK_SM2 0x84000020UL

/* Mechanisms */
#define VCOS_CKM_SM2 0x83000000UL          /* SM2 signature of a 32-byte value, SM2 encryption */
/* The host hashes here, whereas VCOS_CKM_SM2 expects the 32-byte value ready made. */
#define VCOS_CKM_SM3_SM2 0x83000001UL      /* SM2 signature over SM3 with the Z value */
/* SM1 values start at 0x83000100 and SM4 values at 0x83000400, with the same last digit for the
   same use: 0 key generation, 1 ECB, 2 CBC, 3 padded CBC. The mechanism table repeats these values
   as plain numbers, so a change here must be made there too. */
#define VCOS_CKM_SM1_KEY_GEN 0x83000100UL
#define VCOS_CKM_SM1_ECB 0x83000101UL
#define VCOS_CKM_SM1_CBC 0x83000102UL
#define VCOS_CKM_SM1_CBC_PAD 0x83000103UL
#define VCOS_CKM_SM3 0x83000300UL
#define VCOS_CKM_SM4_KEY_GEN 0x83000400UL
#define VCOS_CKM_SM4_ECB 0x83000401UL
#define VCOS_CKM_SM4_CBC 0x83000402UL
#define VCOS_CKM_SM4_CBC_PAD 0x83000403UL

#ifdef __cplusplus
extern "C" {
#endif

/* Declared ahead because M_GetExtFunctionList takes a pointer to it, while the full structure
   needs the function types declared further down. */
struct M_EXT_FUNCTION_LIST;

#pragma pack(push, 1)
/* M_GetUserInfo's record: tries left and allowed, then four 0/1 bytes. */
typedef struct M_USER_INFO {
    /* Fixed-width fields with no padding give 12 bytes on every platform, also where CK_ULONG is 8
       bytes wide. */
    uint32_t ulRemaining;
    uint32_t ulMaximum;
    uint8_t bCountLow;
    uint8_t bFinalTry;
    uint8_t bLocked;
    uint8_t bDefaultPin;
} M_USER_INFO;
#pragma pack(pop)

/* Makes a function pointer type and the prototype from one argument list, so the two cannot drift
   apart. The type name puts M_ before a name that already has it: M_GetUserInfo gives
   M_M_GetUserInfo_FN. The use supplies the final semicolon. */
#define M_FUNCTION(name, args) \
    typedef CK_RV (*M_##name##_FN) args; \
    BRIO_PCSC_PKCS11_API CK_RV name args

M_FUNCTION(M_GetUserInfo, (CK_SLOT_ID slotID, CK_ULONG userType, M_USER_INFO* pInfo));
M_FUNCTION(M_GetExtFunctionList, (struct M_EXT_FUNCTION_LIST** ppList));
M_FUNCTION(M_UnblockUserPin, (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pSOPin, CK_ULONG ulSOPinLen,
                              CK_UTF8CHAR_PTR pNewUserPin, CK_ULONG ulNewUserPinLen));
/* No length goes with the label, unlike the PINs of M_UnblockUserPin. */
M_FUNCTION(M_SetTokenLabel, (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pLabel));
M_FUNCTION(M_FormatToken, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pFormatRecord));
M_FUNCTION(M_CreateContainer, (CK_SESSION_HANDLE hSession, CK_CHAR_PTR pName));
M_FUNCTION(M_DeleteContainer, (CK_SESSION_HANDLE hSession, CK_CHAR_PTR pName));
M_FUNCTION(M_EnumContainer, (CK_SESSION_HANDLE hSession, CK_CHAR_PTR pBuffer, CK_ULONG_PTR pulLength));
M_FUNCTION(M_GetContainerInfo, (CK_SESSION_HANDLE hSession, CK_CHAR_PTR pName, CK_BYTE_PTR pType,
                                CK_ULONG_PTR pulSignKeyBits, CK_ULONG_PTR pulExchangeKeyBits,
                                CK_BYTE_PTR pSignCertFlag, CK_BYTE_PTR pExchangeCertFlag));
/* Position and amount are counted in sectors, and no byte length is passed, so pData must cover
   ulCount whole sectors. */
M_FUNCTION(M_WriteSectors, (CK_SESSION_HANDLE hSession, CK_ULONG ulFirst, CK_ULONG ulCount, CK_BYTE_PTR pData));
M_FUNCTION(M_ReadSectors, (CK_SESSION_HANDLE hSession, CK_ULONG ulFirst, CK_ULONG ulCount, CK_BYTE_PTR pData));
M_FUNCTION(M_ReloadObjects, (CK_SESSION_HANDLE hSession));
M_FUNCTION(M_CreateFile, (CK_SESSION_HANDLE hSession, CK_CHAR_PTR pName, CK_ULONG ulSize, CK_ULONG ulReadRights,
                          CK_ULONG ulWriteRights));
M_FUNCTION(M_DeleteFile, (CK_SESSION_HANDLE hSession, CK_CHAR_PTR pName));
/* The data pointer comes before the length here, but M_ReadFile takes the length before the
   buffer. */
M_FUNCTION(M_WriteFile, (CK_SESSION_HANDLE hSession, CK_CHAR_PTR pName, CK_ULONG ulOffset, CK_BYTE_PTR pData,
                         CK_ULONG ulLength));
M_FUNCTION(M_ReadFile, (CK_SESSION_HANDLE hSession, CK_CHAR_PTR pName, CK_ULONG ulOffset, CK_ULONG ulLength,
                        CK_BYTE_PTR pBuffer, CK_ULONG_PTR pulReadLength));
M_FUNCTION(M_GetFileInfo, (CK_SESSION_HANDLE hSession, CK_CHAR_PTR pName, CK_ULONG_PTR pulSize,
                           CK_ULONG_PTR pulReadRights, CK_ULONG_PTR pulWriteRights));
/* Takes a slot instead of a session, so the caller needs no session handle for it. */
M_FUNCTION(M_GetApplicationInfo, (CK_SLOT_ID slotID, CK_CHAR_PTR pAppName, CK_BYTE_PTR pInfo0, CK_BYTE_PTR pInfo1,
                                  CK_BYTE_PTR pInfo2, CK_BYTE_PTR pInfo3, CK_ULONG_PTR pulState));
/* Takes neither slot nor session, so its arguments tie it to no particular token. */
M_FUNCTION(M_SetEnumString, (CK_CHAR_PTR pFilter, CK_CHAR_PTR pNameWord, CK_CHAR_PTR pAppName));
M_FUNCTION(M_ConstructMSCMapFiles, (CK_SLOT_ID slotID, CK_CHAR_PTR pContainerName));
M_FUNCTION(M_ForceLogout, (CK_SLOT_ID slotID));
M_FUNCTION(M_RemoteUnblockUserPin, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulLength));
M_FUNCTION(M_GetDevCaps, (CK_SLOT_ID slotID, CK_ULONG_PTR pulCaps1, CK_ULONG_PTR pulCaps2));
M_FUNCTION(M_SetInqString, (CK_SLOT_ID slotID, CK_CHAR_PTR pString1, CK_CHAR_PTR pString2));

#undef M_FUNCTION

/* 1 in a 4-byte field, then the 24 functions. */
typedef struct M_EXT_FUNCTION_LIST {
    /* The packing has ended above, so with 8-byte pointers 4 bytes of padding follow this field
       and the first function sits at offset 8. */
    uint32_t version;
    /* Callers reach the functions by their offset, so the order is part of the binary interface:
       inserting or moving a member would make programs built earlier call the wrong function. The
       order is that of the prototypes above. */
    M_M_GetUserInfo_FN M_GetUserInfo;
    M_M_GetExtFunctionList_FN M_GetExtFunctionList;
    M_M_UnblockUserPin_FN M_UnblockUserPin;
    M_M_SetTokenLabel_FN M_SetTokenLabel;
    M_M_FormatToken_FN M_FormatToken;
    M_M_CreateContainer_FN M_CreateContainer;
    M_M_DeleteContainer_FN M_DeleteContainer;
    M_M_EnumContainer_FN M_EnumContainer;
    M_M_GetContainerInfo_FN M_GetContainerInfo;
    M_M_WriteSectors_FN M_WriteSectors;
    M_M_ReadSectors_FN M_ReadSectors;
    M_M_ReloadObjects_FN M_ReloadObjects;
    M_M_CreateFile_FN M_CreateFile;
    M_M_DeleteFile_FN M_DeleteFile;
    M_M_WriteFile_FN M_WriteFile;
    M_M_ReadFile_FN M_ReadFile;
    M_M_GetFileInfo_FN M_GetFileInfo;
    M_M_GetApplicationInfo_FN M_GetApplicationInfo;
    M_M_SetEnumString_FN M_SetEnumString;
    M_M_ConstructMSCMapFiles_FN M_ConstructMSCMapFiles;
    M_M_ForceLogout_FN M_ForceLogout;
    M_M_RemoteUnblockUserPin_FN M_RemoteUnblockUserPin;
    M_M_GetDevCaps_FN M_GetDevCaps;
    M_M_SetInqString_FN M_SetInqString;
} M_EXT_FUNCTION_LIST;

#ifdef __cplusplus
}
#endif

#endif
