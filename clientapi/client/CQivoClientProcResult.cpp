// Per-call records, the result store and the result getters of the client object.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "clientapi/client/CQivoClientProc.h"
#include "clientapi/codec/AttachCritical.h"
#include "clientapi/codec/Base64.h"

namespace {

const int kGateCode = 3010;

// Reply-field pair of each certificate item of GetCertInfoEx.
struct CertItemRow {
    int item;
    int pair;
};
// Items and pairs are not a fixed distance apart: 7 maps to 9, 8 to 8 and 10 to 18, so a lookup
// has to go through the table. No row uses pair 0, which lets PairOfItem return 0 for an unknown
// item.
const CertItemRow kCertItems[] = {
    {0, 1},  {1, 2},   {2, 3},   {3, 4},   {4, 5},   {5, 6},   {6, 7},   {7, 9},
    {8, 8},  {9, 10},  {10, 18}, {11, 19}, {12, 20}, {13, 21}, {14, 22}, {100, 11},
};

int PairOfItem(int item)
{
    for (const CertItemRow& row : kCertItems)
        if (row.item == item)
            return row.pair;
    return 0;
}

}  // namespace

// The request gets its own copy of the settings, so a text or number set later does not alter it.
// A new setting reaches the request only when a line is added here. The method takes no lock
// itself.
ConfigInfo CQivoClientProc::CopyConfigToRequest()
{
    ConfigInfo c;
    c.m_strServerIP = m_strServerIP;
    c.m_strServerPort = m_strServerPort;
    c.m_strServerUri = m_strServerUri;
    c.m_iTimeOut = m_iTimeOut;
    c.m_strSignCertAlias = m_strSignCertAlias;
    c.m_strEncCertAlias = m_strEncCertAlias;
    c.m_strDigestAlg = m_strDigestAlg;
    c.m_strEncAlg = m_strEncAlg;
    c.m_strSymmAlg = m_strSymmAlg;
    c.m_strSymmMode = m_strSymmMode;
    c.m_strSymmKey = m_strSymmKey;
    c.m_strSymmKeyMode = m_strSymmKeyMode;
    c.m_strSymmKeyInfo = m_strSymmKeyInfo;
    c.m_strSymmPadding = m_strSymmPadding;
    c.m_strASymmPadding = m_strASymmPadding;
    c.m_iGFlag = m_iGFlag;
    c.m_iTsaSignMode = m_iTsaSignMode;
    c.m_iTsaReqType = m_iTsaReqType;
    c.m_iIsEnter = m_iIsEnter;
    c.m_bIsHttps = m_bIsHttps;
    c.m_bIsServerErrorLog = m_bIsServerErrorLog;
    c.m_strTenantId = m_strTenantId;
    c.m_strPwd = m_strPwd;
    c.m_strUne = m_strUne;
    c.m_strMac = m_strMac;
    c.m_iEnvelopMode = m_iEnvelopMode;
    c.m_iBlockSize = m_iBlockSize;
    c.m_iencryptEnvelopCertId = m_iencryptEnvelopCertId;
    c.m_iSealCertMode = m_iSealCertMode;
    c.m_iP1VerifyMode = m_iP1VerifyMode;
    c.m_strFileSystemCharset = m_strFileSystemCharset;
    c.m_bIsUsedNewTCP = m_bIsUsedNewTCP;
    c.m_pServerIPPool = m_pServerIPPool;
    c.m_iIsLog = m_iIsLog;
    c.m_strLogPath = m_strLogPath;
    c.m_iLogSize = m_iLogSize;
    c.m_iRetryTimes = m_iRetryTimes;
    c.m_strQueryCertType = m_strQueryCertType;
    c.m_strQueryCertAsymmAlg = m_strQueryCertAsymmAlg;
    c.m_iBlockPosition = m_iBlockPosition;
    c.m_strReturnType = m_strReturnType;
    c.m_strRequestCert = m_strRequestCert;
    c.m_strDSCert = m_strDSCert;
    c.m_strIssuerDNAndSN = m_strIssuerDNAndSN;
    c.m_strCertId = m_strCertId;
    c.m_iQueryCertId = m_iQueryCertId;
    c.m_strQueryCertAlias = m_strQueryCertAlias;
    c.m_llFileSize = m_llFileSize;
    c.m_strEncCertInfo = m_strEncCertInfo;
    c.m_iIsCertBase64 = m_iIsCertBase64;
    c.m_strKeyAlgorithm = m_strKeyAlgorithm;
    c.m_strSignPadding = m_strSignPadding;
    // The names differ here: the suffix field carries m_strOrganization.
    c.m_strEbSuffix = m_strOrganization;
    c.m_pszFileName = nullptr;
    return c;
}

// With m_iHighConcurrency at 0 the object keeps the whole reply and its code, even a 0, for the
// getters to read. Otherwise only a failure leaves its code and text behind, and a success leaves
// the earlier code standing.
void CQivoClientProc::StoreResult(ConfigInfo record, const char* /*traceName*/)
{
    if (m_iHighConcurrency == 0) {
        mstResponse = record.mstResponse;
        m_ReplyFieldTable = record.m_ReplyFieldTable;
        m_strReplyPart = record.m_strReplyPart;
        m_lErrCode = record.m_lErrCode;
    }
    if (record.m_lErrCode != 0) {
        CAttachCritical guard(m_resultLock);
        m_lErrCode = record.m_lErrCode;
        m_strErrorMsg = record.m_strErrorMsg;
    }
}

int CQivoClientProc::ResetResult(int /*ignored*/)
{
    m_lErrCode = 0;
    // The file is closed before it is removed, since some platforms refuse to delete an open file.
    // The null pointer keeps a second reset from closing it twice.
    if (mstResponse.pResultFile) {
        std::fclose(mstResponse.pResultFile);
        mstResponse.pResultFile = nullptr;
        if (!mstResponse.strResultFileName.empty())
            std::remove(mstResponse.strResultFileName.c_str());
        mstResponse.strResultFileName.clear();
    }
    m_ReplyFieldTable.Clear();
    RemoveTempOutputFile();
    return 0;
}

int CQivoClientProc::GetErrorCodeEx()
{
    return m_lErrCode;
}

// Copies [pos, pos + size) of the last reply: the 3010 gate, 3001 without a length pointer, 3106 when
// the given buffer is short. A range outside the reply counts as empty.
int CQivoClientProc::CopyResultRange(int pos, int size, char* buf, int* len)
{
    if (m_lErrCode != 0)
        return Fail(kGateCode);
    if (!mstResponse.RangeFits(pos, size))
        pos = size = 0;
    m_lErrCode = 0;
    if (!len)
        return Fail(3001);
    // For a 20-byte range and *len of 10, *len becomes 20 and the call ends in 3106. With a null
    // buf the same range just stores 20 and succeeds, so callers can ask for the size first.
    if (buf && *len < size) {
        *len = size;
        return Fail(3106);
    }
    if (buf && size > 0)
        std::memcpy(buf, mstResponse.strMemoryBuffer.data() + pos, static_cast<size_t>(size));
    *len = size;
    return m_lErrCode;
}

int CQivoClientProc::GetDataEx(char* buf, int* len)
{
    // A type 7 reply with bVerifyReply set reports no data: the range becomes 0, 0 and a caller
    // gets success with *len 0. The error gate still applies, because CopyResultRange checks it.
    const bool detachedVerify = mstResponse.iRequestType == 7 && mstResponse.bVerifyReply;
    return CopyResultRange(detachedVerify ? 0 : mstResponse.iDataPos, detachedVerify ? 0 : mstResponse.iDataLen,
                           buf, len);
}

// Pair 12 gives an offset and a length inside strMemoryBuffer, so the table and the buffer must
// come from the same reply; StoreResult replaces both together.
int CQivoClientProc::GetDigestAlgEx(char* buf, int* len)
{
    return CopyResultRange(m_ReplyFieldTable.PairOffset(12), m_ReplyFieldTable.PairLength(12), buf, len);
}

int CQivoClientProc::GetTSASignedTime(char* buf, int* len)
{
    return CopyResultRange(m_ReplyFieldTable.PairOffset(15), m_ReplyFieldTable.PairLength(15), buf, len);
}

// The value lives in m_strReplyPart, outside the reply buffer, so CopyResultRange cannot serve it.
// The same gate, size query and 3106 answer are repeated here.
int CQivoClientProc::GetTSASID(char* buf, int* len)
{
    if (m_lErrCode != 0)
        return Fail(kGateCode);
    if (!len)
        return Fail(3001);
    const int size = static_cast<int>(m_strReplyPart.size());
    if (buf && *len < size) {
        *len = size;
        return Fail(3106);
    }
    if (buf && size > 0)
        std::memcpy(buf, m_strReplyPart.data(), m_strReplyPart.size());
    *len = size;
    return m_lErrCode;
}

int CQivoClientProc::GetTSDataGEx(const char*, int, char*, int*)
{
    m_lErrCode = 0;
    return 0;
}

int CQivoClientProc::GetCertInfoEx(const char* type, int item, const char* /*ignored*/, char* buf, int* len)
{
    if (m_lErrCode != 0)
        return Fail(kGateCode);
    m_lErrCode = 0;
    if (m_iGFlag == 0) {
        if (!type || item < 0 || !len)
            m_lErrCode = 3001;
        else if (std::strcmp(type, "VS") != 0 && std::strcmp(type, "SC") != 0)
            m_lErrCode = 12;
    }
    if (!len)
        return Fail(3001);
    // Item -1 copies nothing and leaves *len alone. It returns 3001 when m_iGFlag is 0, because
    // negative items were rejected above, and 0 otherwise.
    if (item == -1)
        return m_lErrCode;
    const int pair = PairOfItem(item);
    if (pair == 0)
        return Fail(3001);
    int pos = m_ReplyFieldTable.PairOffset(pair);
    int size = m_ReplyFieldTable.PairLength(pair);
    if (!mstResponse.RangeFits(pos, size))
        pos = size = 0;
    const char* field = mstResponse.strMemoryBuffer.data() + pos;
    // Unlike in CopyResultRange, a short buffer is no error here: nothing is copied and *len
    // receives the field size.
    if (buf && *len >= size && size > 0) {
        if (m_iGFlag == 1 && (item == 0 || item == 1)) {
            std::vector<BYTE> decoded(static_cast<size_t>(size) + 1, 0);
            int decodedLen = size;
            Base64DecodeBuffer(field, size, decoded.data(), &decodedLen);
            std::string text(reinterpret_cast<const char*>(decoded.data()), static_cast<size_t>(decodedLen));
            if (item == 0) {
                std::string local;
                ConvertPathToLocal(text.c_str(), local);
                text = local;
            }
            // Path conversion may lengthen the text, while the buffer was checked against size
            // only, so the copy stops at size bytes.
            std::memcpy(buf, text.data(), std::min(text.size(), static_cast<size_t>(size)));
        } else {
            std::memcpy(buf, field, static_cast<size_t>(size));
        }
    }
    *len = size;
    return m_lErrCode;
}

int CQivoClientProc::Base64EncodeToResult(const unsigned char* data, int len, std::string& dest)
{
    m_lErrCode = 0;
    int cap = Base64EncodedLength(len, 0);
    std::vector<char> text(static_cast<size_t>(cap) + 1, '\0');
    if (!Base64EncodeBuffer(data, len, text.data(), &cap, 0, 1))
        return Fail(3107);
    // The destination is assigned only after a successful encoding, so a 3107 leaves its old
    // content in place.
    dest.assign(text.data(), static_cast<size_t>(cap));
    return m_lErrCode;
}

int CQivoClientProc::Base64DecodeResult(int capacity, char* buf, int* len)
{
    m_lErrCode = 0;
    if (capacity < 0)
        return Fail(3108);
    std::vector<BYTE> work(static_cast<size_t>(capacity) + 1, 0);
    int decodedLen = capacity;
    const std::string source = mstResponse.Result();
    if (!Base64DecodeBuffer(source.data(), static_cast<int>(source.size()), work.data(), &decodedLen))
        return Fail(3108);
    // The decoded bytes replace the reply before len and buf are looked at. With a null len the
    // caller can still fetch them through GetDataEx, and after a 3106 the reply is already
    // decoded.
    mstResponse.strMemoryBuffer.assign(reinterpret_cast<const char*>(work.data()), static_cast<size_t>(decodedLen));
    mstResponse.iDataPos = 0;
    mstResponse.iDataLen = decodedLen;
    if (!len)
        return m_lErrCode;
    if (buf) {
        if (*len < decodedLen) {
            *len = decodedLen;
            return Fail(3106);
        }
        // The full *len bytes are cleared, so *len must not exceed the real buffer. With *len of
        // 100 and 30 decoded bytes, 70 zero bytes follow the data.
        std::memset(buf, 0, static_cast<size_t>(*len));
        std::memcpy(buf, work.data(), static_cast<size_t>(decodedLen));
    }
    *len = decodedLen;
    return m_lErrCode;
}

// The copy comes from calloc and belongs to the caller, who releases it with free. Whatever code
// GetDataEx fails with, the caller sees 1.
int CQivoClientProc::GetResultCopy(char** buf, int* len)
{
    if (!buf || !len)
        return 1;
    int size = 0;
    if (GetDataEx(nullptr, &size) != 0)
        return 1;
    // An empty result counts as success but leaves *buf and *len untouched, so the caller has to
    // initialise them.
    if (size < 1)
        return 0;
    *len = size;
    char* copy = static_cast<char*>(std::calloc(static_cast<size_t>(size) + 1, 1));
    if (!copy)
        return 1;
    *buf = copy;
    // At this point *buf already points at the block, so even a failure leaves it with the caller
    // to free.
    if (GetDataEx(copy, &size) != 0)
        return 1;
    copy[size] = '\0';
    return 0;
}
