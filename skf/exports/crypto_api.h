// Declarations of the RSA, SM2, session-key, cipher, digest and MAC exports, for the exports that
// call one another and for tests.
#pragma once

#include "platform/export.h"
#include "skf/frame/skf_types.h"

// RSA.
SUITE_EXPORT ULONG SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob);
SUITE_EXPORT ULONG SKF_GenRSAKeyPairEx(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob);
SUITE_EXPORT ULONG SKF_GenExtRSAKey(DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB* pBlob);
SUITE_EXPORT ULONG SKF_ImportRSAKeyPair(HCONTAINER hContainer, ULONG ulSymAlgId, BYTE* pbWrappedKey,
                                        ULONG ulWrappedKeyLen, BYTE* pbEncryptedData, ULONG ulEncryptedDataLen);
SUITE_EXPORT ULONG SKF_ImportRSAKeyPairDER(HCONTAINER hContainer, ULONG ulSymAlgId, BYTE* pbWrappedKey,
                                           ULONG ulWrappedKeyLen, BYTE* pbEncryptedData, ULONG ulEncryptedDataLen);
SUITE_EXPORT ULONG SKF_ImportExtRSAKeyPair(HCONTAINER hContainer, ULONG ulKeySpec, RSAPRIVATEKEYBLOB* pBlob);
SUITE_EXPORT ULONG SKF_RSASignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature,
                                   ULONG* pulSignLen);
SUITE_EXPORT ULONG SKF_RSASignEx(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulHashId, BYTE* pbData,
                                 ULONG ulDataLen, BYTE* pbSignature, ULONG* pulSignLen);
SUITE_EXPORT ULONG SKF_RSAVerify(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pBlob, BYTE* pbData, ULONG ulDataLen,
                                 BYTE* pbSignature, ULONG ulSignLen);
SUITE_EXPORT ULONG SKF_ExtRSAVerify(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pBlob, ULONG ulHashId, BYTE* pbData,
                                    ULONG ulDataLen, BYTE* pbSignature, ULONG ulSignLen);
SUITE_EXPORT ULONG SKF_RSAVerifyEx(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulHashId, BYTE* pbData,
                                   ULONG ulDataLen, BYTE* pbSignature, ULONG ulSignLen);
SUITE_EXPORT ULONG SKF_RSAEncrypt(HCONTAINER hContainer, ULONG ulKeySpec, BYTE* pbIn, ULONG ulInLen, BYTE* pbOut,
                                  ULONG* pulOutLen);
SUITE_EXPORT ULONG SKF_RSADecrypt(HCONTAINER hContainer, ULONG ulKeySpec, BYTE* pbIn, ULONG ulInLen, BYTE* pbOut,
                                  ULONG* pulOutLen);
SUITE_EXPORT ULONG SKF_RSAPrvKeyDecrypt(HCONTAINER hContainer, BYTE* pbIn, ULONG ulInLen, BYTE* pbOut,
                                        ULONG* pulOutLen);
SUITE_EXPORT ULONG SKF_RSAPublicOperation(HCONTAINER hContainer, ULONG ulKeySpec, BYTE* pbIn, ULONG ulInLen,
                                          BYTE* pbOut, ULONG* pulOutLen);
SUITE_EXPORT ULONG SKF_RSAPrivateOperation(HCONTAINER hContainer, ULONG ulKeySpec, BYTE* pbIn, ULONG ulInLen,
                                           BYTE* pbOut, ULONG* pulOutLen);
SUITE_EXPORT ULONG SKF_ExtRSAPubKeyOperation(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pBlob, BYTE* pbIn, ULONG ulInLen,
                                             BYTE* pbOut, ULONG* pulOutLen);
SUITE_EXPORT ULONG SKF_ExtRSAEncrypt(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pBlob, BYTE* pbIn, ULONG ulInLen, BYTE* pbOut,
                                     ULONG* pulOutLen);
SUITE_EXPORT ULONG SKF_ExtRSAPriKeyOperation(DEVHANDLE hDev, RSAPRIVATEKEYBLOB* pBlob, BYTE* pbIn, ULONG ulInLen,
                                             BYTE* pbOut, ULONG* pulOutLen);
SUITE_EXPORT ULONG SKF_RSASignDataInteractive(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulHashId, BYTE* pbData,
                                              ULONG ulDataLen, ULONG ulTimeOut, BYTE* pbSignature,
                                              ULONG* pulSignLen);
SUITE_EXPORT ULONG SKF_RSASignDataInteractiveCancel(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulHashId);
SUITE_EXPORT ULONG SKF_RSAExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, RSAPUBLICKEYBLOB* pPubKey,
                                           BYTE* pbData, ULONG* pulDataLen, HANDLE* phSessionKey);
SUITE_EXPORT ULONG SKF_RSAExportSessionKeyByHandle(HANDLE hSessionKey, RSAPUBLICKEYBLOB* pPubKey, BYTE* pbData,
                                                   ULONG* pulDataLen);

// SM2.
SUITE_EXPORT ULONG SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob);
SUITE_EXPORT ULONG SKF_ImportECCKeyPair(HCONTAINER hContainer, ENVELOPEDKEYBLOB* pEnvelopedKeyBlob);
SUITE_EXPORT ULONG SKF_ImportExtECCKeyPair(HCONTAINER hContainer, ULONG ulKeySpec, ECCPUBLICKEYBLOB* pPubBlob,
                                           ECCPRIVATEKEYBLOB* pPriBlob);
SUITE_EXPORT ULONG SKF_GenExtECCKeyPair(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pPubBlob, ECCPRIVATEKEYBLOB* pPriBlob);
SUITE_EXPORT ULONG SKF_ECCSignData(HCONTAINER hContainer, BYTE* pbDigest, ULONG ulDigestLen,
                                   ECCSIGNATUREBLOB* pSignature);
SUITE_EXPORT ULONG SKF_ECCSignDataEx(HCONTAINER hContainer, ULONG ulKeySpec, BYTE* pbDigest, ULONG ulDigestLen,
                                     ECCSIGNATUREBLOB* pSignature);
SUITE_EXPORT ULONG SKF_ECCSignDataInteractive(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulTimeOut,
                                              BYTE* pbDigest, ULONG ulDigestLen, ECCSIGNATUREBLOB* pSignature);
SUITE_EXPORT ULONG SKF_ECCSignDataInteractiveCancel(HCONTAINER hContainer, ULONG ulKeySpec);
SUITE_EXPORT ULONG SKF_ECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pBlob, BYTE* pbData, ULONG ulDataLen,
                                 ECCSIGNATUREBLOB* pSignature);
SUITE_EXPORT ULONG SKF_ExtECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pBlob, BYTE* pbData, ULONG ulDataLen,
                                    ECCSIGNATUREBLOB* pSignature);
SUITE_EXPORT ULONG SKF_ExtECCSign(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pBlob, BYTE* pbData, ULONG ulDataLen,
                                  ECCSIGNATUREBLOB* pSignature);
SUITE_EXPORT ULONG SKF_ExtECCDecrypt(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pBlob, ECCCIPHERBLOB* pCipher,
                                     BYTE* pbPlainText, ULONG* pulPlainTextLen);
SUITE_EXPORT ULONG SKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pBlob, BYTE* pbPlainText,
                                     ULONG ulPlainTextLen, ECCCIPHERBLOB* pCipher);
SUITE_EXPORT ULONG SKF_ECCPrvKeyDecrypt(HCONTAINER hContainer, ECCCIPHERBLOB* pCipher, BYTE* pbPlainText,
                                        ULONG* pulPlainTextLen);
SUITE_EXPORT ULONG SKF_ECCDecrypt(HCONTAINER hContainer, ECCCIPHERBLOB* pCipher, BYTE* pbPlainText,
                                  ULONG* pulPlainTextLen);
SUITE_EXPORT ULONG SKF_ECCPrvKeyDecryptEx(HCONTAINER hContainer, ULONG ulKeySpec, ECCCIPHERBLOB* pCipher,
                                          BYTE* pbPlainText, ULONG* pulPlainTextLen);
SUITE_EXPORT ULONG SKF_PrvKeyDecrypt(HCONTAINER hContainer, ULONG ulKeySpec, ECCCIPHERBLOB* pCipher,
                                     BYTE* pbPlainText, ULONG* pulPlainTextLen);
SUITE_EXPORT ULONG SKF_ECCExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pPubKey,
                                           ECCCIPHERBLOB* pData, HANDLE* phSessionKey);
SUITE_EXPORT ULONG SKF_ECCExportSessionKeyByHandle(HANDLE hSessionKey, ECCPUBLICKEYBLOB* pPubKey,
                                                   ECCCIPHERBLOB* pData);
SUITE_EXPORT ULONG SKF_ECCExportSessionKeyByHandleEx(HANDLE hSessionKey, ECCPUBLICKEYBLOB* pPubKey,
                                                     ECCCIPHERBLOB* pData);
SUITE_EXPORT ULONG SKF_GenerateAgreementDataWithECC(HCONTAINER hContainer, ULONG ulAlgId,
                                                    ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                                                    HANDLE* phAgreementHandle);
SUITE_EXPORT ULONG SKF_GenerateAgreementDataAndKeyWithECC(HCONTAINER hContainer, ULONG ulAlgId,
                                                          ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob,
                                                          ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob,
                                                          ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID,
                                                          ULONG ulIDLen, BYTE* pbSponsorID, ULONG ulSponsorIDLen,
                                                          HANDLE* phKeyHandle);
SUITE_EXPORT ULONG SKF_GenerateAgreementDataAndKeyWithECCEx(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulAlgId,
                                                            ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob,
                                                            ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob,
                                                            ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID,
                                                            ULONG ulIDLen, BYTE* pbSponsorID, ULONG ulSponsorIDLen,
                                                            HANDLE* phKeyHandle);
SUITE_EXPORT ULONG SKF_GenerateKeyWithECC(HANDLE hAgreementHandle, ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                                          ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
                                          HANDLE* phKeyHandle);
SUITE_EXPORT ULONG SKF_GenerateKeyWithECCEx(HANDLE hAgreementHandle, ULONG ulKeySpec,
                                            ECCPUBLICKEYBLOB* pECCPubKeyBlob, ECCPUBLICKEYBLOB* pTempECCPubKeyBlob,
                                            BYTE* pbID, ULONG ulIDLen, HANDLE* phKeyHandle);

// Session keys.
SUITE_EXPORT ULONG SKF_GenerateSessionKey(HCONTAINER hContainer, ULONG ulAlgId, HANDLE* phSessionKey);
SUITE_EXPORT ULONG SKF_GenerateKey(HCONTAINER hContainer, ULONG ulAlgId, HANDLE* phSessionKey);
SUITE_EXPORT ULONG SKF_SetSessionKey(HCONTAINER hContainer, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey);
SUITE_EXPORT ULONG SKF_SetSymmKey(DEVHANDLE hDev, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey);
SUITE_EXPORT ULONG SKF_SetSessionKeyFromFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulKeyPos,
                                             ULONG ulUnused, ULONG ulAlgID, HANDLE* phKey);
SUITE_EXPORT ULONG SKF_ImportSessionKeyEx(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulAlgId, BYTE* pbWrapedData,
                                          ULONG ulWrapedLen, HANDLE* phKey);
SUITE_EXPORT ULONG SKF_ImportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, BYTE* pbWrapedData, ULONG ulWrapedLen,
                                        HANDLE* phKey);
SUITE_EXPORT ULONG SKF_CloseHandle(HANDLE hHandle);

// Symmetric cipher.
SUITE_EXPORT ULONG SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam);
SUITE_EXPORT ULONG SKF_Encrypt(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                               ULONG* pulEncryptedLen);
SUITE_EXPORT ULONG SKF_EncryptUpdate(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                                     ULONG* pulEncryptedLen);
SUITE_EXPORT ULONG SKF_EncryptFinal(HANDLE hKey, BYTE* pbEncryptedData, ULONG* pulEncryptedDataLen);
SUITE_EXPORT ULONG SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam);
SUITE_EXPORT ULONG SKF_Decrypt(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                               ULONG* pulDataLen);
SUITE_EXPORT ULONG SKF_DecryptUpdate(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                                     ULONG* pulDataLen);
SUITE_EXPORT ULONG SKF_DecryptFinal(HANDLE hKey, BYTE* pbDecryptedData, ULONG* pulDecryptedDataLen);
SUITE_EXPORT ULONG SKF_EncryptHS(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                                 ULONG* pulEncryptedLen);
SUITE_EXPORT ULONG SKF_DecryptHS(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                                 ULONG* pulDataLen);
SUITE_EXPORT ULONG SKF_EncryptUpdateHS(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                                       ULONG* pulEncryptedLen);
SUITE_EXPORT ULONG SKF_DecryptUpdateHS(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                                       ULONG* pulDataLen);

// Digest.
SUITE_EXPORT ULONG SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey, BYTE* pbID, ULONG ulIDLen,
                                  HANDLE* phHash);
SUITE_EXPORT ULONG SKF_DigestInit_Display(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey, BYTE* pbID,
                                          ULONG ulIDLen, HANDLE* phHash);
SUITE_EXPORT ULONG SKF_Digest(HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData, ULONG* pulHashLen);
SUITE_EXPORT ULONG SKF_DigestUpdate(HANDLE hHash, BYTE* pbData, ULONG ulDataLen);
SUITE_EXPORT ULONG SKF_DigestUpdate_Display(HANDLE hHash, BYTE* pbData, ULONG ulDataLen);
SUITE_EXPORT ULONG SKF_DigestFinal(HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen);
SUITE_EXPORT ULONG SKF_DigestFile(HANDLE hHash, HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
                                  ULONG ulUnused);

// MAC.
SUITE_EXPORT ULONG SKF_MacInit(HANDLE hKey, BLOCKCIPHERPARAM* pMacParam, HANDLE* phMac);
SUITE_EXPORT ULONG SKF_Mac(HANDLE hMac, BYTE* pbData, ULONG ulDataLen, BYTE* pbMacData, ULONG* pulMacLen);
SUITE_EXPORT ULONG SKF_MacUpdate(HANDLE hMac, BYTE* pbData, ULONG ulDataLen);
SUITE_EXPORT ULONG SKF_MacFinal(HANDLE hMac, BYTE* pbMacData, ULONG* pulMacDataLen);
