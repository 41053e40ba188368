// Declarations of the application, PIN, container, certificate, file, fingerprint and vendor
// exports, for the exports that call one another and for tests.
#pragma once

#include "platform/export.h"
#include "skf/frame/skf_types.h"

// Applications.
SUITE_EXPORT ULONG SKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin, DWORD dwAdminPinRetryCount,
                                         LPSTR szUserPin, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                                         HAPPLICATION* phApplication);
SUITE_EXPORT ULONG SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize);
SUITE_EXPORT ULONG SKF_DeleteApplication(DEVHANDLE hDev, LPSTR szAppName);
SUITE_EXPORT ULONG SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication);
SUITE_EXPORT ULONG SKF_CloseApplication(HAPPLICATION hApplication);
SUITE_EXPORT ULONG SKF_GetApplicationInfoEx(HAPPLICATION hApplication, BYTE* pbInfo0, BYTE* pbInfo1, BYTE* pbInfo2,
                                            BYTE* pbInfo3, ULONG* pulInfo4);
SUITE_EXPORT ULONG VLF_CreateApplicationEx(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin, DWORD dwAdminPinRetryCount,
                                           LPSTR szUserPin, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                                           ULONG ulAttr1, ULONG ulAttr2, ULONG ulAttr3, ULONG ulAttr4,
                                           HAPPLICATION* phApplication);
SUITE_EXPORT ULONG SKF_CreateApplicationEx(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin, DWORD dwAdminPinRetryCount,
                                           LPSTR szUserPin, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                                           ULONG ulAttr1, ULONG ulAttr2, ULONG ulAttr3, ULONG ulAttr4,
                                           HAPPLICATION* phApplication);

// PINs and device authentication.
SUITE_EXPORT ULONG SKF_DevAuth(DEVHANDLE hDev, BYTE* pbAuthData, ULONG ulLen);
SUITE_EXPORT ULONG SKF_ChangeDevAuthKey(DEVHANDLE hDev, BYTE* pbKeyValue, ULONG ulKeyLen);
SUITE_EXPORT ULONG SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG* pulRetryCount);
SUITE_EXPORT ULONG SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin, LPSTR szNewPin,
                                 ULONG* pulRetryCount);
SUITE_EXPORT ULONG SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                                  ULONG* pulRemainRetryCount, BOOL* pbDefaultPin);
SUITE_EXPORT ULONG SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN, ULONG* pulRetryCount);
SUITE_EXPORT ULONG SKF_GenRemoteUnblockRequest(HAPPLICATION hApplication, BYTE* pbRandom, ULONG ulRandomLen);
SUITE_EXPORT ULONG SKF_RemoteUnblockPIN(HAPPLICATION hApplication, BYTE* pbUnblockData, ULONG ulUnblockDataLen,
                                        ULONG* pulRetryCount);
SUITE_EXPORT ULONG SKF_ClearSecureState(HAPPLICATION hApplication);
SUITE_EXPORT ULONG SKF_VerifyPinMS(HAPPLICATION hApplication, ULONG ulPINType, BYTE* pbPin, ULONG ulPinLen,
                                   ULONG* pulRetryCount);
SUITE_EXPORT ULONG SKF_ChangePinMS(HAPPLICATION hApplication, ULONG ulPINType, BYTE* pbOldPin, ULONG ulOldPinLen,
                                   BYTE* pbNewPin, ULONG ulNewPinLen, ULONG* pulRetryCount);
SUITE_EXPORT ULONG SKF_UnblockPinMS(HAPPLICATION hApplication, BYTE* pbAdminPin, ULONG ulAdminPinLen,
                                    LPSTR szNewUserPIN, ULONG* pulRetryCount);
SUITE_EXPORT ULONG SKF_UnloadUPIN(HAPPLICATION hApplication, LPSTR szPIN);

// Containers and certificates.
SUITE_EXPORT ULONG SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer);
SUITE_EXPORT ULONG SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer);
SUITE_EXPORT ULONG SKF_CloseContainer(HCONTAINER hContainer);
SUITE_EXPORT ULONG SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName);
SUITE_EXPORT ULONG SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize);
SUITE_EXPORT ULONG SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType);
SUITE_EXPORT ULONG SKF_GetContainerInfo(HCONTAINER hContainer, BYTE* pbType, ULONG* pulValue1, ULONG* pulValue2,
                                        BYTE* pbFlag1, BYTE* pbFlag2);
SUITE_EXPORT ULONG SKF_SetContainerExInfo(HCONTAINER hContainer, ULONG ulTag, ULONG ulDataLen, BYTE* pbData);
SUITE_EXPORT ULONG SKF_GetContainerExInfo(HCONTAINER hContainer, ULONG ulTag, ULONG ulDataLen, BYTE* pbData);
SUITE_EXPORT ULONG SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG ulCertLen);
SUITE_EXPORT ULONG SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG* pulCertLen);
SUITE_EXPORT ULONG SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob, ULONG* pulBlobLen);
SUITE_EXPORT ULONG SKF_DeleteCertificate(HCONTAINER hContainer, BOOL bSignFlag);
SUITE_EXPORT ULONG SKF_DeleteKeyPair(HCONTAINER hContainer, BOOL bSignFlag);

// Files.
SUITE_EXPORT ULONG SKF_CreateFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize, ULONG ulReadRights,
                                  ULONG ulWriteRights);
SUITE_EXPORT ULONG SKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName);
SUITE_EXPORT ULONG SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize);
SUITE_EXPORT ULONG SKF_GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName, FILEATTRIBUTE* pFileInfo);
SUITE_EXPORT ULONG SKF_ReadFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, ULONG ulSize,
                                BYTE* pbOutData, ULONG* pulOutLen);
SUITE_EXPORT ULONG SKF_WriteFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, BYTE* pbData,
                                 ULONG ulSize);
SUITE_EXPORT ULONG SKF_SetFileInfo(HAPPLICATION hApplication, LPSTR szFileName, BYTE* pbInfo);
SUITE_EXPORT ULONG SKF_EncryptReadFile(HANDLE hKey, LPSTR szFileName, ULONG ulOffset, ULONG ulSize, BYTE* pbOutData,
                                       ULONG* pulOutLen);
SUITE_EXPORT ULONG SKF_EncryptWriteFile(HANDLE hKey, LPSTR szFileName, ULONG ulOffset, BYTE* pbData, ULONG ulSize);

// Fingerprints.
SUITE_EXPORT ULONG SKF_InitializeFinger(HAPPLICATION hApplication, ULONG ulSetting1, ULONG ulSetting2,
                                        ULONG ulSetting3, ULONG ulSetting4);
SUITE_EXPORT ULONG SKF_EnrollFingerInit(HAPPLICATION hApplication, ULONG ulPINType, ULONG ulFingerId);
SUITE_EXPORT ULONG SKF_EnrollFinger(HAPPLICATION hApplication, ULONG ulPINType, ULONG ulFingerId, ULONG* pulProgress);
SUITE_EXPORT ULONG SKF_VerifyFingerInit(HAPPLICATION hApplication, ULONG ulPINType);
SUITE_EXPORT ULONG SKF_VerifyFinger(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulFingerId,
                                    ULONG* pulRetryCount);
SUITE_EXPORT ULONG SKF_TestFinger(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulFingerId);
SUITE_EXPORT ULONG SKF_DeleteFinger(HAPPLICATION hApplication, ULONG ulPINType, ULONG ulFingerId);
SUITE_EXPORT ULONG SKF_GetFingerInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulInfo0, ULONG* pulInfo1,
                                     ULONG* pulInfo2, ULONG* pulInfo3, BYTE* pbRecord, ULONG* pulRecordLen);
SUITE_EXPORT ULONG SKF_CleanAllFingers(DEVHANDLE hDev);
SUITE_EXPORT ULONG SKF_UnblockFinger(HAPPLICATION hApplication, ULONG ulPINType);
SUITE_EXPORT ULONG SKF_EnableFinger(HAPPLICATION hApplication, ULONG ulPINType, ULONG ulEnable);
SUITE_EXPORT ULONG SKF_CancelEnrollFinger(HAPPLICATION hApplication);

// Vendor exports.
SUITE_EXPORT ULONG VLF_GetDeviceCount(DEVHANDLE* phDevs);
SUITE_EXPORT ULONG VLF_FormatDev(DEVHANDLE hDev, DEVINFO* pDevInfo, BYTE* pbKey, ULONG ulUnused, ULONG ulRetry1,
                                 ULONG ulRetry2, ULONG ulOption);
SUITE_EXPORT ULONG VLF_FormatAllDev(DEVINFO* pDevInfo, BYTE* pbKey, ULONG ulKeyLen, LPSTR szOemText, BYTE* pbRetry1,
                                    BYTE* pbRetry2, ULONG* pulCount);
SUITE_EXPORT ULONG SKF_FormatDev(DEVHANDLE hDev);
SUITE_EXPORT ULONG VLF_DevAuth(DEVHANDLE hDev, BYTE* pbKey, ULONG ulLen);
SUITE_EXPORT ULONG VLF_GetFSMaxCap(DEVHANDLE hDev, ULONG* pulCapacity);
SUITE_EXPORT ULONG VLF_GetDevFormatStatus(DEVHANDLE hDev, ULONG* pulStatus);
SUITE_EXPORT ULONG VLF_GetRawHWSN(DEVHANDLE hDev, BYTE* pbSerial, ULONG* pulLen);
SUITE_EXPORT ULONG VLF_ReadOemInfo(DEVHANDLE hDev, ULONG ulOffset, ULONG ulLen, BYTE* pbData, ULONG* pulLen);
SUITE_EXPORT ULONG VLF_WriteOemInfo(DEVHANDLE hDev, ULONG ulOffset, ULONG ulLen, BYTE* pbData);
SUITE_EXPORT ULONG VLF_WriteSectors(DEVHANDLE hDev, ULONG ulFirstSector, ULONG ulCount, BYTE* pbData);
SUITE_EXPORT ULONG VLF_ReadSectors(DEVHANDLE hDev, ULONG ulFirstSector, ULONG ulCount, BYTE* pbData);
SUITE_EXPORT ULONG VLF_EraseFirmware(DEVHANDLE hDev);
SUITE_EXPORT ULONG VLF_LockDev(DEVHANDLE hDev, BYTE* pbData, ULONG ulLen);
SUITE_EXPORT ULONG VLF_LedControl(DEVHANDLE hDev, ULONG ulMode, ULONG ulValue);
SUITE_EXPORT ULONG VLF_SetUSBVIDPID(DEVHANDLE hDev, ULONG ulVid, ULONG ulPid);
SUITE_EXPORT ULONG VLF_SetInquiryString(DEVHANDLE hDev, LPSTR szVendor, LPSTR szProduct);
SUITE_EXPORT ULONG VLF_SetHIDBubble(DEVHANDLE hDev, BYTE* pbData, ULONG ulLen);
SUITE_EXPORT ULONG VLF_SetSerialNumber(DEVHANDLE hDev, BYTE* pbSerial, ULONG ulLen);
SUITE_EXPORT ULONG VLF_GetDeviceType(DEVHANDLE hDev, ULONG* pulType);
SUITE_EXPORT ULONG VLF_GetDevOSHandle(DEVHANDLE hDev, ULONG* pulHandle);
SUITE_EXPORT ULONG VLF_AddConnectedDev(LPSTR szReaderName, ULONG_PTR hCard, DEVHANDLE* phDev);
SUITE_EXPORT ULONG VLF_SetApplicationExtAtttr(HAPPLICATION hApplication, ULONG ulAttr);
SUITE_EXPORT ULONG VLF_Ble_SetBroadcastName(DEVHANDLE hDev, LPSTR szName, ULONG ulValue);
SUITE_EXPORT ULONG VLF_Ble_GetBroadcastName(DEVHANDLE hDev, BYTE* pbName);
SUITE_EXPORT ULONG VLF_Ble_SetAuthCode(DEVHANDLE hDev, BYTE* pbCode, ULONG ulLen);
SUITE_EXPORT ULONG VLF_Ble_SetLogo(DEVHANDLE hDev, BYTE* pbLogo, ULONG ulLen);
SUITE_EXPORT ULONG VLF_SetReaderSettings(DEVHANDLE hDev, BYTE* pbSettings1, ULONG ulLen1, BYTE* pbSettings2,
                                         ULONG ulLen2, ULONG ulApply);
SUITE_EXPORT ULONG VLF_GenRemoteUnlockResponse(BYTE* pbChallenge, LPSTR szAdminPin, LPSTR szNewUserPin, BYTE* pbOut,
                                               ULONG* pulLen);

// Device exports these families call.
SUITE_EXPORT ULONG VLF_GetDeviceCaps(DEVHANDLE hDev, DEVINFO* pDevInfo, ULONG* pulCaps, ULONG* pulCaps2);
