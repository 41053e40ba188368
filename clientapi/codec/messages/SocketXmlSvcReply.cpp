// Service-identifier replies: the result element and the reply items.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "clientapi/codec/messages/CQivoSocketXML.h"
#include "clientapi/codec/messages/ReplyText.h"
#include "clientapi/records/QivoResultCodes.h"

namespace {

// Ties a request code to the element that holds its result. The prefix leaves out the closing '>'
// so that a start tag with attributes also matches; the end tag is complete.
struct ResultElement {
    int code;
    const char* prefix;
    const char* endTag;
};

// Several codes may share an element, but each code should have one row, since
// AnalyzeResponse_Sign keeps the last match. A code without a row makes it return QIVO_ERR_PARAM.
const ResultElement kSignResultElements[] = {
    {0, "<DSignData", "</DSignData>"},   {1, "<DSignData", "</DSignData>"},
    {2, "<DSignData", "</DSignData>"},   {4, "<DSignData", "</DSignData>"},
    {7, "<DSignData", "</DSignData>"},   {9, "<DSignData", "</DSignData>"},
    {31, "<DSignData", "</DSignData>"},  {43, "<DSignData", "</DSignData>"},
    {50, "<DSignData", "</DSignData>"},  {3, "<EnvelopData", "</EnvelopData>"},
    {5, "<DTsaData", "</DTsaData>"},     {6, "<DTsaData", "</DTsaData>"},
    {8, "<EncryptedData", "</EncryptedData>"}, {39, "<EncryptedData", "</EncryptedData>"},
    {10, "<RandomData", "</RandomData>"}, {11, "<Response", "</Response>"},
    {14, "<Response", "</Response>"},    {15, "<Response", "</Response>"},
    {17, "<Response", "</Response>"},    {12, "<ctlAltNames", "</ctlAltNames>"},
    {13, "<ctlContent", "</ctlContent>"}, {16, "<SignMethodData", "</SignMethodData>"},
    {18, "<GetEncryptMethodData", "</GetEncryptMethodData>"},
    {19, "<ServerCertificateData", "</ServerCertificateData>"},
    {20, "<CertInfo", "</CertInfo>"},    {21, "<CertInfoByOid", "</CertInfoByOid>"},
    {22, "<WSvalidateCertType", "</WSvalidateCertType>"},
    {23, "<EncryptedData", "</EncryptedData>"}, {24, "<PlainData", "</PlainData>"},
    {34, "<PlainData", "</PlainData>"},  {25, "<CipherText", "</CipherText>"},
    {26, "<PlainText", "</PlainText>"},  {27, "<ResultData", "</ResultData>"},
    {30, "<ResultData", "</ResultData>"}, {28, "<TimeStampRequest", "</TimeStampRequest>"},
    {29, "<TimeStampResponse", "</TimeStampResponse>"}, {33, "<XMLSignData", "</XMLSignData>"},
    {40, "<DigestData", "</DigestData>"},
};

enum class FieldAction { Find, Nothing };

// Describes how to find one reply item, looked up by group and index. In element mode itemStart is
// a tag prefix and the content begins after the next '>'; otherwise it begins right after
// itemStart, which suits an attribute value.
struct XmlField {
    int group;
    int index;
    const char* outer;      // outer element name, or null
    const char* itemStart;
    const char* itemEnd;
    bool elementMode;
};

// The outer element keeps equal item names apart: {-1, 0} and {-3, 10} both look for subjectdn,
// one inside DSCertInfo and the other inside TSACertInfo. Row {-2, 3} reads the fileName
// attribute, hence its closing quote and false mode.
const XmlField kXmlFields[] = {
    {-2, 0, nullptr, "<Item name=\"digestalg\"", "</Item>", true},
    {-2, 1, nullptr, "<Item name=\"digestdata\"", "</Item>", true},
    {-2, 2, nullptr, "<Item name=\"plaindata\"", "</Item>", true},
    {-2, 3, nullptr, "<Item name=\"plaindata\" fileName=\"", "\"", false},
    {-2, 4, nullptr, "<Item name=\"signedTime\"", "</Item>", true},
    {-1, 0, "DSCertInfo", "<Item name=\"subjectdn\"", "</Item>", true},
    {-1, 1, "DSCertInfo", "<Item name=\"issuerdn\"", "</Item>", true},
    {-1, 2, "DSCertInfo", "<Item name=\"serialnumber\"", "</Item>", true},
    {-1, 3, "DSCertInfo", "<Item name=\"version\"", "</Item>", true},
    {-1, 4, nullptr, "<PlainData", "</PlainData>", true},
    {-1, 7, nullptr, "<Item name=\"dscert\"", "</Item>", true},
    {-1, 100, "DSCertInfo", "<Item name=\"certdigest\"", "</Item>", true},
    {-3, 10, "TSACertInfo", "<Item name=\"subjectdn\"", "</Item>", true},
    {-3, 11, "TSACertInfo", "<Item name=\"issuerdn\"", "</Item>", true},
    {-3, 12, "TSACertInfo", "<Item name=\"serialnumber\"", "</Item>", true},
    {-3, 13, "TSACertInfo", "<Item name=\"signedtime\"", "</Item>", true},
    {-3, 14, "TSACertInfo", "<Item name=\"signedtsa\"", "</Item>", true},
};

// Position of needle in text at or after from, ignoring ASCII case.
size_t FindNoCase(std::string_view text, std::string_view needle, size_t from = 0)
{
    // An iterator beyond the end would be undefined; from equal to the size is still allowed.
    if (from > text.size())
        return ReplyText::npos;
    auto same = [](char a, char b) {
        // toupper is undefined for negative values other than EOF, so bytes above 127 must go
        // through unsigned char.
        return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
    };
    auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), needle.begin(),
                          needle.end(), same);
    // An empty needle matches at from, even at the very end of the text, so reaching the end
    // counts as a miss only for a needle with characters in it.
    return it == text.end() && !needle.empty() ? ReplyText::npos : static_cast<size_t>(it - text.begin());
}

// Indices a group accepts without a look-up.
bool XmlFieldIsNoop(int group, int index)
{
    // For example {-1, 5} is accepted though no row exists, while an unlisted index in group -2 or
    // -3 is a parameter error. Groups other than these three accept every index.
    if (group == -1)
        return index == 5 || index == 6 || index == 8 || index == 9;
    return group != -2 && group != -3;
}

// Pairs every service-identifier parse fills: {group, index, pair}.
struct PairFill {
    int group;
    int index;
    int pair;
};

// Each entry has a pair of its own, so their order does not matter. Pairs 14 and 15 are absent
// because they are filled only for a file name or for request type 5.
const PairFill kCommonPairs[] = {
    {-1, 0, 1}, {-1, 1, 2}, {-1, 2, 3}, {-1, 3, 4}, {-1, 7, 9}, {-1, 100, 11}, {-2, 0, 12}, {-2, 1, 13},
    {-3, 10, 18}, {-3, 11, 19}, {-3, 12, 20}, {-3, 13, 21}, {-3, 14, 22},
};

// The result code is dropped, because an absent field is normal. The pair then keeps its former
// content, which is why both parsers clear the table before filling it.
void FillPair(const CQivoSocketXML& xml, const char* reply, int len, ReplyFieldTable& table, int group, int index,
              int pair)
{
    xml.GetXmlReplyField(reply, len, group, index, &table.PairOffset(pair), &table.PairLength(pair));
}

void FillCommonPairs(const CQivoSocketXML& xml, const char* reply, int len, ReplyFieldTable& table)
{
    for (const PairFill& f : kCommonPairs)
        FillPair(xml, reply, len, table, f.group, f.index, f.pair);
}

// Locates the start-tag prefix .. end-tag result of one of the text-argument requests.
int LocateWs(const CQivoSocketXML& xml, const char* reply, int len, ResultLocator& loc, const char* prefix,
             const char* endTag)
{
    if (!reply || len <= 0)
        return QIVO_ERR_PARAM;
    int rc = xml.AnalyzeResponse(reply, len);
    if (rc != QIVO_OK)
        return rc;
    // A null prefix asks for the status check alone and leaves loc as it was.
    if (!prefix)
        return QIVO_OK;
    return xml.FindElement(reply, len, prefix, endTag, &loc.iDataPos, &loc.iDataLen);
}

}  // namespace

// Finds a result by an exact, case-sensitive search and reports it as an offset and length within
// reply, copying nothing. An empty element succeeds with length 0. If the end tag is missing, the
// offset has already been stored although the call fails.
int CQivoSocketXML::FindElement(const char* reply, int receiveLen, const char* startPrefix, const char* endTag,
                                int* piOffset, int* piLength) const
{
    int offset = 0, length = 0;
    // Both outputs are zeroed first so that a failed search does not leave values from an earlier
    // reply.
    if (piOffset) *piOffset = 0;
    if (piLength) *piLength = 0;
    std::string_view text = ReplyText::View(reply, receiveLen);
    size_t start = 0;
    if (startPrefix && *startPrefix) {
        size_t p = text.find(startPrefix);
        if (p == ReplyText::npos)
            return QIVO_ERR_BAD_REPLY;
        // Passes over attributes to the end of the start tag. In <PlainText id="1">abc</PlainText>
        // at offset 0 the '>' is at 17, so the content starts at 18 and has length 3.
        size_t gt = text.find('>', p + std::strlen(startPrefix));
        if (gt == ReplyText::npos)
            return QIVO_ERR_BAD_REPLY;
        start = gt + 1;
        offset = static_cast<int>(start);
        if (piOffset) *piOffset = offset;
    }
    if (endTag && *endTag) {
        // Searched from the beginning of the reply, not from start, so the first end tag in the
        // text decides.
        size_t e = text.find(endTag);
        if (e == ReplyText::npos || e < start)  // an end tag before its start tag is a broken reply
            return QIVO_ERR_BAD_REPLY;
        length = static_cast<int>(e - start);
        if (piLength) *piLength = length;
    }
    return QIVO_OK;
}

// On success loc holds a position in the caller's reply buffer, which must stay alive while the
// result is used. The three queries below work the same way with other elements.
int CQivoSocketXML::AnalyzeResponse_WSpriKeyDecrypt(const char* reply, int len, ResultLocator& loc) const
{
    return LocateWs(*this, reply, len, loc, "<PlainText", "</PlainText>");
}

int CQivoSocketXML::AnalyzeResponse_WSpubKeyEncrypt(const char* reply, int len, ResultLocator& loc) const
{
    return LocateWs(*this, reply, len, loc, "<CipherText", "</CipherText>");
}

int CQivoSocketXML::AnalyzeResponse_WSqueryCTLAltNames(const char* reply, int len, ResultLocator& loc) const
{
    return LocateWs(*this, reply, len, loc, "<ctlAltNames", "</ctlAltNames>");
}

int CQivoSocketXML::AnalyzeResponse_WSqueryCTL(const char* reply, int len, ResultLocator& loc) const
{
    return LocateWs(*this, reply, len, loc, "<ctlContent", "</ctlContent>");
}

// The reply has no result to locate, so the null tags make LocateWs stop after the status check
// and the locator merely fills its parameter.
int CQivoSocketXML::AnalyzeResponse_WSdelCTL(const char* reply, int len) const
{
    ResultLocator unused;
    return LocateWs(*this, reply, len, unused, nullptr, nullptr);
}

int CQivoSocketXML::AnalyzeResponse_WSsetCTL(const char* reply, int len) const
{
    ResultLocator unused;
    return LocateWs(*this, reply, len, unused, nullptr, nullptr);
}

// loc.iRequestType is an input and must be set before the call; the positions in loc are outputs.
// The table is filled whether or not the result element is found.
int CQivoSocketXML::AnalyzeResponse_Sign(const char* reply, int receiveLen, ResultLocator& loc,
                                         ReplyFieldTable& table) const
{
    if (!reply || receiveLen <= 0)
        return QIVO_ERR_PARAM;
    int rc = AnalyzeResponse(reply, receiveLen);
    if (rc != QIVO_OK)
        return rc;

    const ResultElement* element = nullptr;
    for (const ResultElement& e : kSignResultElements)
        if (e.code == loc.iRequestType)
            element = &e;
    // Stays in force when the code has no row in the table.
    int result = QIVO_ERR_PARAM;
    if (element) {
        result = FindElement(reply, receiveLen, element->prefix, element->endTag, &loc.iDataPos, &loc.iDataLen);
        // Type 5 has a second part, DTsaSid, located only after the main element was found. If it
        // is missing the call fails, though iDataPos and iDataLen are already set.
        if (result == QIVO_OK && loc.iRequestType == 5)
            result = FindElement(reply, receiveLen, "<DTsaSid", "</DTsaSid>", &loc.iPartPos, &loc.iPartLen);
    }

    table.Clear();
    // Pair 15, the signed time, is filled for this type alone and is not in the common list.
    if (loc.iRequestType == 5)
        FillPair(*this, reply, receiveLen, table, -2, 4, 15);
    if (loc.iRequestType == 50)
        FillPair(*this, reply, receiveLen, table, -2, 1, 13);
    FillCommonPairs(*this, reply, receiveLen, table);
    table.SetSelector(-3);
    // Returned last, so a caller that gets an error for a missing element still has the
    // certificate and digest fields found in the reply.
    return result;
}

// Null or empty input is caught by AnalyzeResponse, and a failure there leaves the table and both
// outputs unchanged. Once the status is good the result is QIVO_OK, even if no data was found.
int CQivoSocketXML::AnalyzeResponse_VerifySign(const char* reply, int receiveLen, int iRequestType,
                                               ReplyFieldTable& table, int* piDataPos, int* piDataLen,
                                               bool bFileName) const
{
    int rc = AnalyzeResponse(reply, receiveLen);
    if (rc != QIVO_OK)
        return rc;
    int pos = 0, len = 0;
    table.Clear();
    if (iRequestType == 5)
        FillPair(*this, reply, receiveLen, table, -2, 4, 15);
    if (iRequestType == 50)
        FillPair(*this, reply, receiveLen, table, -2, 1, 13);
    // Type 8 first takes the PlainData element as its data. The plaindata item looked up further
    // down replaces it if present; if absent, that look-up writes nothing and this result stays.
    // The order of the two calls therefore matters.
    if (iRequestType == 8)
        GetXmlReplyField(reply, receiveLen, -1, 4, &pos, &len);
    FillCommonPairs(*this, reply, receiveLen, table);
    GetXmlReplyField(reply, receiveLen, -2, 2, &pos, &len);
    table.SetSelector(-3);
    // Asking for the file name also changes the selector from -3 to -2, so this must come after
    // the first SetSelector.
    if (bFileName) {
        FillPair(*this, reply, receiveLen, table, -2, 3, 14);
        table.SetSelector(-2);
    }
    // Both are 0 when neither place held any data.
    if (piDataPos) *piDataPos = pos;
    if (piDataLen) *piDataLen = len;
    return QIVO_OK;
}

// Searches by the first row that matches group and index. An item missing from the reply still
// gives QIVO_OK with the outputs unwritten, so callers must set them beforehand.
int CQivoSocketXML::GetXmlReplyField(const char* reply, int receiveLen, int group, int index, int* piOffset,
                                     int* piLength) const
{
    for (const XmlField& f : kXmlFields) {
        if (f.group != group || f.index != index)
            continue;
        // Declared outside the if so that the pointers from c_str stay valid during the call.
        // "TSACertInfo" becomes "<TSACertInfo", open for attributes, and "</TSACertInfo>".
        std::string outerStart, outerEnd;
        if (f.outer) {
            outerStart = std::string("<") + f.outer;
            outerEnd = std::string("</") + f.outer + ">";
        }
        return FindElementContent(reply, receiveLen, f.outer ? outerStart.c_str() : nullptr,
                                  f.outer ? outerEnd.c_str() : nullptr, f.itemStart, f.itemEnd, piOffset, piLength,
                                  f.elementMode);
    }
    return XmlFieldIsNoop(group, index) ? QIVO_OK : QIVO_ERR_PARAM;
}

// Returns QIVO_OK on every path and writes the outputs only when content was found, so unchanged
// outputs are the sign of a miss. Tags match without regard to case, unlike in FindElement.
int CQivoSocketXML::FindElementContent(const char* reply, int receiveLen, const char* outerStart,
                                       const char* outerEnd, const char* itemStart, const char* itemEnd,
                                       int* piOffset, int* piLength, bool elementMode) const
{
    const std::string_view start = itemStart ? itemStart : "";
    const std::string_view end = itemEnd ? itemEnd : "";
    if (start.empty() || end.empty())
        return QIVO_OK;

    std::string_view text = ReplyText::View(reply, receiveLen);
    size_t base = 0;
    if (outerStart && *outerStart) {
        size_t os = FindNoCase(text, outerStart);
        size_t oe = FindNoCase(text, outerEnd ? outerEnd : "");
        // Without a complete outer element the item counts as absent; it is not looked for in the
        // rest of the reply.
        if (os == ReplyText::npos || oe == ReplyText::npos || oe < os)
            return QIVO_OK;
        // Remembers how much was cut off in front, so the final offset refers to the whole reply:
        // an outer element at 100 with content at 30 inside it gives 130.
        base = os;
        // Ends the text before the outer end tag, so an item of the same name in a later block
        // cannot be picked up.
        text = text.substr(os, oe - os);
    }

    size_t p = FindNoCase(text, start);
    if (p == ReplyText::npos)
        return QIVO_OK;
    size_t contentStart = p + start.size();
    // For an attribute such as fileName="a.pdf" this step is skipped: the content begins right
    // after the opening quote and runs to the next one.
    if (elementMode) {
        size_t gt = text.find('>', contentStart);
        if (gt == ReplyText::npos)
            return QIVO_OK;
        contentStart = gt + 1;
    }
    size_t contentEnd = FindNoCase(text, end, contentStart);
    // Empty content is treated like a missing item, so a value found earlier by the caller is not
    // replaced by an empty one.
    if (contentEnd == ReplyText::npos || contentEnd == contentStart)
        return QIVO_OK;
    if (piOffset) *piOffset = static_cast<int>(base + contentStart);
    if (piLength) *piLength = static_cast<int>(contentEnd - contentStart);
    return QIVO_OK;
}
