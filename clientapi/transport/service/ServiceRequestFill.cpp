/*
 * Turns the settings of one call into a request record and then into the message to send. Sign and
 * Verify each fill a fresh record from ConfigInfo, choosing fields by request code and client.
 * SignData, SealFields and SymmKeyFields add or replace what the call itself supplies, and must
 * follow Sign, whose result is a whole new record. BuildSign and BuildVerify come last and produce
 * the message with its length. ConfigInfo is not just read: TakeKeyMode, used by Verify and
 * SymmKeyFields, changes its key mode to lower case.
 */
#include "clientapi/transport/service/ServiceRequestFill.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>

#include "clientapi/codec/messages/CQivoSocketXML.h"
#include "clientapi/records/BlockPosition.h"
#include "clientapi/transport/service/ServiceInput.h"

namespace {

bool In(int code, std::initializer_list<int> codes)
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Text of a mode value from a table indexed by the value; "" outside it.
const char* Pick(int value, std::initializer_list<const char*> texts)
{
    // A value equal to the table's size is outside too: 3 against three texts gives "". The texts
    // are literals, so the pointer returned stays valid after the list is gone.
    if (value < 0 || static_cast<size_t>(value) >= texts.size())
        return "";
    return *(texts.begin() + value);
}

// The two clients treat codes differently: 52 counts as an envelope code for Advanced only, 105
// for Seal only. A code added for one client does not reach the other.
bool IsEnvelopeCode(int code, ServiceRequestFill::Client client)
{
    if (client == ServiceRequestFill::Client::Advanced)
        return In(code, {3, 41, 46, 51, 52, 55, 63, 70, 74, 84, 85, 86});
    return In(code, {3, 41, 46, 51, 63, 70, 74, 114, 116, 117}) || (code >= 100 && code <= 110);
}

bool IsCertModeCode(int code, ServiceRequestFill::Client client)
{
    if (code == 79)
        return client == ServiceRequestFill::Client::Advanced;
    return In(code, {1, 2, 3, 9, 43, 44, 45, 53, 54, 55, 62, 65, 67, 69, 70, 73, 74, 76, 81});
}

}  // namespace

std::string ServiceRequestFill::Utf8(const QivoFileText& text, const std::string& local)
{
    std::string out;
    text.LocalToUtf8(local, out);
    return out;
}

// Returns the spelling the request has to carry, while the record keeps a lower-case form for
// comparisons. "KeyContent" is returned as it is and stored as "keycontent"; a second call on the
// same record returns the stored form, because the original is gone by then.
std::string ServiceRequestFill::TakeKeyMode(ConfigInfo& record)
{
    const std::string original = record.m_strSymmKeyMode;
    std::transform(record.m_strSymmKeyMode.begin(), record.m_strSymmKeyMode.end(), record.m_strSymmKeyMode.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return original;
}

SignRequestInfo ServiceRequestFill::Sign(ConfigInfo& r, const QivoFileText& text, Client client)
{
    const bool advanced = client == Client::Advanced;
    const int code = r.m_iRequestType;
    SignRequestInfo s;
    s.strCertRef = Utf8(text, r.m_strSignCertAlias);
    s.strCertAlias = Utf8(text, r.m_strEncCertAlias);
    if (advanced)
        s.strCertAlg = r.m_strCertAlg;
    s.bErrorLog = r.m_bIsServerErrorLog;
    s.strUne = r.m_strUne;
    s.strPwd = r.m_strPwd;
    s.strMac = r.m_strMac;
    s.strTenantId = r.m_strTenantId;
    s.strUri = r.m_strServerUri;
    s.strHost = r.m_strServerIP;
    s.strPort = r.m_strServerPort;
    s.strSymmAlg = r.m_strSymmAlg;
    s.strEncryptMode = r.m_strSymmMode;
    s.strHashAlg = r.m_strHashAlg;
    s.strDigestAlg = r.m_strDigestAlg;
    s.strEnvSymmAlg = r.m_strEncAlg;
    s.iRequestType = code;
    if (advanced) {
        s.strKeyMode = r.m_strSymmKeyMode;
        s.strKeyInfo = r.m_strSymmKey;
        s.strSymmPadding = r.m_strSymmPadding;
        s.strKeyAlgorithm = r.m_strKeyAlgorithm;
        s.iOutsideMode = r.m_iOutsideMode;
        s.strSignPadding = r.m_strSignPadding;
    }
    s.strDataType = Pick(r.m_iTsaSignMode, {"", "rfc2630", "rfc3161"});
    s.strMessageBodyType = BlockPositionMarker(r.m_iBlockPosition);
    s.strEbSuffix = r.m_strEbSuffix;
    s.strRequestCert = r.m_strRequestCert;
    const bool envelope = IsEnvelopeCode(code, client);
    // The field is left unset just for envelope codes of the Seal client.
    if (advanced || !envelope)
        s.strCertMode = "CertId";
    if (envelope) {
        // A mode outside 1 to 3 keeps the data type picked above. With m_iTsaSignMode 1 and
        // m_iEnvelopMode 2 the result is "encAfterDec"; with m_iEnvelopMode 0 it stays "rfc2630".
        if (r.m_iEnvelopMode >= 1 && r.m_iEnvelopMode <= 3)
            s.strDataType = Pick(r.m_iEnvelopMode, {"", "default", "encAfterDec", "secretEnvelop"});
        s.strEnvCertMode = Pick(r.m_iencryptEnvelopCertId, {"issuerDNAndSN", "dsCert", "certId"});
        // Value 2 has an empty entry so that "certId" stays at index 3.
        s.strSealCertMode = Pick(r.m_iSealCertMode, {"issuerdnandsn", "dsCert", "", "certId"});
        s.strASymmPadding = r.m_strASymmPadding;
        s.strAsymmAlg = r.m_strQueryCertAsymmAlg;
        if (!advanced) {
            s.strLeft = r.m_strLeft;
            s.strTop = r.m_strTop;
            s.strPage = r.m_strPage;
            s.strDocumentId = r.m_strDocumentId;
            s.strSignId = r.m_strSignId;
            s.strFileId = r.m_strFileId;
            s.strPlain = r.m_strPlain;
            s.strSignData = r.m_strSignData;
            s.strContents = r.m_strContents;
            s.strExtParams = r.m_strExtParams;
            s.strCancelParam = r.m_strCancelParam;
            s.strFromCol = r.m_strFromCol;
            s.strToCol = r.m_strToCol;
            s.strFromRow = r.m_strFromRow;
            s.strToRow = r.m_strToRow;
        }
    }
    if (code == 57)
        s.iWithCert = r.m_iTsaReqType;
    if (code == 61)
        s.strReturnType = r.m_strReturnType;
    if (!advanced) {
        // Codes 94 to 99 are not envelope codes, so the contents copied in that branch have to be
        // set here for them.
        if (code >= 94 && code <= 99)
            s.strContents = r.m_strContents;
        s.iTotalLength = static_cast<int>(static_cast<unsigned int>(r.m_llFileSize & 0xFFFFFFFFLL));
    }
    return s;
}

VerifyRequestInfo ServiceRequestFill::Verify(ConfigInfo& r, const QivoFileText& text, Client client)
{
    const bool advanced = client == Client::Advanced;
    const int code = r.m_iRequestType;
    VerifyRequestInfo v;
    v.strCertInfo = Utf8(text, r.m_strSignCertAlias);
    v.iTsaType = r.m_iTsaSignMode;
    v.strSymmAlg = r.m_strSymmAlg;
    v.strEncryptMode = r.m_strSymmMode;
    v.bErrorLog = r.m_bIsServerErrorLog;
    v.strEnvSymmAlg = r.m_strEncAlg;
    v.strUri = r.m_strServerUri;
    v.strHost = r.m_strServerIP;
    v.strPort = r.m_strServerPort;
    v.strUne = r.m_strUne;
    v.strPwd = r.m_strPwd;
    v.strMac = r.m_strMac;
    v.strTenantId = r.m_strTenantId;
    v.strDigestAlg = r.m_strDigestAlg;
    v.iRequestType = code;
    v.strEbSuffix = r.m_strEbSuffix;
    if (advanced) {
        v.strKeyAlgorithm = r.m_strKeyAlgorithm;
        v.iOutsideMode = r.m_iOutsideMode;
        v.strSignPadding = r.m_strSignPadding;
    }
    if (IsCertModeCode(code, client)) {
        // The spelling differs between these tables, "CertId" here and "certId" or "certid" below,
        // so each text is kept exactly as its own table has it.
        v.strCertMode = Pick(r.m_iP1VerifyMode, {"issuerDNAndSN", "dsCert", "certDigest", "CertId"});
        // Code 53 overrides both the mode picked from the record and the alias set at the top, so
        // this has to follow the pick.
        if (code == 53) {
            v.strCertMode = "dscert";
            v.strCertInfo = Utf8(text, r.m_strDSCert);
        }
    }
    if (code == 41 || code == 63) {
        // The two arrays share one index: value 1 gives "dsCert" together with m_strDSCert.
        // Outside 0 to 2 the mode stays unset and strCertInfo keeps the sign alias, since neither
        // code is in IsCertModeCode.
        static const char* const kModes[] = {"issuerDNAndSN", "dsCert", "certId"};
        const std::string* const infos[] = {&r.m_strIssuerDNAndSN, &r.m_strDSCert, &r.m_strCertId};
        if (r.m_iencryptEnvelopCertId >= 0 && r.m_iencryptEnvelopCertId <= 2) {
            v.strCertMode = kModes[r.m_iencryptEnvelopCertId];
            v.strCertInfo = Utf8(text, *infos[r.m_iencryptEnvelopCertId]);
        }
        v.strASymmPadding = r.m_strASymmPadding;
        v.strAsymmAlg = r.m_strQueryCertAsymmAlg;
    }
    if (code == 47) {
        v.strQueryCertMode = Pick(r.m_iQueryCertId, {"issuerDNAndSN", "dsCert", "certid"});
        if (r.m_iQueryCertId >= 0 && r.m_iQueryCertId <= 2)
            v.strQueryCertInfo = Utf8(text, r.m_strQueryCertAlias);
        v.strQueryKeyAlg = Utf8(text, r.m_strQueryCertAsymmAlg);
        v.strCertUse = Utf8(text, r.m_strQueryCertType);
        v.iQueryCertMode = r.m_iQueryCertId;
    }
    // Code 56 counts for Advanced only. Taking the key mode here changes the caller's record.
    if (code == 8 || (code == 56 && advanced)) {
        v.strKeyMode = TakeKeyMode(r);
        v.strKeyInfo = r.m_strSymmKey;
        v.strSymmPadding = r.m_strSymmPadding;
    }
    v.strMessageBodyType = BlockPositionMarker(r.m_iBlockPosition);
    if (!advanced) {
        if (In(code, {49, 51, 52, 85, 86, 109, 110, 114}) && r.m_pszFileName)
            v.strPdfName = r.m_pszFileName;
        if (code == 102) {
            v.strDocumentId = r.m_strDocumentId;
            v.strSignId = r.m_strSignId;
        }
    }
    return v;
}

namespace {

int TextLength(const MessageBuffer& message)
{
    // strlen needs a text to read, so an empty message is answered with 0 first.
    return message.Empty() ? 0 : static_cast<int>(std::strlen(message.Get()));
}

}  // namespace

int ServiceRequestFill::BuildSign(const SignRequestInfo& request, int gFlag, MessageBuffer& message, int* len)
{
    CQivoSocketXML xml;
    *len = 0;
    // With flag 1 the builder reports the length itself; otherwise it is measured up to the first
    // zero byte, so that path suits text only.
    if (gFlag == 1)
        return xml.BuildRequest_Sign_1(request, len, message);
    const int code = xml.BuildRequest_Sign(request, message);
    *len = TextLength(message);
    return code;
}

int ServiceRequestFill::BuildVerify(const VerifyRequestInfo& request, int gFlag, MessageBuffer& message, int* len)
{
    CQivoSocketXML xml;
    *len = 0;
    if (gFlag == 1)
        return xml.BuildRequest_VerifySign_1(request, len, message);
    const int code = xml.BuildRequest_VerifySign(request, message);
    *len = TextLength(message);
    return code;
}

void ServiceRequestFill::SignData(SignRequestInfo& s, int requestCode, const BYTE* data, int dataLen, bool utf8Data,
                                  const QivoFileText& text, std::string& storage)
{
    // Code 6 carries its data as text in the record, so pbData and lDataSize stay as they were.
    if (requestCode == 6) {
        s.strTsaSid.append(reinterpret_cast<const char*>(data), static_cast<size_t>(dataLen));
    } else if (utf8Data) {
        text.LocalToUtf8(std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(dataLen)), storage);
        // The record only points into storage, so changing that string after this can leave pbData
        // dangling.
        s.pbData = reinterpret_cast<const BYTE*>(storage.data());
        s.lDataSize = static_cast<int>(storage.size());
    } else {
        s.pbData = data;
        s.lDataSize = dataLen;
    }
}

void ServiceRequestFill::SealFields(SignRequestInfo& s, const char* sealId, const char* fileName)
{
    if (ServiceInput::Given(sealId))
        s.strSealId = sealId;
    if (ServiceInput::Given(fileName))
        s.strPdfName = fileName;
}

void ServiceRequestFill::SymmKeyFields(SignRequestInfo& s, ConfigInfo& record, const char* certRef,
                                       const std::string& certUtf8)
{
    // The mode has to be taken first, because the comparison with "keycontent" below relies on its
    // lower-case form.
    s.strKeyMode = TakeKeyMode(record);
    // Key bytes in the record win over the other sources, even under "keycontent".
    if (record.m_bKeyBytes)
        s.strKeyInfo = record.m_strKeyBytes;
    else if (record.m_strSymmKeyMode == "keycontent")
        s.strKeyInfo = certUtf8;
    else if (ServiceInput::Given(certRef))
        s.strKeyInfo = certRef;
    else
        s.strKeyInfo = record.m_strSymmKeyInfo;
    s.strSymmPadding = record.m_strSymmPadding;
}
