// Business-type replies: result fields as headers, the result as the body.
#include <cstdlib>
#include <cstring>

#include "clientapi/codec/LogSetup.h"
#include "clientapi/codec/messages/CQivoSocketXML.h"
#include "clientapi/codec/messages/MessageText.h"
#include "clientapi/codec/messages/ReplyText.h"
#include "clientapi/records/QivoResultCodes.h"

namespace {

// Nine digits give at most 999999999, which fits an int.
const size_t kMaxLengthDigits = 9;
const char kBodyKey[] = "\r\n\r\n";

// Ties a group and index to the header that holds the field. Keys are in upper case because the
// search runs on an upper-cased reply, and their leading line break keeps "SN: " from matching
// inside another header's name.
struct HeaderField {
    int group;  // -13 stands for both -1 and -3
    int index;
    const char* key;
};

const HeaderField kHeaderFields[] = {
    {-2, 2, kBodyKey},
    {-13, 0, "\r\nDN: "},        {-13, 1, "\r\nISSDN: "},    {-13, 2, "\r\nSN: "},
    {-13, 3, "\r\nVERSION: "},   {-13, 5, "\r\nNOTBEFORE: "}, {-13, 6, "\r\nNOTAFTER: "},
    {-13, 7, "\r\nDSCERT: "},    {-3, 13, "\r\nSIGNEDDATE: "}, {-3, 14, "\r\nSIGNEDDATEMS: "},
    {-9, 0, "\r\nPLAIN: "},      {-9, 1, "\r\nTEMPFILENAME: "},
};

// Group/index pairs that are accepted without a look-up.
bool HeaderFieldIsNoop(int group, int index)
{
    // Only groups -1, -2 and -3 can refuse an index: group -1 with index 13 has no row above and
    // is not listed here, so GetReplyField returns QIVO_ERR_PARAM, while an unknown group passes.
    switch (group) {
    case -2: return index == 0 || index == 1 || index == 3 || index == 4;
    case -1: return index == 4 || index == 8 || index == 9 || index == 100;
    case -3: return index == 4 || index == 10 || index == 11 || index == 12;
    case -9: return true;
    default: return true;
    }
}

// Certificate fields: {index, pair}.
struct CertPair {
    int index;
    int pair;
};
// Index 4 is left out, being one of the pairs accepted without a look-up.
const CertPair kCertPairs[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {5, 6}, {6, 7}, {7, 9}};

// The look-up results can be ignored: each index here has a row for both -1 and -3, and a header
// that is absent still gives QIVO_OK with its pair untouched.
void FillCertPairs(const CQivoSocketXML& xml, const char* upper, int len, ReplyFieldTable& table, int group)
{
    table.SetSelector(group);
    for (const CertPair& c : kCertPairs)
        xml.GetReplyField(upper, group, c.index, &table.PairOffset(c.pair), &table.PairLength(c.pair), len);
}

void FillTimePairs(const CQivoSocketXML& xml, const char* upper, int len, ReplyFieldTable& table)
{
    table.SetSelector(-3);
    xml.GetReplyField(upper, -3, 13, &table.PairOffset(21), &table.PairLength(21), len);
    xml.GetReplyField(upper, -3, 14, &table.PairOffset(22), &table.PairLength(22), len);
}

}  // namespace

// Finds a value in the upper-cased reply and gives its offset from the start of the reply. The
// body key takes a route of its own through Content-Length; other keys are searched as header
// lines. A header that is not found is no error and leaves both outputs as they were, so callers
// must set them beforehand.
int CQivoSocketXML::FindHeaderValue(const char* upperReply, const char* key, const char* endMark, int* piOffset,
                                    int* piLength, int receiveLen) const
{
    std::string_view text = ReplyText::View(upperReply, receiveLen);
    if (!key)
        return QIVO_OK;
    if (std::strcmp(key, kBodyKey) == 0) {
        const std::string_view lengthKey = "CONTENT-LENGTH: ";
        size_t p = text.find(lengthKey);
        // Without a length header the body is reported as -1, -1 and the call still succeeds.
        if (p == ReplyText::npos) {
            if (piOffset) *piOffset = -1;
            if (piLength) *piLength = -1;
            return QIVO_OK;
        }
        std::string digits;
        // The length must be one to nine decimal digits closed by a line break, which also keeps
        // atoll in range.
        if (!ReplyText::ValueUpTo(text, p + lengthKey.size(), "\r\n", digits) || digits.empty() ||
            digits.size() > kMaxLengthDigits || !IsDecimal(digits))
            return QIVO_ERR_BAD_REPLY;
        const long long n = std::atoll(digits.c_str());
        // The body must lie after the head, inside what arrived.
        size_t headEnd = text.find(kBodyKey);
        size_t bodyStart = headEnd == ReplyText::npos ? 0 : headEnd + 4;
        // Compared as signed numbers. With 300 bytes received and the body starting at 200, a
        // length of 100 passes and 101 means that part of the body has not arrived.
        if (n > static_cast<long long>(text.size()) - static_cast<long long>(bodyStart))
            return QIVO_ERR_BAD_REPLY;
        // Counted back from the end of the text: 300 - 100 = 200, which is the body start when
        // exactly n bytes follow the head.
        if (piOffset) *piOffset = static_cast<int>(static_cast<long long>(text.size()) - n);
        if (piLength) *piLength = static_cast<int>(n);
        return QIVO_OK;
    }
    size_t k = text.find(key);
    if (k == ReplyText::npos)
        return QIVO_OK;
    // k + 2 steps over the key's own line break. For "\r\nDN: " found at 50 the colon is at 54 and
    // the value starts at 56.
    size_t colon = text.find(": ", k + 2);
    if (colon == ReplyText::npos)
        return QIVO_OK;
    const size_t start = colon + 2;
    // A null or empty endMark falls back to the end of the line.
    size_t end = text.find(endMark && *endMark ? endMark : "\r\n", start);
    if (end == ReplyText::npos)
        return QIVO_OK;
    if (piOffset) *piOffset = static_cast<int>(start);
    if (piLength) *piLength = static_cast<int>(end - start);
    return QIVO_OK;
}

// Rows of kHeaderFields come first; a pair without a row is either accepted with the outputs
// untouched or refused.
int CQivoSocketXML::GetReplyField(const char* upperReply, int group, int index, int* piOffset, int* piLength,
                                  int receiveLen) const
{
    for (const HeaderField& f : kHeaderFields) {
        const bool groupMatches = f.group == group || (f.group == -13 && (group == -1 || group == -3));
        if (groupMatches && f.index == index)
            return FindHeaderValue(upperReply, f.key, "\r\n", piOffset, piLength, receiveLen);
    }
    return HeaderFieldIsNoop(group, index) ? QIVO_OK : QIVO_ERR_PARAM;
}

int CQivoSocketXML::AnalyzeResponse_Sign_1(const char* reply, int receiveLen, ResultLocator& loc,
                                           ReplyFieldTable& table, char* pszMessage) const
{
    int rc = AnalyzeResponseHeader(reply, receiveLen, pszMessage);
    if (rc != QIVO_OK) {
        QIVO_LOGE("QivoSocketXML", "CQivoSocketXML::AnalyzeResponse_Sign_1",
                  "[AnalyzeResponse_Sign_1] AnalyzeResponse lError:0x%08X\n", static_cast<unsigned>(rc));
        return rc;
    }
    // Upper-casing changes bytes in place and keeps the length, so offsets found in this copy also
    // hold for the reply itself.
    const std::string upper = MessageText::Upper(ReplyText::View(reply, receiveLen));
    table.Clear();
    FillCertPairs(*this, upper.c_str(), receiveLen, table, -1);
    table.SetSelector(-2);
    // The one look-up whose code matters, as a bad Content-Length fails the whole reply. The
    // certificate pairs are already filled by then.
    rc = GetReplyField(upper.c_str(), -2, 2, &loc.iDataPos, &loc.iDataLen, receiveLen);
    if (rc != QIVO_OK)
        return rc;
    FillTimePairs(*this, upper.c_str(), receiveLen, table);
    // Only these two request types look for the PLAIN and TEMPFILENAME headers, kept in pairs 16
    // and 17.
    if (loc.iRequestType == 106 || loc.iRequestType == 108) {
        table.SetSelector(-9);
        GetReplyField(upper.c_str(), -9, 0, &table.PairOffset(16), &table.PairLength(16), receiveLen);
        GetReplyField(upper.c_str(), -9, 1, &table.PairOffset(17), &table.PairLength(17), receiveLen);
    }
    return QIVO_OK;
}

int CQivoSocketXML::AnalyzeResponse_VerifySign_1(const std::string& reply, int receiveLen, int iRequestType,
                                                 ReplyFieldTable& table, int* piDataPos, int* piDataLen,
                                                 bool bParseExtraItem, char* pszMessage) const
{
    (void)iRequestType;
    // A negative or too large length is replaced by the string's own size, so no search runs past
    // the reply.
    if (receiveLen < 0 || static_cast<size_t>(receiveLen) > reply.size())
        receiveLen = static_cast<int>(reply.size());
    int rc = AnalyzeResponseHeader(reply.c_str(), receiveLen, pszMessage);
    if (rc != QIVO_OK) {
        QIVO_LOGE("QivoSocketXML", "CQivoSocketXML::AnalyzeResponse_VerifySign_1",
                  "[AnalyzeResponse_VerifySign_1] mlErrCode:0x%08X,iReceiveSize:%ld\n",
                  static_cast<unsigned>(rc), static_cast<long>(receiveLen));
        return rc;
    }
    table.Clear();
    const std::string upper = MessageText::Upper(ReplyText::View(reply.c_str(), receiveLen));
    FillCertPairs(*this, upper.c_str(), receiveLen, table, -1);
    table.SetSelector(-2);
    // Held in locals so that the caller's position and length stay unchanged when the look-up
    // fails.
    int pos = 0, len = 0;
    rc = GetReplyField(upper.c_str(), -2, 2, &pos, &len, receiveLen);
    if (rc != QIVO_OK)
        return rc;
    if (piDataPos) *piDataPos = pos;
    if (piDataLen) *piDataLen = len;
    // The same headers as for -1, now stored under selector -3, since the -13 rows serve both
    // groups.
    FillCertPairs(*this, upper.c_str(), receiveLen, table, -3);
    FillTimePairs(*this, upper.c_str(), receiveLen, table);
    // Leaves the table on selector -2; otherwise it stays on -3, set last by FillTimePairs.
    if (bParseExtraItem)
        table.SetSelector(-2);
    return QIVO_OK;
}
