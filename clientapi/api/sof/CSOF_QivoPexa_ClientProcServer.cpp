// The older SOF methods: server requests by SOF mode, or one client-object operation.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clientapi/api/sof/CSOF_QivoPexa_ClientProc.h"
#include "clientapi/api/sof/SofText.h"

using softext::Length;

namespace {

// The methods that use this return kBadParameter directly, without Fail, so a usage such as 3 or
// -1 leaves the stored error code as it was.
bool ValidUsage(int usage)
{
    return usage >= 0 && usage <= 2;
}

// A writable copy of len bytes for the operations that take a char* they only read; null stays null.
char* WritableCopy(std::vector<char>& store, const char* data, int len)
{
    if (!data)
        return nullptr;
    // A zero or negative length gives an empty text. The terminator added next is not part of the
    // length the caller passes on, and the pointer holds only while store lives unchanged.
    store.assign(data, data + (len > 0 ? len : 0));
    store.push_back('\0');
    return store.data();
}

}  // namespace

// The length travels as decimal text in both modes: 16 is sent as "16", which is 2 characters
// long. *outRef is the caller's buffer, so outRef is checked before either route reads it.
int CSOF_QivoPexa_ClientProc::SOF_GetRandomGEx(int length, char** outRef, int* outLen)
{
    if (!outRef)
        return Fail(softext::kBadArgument);
    const std::string text = std::to_string(length);
    if (SofMode() == 0) {
        GRoute();
        return Fail(GenerateRandomGEx(text.c_str(), static_cast<int>(text.size()), *outRef, outLen));
    }
    ServiceRoute();
    return Engine(10, text.c_str(), nullptr, 0, *outRef, outLen);
}

// Mode 1 writes into the buffer *certRef names, so certRef must not be null there. Mode 0 queries
// the server, then hands out a new block, and a null certRef just means that no block is made.
int CSOF_QivoPexa_ClientProc::SOF_GetServerCertificateGEx(int usage, char** certRef, int* certLen)
{
    if (!ValidUsage(usage))
        return softext::kBadParameter;
    if (SofMode() == 1) {
        if (!certRef)
            return Fail(softext::kBadArgument);
        ServiceRoute();
        return Engine(19, std::to_string(usage).c_str(), nullptr, 0, *certRef, certLen);
    }
    GRoute();
    if (usage == 1)
        QueryCertInfoGEx("encrypt", nullptr, nullptr, 2, nullptr);
    else if (usage == 2)
        QueryCertInfoGEx("sign", nullptr, nullptr, 2, nullptr);
    // Two passes: the first has no buffer and takes the length into n, the second fills a buffer
    // one byte larger. With n = 1200 the buffer has 1201 bytes; if the second call leaves n at
    // 1201 or more, or negative, n becomes 0 so that the copy below stays inside item.
    int n = 0;
    std::vector<char> item;
    if (m_lErrCode == 0) {
        GetCertInfoEx("VS", 7, "", nullptr, &n);
        item.assign(static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
        m_lErrCode = GetCertInfoEx("VS", 7, "", item.data(), &n);
        if (n < 0 || static_cast<size_t>(n) >= item.size())
            n = 0;
    }
    if (certRef) {
        // The extra zeroed byte ends the text. A failed query still yields a block, holding a
        // single zero byte, so the caller has to free it whatever the code. When the allocation
        // fails, *certRef and *certLen are left untouched.
        char* block = static_cast<char*>(std::calloc(static_cast<size_t>(n) + 1, 1));
        if (!block)
            return Fail(3002);
        if (n > 0)
            std::memcpy(block, item.data(), static_cast<size_t>(n));
        *certRef = block;
    }
    if (certLen)
        *certLen = n;
    return m_lErrCode;
}

int CSOF_QivoPexa_ClientProc::SOF_SetConfigFilePath(const char* folder)
{
    return Fail(SetConfigFilePath(folder));
}

int CSOF_QivoPexa_ClientProc::SOF_SetXMLSign_ModeEx(int mode)
{
    // The stored code is put back after the setter, so SOF_GetLastError still tells of the
    // operation before this one.
    const int kept = m_lErrCode;
    SetXMLSignMode(mode);
    m_lErrCode = kept;
    return 0;
}

int CSOF_QivoPexa_ClientProc::SOF_SetEncrypt_ModeEx(int mode)
{
    // Kept and restored for the same reason as in SOF_SetXMLSign_ModeEx.
    const int kept = m_lErrCode;
    SetEncryptModeEx(mode);
    m_lErrCode = kept;
    return 0;
}

int CSOF_QivoPexa_ClientProc::SOF_DecryptFileGEx(const char* certId, const char* inFile, const char* outFile)
{
    if (SofMode() == 0) {
        GRoute();
        // The request code follows the block size: 0 gives 3, any other size gives 55.
        const int code = m_iBlockSize == 0 ? 3 : 55;
        return Fail(VerifySignFromFileG(certId, inFile, code, nullptr, 0, outFile, 0, 0, 0, -1, nullptr, nullptr));
    }
    ServiceRoute();
    return Fail(SignFileRequest(certId, inFile, 34, nullptr, nullptr, outFile, 1));
}

int CSOF_QivoPexa_ClientProc::SOF_EncryptFileGEx(const char* certId, const char* inFile, const char* outFile)
{
    if (SofMode() == 0) {
        GRoute();
        return Fail(EncryptEnvelopFromFileGEx(certId, nullptr, -1, nullptr, inFile, outFile));
    }
    ServiceRoute();
    return Fail(SignFileRequest(certId, inFile, 23, nullptr, nullptr, outFile, 1));
}

int CSOF_QivoPexa_ClientProc::SOF_VerifySignedDataGEx(const char* cert, const char* data, int dataLen,
                                                      const char* signature, int signatureLen)
{
    if (SofMode() == 0) {
        GRoute();
        return Fail(P1VerifyGEx(cert, nullptr, -1, cert, signature, signatureLen, data, dataLen, 0, nullptr,
                                nullptr));
    }
    ServiceRoute();
    // The verify mode is object state, so it has to be set before the request is made.
    SetP1VerifyModeEx(1);
    // P1VerifyEx takes a writable pointer, so it gets a copy; the vector is declared outside the
    // call so that it outlives it.
    std::vector<char> copy;
    return Fail(P1VerifyEx(cert, "", signature, signatureLen, WritableCopy(copy, data, dataLen), dataLen));
}

int CSOF_QivoPexa_ClientProc::SOF_EncryptDataGEx(const char* cert, const char* data, int dataLen, char* out,
                                                 int* outLen)
{
    if (SofMode() == 0) {
        GRoute();
        return Fail(EncryptEnvelopGEx(cert, nullptr, -1, nullptr, data, dataLen, out, outLen));
    }
    ServiceRoute();
    return Engine(23, cert, data, Length(data), out, outLen);
}

// The caller gives no length, so both routes measure data with Length.
int CSOF_QivoPexa_ClientProc::SOF_EncryptData(const char* cert, const char* data, char* out, int* outLen)
{
    if (SofMode() == 0) {
        GRoute();
        return Fail(EncryptEnvelopGEx(cert, nullptr, 1, nullptr, data, Length(data), out, outLen));
    }
    ServiceRoute();
    return Engine(23, cert, data, Length(data), out, outLen);
}

int CSOF_QivoPexa_ClientProc::SOF_DecryptData(const char* certId, const char* cipher, char* out, int* outLen)
{
    // Set before the mode is looked at. The service route relies on it: the cipher travels as the
    // request certificate, which is why the engine gets no data.
    SetRequestCert(cipher);
    if (SofMode() == 0) {
        GRoute();
        // DecryptEnvelopGEx wants the address of the length, so it gets a local one and nothing
        // comes back to the caller through it.
        int len = Length(cipher);
        return Fail(DecryptEnvelopGEx(cipher, &len, out, outLen, -1, nullptr, nullptr));
    }
    ServiceRoute();
    return Engine(24, certId, nullptr, 0, out, outLen);
}

// Takes the service route whatever the SOF mode; SOF_DecryptFileGEx is the one that chooses by
// mode.
int CSOF_QivoPexa_ClientProc::SOF_DecryptFile(const char* certId, const char* inFile, const char* outFile)
{
    ServiceRoute();
    return Fail(SignFileRequest(certId, inFile, 34, nullptr, nullptr, outFile, 1));
}

// As with SOF_DecryptFile, the mode is not consulted.
int CSOF_QivoPexa_ClientProc::SOF_EncryptFile(const char* certId, const char* inFile, const char* outFile)
{
    ServiceRoute();
    return Fail(SignFileRequest(certId, inFile, 23, nullptr, nullptr, outFile, 1));
}

int CSOF_QivoPexa_ClientProc::SOF_VerifySignedFile(const char* cert, const char* file, const char* signature)
{
    // Verify mode and certificate alias are object state, set ahead of the branch so that both
    // routes run with them.
    SetP1VerifyModeEx(1);
    SetCertIDAlias(cert, nullptr);
    if (SofMode() == 0) {
        GRoute();
        // The result is returned as the G operation left it in the error code.
        return P1VerifyFromFileGEx(cert, nullptr, nullptr, signature, Length(signature), file, 0, 0, nullptr, -1,
                                   nullptr, nullptr);
    }
    ServiceRoute();
    return Fail(VerifyFileRequest(file, 9, signature, Length(signature), nullptr, nullptr, 1));
}

// The policy is ignored: each call connects with the same fixed arguments, and the result of that
// connect is the answer.
int CSOF_QivoPexa_ClientProc::SOF_InitCertAppPolicy(const char* /*policy*/)
{
    return Fail(InitServerConnect("", 8000));
}

int CSOF_QivoPexa_ClientProc::SOF_P7BCertUpload(const char* altName, const char* content)
{
    // Resets the G flag, which an earlier call in mode 0 may have left at 1. The other P7B methods
    // and the two key methods below do the same.
    ServiceRoute();
    return Fail(P7BCertUpload(altName, content));
}

int CSOF_QivoPexa_ClientProc::SOF_P7BCertDownload(const char* altName, int arg2, int arg3)
{
    ServiceRoute();
    return Fail(P7BCertDownload(altName, arg2, arg3));
}

int CSOF_QivoPexa_ClientProc::SOF_P7BCertQuery(int arg1, int arg2)
{
    ServiceRoute();
    return Fail(P7BCertQuery(arg1, arg2));
}

int CSOF_QivoPexa_ClientProc::SOF_P7BCertDelete(const char* altName)
{
    ServiceRoute();
    return Fail(P7BCertDelete(altName));
}

int CSOF_QivoPexa_ClientProc::SOF_PubKeyEncrypt(const char* plain, const char* cert, int arg3, int arg4)
{
    ServiceRoute();
    return Fail(PubKeyEncrypt(plain, cert, arg3, arg4));
}

int CSOF_QivoPexa_ClientProc::SOF_PriKeyDecrypt(const char* cipher, int arg2, int arg3)
{
    ServiceRoute();
    return Fail(PriKeyDecrypt(cipher, arg2, arg3));
}

// Sends the same engine request as mode 1 of SOF_GetRandomGEx, but out is the buffer itself and
// the mode plays no part.
int CSOF_QivoPexa_ClientProc::SOF_GetRandom(int length, char* out, int* outLen)
{
    ServiceRoute();
    return Engine(10, std::to_string(length).c_str(), nullptr, 0, out, outLen);
}

// Fills the caller's buffer and allocates nothing, unlike mode 0 of SOF_GetServerCertificateGEx,
// so there is no block to free.
int CSOF_QivoPexa_ClientProc::SOF_GetServerCertificate(int usage, char* out, int* outLen)
{
    if (!ValidUsage(usage))
        return softext::kBadParameter;
    ServiceRoute();
    return Engine(19, std::to_string(usage).c_str(), nullptr, 0, out, outLen);
}

int CSOF_QivoPexa_ClientProc::SOF_GetCertInfo(const char* cert, int item, char* out, int* outLen)
{
    SetRequestCert(cert);
    ServiceRoute();
    // The item becomes the parameter text and may have at most 7 characters: 1234567 is sent,
    // 12345678 is refused with 0x0B000419 before a request is made.
    return EngineItem(20, item, nullptr, 0, out, outLen);
}

int CSOF_QivoPexa_ClientProc::SOF_GetCertInfoByOid(const char* cert, const char* oid, char* out, int* outLen)
{
    SetRequestCert(cert);
    ServiceRoute();
    return Engine(21, oid, nullptr, 0, out, outLen);
}

// The certificate goes as the parameter text, not as the request certificate, and with no output
// buffer the code is the whole answer. Mode 0 stores kNotSupported, so SOF_GetLastError can report
// it.
int CSOF_QivoPexa_ClientProc::SOF_ValidateCert(const char* cert)
{
    if (SofMode() == 0)
        return Fail(softext::kNotSupported);
    ServiceRoute();
    return Engine(22, cert, nullptr, 0, nullptr, nullptr);
}

int CSOF_QivoPexa_ClientProc::SOF_GetTimeStampInfo(const char* timeStamp, int item, char* out, int* outLen)
{
    // Happens before the mode check, so even a call refused in mode 0 replaces the request
    // certificate.
    SetRequestCert(timeStamp);
    if (SofMode() == 0)
        return Fail(softext::kNotSupported);
    ServiceRoute();
    return EngineItem(30, item, nullptr, 0, out, outLen);
}

int CSOF_QivoPexa_ClientProc::SOF_CreateTimeStampResponse(const char* request, char* out, int* outLen)
{
    SetRequestCert(request);
    // Stays at 2 after the call, also when mode 0 refuses it.
    SetTsaSignedModeEx(2);
    if (SofMode() == 0)
        return Fail(softext::kNotSupported);
    ServiceRoute();
    return Engine(29, nullptr, nullptr, 0, out, outLen);
}

int CSOF_QivoPexa_ClientProc::SOF_GetP7SignDataInfo(const char* signedData, int item, char* out, int* outLen)
{
    if (SofMode() == 0)
        return Fail(softext::kNotSupported);
    ServiceRoute();
    // Here the signed message is the data and the item the parameter; the closing 0 replaces the
    // default final value of 1.
    return EngineItem(27, item, signedData, Length(signedData), out, outLen, 0);
}

int CSOF_QivoPexa_ClientProc::SOF_QueryCertTrustListAltNames(char* out, int* outLen)
{
    if (SofMode() == 0)
        return Fail(softext::kNotSupported);
    ServiceRoute();
    // The request carries neither a parameter nor data.
    return Engine(12, nullptr, nullptr, 0, out, outLen);
}

int CSOF_QivoPexa_ClientProc::SOF_SetWebAppName(const char* /*name*/)
{
    // Changes nothing and repeats the stored code, so a nonzero answer tells of an earlier
    // operation, not of the name.
    return m_lErrCode;
}
