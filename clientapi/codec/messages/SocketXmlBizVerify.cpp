// Business-type verify-side requests: the business type and per-type header lines of each code,
// and the signature-then-data body rule.
#include <algorithm>
#include <cstring>
#include <vector>

#include "clientapi/codec/Base64.h"
#include "clientapi/codec/LogSetup.h"
#include "clientapi/codec/messages/BizFraming.h"
#include "clientapi/codec/messages/CQivoSocketXML.h"
#include "clientapi/codec/messages/MessageText.h"
#include "clientapi/records/QivoResultCodes.h"

namespace {

using BizFraming::AddLine;

// Names the source of each header line's value; ResolveVerify turns it into text from the request.
// Fixed marks a line whose key already holds its whole text, such as "packagemode: 1", and Empty
// one whose key goes out with no value. A new source needs an enumerator here and a case there.
enum class Src {
    Fixed, Empty,
    DigestAlg, CertMode, AsymmAlg, Mac, PdfName, DocumentId, SignId, EncryptMode, SymmAlg, SymmPadding,
    CI, CertInfoPlain, B64CertInfo, B64PdfName, Query,
    SigLen, Token, TsaType, TsaDataLength, DataBytes, SignBytes, SignText,
    SymmKey,
};

// The key carries its own ": " separator. It is null in the row for codes 8 and 56, where
// SymmKeyLinesOf supplies the text, so code that reads a key must allow for null.
struct Line {
    const char* key;
    Src src;
};

// Tells BusinessWord how to form the business type. Sm3 and Sm4 choose between two words by an
// algorithm in the request and ignore the row's own word, which is null in those rows. EbSuffix
// appends to the row's word, so that word must be set.
enum class Word { Plain, Sm3, Sm4, EbSuffix };

// One row serves all the codes that send the same business word and lines.
struct VerifyRow {
    std::vector<int> codes;
    const char* word;  // null with Word::Plain: no businesstype line
    Word rule;
    std::vector<Line> lines;
};

const Line kDigest = {"digestalg: ", Src::DigestAlg};
const Line kSigLen = {"signdatalength: ", Src::SigLen};
const Line kToken = {"token: ", Src::Token};
// The value is always empty here, so the appid line carries no text from the request.
const Line kAppId = {"appid: ", Src::Empty};
const Line kCertMode = {"certmode: ", Src::CertMode};
const Line kCertInfo = {"certinfo: ", Src::CI};
const Line kTsaType = {"tsatype: ", Src::TsaType};

// The table is built on the first call and kept on the heap without being freed, so references to
// it stay valid while other static objects are destroyed at exit.
const std::vector<VerifyRow>& VerifyRows()
{
    static const std::vector<VerifyRow>* const rows = new std::vector<VerifyRow>([] {
        // Shared by codes 62, 65, 67, 73 and 79, so a change to this list alters the header of all
        // five.
        const std::vector<Line> unformat = {kDigest, kCertMode, kAppId, kCertInfo, kSigLen};
        const std::vector<Line> asymm = {kCertMode, {"asymmalg: ", Src::AsymmAlg}, kCertInfo};
        // Codes 51 and 52 share this list. It sends the PDF name in Base64, while code 49 has its
        // own list that sends the name as it stands.
        const std::vector<Line> pdfSeal = {kDigest, {"mac: ", Src::Mac}, {"pdfname: ", Src::B64PdfName}};
        const std::vector<Line> ofd = {kDigest, {"pdfname: ", Src::B64PdfName}};
        // A code with no row here, such as 6 or 10, is refused by BuildRequest_VerifySign_1. Rows
        // with a null word and the Plain rule yield an empty business word.
        return std::vector<VerifyRow>{
            {{0, 4, 5, 7, 32}, nullptr, Word::Plain, {}},
            {{1}, "detachverifysign", Word::Plain, {kDigest, kSigLen}},
            {{2}, "attachverifysign", Word::Plain, {kDigest}},
            {{3}, "decryptenvelop", Word::Plain, {}},
            {{8, 56}, "symmdecrypt", Word::Plain, {{nullptr, Src::SymmKey}}},
            {{9, 45}, "p1verifysign", Word::Plain, {kDigest, kCertMode, kCertInfo, kSigLen}},
            {{11}, "certTrust", Word::Plain, {{"trustCertName: ", Src::DataBytes}, {"trustCert: ", Src::SignBytes}}},
            {{41}, "asymmdecrypt", Word::Plain, asymm},
            {{42}, "xmlenvelopedverify", Word::Plain,
             {kDigest, {"User-Agent: Apache-HttpClient/UNAVAILABLE (java 1.5)", Src::Fixed}, kSigLen}},
            {{43}, "p1verifysign", Word::Plain, {kDigest, kCertMode, kCertInfo, kSigLen, kToken}},
            {{44}, nullptr, Word::Sm3, {kDigest, kSigLen}},
            {{46}, nullptr, Word::Sm4, {}},
            {{47}, "querycert", Word::Plain,
             {{"certuse: ", Src::Query}, {"keyalgorithm: ", Src::Query}, {"certmode: ", Src::Query},
              {"certinfo: ", Src::Query}}},
            {{49}, "pdfverify", Word::Plain, {kDigest, {"mac: ", Src::Mac}, {"pdfname: ", Src::PdfName}}},
            {{50}, "hashdetachverifysign", Word::Plain, {kDigest, kSigLen}},
            {{51}, "pdfsesealverify", Word::Plain, pdfSeal},
            {{52}, "pdfverifycompatibles", Word::Plain, pdfSeal},
            {{53}, "attachverifysign", Word::Plain,
             {kDigest, kCertMode, {"certinfo: ", Src::CertInfoPlain}, kToken}},
            {{54}, "detachverifysign", Word::Plain, {kDigest, kSigLen, kToken}},
            {{55}, "decryptenvelop", Word::Plain, {kToken}},
            {{59}, "stfverifytsvalidity", Word::Plain, {{"certid: ", Src::B64CertInfo}, kTsaType}},
            {{62}, "unformatverify", Word::Plain, unformat},
            {{63}, "unformatasymmdecrypt", Word::Plain, asymm},
            {{64}, "xmlenvelopingverify", Word::Plain, {kDigest, kSigLen}},
            {{65}, "unformatnormalverify", Word::Plain, unformat},
            {{66}, "apkverifysign", Word::Plain, {kDigest, kAppId, kCertInfo, kSigLen}},
            {{67}, "p1digestverifysign", Word::Plain, unformat},
            {{69}, "verifyebbyte", Word::EbSuffix, {kDigest, kCertMode, kCertInfo, kSigLen}},
            {{70}, "decryptsignenvelop", Word::Plain, {kDigest}},
            {{73}, "unformatonedigestverify", Word::Plain, unformat},
            {{74, 75}, "multiPersonEnvelopeParsing", Word::Plain, {}},
            {{76, 77}, "verifytsa", Word::Plain,
             {kTsaType, {"certmode: certid", Src::Fixed}, kAppId, {"certinfo: ", Src::Empty}}},
            {{79}, "verifyebfile", Word::EbSuffix, unformat},
            {{80}, "decryptsignenvelopspy", Word::Plain,
             {kDigest, kCertMode, kAppId, {"encryptmode: ", Src::EncryptMode}, {"symmalg: ", Src::SymmAlg},
              {"signcertmode: ", Src::CertMode}, {"symmpadding: ", Src::SymmPadding}, kCertInfo,
              {"signdata: ", Src::SignText}}},
            {{81}, "mofverifytsa", Word::Plain, {kTsaType, kCertMode, kAppId, {"certinfo: ", Src::Empty}}},
            {{82}, nullptr, Word::Sm3, {kDigest, kSigLen, kToken}},
            {{83}, nullptr, Word::Sm4, {kToken}},
            {{84}, "verifypdf", Word::Plain, {kDigest, kAppId}},
            {{85}, "ofdsesealverify", Word::Plain, ofd},
            {{86}, "ofdvsign", Word::Plain, ofd},
            {{87}, "degenstructure", Word::Plain, {kDigest, {"certid: ", Src::B64CertInfo}}},
            {{88}, "decryptenvelop", Word::Plain, {{"packagemode: 1", Src::Fixed}}},
            {{102}, "sealVerifyForHtml", Word::Plain,
             {kDigest, kAppId, {"documentId: ", Src::DocumentId}, {"signId: ", Src::SignId}}},
            {{109}, "governmentpdfsesealverify", Word::Plain, {kDigest, kAppId, {"pdfname: ", Src::B64PdfName}}},
            {{110}, "governmentofdsesealverify", Word::Plain, ofd},
            {{114}, "officeVerify", Word::Plain, {{"pdfname: ", Src::B64PdfName}}},
            {{119}, "xmlenvelopedverify", Word::Plain, {kDigest, kSigLen}},
            {{120}, "xmlenvelopingverify", Word::Plain, {kDigest, kSigLen}},
            {{123}, "verifytsa", Word::Plain,
             {kTsaType, {"certmode: certid", Src::Fixed}, kAppId, {"tsadatalength: ", Src::TsaDataLength}}},
        };
    }());
    return *rows;
}

// Codes whose body is the signature followed by the data.
bool SignatureThenData(int code)
{
    // For a listed code the body holds the data, with the signature in front of it when the
    // message body type is "first". For other codes, apart from 11, the body is pbSignData alone,
    // so adding a code here also changes which buffer is sent.
    static const int codes[] = {1, 9, 43, 44, 45, 50, 54, 62, 65, 66, 67, 69, 73, 79, 80, 123};
    return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

// Codes for which a nonzero iTotalLength from the caller replaces the computed content length as
// the total. For the others the caller's value is ignored.
bool SendsTotalLength(int code)
{
    static const int codes[] = {1, 2, 3, 8, 9, 43, 44, 53, 54, 55, 56, 62, 65, 69, 70, 73, 74, 82, 87};
    return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

// A null pointer or a size of zero or less gives an empty string. The copy goes by length, so zero
// bytes inside the input are kept.
std::string Bytes(const BYTE* p, int n)
{
    if (!p || n <= 0)
        return std::string();
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

// The four query values of code 47, in line order.
int QueryValue(const VerifyRequestInfo& r, int index, std::string& v)
{
    // The index is the position among the row's Query lines, counted by TypeLines. Index 3 falls
    // to the default branch, where the certificate text is prepared according to the query's own
    // certificate mode, not strCertMode.
    switch (index) {
    case 0: v = r.strCertUse; return QIVO_OK;
    case 1: v = r.strQueryKeyAlg; return QIVO_OK;
    case 2: v = r.strQueryCertMode; return QIVO_OK;
    default: return BizFraming::CertInfo(r.strQueryCertInfo, r.strQueryCertMode, false, v);
    }
}

// Puts into v the text that belongs after the line's key. Plain fields are copied and succeed; the
// certificate, Base64 and symmetric key cases pass on the result code of their helper. queryIndex
// matters for Src::Query alone.
int ResolveVerify(const VerifyRequestInfo& r, Src src, int queryIndex, std::string& v)
{
    const int code = r.iRequestType;
    switch (src) {
    case Src::Fixed:
    // v is cleared so that no value left from an earlier line can follow this key.
    case Src::Empty: v.clear(); return QIVO_OK;
    case Src::DigestAlg: v = r.strDigestAlg; return QIVO_OK;
    case Src::CertMode: v = r.strCertMode; return QIVO_OK;
    case Src::AsymmAlg: v = r.strAsymmAlg; return QIVO_OK;
    case Src::Mac: v = r.strMac; return QIVO_OK;
    case Src::PdfName: v = r.strPdfName; return QIVO_OK;
    case Src::DocumentId: v = r.strDocumentId; return QIVO_OK;
    case Src::SignId: v = r.strSignId; return QIVO_OK;
    case Src::EncryptMode: v = r.strEncryptMode; return QIVO_OK;
    case Src::SymmAlg: v = r.strSymmAlg; return QIVO_OK;
    case Src::SymmPadding: v = r.strSymmPadding; return QIVO_OK;
    // Codes 9 and 45 pass true for the flag. Code 43 sends the same business word, p1verifysign,
    // but passes false.
    case Src::CI: return BizFraming::CertInfo(r.strCertInfo, r.strCertMode, code == 9 || code == 45, v);
    case Src::CertInfoPlain: v = r.strCertInfo; return QIVO_OK;
    case Src::B64CertInfo: return BizFraming::Base64Value(r.strCertInfo, BizFraming::kValueArea, v);
    case Src::B64PdfName: return BizFraming::Base64Value(r.strPdfName, BizFraming::kValueArea, v);
    case Src::Query: return QueryValue(r, queryIndex, v);
    case Src::SigLen:
    // Both keys report the byte count of pbSignData in decimal. Code 123 sends it as tsadatalength
    // because its timestamp travels in that buffer.
    case Src::TsaDataLength: v = MessageText::Decimal(r.lSignDataSize); return QIVO_OK;
    case Src::Token: v = MessageText::Decimal(r.iToken); return QIVO_OK;
    case Src::TsaType: v = BizFraming::TsaTypeText(r.iTsaType); return QIVO_OK;
    // Used by code 11, whose trustCertName line carries pbData. Its trustCert line carries
    // pbSignData as received, while the body holds the same input decoded.
    case Src::DataBytes: v = Bytes(r.pbData, r.lDataSize); return QIVO_OK;
    case Src::SignBytes: v = Bytes(r.pbSignData, r.lSignDataSize); return QIVO_OK;
    case Src::SignText: {
        std::string all = Bytes(r.pbSignData, r.lSignDataSize);
        // Cuts the value at the first zero byte, since it goes into a text header. Five bytes
        // "AB", zero, "CD" give "AB". The bound keeps the scan inside the string when there is no
        // zero byte.
        v = all.substr(0, strnlen(all.c_str(), all.size()));
        return QIVO_OK;
    }
    case Src::SymmKey: return BizFraming::SymmKeyLinesOf(r, v);
    }
    // Reached for a value outside the enumerators. Because the switch has no default, a compiler
    // can warn when a new Src has no case.
    return QIVO_ERR_PARAM;
}

// Forms the business word from the row's rule and, for three of the rules, from the request.
std::string BusinessWord(const VerifyRow& row, const VerifyRequestInfo& r)
{
    switch (row.rule) {
    // Applies to codes 44 and 82. Upper-casing makes "sm3" and "SM3" both give mofverifysign;
    // another digest gives detachverifysign.
    case Word::Sm3: return MessageText::Upper(r.strDigestAlg) == "SM3" ? "mofverifysign" : "detachverifysign";
    // Codes 46 and 83 look at strEnvSymmAlg, the envelope's algorithm field, and not at
    // strSymmAlg.
    case Word::Sm4: return MessageText::Upper(r.strEnvSymmAlg) == "SM4" ? "mofdecryptenvelop" : "decryptenvelop";
    // Building a std::string from a null pointer is undefined, so each EbSuffix row must have a
    // word, as 69 and 79 do. A suffix "X" turns verifyebfile into verifyebfileX.
    case Word::EbSuffix: return std::string(row.word) + r.strEbSuffix;
    default: return row.word ? row.word : "";
    }
}

// Builds the header lines that depend on the code, giving RowLines the business word and a
// callback that resolves one line at a time.
int TypeLines(const VerifyRequestInfo& r, const VerifyRow& row, std::string& lines)
{
    // Held outside the lambda and captured by reference so the count carries on from line to line.
    // The four Query lines of code 47 get 0, 1, 2 and 3, which is right only if each line is
    // resolved once and in row order.
    int queryIndex = 0;
    auto resolve = [&r, &queryIndex](const Line& line, std::string& value) {
        return ResolveVerify(r, line.src, line.src == Src::Query ? queryIndex++ : 0, value);
    };
    return BizFraming::RowLines(row, BusinessWord(row, r), resolve, lines);
}

}  // namespace

// Works in a fixed order: find the row, check the buffers, decode for code 11, build the header
// lines, pick the body, then let Finish assemble it all. An error before Finish returns with out
// and piLength untouched.
int CQivoSocketXML::BuildRequest_VerifySign_1(const VerifyRequestInfo& r, int* piLength, MessageBuffer& out) const
{
    const int code = r.iRequestType;
    // 123 is the highest code in the table. A row with a higher code is not reached until this
    // bound is raised too.
    const VerifyRow* row = (code >= 0 && code <= 123) ? BizFraming::FindRow(VerifyRows(), code) : nullptr;
    if (!row) {
        QIVO_LOGE("QivoSocketXML", "CQivoSocketXML::BuildRequest_VerifySign_1",
                  "[BuildRequest_VerifySign_1] stRequestVerify.iRequestType:%d\n", code);
        return QIVO_ERR_PARAM;
    }
    // A null buffer is accepted when its size is 0. Negative sizes must stop here, because the
    // casts to size_t further down would turn them into huge lengths.
    if (r.lDataSize < 0 || (r.lDataSize > 0 && !r.pbData) || r.lSignDataSize < 0 ||
        (r.lSignDataSize > 0 && !r.pbSignData))
        return QIVO_ERR_PARAM;

    // Code 11 sends the trust certificate decoded.
    std::vector<BYTE> trustCert;
    if (code == 11) {
        // n goes in as the buffer's capacity, with one spare byte, and comes back as the decoded
        // length, to which the vector is then cut.
        int n = Base64DecodedLength(r.lSignDataSize) + 1;
        trustCert.resize(static_cast<size_t>(n));
        if (!Base64DecodeBuffer(reinterpret_cast<const char*>(r.pbSignData), r.lSignDataSize, trustCert.data(), &n))
            return QIVO_ERR_BASE64_DECODE;
        trustCert.resize(static_cast<size_t>(n));
    }

    std::string lines;
    int rc = TypeLines(r, *row, lines);
    if (rc != QIVO_OK)
        return rc;

    MessageAssembler body;
    long long contentLength;
    const bool sigThenData = SignatureThenData(code);
    if (code == 11) {
        body.Raw(trustCert.data(), trustCert.size());
        contentLength = static_cast<long long>(trustCert.size());
    } else if (r.strMessageBodyType == "first" && sigThenData) {
        body.Raw(r.pbSignData, static_cast<size_t>(r.lSignDataSize));
        body.Raw(r.pbData, static_cast<size_t>(r.lDataSize));
        // The widening cast keeps the sum out of int range limits: two buffers of 1,500,000,000
        // bytes give 3,000,000,000, which a 32-bit int cannot hold.
        contentLength = static_cast<long long>(r.lSignDataSize) + r.lDataSize;
    } else if (sigThenData) {
        // With another message body type the signature stays out of the body and out of
        // Content-Length. Codes with a signdatalength line still report its size there.
        body.Raw(r.pbData, static_cast<size_t>(r.lDataSize));
        contentLength = r.lDataSize;
    } else {
        // Only the second input travels, so Content-Length counts only it.
        body.Raw(r.pbSignData, static_cast<size_t>(r.lSignDataSize));
        contentLength = r.lSignDataSize;
    }
    // With iTotalLength 5000 and a 1000-byte pbSignData, code 2 gets a content length of 1000 and
    // a total of 5000. Code 4 is not in the list, so its total stays 1000.
    const long long total = (r.iTotalLength != 0 && SendsTotalLength(code)) ? r.iTotalLength : contentLength;
    // Head stores pointers to the request's strings, so it must not outlive r. The values are
    // matched by position and must follow the order of Head's members.
    BizFraming::Head head{&r.strHost, &r.strPort, &r.strMessageBodyType, r.bErrorLog, &r.strTenantId,
                          &r.strUne,  &r.strPwd,  nullptr,              &r.strSignPadding};
    return BizFraming::Finish(head, lines, contentLength, total, body, piLength, out);
}
