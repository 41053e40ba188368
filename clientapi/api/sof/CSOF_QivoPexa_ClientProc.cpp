// Stub bodies until the routes are in place.
#include "clientapi/api/sof/CSOF_QivoPexa_ClientProc.h"

CSOF_QivoPexa_ClientProc::CSOF_QivoPexa_ClientProc() { GetConfigInfo(); }
CSOF_QivoPexa_ClientProc::~CSOF_QivoPexa_ClientProc() = default;
int CSOF_QivoPexa_ClientProc::ConvertPathToLocal(const char* text, std::string& out) { out = text ? text : ""; return 0; }

int CSOF_QivoPexa_ClientProc::SOF_GetRandomGEx(int length, char** outRef, int* outLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_GetServerCertificateGEx(int usage, char** certRef, int* certLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_SetConfigFilePath(const char* folder)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_SetXMLSign_ModeEx(int mode)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_SetEncrypt_ModeEx(int mode)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_DecryptFileGEx(const char* certId, const char* inFile, const char* outFile)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_EncryptFileGEx(const char* certId, const char* inFile, const char* outFile)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_VerifySignedDataGEx(const char* cert, const char* data, int dataLen, const char* signature, int signatureLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_EncryptDataGEx(const char* cert, const char* data, int dataLen, char* out, int* outLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_EncryptData(const char* cert, const char* data, char* out, int* outLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_DecryptData(const char* certId, const char* cipher, char* out, int* outLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_DecryptFile(const char* certId, const char* inFile, const char* outFile)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_EncryptFile(const char* certId, const char* inFile, const char* outFile)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_VerifySignedFile(const char* cert, const char* file, const char* signature)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_InitCertAppPolicy(const char* policy)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_P7BCertUpload(const char* altName, const char* content)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_P7BCertDownload(const char* altName, int arg2, int arg3)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_P7BCertQuery(int arg1, int arg2)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_P7BCertDelete(const char* altName)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_PubKeyEncrypt(const char* plain, const char* cert, int arg3, int arg4)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_PriKeyDecrypt(const char* cipher, int arg2, int arg3)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_GetRandom(int length, char* out, int* outLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_GetServerCertificate(int usage, char* out, int* outLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_GetCertInfo(const char* cert, int item, char* out, int* outLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_GetCertInfoByOid(const char* cert, const char* oid, char* out, int* outLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_ValidateCert(const char* cert)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_GetTimeStampInfo(const char* timeStamp, int item, char* out, int* outLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_CreateTimeStampResponse(const char* request, char* out, int* outLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_GetP7SignDataInfo(const char* signedData, int item, char* out, int* outLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_QueryCertTrustListAltNames(char* out, int* outLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_SetWebAppName(const char* name)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_GetLastError()
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_SignData(const char* data, char* out, int* outLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_SignDataGEx(const char* certId, const char* data, int dataLen, char* out, int* outLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_VerifySignedData(const char* cert, const char* data, const char* signature)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_VerifySignedFileGEx(const char* cert, const char* file, const char* signature)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_SignFile(const char* inFile, char* out, int* outLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_SignFileGEx(const char* inFile, char* out, int* outLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_SignDataByP7(const char* data, char* out, int* outLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_VerifySignedDataByP7(const char* signedData)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_signMessageGEx(const char* certId, const char* digestAlg, const char* data, int dataLen, char* out, int* outLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_verifySignedMessageGEx(const char* cert, const char* signedData, int signedLen, char* out, int* outLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_signMessageDetachGEx(const char* data, char* out, int* outLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_verifySignedMessageDetachGEx(const char* data, int dataLen, const char* signature, int signatureLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_VerifyTimeStamp(const char* data, const char* token)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_VerifyTimeStampGEx(const char* data, int dataLen, const char* token, int tokenLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_CreateTimeStampRequest(const char* data, char* out, int* outLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_CreateTimeStampRequestGEx(const char* data, int dataLen, char* out, int* outLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_CreateTimeStampResponseGEx(const char* request, int requestLen, char* out, int* outLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_validateCertGEx(const char* cert)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_DecryptDataGEx(const char* certId, const char* cipher, int cipherLen, char* out, int* outLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_GetSignMethod(char* out, int* outLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_SetSignMethod(const char* identifier)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_GetEncryptMethod(char* out, int* outLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_SetEncryptMethod(const char* identifier)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_GetCertTrustList(const char* altName, char* out, int* outLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_GetCertTrustListAltNames(char* out, int* outLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_QueryCertTrustList(const char* altName, char* out, int* outLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_DelCertTrustList(const char* altName)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_SetCertTrustList(const char* altName, const char* content, int contentLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_SignDataXML(const char* xml, char* out, int* outLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_VerifySignedDataXML(const char* xml)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_GetCertInfoEx(const char* cert, int item, char** answer, int* answerLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_GetCertInfoByOidEx(const char* cert, const char* oid, char** answer, int* answerLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_GetTimeStampInfoGEx(const char* token, int item, char** answer, int* answerLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_GetInfoFromSignedMessageGEx(const char* message, short item, char** answer, int* answerLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::SOF_GetXMLSignatureInfo(const char* xml, short item, char* out, int* outLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::XMLSignatureInfoG(const char* xml, short item, char* out, int* outLen)
{
    return Fail(0x0B000002);
}

int CSOF_QivoPexa_ClientProc::GetCertInfoByOid(const char* oid, std::u16string& text)
{
    return Fail(0x0B000002);
}
