// The SOF object: a client object with the GM/T 0020 SOF_ methods. Its SOF mode ([SOF] standardVersion)
// picks the route of the two-route methods: 0 sends businesstype requests through the G operations or
// answers locally, 1 sends svcid requests through the request engines. Definitions are spread over one
// source file per area (CSOF_QivoPexa_ClientProc<Area>.cpp).
#pragma once

#include <string>

#include "clientapi/client/CQivoClientProc.h"
#include "platform/crypt_cert.h"
#include "platform/types.h"

class CSOF_QivoPexa_ClientProc : public CQivoClientProc
{
public:
    CSOF_QivoPexa_ClientProc();
    ~CSOF_QivoPexa_ClientProc() override;

    // Always converts UTF-8 to the local code page, whatever filesystemcharset says; returns 0.
    int ConvertPathToLocal(const char* text, std::string& out) override;

    // 0: advanced route (businesstype, local answers); 1: service route (svcid).
    int SofMode() const { return m_iSofStandardVersion != 0 ? 1 : 0; }

    // ---- Server-side methods ----
    // outRef/certRef: the address of the caller's buffer pointer.
    int SOF_GetRandomGEx(int length, char** outRef, int* outLen);
    // Mode 0 stores a new malloc'd block in *certRef; the caller frees it with free().
    int SOF_GetServerCertificateGEx(int usage, char** certRef, int* certLen);
    int SOF_SetConfigFilePath(const char* folder);
    int SOF_SetXMLSign_ModeEx(int mode);
    int SOF_SetEncrypt_ModeEx(int mode);
    int SOF_DecryptFileGEx(const char* certId, const char* inFile, const char* outFile);
    int SOF_EncryptFileGEx(const char* certId, const char* inFile, const char* outFile);
    int SOF_VerifySignedDataGEx(const char* cert, const char* data, int dataLen, const char* signature,
                                int signatureLen);
    int SOF_EncryptDataGEx(const char* cert, const char* data, int dataLen, char* out, int* outLen);
    int SOF_EncryptData(const char* cert, const char* data, char* out, int* outLen);
    int SOF_DecryptData(const char* certId, const char* cipher, char* out, int* outLen);
    int SOF_DecryptFile(const char* certId, const char* inFile, const char* outFile);
    int SOF_EncryptFile(const char* certId, const char* inFile, const char* outFile);
    int SOF_VerifySignedFile(const char* cert, const char* file, const char* signature);
    int SOF_InitCertAppPolicy(const char* policy);
    int SOF_P7BCertUpload(const char* altName, const char* content);
    int SOF_P7BCertDownload(const char* altName, int arg2, int arg3);
    int SOF_P7BCertQuery(int arg1, int arg2);
    int SOF_P7BCertDelete(const char* altName);
    int SOF_PubKeyEncrypt(const char* plain, const char* cert, int arg3, int arg4);
    int SOF_PriKeyDecrypt(const char* cipher, int arg2, int arg3);
    int SOF_GetRandom(int length, char* out, int* outLen);
    int SOF_GetServerCertificate(int usage, char* out, int* outLen);
    int SOF_GetCertInfo(const char* cert, int item, char* out, int* outLen);
    int SOF_GetCertInfoByOid(const char* cert, const char* oid, char* out, int* outLen);
    int SOF_ValidateCert(const char* cert);
    int SOF_GetTimeStampInfo(const char* timeStamp, int item, char* out, int* outLen);
    int SOF_CreateTimeStampResponse(const char* request, char* out, int* outLen);
    int SOF_GetP7SignDataInfo(const char* signedData, int item, char* out, int* outLen);
    int SOF_QueryCertTrustListAltNames(char* out, int* outLen);
    int SOF_SetWebAppName(const char* name);

    // ---- Error code in GM/T 0020 terms ----
    int SOF_GetLastError();

    // ---- Signing, encryption and time stamps ----
    int SOF_SignData(const char* data, char* out, int* outLen);
    int SOF_SignDataGEx(const char* certId, const char* data, int dataLen, char* out, int* outLen);
    int SOF_VerifySignedData(const char* cert, const char* data, const char* signature);
    int SOF_VerifySignedFileGEx(const char* cert, const char* file, const char* signature);
    int SOF_SignFile(const char* inFile, char* out, int* outLen);
    int SOF_SignFileGEx(const char* inFile, char* out, int* outLen);
    int SOF_SignDataByP7(const char* data, char* out, int* outLen);
    int SOF_VerifySignedDataByP7(const char* signedData);
    int SOF_signMessageGEx(const char* certId, const char* digestAlg, const char* data, int dataLen, char* out,
                           int* outLen);
    int SOF_verifySignedMessageGEx(const char* cert, const char* signedData, int signedLen, char* out,
                                   int* outLen);
    int SOF_signMessageDetachGEx(const char* data, char* out, int* outLen);
    int SOF_verifySignedMessageDetachGEx(const char* data, int dataLen, const char* signature, int signatureLen);
    int SOF_VerifyTimeStamp(const char* data, const char* token);
    int SOF_VerifyTimeStampGEx(const char* data, int dataLen, const char* token, int tokenLen);
    int SOF_CreateTimeStampRequest(const char* data, char* out, int* outLen);
    int SOF_CreateTimeStampRequestGEx(const char* data, int dataLen, char* out, int* outLen);
    int SOF_CreateTimeStampResponseGEx(const char* request, int requestLen, char* out, int* outLen);
    int SOF_validateCertGEx(const char* cert);
    int SOF_DecryptDataGEx(const char* certId, const char* cipher, int cipherLen, char* out, int* outLen);
    int SOF_GetSignMethod(char* out, int* outLen);
    int SOF_SetSignMethod(const char* identifier);
    int SOF_GetEncryptMethod(char* out, int* outLen);
    int SOF_SetEncryptMethod(const char* identifier);
    int SOF_GetCertTrustList(const char* altName, char* out, int* outLen);
    int SOF_GetCertTrustListAltNames(char* out, int* outLen);
    int SOF_QueryCertTrustList(const char* altName, char* out, int* outLen);
    int SOF_DelCertTrustList(const char* altName);
    int SOF_SetCertTrustList(const char* altName, const char* content, int contentLen);
    int SOF_SignDataXML(const char* xml, char* out, int* outLen);
    int SOF_VerifySignedDataXML(const char* xml);

    // ---- Certificate information (mode 0: *answer is a new malloc'd block, freed with free()) ----
    int SOF_GetCertInfoEx(const char* cert, int item, char** answer, int* answerLen);
    int SOF_GetCertInfoByOidEx(const char* cert, const char* oid, char** answer, int* answerLen);

    // ---- Time-stamp, signed-message and XML-signature information ----
    int SOF_GetTimeStampInfoGEx(const char* token, int item, char** answer, int* answerLen);
    int SOF_GetInfoFromSignedMessageGEx(const char* message, short item, char** answer, int* answerLen);
    int SOF_GetXMLSignatureInfo(const char* xml, short item, char* out, int* outLen);

    // The local XML reader: 0, 1 for a missing input or element, 3106 for a short buffer.
    int XMLSignatureInfoG(const char* xml, short item, char* out, int* outLen);
    // One certificate field by object identifier from the held certificate, as UTF-16.
    int GetCertInfoByOid(const char* oid, std::u16string& text);
    // Whether a certificate is held (after SOF_GetCertInfoByOidEx, until the next load).
    bool HoldsCertificate() const { return m_pCertContext != nullptr; }

private:
    std::string m_strText;   // constructed empty; nothing reads it
    PCCERT_CONTEXT m_pCertContext = nullptr;

    // Shared steps (CSOF_QivoPexa_ClientProc.cpp).
    void GRoute() { m_iGFlag = 1; }
    // The service route builds svcid requests whatever an earlier call left in the G flag.
    void ServiceRoute() { m_iGFlag = 0; }
    void ClearSignAlias();
    // The sign engine with a parameter text and data; the result is stored.
    int Engine(int code, const char* param, const char* data, int dataLen, char* out, int* outLen,
               unsigned char final = 1);
    // The same with the decimal item as the parameter text (0x0B000419 when over 7 characters).
    int EngineItem(int code, int item, const char* data, int dataLen, char* out, int* outLen,
                   unsigned char final = 1);
    // Mode 1 of the information methods: the text as the request certificate, the item's request into the
    // buffer *answer names (3001 without one).
    int AskItem(int code, const char* text, int item, char** answer, int* answerLen);

    // Signing steps (CSOF_QivoPexa_ClientProcSigning.cpp).
    int TimeStampDigestCheck(const char* data, const char* token);
    // A trust-list request in mode 0 answered with item 7 of its reply.
    int TrustListRequest(const char* data, int len, int code, char* out, int* outLen);
    int AnswerFromLastReply(char* out, int* outLen);
    int XmlSignCode(int* code);

    // Certificate steps (CSOF_QivoPexa_ClientProcCertInfo.cpp).
    int LoadCertificate(const BYTE* bytes, int len, LPCWSTR password);
    int LoadFromBase64(const char* cert);
    void ReleaseCertificate();
    int CertItemText(int item, std::string& utf8);
};
