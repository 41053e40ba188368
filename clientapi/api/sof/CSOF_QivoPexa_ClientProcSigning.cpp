// SOF signing, verification, decryption, time-stamp, trust-list, XML-signature and method-identifier methods.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clientapi/api/sof/CSOF_QivoPexa_ClientProc.h"
#include "clientapi/api/sof/SofMethodIds.h"
#include "clientapi/api/sof/SofText.h"
#include "clientapi/codec/AttachCritical.h"
#include "clientapi/codec/Base64.h"
#include "platform/codepage.h"

using softext::Length;

namespace {

constexpr int kDigestDataPair = 13;   // the "digestdata" item of an svcid verify reply
constexpr int kSha1Size = 20;

// A trust-list name from the local code page as the Base64 of its UTF-8 bytes.
std::string TrustListName(const char* name)
{
    // The conversion goes through UTF-16, which links the two code pages. In code page 1252 the
    // byte E9 becomes C3 A9 in UTF-8 and then "w6k=".
    const std::string utf8 = platform::WideToMultiByte(CP_UTF8, platform::MultiByteToWide(CP_ACP, name ? name : ""));
    return softext::Encode(reinterpret_cast<const BYTE*>(utf8.data()), utf8.size());
}

// A writable copy of a text for the operations that take a char* they only read.
std::vector<char> TextCopy(const char* text)
{
    // Null gives a buffer holding just the terminator, so data() is usable. A caller that must
    // keep null apart from empty text has to test for it, as SOF_VerifySignedDataXML does.
    std::vector<char> copy;
    if (text)
        copy.assign(text, text + std::strlen(text));
    copy.push_back('\0');
    return copy;
}

}  // namespace

// ---- Shared steps ----

int CSOF_QivoPexa_ClientProc::TimeStampDigestCheck(const char* data, const char* token)
{
    SetTsaSignedModeEx(2);
    const std::string digest = softext::Sha1(data, Length(data));
    int rc = VerifyTsaSignEx(token, nullptr, nullptr);
    if (rc == 0) {
        // The field table gives the digest's place in the response buffer of the request just
        // made, so no other request may come between VerifyTsaSignEx and this read.
        const int pos = m_ReplyFieldTable.PairOffset(kDigestDataPair);
        const int size = m_ReplyFieldTable.PairLength(kDigestDataPair);
        BYTE server[kSha1Size] = {};
        int decoded = kSha1Size;
        // The range is checked before pos is used as a pointer offset; && stops the decode if it
        // does not fit. A 20-byte digest is 28 Base64 characters, and decoded must come back as
        // exactly 20 for the comparison to count.
        const bool whole = mstResponse.RangeFits(pos, size) && size > 0 &&
                           Base64DecodeBuffer(mstResponse.strMemoryBuffer.data() + pos, size, server, &decoded);
        if (!whole || decoded != kSha1Size || std::memcmp(server, digest.data(), kSha1Size) != 0)
            rc = softext::kTimeStampMismatch;
    }
    return Fail(rc);
}

// The reply's body is not the answer: the request copies nothing, so the caller's length on entry
// is the capacity for item 7.
int CSOF_QivoPexa_ClientProc::TrustListRequest(const char* data, int len, int code, char* out, int* outLen)
{
    GRoute();
    int bodyLen = 0;
    const int rc = Fail(generalSignG(nullptr, data, len, nullptr, &bodyLen, code, 0, 0, nullptr));
    // The answer is read after success alone. On failure *outLen still holds the caller's
    // capacity, which SOF_QueryCertTrustList needs for its error text.
    return rc == 0 ? AnswerFromLastReply(out, outLen) : rc;
}

int CSOF_QivoPexa_ClientProc::AnswerFromLastReply(char* out, int* outLen)
{
    // GetCertInfoEx copies only when the caller's length holds the item, and always gives its length.
    const int code = m_lErrCode;
    if (outLen)
        GetCertInfoEx("VS", 7, nullptr, out, outLen);
    m_lErrCode = code;
    return code;
}

// Maps m_iXmlSignMode to the operation code for XML signing and verifying: mode 0 gives 119, mode
// 1 gives 120, mode 2 gives 121. Outside that range *code is left unset, so callers must return on
// a nonzero result.
int CSOF_QivoPexa_ClientProc::XmlSignCode(int* code)
{
    static const int kCodes[] = {119, 120, 121};
    if (m_iXmlSignMode < 0 || m_iXmlSignMode > 2)
        return softext::kBadArgument;
    *code = kCodes[m_iXmlSignMode];
    return 0;
}

// ---- Signatures ----

int CSOF_QivoPexa_ClientProc::SOF_SignData(const char* data, char* out, int* outLen)
{
    ClearSignAlias();
    if (SofMode() == 0) {
        GRoute();
        return Fail(P1SignGEx("", "", data, Length(data), out, outLen));
    }
    ServiceRoute();
    return Engine(9, nullptr, data, Length(data), out, outLen);
}

// The certificate identifier takes part on the local route alone; the service route clears the
// alias and passes no identifier. Both routes measure data themselves, so it must be
// zero-terminated.
int CSOF_QivoPexa_ClientProc::SOF_SignDataGEx(const char* certId, const char* data, int /*dataLen*/, char* out,
                                              int* outLen)
{
    if (SofMode() == 0) {
        GRoute();
        return Fail(P1SignGEx(certId, "", data, Length(data), out, outLen));
    }
    ClearSignAlias();
    ServiceRoute();
    return Engine(9, nullptr, data, Length(data), out, outLen);
}

int CSOF_QivoPexa_ClientProc::SOF_VerifySignedData(const char* cert, const char* data, const char* signature)
{
    SetP1VerifyModeEx(1);
    if (SofMode() == 0) {
        // The local verifier takes signature bytes, so the text is decoded first and a bad one
        // ends the call before GRoute. The service route passes the signature on as text.
        std::vector<BYTE> sign;
        if (!softext::DecodeCopy(signature, sign))
            return Fail(softext::kDecodeFailed);
        GRoute();
        return Fail(P1VerifyGEx(cert, nullptr, 1, nullptr, reinterpret_cast<const char*>(sign.data()),
                                static_cast<int>(sign.size()), data, Length(data), 0, nullptr, nullptr));
    }
    ServiceRoute();
    // P1VerifyEx takes the data as a writable char*, so it gets a copy. The length passed is that
    // of the text, without the terminator the copy adds.
    std::vector<char> copy = TextCopy(data);
    return Fail(P1VerifyEx(cert, "", signature, Length(signature), copy.data(), Length(data)));
}

int CSOF_QivoPexa_ClientProc::SOF_VerifySignedFileGEx(const char* cert, const char* file, const char* signature)
{
    if (SofMode() == 0) {
        std::vector<BYTE> sign;
        if (!softext::DecodeCopy(signature, sign))
            return Fail(softext::kDecodeFailed);
        GRoute();
        return Fail(P1VerifyFromFileGEx(cert, nullptr, nullptr, reinterpret_cast<const char*>(sign.data()),
                                        static_cast<int>(sign.size()), file, 0, 0, nullptr, -1, nullptr, nullptr));
    }
    ServiceRoute();
    SetP1VerifyModeEx(1);
    // VerifyFileRequest has no certificate parameter, so the certificate is set through the alias,
    // which has to happen before the request.
    SetCertIDAlias(cert, nullptr);
    return Fail(VerifyFileRequest(file, 9, signature, Length(signature), nullptr, nullptr, 1));
}

int CSOF_QivoPexa_ClientProc::SOF_SignFile(const char* inFile, char* out, int* outLen)
{
    ClearSignAlias();
    if (SofMode() == 0) {
        GRoute();
        return Fail(P1SignFromFileGEx(nullptr, nullptr, inFile, 0, 0, nullptr, out, outLen));
    }
    ServiceRoute();
    return Fail(SignFileRequest("", inFile, 9, out, outLen, nullptr, 1));
}

int CSOF_QivoPexa_ClientProc::SOF_SignFileGEx(const char* inFile, char* out, int* outLen)
{
    if (SofMode() == 0) {
        GRoute();
        // A nonzero block size selects operation 43 instead of 9: m_iBlockSize 0 gives 9, 4096
        // gives 43. The service route below uses 9 whatever the block size is.
        const int code = m_iBlockSize != 0 ? 43 : 9;
        return Fail(SignFromFileG(nullptr, 0, 0, inFile, code, out, outLen, nullptr, nullptr, nullptr, 0));
    }
    ClearSignAlias();
    ServiceRoute();
    return Fail(SignFileRequest("", inFile, 9, out, outLen, nullptr, 1));
}

int CSOF_QivoPexa_ClientProc::SOF_SignDataByP7(const char* data, char* out, int* outLen)
{
    ClearSignAlias();
    if (SofMode() == 0) {
        GRoute();
        return Fail(AttachSignGEx(nullptr, nullptr, data, Length(data), out, outLen));
    }
    ServiceRoute();
    return Fail(AttachSignEx(nullptr, data, Length(data), out, outLen));
}

int CSOF_QivoPexa_ClientProc::SOF_VerifySignedDataByP7(const char* signedData)
{
    ClearSignAlias();
    if (SofMode() == 0) {
        std::vector<BYTE> message;
        if (!softext::DecodeCopy(signedData, message))
            return Fail(softext::kDecodeFailed);
        GRoute();
        // The null content arguments mean that the caller learns the verdict but does not get the
        // signed content back.
        return Fail(VerifyAttachSignGEx(nullptr, reinterpret_cast<const char*>(message.data()),
                                        static_cast<int>(message.size()), nullptr, nullptr, -1, nullptr, nullptr));
    }
    ServiceRoute();
    return Fail(VerifyAttachedSignEx(signedData, nullptr, nullptr));
}

int CSOF_QivoPexa_ClientProc::SOF_signMessageGEx(const char* certId, const char* digestAlg, const char* data,
                                                 int dataLen, char* out, int* outLen)
{
    if (SofMode() == 0) {
        GRoute();
        // Here the caller's length counts, so data may hold zero bytes. The service route measures
        // data as text and uses neither certId nor digestAlg.
        return Fail(AttachSignGEx(certId, digestAlg, data, dataLen, out, outLen));
    }
    ClearSignAlias();
    ServiceRoute();
    return Fail(AttachSignEx(nullptr, data, Length(data), out, outLen));
}

int CSOF_QivoPexa_ClientProc::SOF_verifySignedMessageGEx(const char* cert, const char* signedData, int signedLen,
                                                         char* out, int* outLen)
{
    if (SofMode() == 0) {
        GRoute();
        // The message goes on exactly as given with its own length, without the DecodeCopy step of
        // SOF_VerifySignedDataByP7.
        return Fail(VerifyAttachSignGEx(cert, signedData, signedLen, out, outLen, -1, nullptr, nullptr));
    }
    ClearSignAlias();
    ServiceRoute();
    return Fail(VerifyAttachedSignEx(signedData, nullptr, nullptr));
}

int CSOF_QivoPexa_ClientProc::SOF_signMessageDetachGEx(const char* data, char* out, int* outLen)
{
    ClearSignAlias();
    // Detached messages are handled on the local route alone. The alias has already been cleared
    // when mode 1 is refused.
    if (SofMode() == 1)
        return Fail(softext::kNotSupported);
    GRoute();
    return Fail(DetachSignGEx(nullptr, nullptr, data, Length(data), out, outLen));
}

int CSOF_QivoPexa_ClientProc::SOF_verifySignedMessageDetachGEx(const char* data, int dataLen, const char* signature,
                                                               int signatureLen)
{
    ClearSignAlias();
    if (SofMode() == 1)
        return Fail(softext::kNotSupported);
    GRoute();
    return Fail(VerifyDetachedSignGEx(nullptr, signature, signatureLen, data, dataLen, -1, nullptr, nullptr));
}

// ---- Time stamps ----

int CSOF_QivoPexa_ClientProc::SOF_VerifyTimeStamp(const char* data, const char* token)
{
    ServiceRoute();
    return TimeStampDigestCheck(data, token);
}

int CSOF_QivoPexa_ClientProc::SOF_VerifyTimeStampGEx(const char* data, int dataLen, const char* token, int tokenLen)
{
    if (SofMode() == 0) {
        GRoute();
        // generalVerifySignG takes data as a writable buffer with its length by pointer, so it
        // gets a copy and the caller's bytes stay as they are. Null data stays null instead of
        // becoming an empty buffer.
        std::vector<char> copy;
        if (data)
            copy.assign(data, data + (dataLen > 0 ? dataLen : 0));
        copy.push_back('\0');
        return Fail(generalVerifySignG(nullptr, data ? copy.data() : nullptr, &dataLen, 123, token, &tokenLen, 0, 0,
                                       0, -1, nullptr, nullptr));
    }
    ServiceRoute();
    return TimeStampDigestCheck(data, token);
}

int CSOF_QivoPexa_ClientProc::SOF_CreateTimeStampRequest(const char* data, char* out, int* outLen)
{
    if (SofMode() == 0)
        return Fail(softext::kNotSupported);
    ServiceRoute();
    // The request carries the 20 raw digest bytes, not the data, which suits the SHA-1 comparison
    // in TimeStampDigestCheck.
    const std::string digest = softext::Sha1(data, Length(data));
    return Engine(28, nullptr, digest.data(), static_cast<int>(digest.size()), out, outLen);
}

// The local route hands over the data itself with dataLen. The service route sends a SHA-1 digest
// of the text up to its terminator, so dataLen has no effect there.
int CSOF_QivoPexa_ClientProc::SOF_CreateTimeStampRequestGEx(const char* data, int dataLen, char* out, int* outLen)
{
    if (SofMode() == 0) {
        GRoute();
        return Fail(generalSignG(nullptr, data, dataLen, out, outLen, 122, 0, 0, nullptr));
    }
    ServiceRoute();
    const std::string digest = softext::Sha1(data, Length(data));
    return Engine(28, nullptr, digest.data(), static_cast<int>(digest.size()), out, outLen);
}

int CSOF_QivoPexa_ClientProc::SOF_CreateTimeStampResponseGEx(const char* request, int requestLen, char* out,
                                                             int* outLen)
{
    if (SofMode() == 0) {
        GRoute();
        return Fail(generalSignG(nullptr, request, requestLen, out, outLen, 76, 0, 0, nullptr));
    }
    ServiceRoute();
    // Engine receives no data here: the time-stamp request travels through SetRequestCert, which
    // must therefore come before Engine.
    SetRequestCert(request);
    SetTsaSignedModeEx(2);
    return Engine(29, nullptr, nullptr, 0, out, outLen);
}

// ---- Certificates and decryption ----

int CSOF_QivoPexa_ClientProc::SOF_validateCertGEx(const char* cert)
{
    if (SofMode() == 0) {
        GRoute();
        // The certificate takes the place of the data in operation 22. No output is asked for, so
        // the result code is the whole answer.
        return Fail(generalSignG(nullptr, cert, Length(cert), nullptr, nullptr, 22, 0, 0, nullptr));
    }
    ServiceRoute();
    return Engine(22, cert, nullptr, 0, nullptr, nullptr);
}

int CSOF_QivoPexa_ClientProc::SOF_DecryptDataGEx(const char* certId, const char* cipher, int cipherLen, char* out,
                                                 int* outLen)
{
    if (SofMode() == 0) {
        GRoute();
        // The data buffer of generalVerifySignG is the output here, while for operations 123 and
        // 11 it is input. The cipher goes in the place of the signature, and cipherLen is a
        // by-value copy, so passing its address cannot change the caller's variable.
        return Fail(generalVerifySignG(certId, out, outLen, 3, cipher, &cipherLen, 0, 0, 0, -1, nullptr, nullptr));
    }
    ServiceRoute();
    SetRequestCert(cipher);
    return Engine(24, certId, nullptr, 0, out, outLen);
}

// ---- Method identifiers ----

int CSOF_QivoPexa_ClientProc::SOF_GetSignMethod(char* out, int* outLen)
{
    if (SofMode() == 1) {
        ServiceRoute();
        return Engine(16, nullptr, nullptr, 0, out, outLen);
    }
    // The identifier is worked out from the current key and digest algorithms, so it follows a
    // change made to either field by another path.
    const std::string id = sofids::SignMethodOf(m_strQueryCertAsymmAlg, m_strDigestAlg);
    if (id.empty())
        return Fail(0);
    return Fail(softext::CopyOut(id, out, outLen));
}

int CSOF_QivoPexa_ClientProc::SOF_SetSignMethod(const char* identifier)
{
    if (SofMode() == 1) {
        ServiceRoute();
        return Engine(15, identifier, nullptr, 0, nullptr, nullptr);
    }
    // An identifier without a row leaves both algorithms as they were and still succeeds. Null
    // counts as 0. The lock covers both assignments, so code that takes it does not meet a new key
    // algorithm with an old digest.
    if (const sofids::SignMethod* row = sofids::FindSignMethod(identifier ? std::atoi(identifier) : 0)) {
        CAttachCritical guard(m_resultLock);
        m_strQueryCertAsymmAlg = row->keyAlg;
        m_strDigestAlg = row->digest;
    }
    return Fail(0);
}

int CSOF_QivoPexa_ClientProc::SOF_GetEncryptMethod(char* out, int* outLen)
{
    if (SofMode() == 1) {
        ServiceRoute();
        return Engine(18, nullptr, nullptr, 0, out, outLen);
    }
    const std::string id = sofids::EncryptMethodOf(m_strSymmAlg, m_strSymmMode);
    // An algorithm and mode pair without an identifier is not an error: the call succeeds with
    // length 0.
    if (id.empty()) {
        if (outLen)
            *outLen = 0;
        return Fail(0);
    }
    return Fail(softext::CopyOut(id, out, outLen));
}

int CSOF_QivoPexa_ClientProc::SOF_SetEncryptMethod(const char* identifier)
{
    if (SofMode() == 1) {
        ServiceRoute();
        return Engine(17, identifier, nullptr, 0, nullptr, nullptr);
    }
    CAttachCritical guard(m_resultLock);
    if (const sofids::EncryptMethod* row = sofids::FindEncryptMethod(identifier ? std::atoi(identifier) : 0)) {
        m_strSymmAlg = row->alg;
        m_strSymmMode = row->mode;
    }
    // The identifier is kept as given even if no row matched, so m_strSofSymmAlg can differ from
    // the algorithm in use. All three fields change under the same lock.
    m_strSofSymmAlg = identifier ? identifier : "";
    return Fail(0);
}

// ---- Certificate trust lists ----

int CSOF_QivoPexa_ClientProc::SOF_GetCertTrustList(const char* altName, char* out, int* outLen)
{
    if (SofMode() == 1) {
        ServiceRoute();
        return Engine(13, altName, nullptr, 0, out, outLen);
    }
    // The name is sent as given here, while SOF_QueryCertTrustList sends the same operation 13
    // with the name converted by TrustListName.
    return TrustListRequest(altName, Length(altName), 13, out, outLen);
}

int CSOF_QivoPexa_ClientProc::SOF_GetCertTrustListAltNames(char* out, int* outLen)
{
    if (SofMode() == 1) {
        ServiceRoute();
        return Engine(12, nullptr, nullptr, 0, out, outLen);
    }
    return TrustListRequest("0", 1, 12, out, outLen);
}

int CSOF_QivoPexa_ClientProc::SOF_QueryCertTrustList(const char* altName, char* out, int* outLen)
{
    if (SofMode() == 1) {
        ServiceRoute();
        return Engine(13, altName, nullptr, 0, out, outLen);
    }
    const std::string name = TrustListName(altName);
    const int rc = TrustListRequest(name.c_str(), static_cast<int>(name.size()), 13, out, outLen);
    if (rc == 0)
        return rc;
    // On failure the error text is returned in place of the list. *outLen is the capacity on entry
    // and the text's size on return: a 30-byte message with room for 20 copies nothing and sets
    // 30. No terminator is written.
    if (outLen) {
        const int size = static_cast<int>(m_strErrorMsg.size());
        if (out && *outLen >= size && size > 0)
            std::memcpy(out, m_strErrorMsg.data(), m_strErrorMsg.size());
        *outLen = size;
    }
    return rc;
}

int CSOF_QivoPexa_ClientProc::SOF_DelCertTrustList(const char* altName)
{
    if (SofMode() == 1) {
        ServiceRoute();
        return Engine(14, altName, nullptr, 0, nullptr, nullptr);
    }
    const std::string name = TrustListName(altName);
    GRoute();
    return Fail(generalSignG(nullptr, name.c_str(), static_cast<int>(name.size()), nullptr, nullptr, 14, 0, 0,
                             nullptr));
}

int CSOF_QivoPexa_ClientProc::SOF_SetCertTrustList(const char* altName, const char* content, int contentLen)
{
    if (SofMode() == 1) {
        ServiceRoute();
        // On the service route the list content travels through SetRequestCert, as Engine is given
        // just the name.
        SetRequestCert(content);
        return Engine(11, altName, nullptr, 0, nullptr, nullptr);
    }
    const std::string name = TrustListName(altName);
    // generalVerifySignG takes the name as a writable buffer. Base64 text has no zero bytes, so
    // the strlen inside TextCopy keeps it whole and name.size() remains the right length.
    std::vector<char> copy = TextCopy(name.c_str());
    int nameLen = static_cast<int>(name.size());
    GRoute();
    return Fail(generalVerifySignG(nullptr, copy.data(), &nameLen, 11, content, &contentLen, 0, 0, 0, -1, nullptr,
                                   nullptr));
}

// ---- XML signatures ----

int CSOF_QivoPexa_ClientProc::SOF_SignDataXML(const char* xml, char* out, int* outLen)
{
    if (SofMode() == 1) {
        ServiceRoute();
        return Engine(31, "", xml, Length(xml), out, outLen);
    }
    GRoute();
    int code = 0;
    // The mode is checked before the request, so an unknown one ends here without running any
    // operation.
    if (const int rc = XmlSignCode(&code))
        return Fail(rc);
    return Fail(generalSignG(nullptr, xml, Length(xml), out, outLen, code, 0, 0, nullptr));
}

int CSOF_QivoPexa_ClientProc::SOF_VerifySignedDataXML(const char* xml)
{
    int len = Length(xml);
    if (SofMode() == 1) {
        ServiceRoute();
        std::vector<char> copy = TextCopy(xml);
        // The service takes the XML as data, while the local route passes it in the signature's
        // place with no data beside it. Null XML stays null, as TextCopy alone would turn it into
        // an empty text.
        return Fail(VerifyRequest("", xml ? copy.data() : nullptr, &len, 32, nullptr, 0, 0, 0, 0, nullptr));
    }
    GRoute();
    int code = 0;
    if (const int rc = XmlSignCode(&code))
        return Fail(rc);
    int none = 0;
    return Fail(generalVerifySignG(nullptr, nullptr, &none, code, xml, &len, 0, 0, 0, -1, nullptr, nullptr));
}
