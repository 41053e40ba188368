// SOF certificate information: by item number or object identifier, from the server (mode 1) or from the
// certificate decoded locally (mode 0).
#include <string>
#include <vector>

#include "clientapi/api/sof/CSOF_QivoPexa_ClientProc.h"
#include "clientapi/api/sof/SofCertFields.h"
#include "clientapi/api/sof/SofText.h"
#include "clientapi/codec/LogSetup.h"
#include "platform/codepage.h"

namespace {

void LogOidFailure(int code)
{
    QIVO_LOGE("SOF_QivoPexa_ClientProc", "CSOF_QivoPexa_ClientProc::GetCertInfoByOid",
              "[GetCertInfoByOid] 获得证书失败 错误码：0x%08X\n", static_cast<unsigned int>(code));
}

}  // namespace

// Called by the destructor, after a failed decode, and once SOF_GetCertInfoEx has delivered its
// answer.
void CSOF_QivoPexa_ClientProc::ReleaseCertificate()
{
    sofcert::Release(&m_pCertContext);
}

int CSOF_QivoPexa_ClientProc::LoadCertificate(const BYTE* bytes, int len, LPCWSTR password)
{
    return sofcert::Load(bytes, len, password, &m_pCertContext);
}

// Decodes the caller's Base64 text into a copy and loads it without a password.
int CSOF_QivoPexa_ClientProc::LoadFromBase64(const char* cert)
{
    std::vector<BYTE> bytes;
    if (!softext::DecodeCopy(cert, bytes)) {
        // Drops a certificate kept from an earlier call; otherwise later field reads would answer
        // from the wrong certificate.
        ReleaseCertificate();
        return softext::kDecodeFailed;
    }
    return LoadCertificate(bytes.data(), static_cast<int>(bytes.size()), nullptr);
}

// A field that is found but empty counts as a failure with kNoCertificate. The text is cleared
// first, so callers that ignore the result see an empty text after a failure.
int CSOF_QivoPexa_ClientProc::GetCertInfoByOid(const char* oid, std::u16string& text)
{
    text.clear();
    std::string utf8;
    int rc = sofcert::ByOid(m_pCertContext, oid, utf8);
    if (rc == 0 && utf8.empty())
        rc = sofcert::kNoCertificate;
    if (rc != 0) {
        LogOidFailure(rc);
        return rc;
    }
    text = platform::MultiByteToWide(CP_UTF8, utf8);
    return 0;
}

// Items that have an object identifier go through GetCertInfoByOid, whose UTF-16 is turned back
// into UTF-8; the others are read by number. The result is 0 in both cases: a failed identifier
// lookup is logged and leaves an empty text.
int CSOF_QivoPexa_ClientProc::CertItemText(int item, std::string& utf8)
{
    if (const char* oid = sofcert::OidOfItem(item)) {
        std::u16string wide;
        GetCertInfoByOid(oid, wide);
        utf8 = platform::WideToMultiByte(CP_UTF8, wide);
        return 0;
    }
    utf8 = sofcert::ByItem(m_pCertContext, item);
    return 0;
}

// The meaning of answer depends on the mode. In mode 1 *answer is the caller's own buffer and is
// read, so a null answer is refused; in mode 0 it receives a new block.
int CSOF_QivoPexa_ClientProc::SOF_GetCertInfoEx(const char* cert, int item, char** answer, int* answerLen)
{
    if (SofMode() == 1) {
        std::string text;
        if (!answer)
            return Fail(softext::kBadArgument);
        if (!softext::ItemText(item, text))
            return Fail(softext::kBadParameter);
        ServiceRoute();
        SetRequestCert(cert);
        return Engine(20, text.c_str(), nullptr, 0, *answer, answerLen);
    }
    const int rc = LoadFromBase64(cert);
    if (rc != 0)
        return Fail(rc);
    std::string utf8;
    CertItemText(item, utf8);
    std::string local;
    ConvertPathToLocal(utf8.c_str(), local);
    const bool delivered = softext::Deliver(local, answer, answerLen);
    // The answer was built from copies, so the certificate can go before the result is stored.
    ReleaseCertificate();
    return Fail(delivered ? 0 : 3002);
}

// Unlike SOF_GetCertInfoEx, mode 0 keeps the certificate loaded after the answer, which
// HoldsCertificate reports until the next load. The result of GetCertInfoByOid is not passed on: a
// missing field is logged and delivered as an empty text.
int CSOF_QivoPexa_ClientProc::SOF_GetCertInfoByOidEx(const char* cert, const char* oid, char** answer,
                                                     int* answerLen)
{
    if (SofMode() == 1) {
        if (!answer)
            return Fail(softext::kBadArgument);
        ServiceRoute();
        SetRequestCert(cert);
        return Engine(21, oid, nullptr, 0, *answer, answerLen);
    }
    const int rc = LoadFromBase64(cert);
    if (rc != 0)
        return Fail(rc);
    std::u16string wide;
    GetCertInfoByOid(oid, wide);
    std::string local;
    ConvertPathToLocal(platform::WideToMultiByte(CP_UTF8, wide).c_str(), local);
    return Fail(softext::Deliver(local, answer, answerLen) ? 0 : 3002);
}
