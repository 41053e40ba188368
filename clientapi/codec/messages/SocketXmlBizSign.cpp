// Business-type sign-side requests: the business type and per-type header lines of each code.
#include <algorithm>
#include <cstring>
#include <vector>

#include <openssl/rand.h>

#include "clientapi/codec/LogSetup.h"
#include "clientapi/codec/TextHelpers.h"
#include "clientapi/codec/fileutil/QivoFileText.h"
#include "clientapi/codec/messages/BizFraming.h"
#include "clientapi/codec/messages/CQivoSocketXML.h"
#include "clientapi/codec/messages/MessageText.h"
#include "clientapi/codec/messages/SplitString.h"
#include "clientapi/records/QivoResultCodes.h"

namespace {

using BizFraming::AddLine;

// Where a line's value comes from.
enum class Src {
    // Fixed and Empty both resolve to an empty string, so for a Fixed line the whole text, value
    // included, has to be written into the key.
    Fixed,          // the key is the whole line
    Empty,
    DigestAlg, CertMode, EnvSymmAlg, EnvCertMode, SealCertMode, AsymmAlg, DataType, ReturnType, EncryptMode,
    Top, Left, Page, DocumentId, SignId, FileId, SignData, Plain, FromCol, ToCol, FromRow, ToRow,
    CertAlg, Algorithm, CertDigestAlg, EncryptAlg, CertRef,
    // The five differ in fallback and encoding. CI and CIseal take strParam, else strCertRef, and
    // pass their own mode string to CertInfo. CIenv falls back to strCertAlias instead. CIb64 and
    // CIxml ignore the certificate mode and send Base64 in every case.
    CI, CIseal, CIenv, CIb64, CIxml,
    EncCertInfo70, EncCertInfo80,
    // These Base64 values go through BizFraming::Base64Value with an area size, and its result
    // code is passed on. B64Param has one exception, code 124.
    B64SealId, B64PdfName, B64Param, B64Subject, B64FileName,
    Token, KeyLength, UpdateKeyLength, DataSize, B64DataSize,
    WithCert, DataText, DataBytes,
    // Values worked out from several inputs, a list or a random draw instead of being copied from
    // one field. ImageLength depends on SignContext::images, which has to be filled before the
    // lines are resolved.
    CertList, IdListParam, IdListContents, ImageLength, IssuerList, TestSubject68, RandomSubject,
    ExtParams,      // whole lines of their own
    SymmKey,        // the symmetric key lines
};

// One header line of a table row. The key carries its own colon and spacing, so "tsatype:" and
// "certid: " differ on purpose of the table and not by any later formatting. The key is null for
// ExtParams and SymmKey, whose resolved text already holds complete lines.
struct Line {
    const char* key;
    Src src;
};

// Tells BusinessWord how to get the business type. Plain uses the row's word as it stands, Sm3 and
// Sm4 choose between two words by the request's algorithm, and EbSuffix appends strEbSuffix to the
// row's word.
enum class Word { Plain, Sm3, Sm4, EbSuffix };

// Maps one or more request codes to a business word and its header lines. The table fills rows by
// position, so a changed member order here has to be matched in each row of SignRows.
struct SignRow {
    std::vector<int> codes;
    // Rows with the Sm3 or Sm4 rule leave this null as well, yet they do get a word, because
    // BusinessWord supplies it. Rows with EbSuffix must not be null here, since the word is turned
    // into a std::string unchecked.
    const char* word;   // null: no businesstype line
    Word rule;
    std::vector<Line> lines;
};

// Common start of the plain signing rows. CertLines copies it, so a change here reaches each row
// built with that helper.
const Line kCertLines[] = {{"digestalg: ", Src::DigestAlg}, {"certmode: ", Src::CertMode}, {"certinfo: ", Src::CI}};

// Returns the three common lines with the extra ones placed after them. For code 54 the result is
// digestalg, certmode, certinfo, token, while code 1 passes nothing and gets just the first three.
std::vector<Line> CertLines(std::vector<Line> extra = {})
{
    std::vector<Line> v(std::begin(kCertLines), std::end(kCertLines));
    v.insert(v.end(), extra.begin(), extra.end());
    return v;
}

// Shared by codes 62, 65, 67, 69, 73 and 79. It differs from CertLines by an appid line with no
// value, which stands before certinfo, so the two helpers can't replace each other.
std::vector<Line> UnformatLines()
{
    return {{"digestalg: ", Src::DigestAlg}, {"certmode: ", Src::CertMode}, {"appid: ", Src::Empty},
            {"certinfo: ", Src::CI}};
}

// Shared by codes 55 and 83, which differ just in their business word: 55 is fixed to "envelop",
// while 83 follows the symmetric algorithm. The mode and certificate come from the envelope
// fields, not from strCertMode.
std::vector<Line> EnvelopTokenLines()
{
    return {{"symmalg: ", Src::EnvSymmAlg}, {"certmode: ", Src::EnvCertMode}, {"certinfo: ", Src::CIenv},
            {"token: ", Src::Token}};
}

// Shared by codes 41 and 63. The certmode line and the certinfo value both draw on strEnvCertMode,
// so the mode announced is the one that decides how the certificate is encoded.
std::vector<Line> AsymmLines()
{
    return {{"certmode: ", Src::EnvCertMode}, {"asymmalg: ", Src::AsymmAlg}, {"certinfo: ", Src::CIenv}};
}

// Shared by codes 104 and 105, which send the same head and differ in the business word alone. No
// certificate or seal id is sent; documentId and signId identify the target.
std::vector<Line> SealSessionLines()
{
    return {{"digestalg: ", Src::DigestAlg}, {"certmode: ", Src::SealCertMode}, {"appid: ", Src::Empty},
            {"documentId: ", Src::DocumentId}, {"signId: ", Src::SignId}};
}

// Shared by codes 109 and 110. CIseal encodes the certificate by strSealCertMode, the same field
// the certmode line sends, so these two lines have to stay on the same mode.
std::vector<Line> GovSealLines()
{
    return {{"digestalg: ", Src::DigestAlg}, {"certmode: ", Src::SealCertMode}, {"sealid: ", Src::B64SealId},
            {"certinfo: ", Src::CIseal}, {"pdfname: ", Src::B64PdfName}};
}

// Shared by the three conversion codes 111 to 113. Both names are taken from strPdfName, so a
// caller sets that one field whichever document format is the input.
std::vector<Line> ConvertLines()
{
    return {{"pdfname: ", Src::B64PdfName}, {"wordname: ", Src::B64PdfName}};
}

// Used by code 60. Code 61 spells out the same two lines and adds returntype, so a change here
// does not reach it.
std::vector<Line> TsInfoLines()
{
    return {{"tsatype:", Src::DataType}, {"certid: ", Src::CIb64}};
}

// Gives access to the one table that decides which codes exist and what each sends. Codes without
// a row, such as 6, 59 or 121, are refused by BuildRequest_Sign_1 even though they lie within its
// range check.
const std::vector<SignRow>& SignRows()
{
    // The table is built on the first call, and C++ makes that initialization thread-safe. It
    // lives on the heap and is never deleted, so rows stay valid until the process ends, even
    // while other static objects are being destroyed.
    static const std::vector<SignRow>* const rows = new std::vector<SignRow>([] {
        // The rows are independent of the request: they hold literals and Src tags, and the values
        // are looked up per call in ResolveSign. To add a code, add a row here, then check the
        // code lists below and the upper limit in BuildRequest_Sign_1.
        return std::vector<SignRow>{
            {{0, 4, 5, 7}, nullptr, Word::Plain, {}},
            {{1}, "detachsign", Word::Plain, CertLines()},
            {{54}, "detachsign", Word::Plain, CertLines({{"token: ", Src::Token}})},
            {{2}, "attachsign", Word::Plain, CertLines()},
            {{53}, "attachsign", Word::Plain, CertLines({{"token: ", Src::Token}})},
            {{3}, "envelop", Word::Plain,
             {{"symmalg: ", Src::EnvSymmAlg}, {"digestalg: ", Src::DigestAlg}, {"certmode: ", Src::EnvCertMode},
              {"certinfo: ", Src::CIenv}}},
            {{8, 56}, "symmencrypt", Word::Plain, {{nullptr, Src::SymmKey}}},
            {{9, 45}, "p1sign", Word::Plain, CertLines()},
            {{43}, "p1sign", Word::Plain, CertLines({{"token: ", Src::Token}})},
            {{12}, "operateCertTrust", Word::Plain, {{"operate: query", Src::Fixed}, {"trustCertName: ", Src::Empty}}},
            {{13}, "operateCertTrust", Word::Plain,
             {{"operate: query", Src::Fixed}, {"trustCert: ", Src::Empty}, {"trustCertName: ", Src::DataBytes}}},
            {{14}, "operateCertTrust", Word::Plain,
             {{"operate: del", Src::Fixed}, {"trustCert: ", Src::Empty}, {"trustCertName: ", Src::DataBytes}}},
            {{22}, "validateCert", Word::Plain, {}},
            {{41}, "asymmencrypt", Word::Plain, AsymmLines()},
            {{63}, "unformatasymmencrypt", Word::Plain, AsymmLines()},
            {{42}, "xmlenvelopedsign", Word::Plain,
             {{"digestalg: ", Src::DigestAlg}, {"certmode: certid", Src::Fixed},
              {"User-Agent: Apache-HttpClient/UNAVAILABLE (java 1.5)", Src::Fixed}, {"certinfo: ", Src::CIxml}}},
            {{44}, nullptr, Word::Sm3, CertLines()},
            {{82}, nullptr, Word::Sm3, CertLines({{"token: ", Src::Token}})},
            {{46}, nullptr, Word::Sm4,
             {{"mofEnvelopBigType: byte", Src::Fixed}, {"symmalg: ", Src::EnvSymmAlg}, {"certmode: ", Src::EnvCertMode},
              {"certinfo: ", Src::CIenv}}},
            {{48}, "pdfsign", Word::Plain, {{"digestalg: ", Src::DigestAlg}, {"certinfo: ", Src::CI}}},
            {{50}, "hashdetachsign", Word::Plain, CertLines()},
            {{51}, "pdfseseal", Word::Plain,
             {{"digestalg: ", Src::DigestAlg}, {"certmode: ", Src::SealCertMode}, {"sealid: ", Src::B64SealId},
              {"pdfname: ", Src::B64PdfName}, {"certinfo: ", Src::CIseal}}},
            {{52}, "pdfsigncompatibles", Word::Plain,
             {{"digestalg: ", Src::DigestAlg}, {"sealId: ", Src::B64SealId}, {"certmode: ", Src::SealCertMode},
              {"certinfo: ", Src::CIseal}}},
            {{55}, "envelop", Word::Plain, EnvelopTokenLines()},
            {{83}, nullptr, Word::Sm4, EnvelopTokenLines()},
            {{57}, "stfcreatetsrequest", Word::Plain,
             {{"digestalg: ", Src::DigestAlg}, {"withcert: ", Src::WithCert}, {"certinfo: ", Src::CI}}},
            {{58}, "stfcreatetsresponse", Word::Plain, {{"digestalg: ", Src::DigestAlg}, {"certid: ", Src::CIb64}}},
            {{60}, "stfgettsinfo", Word::Plain, TsInfoLines()},
            {{61}, "stfgettsdetail", Word::Plain,
             {{"tsatype:", Src::DataType}, {"certid: ", Src::CIb64}, {"returntype: ", Src::ReturnType}}},
            {{62}, "unformatsign", Word::Plain, UnformatLines()},
            {{64}, "xmlenvelopingsign", Word::Plain,
             {{"digestalg: ", Src::DigestAlg}, {"certmode: certid", Src::Fixed}, {"certinfo: ", Src::CIxml}}},
            {{65}, "unformatnormalsign", Word::Plain, UnformatLines()},
            {{66}, "apksign", Word::Plain,
             {{"digestalg: ", Src::DigestAlg}, {"appid: ", Src::Empty}, {"signdatalength:", Src::DataSize},
              {"certid: ", Src::CI}}},
            {{67}, "p1digestsign", Word::Plain, UnformatLines()},
            {{68}, "conductP1Sign", Word::Plain,
             {{"digestalg: ", Src::DigestAlg}, {"certmode: ", Src::CertMode}, {"subject: ", Src::TestSubject68},
              {"digest: sha1", Src::Fixed}, {"validity: ", Src::Empty}, {"appCode: ", Src::Empty},
              {"ctmId: ", Src::Empty}, {"tokenCA: ", Src::Empty}, {"port: ", Src::Empty}, {"ip: ", Src::Empty},
              {"expand:{\"residenterCardNumber:\":\"1\"}", Src::Fixed}, {"appid: ", Src::Empty},
              {"certinfo: ", Src::CI}}},
            {{69}, "signebbyte", Word::EbSuffix, UnformatLines()},
            {{79}, "signebfile", Word::EbSuffix, UnformatLines()},
            {{70}, "signenvelop", Word::Plain,
             {{"digestalg: ", Src::DigestAlg}, {"symmalg: ", Src::EnvSymmAlg}, {"certmode: ", Src::EnvCertMode},
              {"signcertmode: ", Src::CertMode}, {"appid: ", Src::Empty}, {"certinfo: ", Src::EncCertInfo70},
              {"signcertinfo: ", Src::CI}}},
            {{71}, "digest", Word::Plain, {{"digestalg: ", Src::DigestAlg}, {"appid: ", Src::Empty}}},
            {{72}, "generateRandom", Word::Plain, {{"randomlength: ", Src::DataText}, {"appid: ", Src::Empty}}},
            {{73}, "unformatonedigestsign", Word::Plain, UnformatLines()},
            {{74}, "moreenvelop", Word::Plain,
             {{"symmalg: ", Src::EnvSymmAlg}, {"certmode: ", Src::EnvCertMode}, {"appid: ", Src::Empty},
              {"certinfo: ", Src::CertList}}},
            {{75}, "moreenvelop", Word::Plain,
             {{"symmalg: ", Src::EnvSymmAlg}, {"certmode: ", Src::EnvCertMode}, {"certinfo: ", Src::CertList},
              {"token: ", Src::Token}}},
            {{76, 77}, "applytsa", Word::Plain,
             {{"datatype: plain", Src::Fixed}, {"digestalg: ", Src::DigestAlg}, {"tsatype:", Src::DataType},
              {"certmode: ", Src::CertMode}, {"certinfo: ", Src::CIb64}, {"appid: ", Src::Empty}}},
            {{78}, "applytsa", Word::Plain,
             {{"datatype: digest", Src::Fixed}, {"digestalg: ", Src::DigestAlg}, {"tsatype:", Src::DataType},
              {"certmode: ", Src::CertMode}, {"certid: ", Src::Empty}, {"appid: ", Src::Empty},
              {"certinfo: ", Src::CI}}},
            {{80}, "signenvelopspy", Word::Plain,
             {{"digestalg: ", Src::DigestAlg}, {"symmalg: ", Src::EnvSymmAlg}, {"certmode: certid", Src::Fixed},
              {"signcertmode: ", Src::EnvCertMode}, {"appid: ", Src::Empty}, {"encryptmode: ", Src::EncryptMode},
              {"certinfo: ", Src::EncCertInfo80}, {"signcertinfo: ", Src::CIb64}}},
            {{81}, "mofapplytsa", Word::Plain,
             {{"datatype: plain", Src::Fixed}, {"digestalg: ", Src::DigestAlg}, {"tsatype:", Src::DataType},
              {"certmode: ", Src::CertMode}, {"certid: ", Src::Empty}, {"appid: ", Src::Empty}}},
            {{84}, "signpdf", Word::Plain,
             {{"digestalg: ", Src::DigestAlg}, {"certmode: ", Src::SealCertMode}, {"appid: ", Src::Empty},
              {"sealId: ", Src::B64SealId}, {"certinfo: ", Src::CIseal}}},
            {{85}, "ofdseseal", Word::Plain,
             {{"digestalg: ", Src::DigestAlg}, {"certmode: ", Src::SealCertMode}, {"appid: ", Src::Empty},
              {"sealid: ", Src::B64SealId}, {"pdfname: ", Src::B64PdfName}, {"certinfo: ", Src::CIseal}}},
            {{86}, "ofdsign", Word::Plain,
             {{"digestalg: ", Src::DigestAlg}, {"certmode: ", Src::SealCertMode}, {"appid: ", Src::Empty},
              {"certinfo: ", Src::CIseal}, {"pdfname: ", Src::B64PdfName}}},
            {{87}, "genstructure", Word::Plain,
             {{"appid: ", Src::Empty}, {"digestalg: ", Src::DigestAlg}, {"certid: ", Src::CIb64}}},
            {{89}, "applycertp10", Word::Plain,
             {{"appid: ", Src::Empty}, {"algorithm: ", Src::DataText}, {"keylength: ", Src::KeyLength},
              {"subject: ", Src::B64Param}}},
            {{90}, "importSingleCert", Word::Plain,
             {{"appid: ", Src::Empty}, {"digestalg: ", Src::CertDigestAlg}, {"encryptalg: ", Src::EncryptAlg},
              {"isNewImportCertImpl: Y", Src::Fixed}, {"keyUsageKey: 1", Src::Fixed}, {"indetify: ", Src::B64Param},
              {"filename: ", Src::B64FileName}}},
            {{91}, "applyupdatecertp10", Word::Plain,
             {{"appid: ", Src::Empty}, {"algorithm: ", Src::Algorithm}, {"certalgorithm: ", Src::CertAlg},
              {"keylength: ", Src::UpdateKeyLength}, {"indetify: ", Src::B64Param}, {"subject: ", Src::B64Subject}}},
            {{92}, "applyextensioncertp10", Word::Plain,
             {{"appid: ", Src::Empty}, {"certalgorithm: ", Src::CertAlg}, {"indetify: ", Src::B64Param}}},
            {{93}, "deletecert", Word::Plain,
             {{"appid: ", Src::Empty}, {"algorithm: ", Src::CertAlg}, {"indetify: ", Src::B64Param}}},
            {{94}, "watermarkPDFText", Word::Plain,
             {{"appid: ", Src::Empty}, {"watermarkIds: ", Src::IdListParam}, {"contents: ", Src::IdListContents}}},
            {{95}, "watermarkPDFQrcode", Word::Plain,
             {{"appid: ", Src::Empty}, {"templateIds: ", Src::IdListParam}, {"contents: ", Src::IdListContents}}},
            {{96}, "watermarkPDFImage", Word::Plain,
             {{"appid: ", Src::Empty}, {"templateIds: ", Src::IdListParam}, {"signdatalength: ", Src::ImageLength},
              {"pdfname: ", Src::B64PdfName}}},
            {{97}, "watermarkWordText", Word::Plain,
             {{"appid: ", Src::Empty}, {"suffixName: docx", Src::Fixed}, {"watermarkIds: ", Src::IdListParam},
              {"contents: ", Src::IdListContents}}},
            {{98}, "wordWatermarkQR", Word::Plain,
             {{"appid: ", Src::Empty}, {"templateIds: ", Src::IdListParam}, {"contents: ", Src::IdListContents},
              {"wordname: ", Src::B64PdfName}, {"pdfname: ", Src::B64PdfName}}},
            {{99}, "wordWatermarkImage", Word::Plain,
             {{"appid: ", Src::Empty}, {"templateIds: ", Src::IdListParam}, {"signdatalength: ", Src::ImageLength},
              {"wordname: ", Src::B64PdfName}}},
            {{100}, "wordsignature", Word::Plain,
             {{"digestalg: ", Src::DigestAlg}, {"certmode: ", Src::SealCertMode}, {"appid: ", Src::Empty},
              {"sealid: ", Src::B64SealId}, {"certinfo: ", Src::CIseal}, {"wordname: ", Src::B64PdfName}}},
            {{101}, "pdfsignapp", Word::Plain,
             {{"digestalg: ", Src::DigestAlg}, {"certmode: ", Src::SealCertMode}, {"appid: ", Src::Empty},
              {"top: ", Src::Top}, {"left: ", Src::Left}, {"page: ", Src::Page}, {"sealId: ", Src::B64SealId},
              {"certinfo: ", Src::CIseal}}},
            {{102}, "sealSignForHtml", Word::Plain,
             {{"digestalg: ", Src::DigestAlg}, {"certmode: ", Src::SealCertMode}, {"appid: ", Src::Empty},
              {"documentId: ", Src::DocumentId}, {"signId: ", Src::SignId}, {"sealId: ", Src::B64SealId},
              {"certinfo: ", Src::CIseal}}},
            {{103}, "handSignForHtml", Word::Plain,
             {{"digestalg: ", Src::DigestAlg}, {"digest: ", Src::DigestAlg}, {"documentId: ", Src::DocumentId},
              {"signId: ", Src::SignId}, {nullptr, Src::ExtParams}, {"subject: ", Src::RandomSubject},
              {"signdatalength: ", Src::B64DataSize}, {"tokenCA: ", Src::Empty}, {"ip: ", Src::Empty},
              {"port: ", Src::Empty}}},
            {{104}, "saveSealForHtml", Word::Plain, SealSessionLines()},
            {{105}, "querySealForHtml", Word::Plain, SealSessionLines()},
            {{106}, "sealPlainForS", Word::Plain,
             {{"digestalg: ", Src::DigestAlg}, {"certmode: ", Src::SealCertMode}, {"appid: ", Src::Empty},
              {"top: ", Src::Top}, {"left: ", Src::Left}, {"page: ", Src::Page}, {"sealId: ", Src::B64SealId}}},
            {{107}, "sealClient", Word::Plain,
             {{"digestalg: ", Src::DigestAlg}, {"certmode: ", Src::SealCertMode}, {"fileId: ", Src::FileId},
              {"appid: ", Src::Empty}, {"signData: ", Src::SignData}, {"plain: ", Src::Plain},
              {"certmode: ", Src::SealCertMode}, {"sealId: ", Src::B64SealId}, {"certinfo: ", Src::CIseal}}},
            {{108}, "sealPlain", Word::Plain,
             {{"digestalg: ", Src::DigestAlg}, {"appid: ", Src::Empty}, {"top: ", Src::Top}, {"left: ", Src::Left},
              {"page: ", Src::Page}, {"sealId: ", Src::B64SealId}, {"pdfname: ", Src::B64PdfName}}},
            {{109}, "governmentpdfseseal", Word::Plain, GovSealLines()},
            {{110}, "governmentofdseseal", Word::Plain, GovSealLines()},
            {{111}, "wordtopdf", Word::Plain, ConvertLines()},
            {{112}, "pdftoofd", Word::Plain, ConvertLines()},
            {{113}, "ofdtopdf", Word::Plain, ConvertLines()},
            {{114}, "officeSign", Word::Plain,
             {{"digestalg: ", Src::DigestAlg}, {"certmode: ", Src::SealCertMode}, {"certinfo: ", Src::CIseal},
              {"pdfname: ", Src::B64PdfName}}},
            {{115}, "sealcancel", Word::Plain,
             {{"digestalg: ", Src::DigestAlg}, {"issuerDNAndSNs: ", Src::IssuerList}, {"pdfname: ", Src::B64PdfName}}},
            {{116}, "officeVisualSign", Word::Plain,
             {{"digestalg: ", Src::DigestAlg}, {"certmode: ", Src::SealCertMode}, {"certinfo: ", Src::CIseal},
              {"pdfname: ", Src::B64PdfName}, {"fromCol: ", Src::FromCol}, {"toCol: ", Src::ToCol},
              {"fromRow: ", Src::FromRow}, {"toRow: ", Src::ToRow}, {"sealId: ", Src::B64SealId}}},
            {{117}, "queryseal", Word::Plain, {{"certmode: ", Src::SealCertMode}, {"certinfo: ", Src::CIseal}}},
            {{118}, "htmlToPdfByMap", Word::Plain, {{"templateId: ", Src::CertRef}}},
            {{119}, "xmlenvelopedsign", Word::Plain,
             {{"certmode: certid", Src::Fixed}, {"digestalg: ", Src::DigestAlg}, {"certinfo: ", Src::CIb64}}},
            {{120}, "xmlenvelopingsign", Word::Plain, {{"certmode: certid", Src::Fixed}, {"certinfo: ", Src::CIb64}}},
            {{122}, "createtsarequest", Word::Plain, {{"digestalg: ", Src::DigestAlg}, {"withcert: false", Src::Fixed}}},
            {{124}, "destoryCert", Word::Plain,
             {{"appid: ", Src::Empty}, {"algorithm: ", Src::CertAlg}, {"indetify: ", Src::B64Param}}},
        };
    }());
    return *rows;
}

// Certificate info whose Base64 form is built to fit.
bool UnlimitedCertInfo(int code)
{
    // Codes 85 and 117 reach this through CIseal, which hands the flag to CertInfo. Codes 119 and
    // 120 reach it through CIb64, which then encodes directly and skips the kValueArea argument of
    // Base64Value.
    return code == 85 || code == 117 || code == 119 || code == 120;
}

// Codes whose totallength carries iTotalLength when it is set.
bool SendsTotalLength(int code)
{
    // Membership goes by code, not by table row. Codes 9 and 45 share a row, as do 76 and 77, but
    // just 9 and 76 are listed; for 45 and 77 iTotalLength is ignored and the content length is
    // sent as the total.
    static const int codes[] = {1, 2, 3, 8, 9, 43, 44, 46, 53, 54, 55, 56, 69, 71, 73, 74, 76, 81, 82, 83, 90};
    return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

bool IsWatermark(int code)
{
    // Both ends are included. The codes in this range go through WatermarkInputs before any header
    // line is built.
    return code >= 94 && code <= 99;
}

bool IsImageWatermark(int code)
{
    // Both codes must stay inside the range of IsWatermark, because WatermarkInputs is what loads
    // their images. Outside it, the image text would be empty and the length line would say 0.
    return code == 96 || code == 99;
}

// The fixed test subject of code 68: Base64 of "cn=test,o=qivo,c=cn".
const char kTestSubject68[] = "Y249dGVzdCxvPXFpdm8sYz1jbg==";

// Subject of code 103 with a number in 100000..132767 drawn from the system's random source.
int RandomSubject(std::string& out)
{
    unsigned char bytes[2];
    // A failed draw ends the request instead of falling back to a weaker number. The output string
    // is left as it was.
    if (RAND_bytes(bytes, sizeof(bytes)) != 1)
        return QIVO_ERR_MEMORY;
    // The mask drops the top bit, leaving 0 to 32767. Bytes 0x81 and 0x02 give 0x8102, which
    // becomes 0x0102, or 258.
    const int r = ((bytes[0] << 8) | bytes[1]) & 0x7FFF;
    // The value is below 900000 already, so the remainder leaves it unchanged, and adding 100000
    // gives six digits each time: 258 becomes 100258.
    const int n = r % 900000 + 100000;
    out = MessageText::Base64("cn = test_099_" + std::to_string(n) + ", o = qivo, c = cn");
    return QIVO_OK;
}

// The text at pbData up to its zero byte (within lDataSize when a length is given).
std::string DataAsText(const SignRequestInfo& req)
{
    if (!req.pbData)
        return std::string();
    const char* p = reinterpret_cast<const char*>(req.pbData);
    // With no length given, the text must end in a zero byte, as nothing else bounds the read.
    // Negative sizes have been refused by BuildRequest_Sign_1, so in practice this branch handles
    // size 0.
    if (req.lDataSize <= 0)
        return std::string(p);
    // The buffer needs no terminator here, because strnlen stops at the given size. A zero byte
    // inside cuts the text: the four characters 2048, a zero byte and two more bytes with size 7
    // give "2048". The message body still carries all seven.
    return std::string(p, strnlen(p, static_cast<size_t>(req.lDataSize)));
}

// "[" + Base64 pieces joined with "," + "]".
std::string IdList(const std::vector<std::string>& pieces)
{
    // The pieces are encoded but not quoted: "a" and "b" give [YQ==,Yg==]. No pieces give [].
    // Base64 contains no comma, so the separators stay unambiguous whatever the pieces hold.
    std::string out = "[";
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i)
            out += ",";
        out += MessageText::Base64(pieces[i]);
    }
    return out + "]";
}

// The extra lines of code 103.
int ExtParamLines(const std::string& extParams, std::string& out)
{
    out.clear();
    // For "a:1;expand:x:y" the result is a line "a:1" followed by a line "expand:eDp5", where the
    // second value is the Base64 of "x:y".
    for (const std::string& piece : SplitString(extParams, ";")) {
        // The check runs on the raw piece because it goes into the head as it stands. One bad
        // piece fails the whole request; lines added for earlier pieces may remain in the output,
        // so callers must not use it after an error.
        if (!MessageText::IsHeaderSafe(piece))
            return QIVO_ERR_PARAM;
        std::vector<std::string> parts = SplitString(piece, ":");
        if (parts.empty())
            continue;  // an empty line would end the head
        // Each line starts with its line break instead of ending with one. Empty parameters
        // therefore add nothing at all, and no stray blank line appears after the last piece.
        out += "\r\n";
        if (parts[0] == "expand") {
            std::string rest;
            // The value may itself contain colons, so the parts after the first are joined again
            // with the colons that the split removed.
            for (size_t i = 1; i < parts.size(); ++i)
                rest += (i > 1 ? ":" : "") + parts[i];
            out += "expand:" + MessageText::Base64(rest);
        } else {
            out += piece;
        }
    }
    return QIVO_OK;
}

// Per-call inputs the lines draw on besides the record.
struct SignContext {
    // Held by reference, so the request record has to outlive the context. BuildRequest_Sign_1
    // keeps the context as a local, which satisfies this.
    const SignRequestInfo& req;
    // Stays empty for the other codes. It serves twice: its size becomes the signdatalength value,
    // and its text becomes the first part of the body, so it must not change between the two.
    std::string images;  // joined Base64 image text of codes 96 and 99
};

// Turns one Src tag into the text for its line and returns a result code. Copied fields can't fail
// here; encoded values, the random subject and the extra lines can, and their code is returned
// unchanged. For ExtParams and SymmKey the output is whole lines and not a value.
int ResolveSign(const SignContext& ctx, Src src, std::string& v)
{
    const SignRequestInfo& r = ctx.req;
    const int code = r.iRequestType;
    const bool unl = UnlimitedCertInfo(code);
    // strParam wins over strCertRef when both are set. Both choices are members of the record, so
    // the reference binds to the field itself and stays valid for the whole call.
    const std::string& ciMain = r.strParam.empty() ? r.strCertRef : r.strParam;
    switch (src) {
    case Src::Fixed:
    case Src::Empty: v.clear(); return QIVO_OK;
    case Src::DigestAlg: v = r.strDigestAlg; return QIVO_OK;
    case Src::CertMode: v = r.strCertMode; return QIVO_OK;
    case Src::EnvSymmAlg: v = r.strEnvSymmAlg; return QIVO_OK;
    case Src::EnvCertMode: v = r.strEnvCertMode; return QIVO_OK;
    case Src::SealCertMode: v = r.strSealCertMode; return QIVO_OK;
    case Src::AsymmAlg: v = r.strAsymmAlg; return QIVO_OK;
    case Src::DataType: v = r.strDataType; return QIVO_OK;
    case Src::ReturnType: v = r.strReturnType; return QIVO_OK;
    case Src::EncryptMode: v = r.strEncryptMode; return QIVO_OK;
    case Src::Top: v = r.strTop; return QIVO_OK;
    case Src::Left: v = r.strLeft; return QIVO_OK;
    case Src::Page: v = r.strPage; return QIVO_OK;
    case Src::DocumentId: v = r.strDocumentId; return QIVO_OK;
    case Src::SignId: v = r.strSignId; return QIVO_OK;
    case Src::FileId: v = r.strFileId; return QIVO_OK;
    case Src::SignData: v = r.strSignData; return QIVO_OK;
    case Src::Plain: v = r.strPlain; return QIVO_OK;
    case Src::FromCol: v = r.strFromCol; return QIVO_OK;
    case Src::ToCol: v = r.strToCol; return QIVO_OK;
    case Src::FromRow: v = r.strFromRow; return QIVO_OK;
    case Src::ToRow: v = r.strToRow; return QIVO_OK;
    case Src::CertAlg: v = r.strCertAlg; return QIVO_OK;
    case Src::Algorithm: v = r.strAlgorithm; return QIVO_OK;
    case Src::CertDigestAlg: v = r.strCertDigestAlg; return QIVO_OK;
    case Src::EncryptAlg: v = r.strEncryptAlg; return QIVO_OK;
    case Src::CertRef: v = r.strCertRef; return QIVO_OK;
    case Src::CI: return BizFraming::CertInfo(ciMain, r.strCertMode, unl, v);
    case Src::CIseal: return BizFraming::CertInfo(ciMain, r.strSealCertMode, unl, v);
    case Src::CIenv:
        // The fallback here is strCertAlias, not strCertRef as in the signing cases, so an
        // envelope request with just strCertRef set would send no certificate from it.
        return BizFraming::CertInfo(r.strParam.empty() ? r.strCertAlias : r.strParam, r.strEnvCertMode, unl, v);
    case Src::CIb64:
        // Codes 119 and 120 come this way and get the full encoded text, however long it is.
        if (unl) { v = MessageText::Base64(ciMain); return QIVO_OK; }
        return BizFraming::Base64Value(ciMain, BizFraming::kValueArea, v);
    case Src::CIxml:
        // The preference is the reverse of the other cases: strCertRef comes first. With
        // strCertRef "A" and strParam "B", this encodes A while CIb64 encodes B.
        return BizFraming::Base64Value(r.strCertRef.empty() ? r.strParam : r.strCertRef, BizFraming::kValueArea, v);
    case Src::EncCertInfo70:
        return BizFraming::CertInfo(r.strEncCertInfo.empty() ? r.strCertRef : r.strEncCertInfo, r.strCertMode, false,
                                    v);
    case Src::EncCertInfo80:
        // A separate encryption certificate is used when one is given; otherwise strCertRef
        // serves. strParam is not consulted, since in this row it supplies the signing certificate
        // on the signcertinfo line.
        return BizFraming::Base64Value(r.strEncCertInfo.empty() ? r.strCertRef : r.strEncCertInfo,
                                       BizFraming::kValueArea, v);
    // Seal ids have their own area size, kSealIdArea, while the other encoded values use
    // kValueArea.
    case Src::B64SealId: return BizFraming::Base64Value(r.strSealId, BizFraming::kSealIdArea, v);
    case Src::B64PdfName: return BizFraming::Base64Value(r.strPdfName, BizFraming::kValueArea, v);
    case Src::B64Param:
        // Code 124 sends the same header keys as code 93, but its identifier is encoded without an
        // area size. Code 93 takes the path below.
        if (code == 124) { v = MessageText::Base64(r.strParam); return QIVO_OK; }
        return BizFraming::Base64Value(r.strParam, BizFraming::kValueArea, v);
    case Src::B64Subject: return BizFraming::Base64Value(r.strSubject, BizFraming::kValueArea, v);
    case Src::B64FileName: return BizFraming::Base64Value(r.strFileName, BizFraming::kValueArea, v);
    case Src::Token: v = MessageText::Decimal(r.iToken); return QIVO_OK;
    case Src::KeyLength: v = MessageText::Decimal(r.iKeyLength); return QIVO_OK;
    case Src::UpdateKeyLength: v = MessageText::Decimal(r.iUpdateKeyLength); return QIVO_OK;
    case Src::DataSize: v = MessageText::Decimal(r.lDataSize); return QIVO_OK;
    case Src::B64DataSize:
        // The length is computed from the byte count without encoding anything. It covers pbData
        // alone, so in code 103 the receiver can tell where the data ends and the encoded contents
        // begin.
        v = MessageText::Decimal(static_cast<long long>(MessageText::Base64Length(static_cast<size_t>(r.lDataSize))));
        return QIVO_OK;
    // The flag counts the other way round from its name: 0 sends "true" and any other number sends
    // "false".
    case Src::WithCert: v = r.iWithCert == 0 ? "true" : "false"; return QIVO_OK;
    case Src::DataText: v = DataAsText(r); return QIVO_OK;
    case Src::DataBytes:
        // Unlike DataText, this keeps zero bytes and takes exactly lDataSize bytes. The cast
        // relies on BuildRequest_Sign_1 having refused negative sizes.
        v.assign(reinterpret_cast<const char*>(r.pbData), r.pbData ? static_cast<size_t>(r.lDataSize) : 0);
        return QIVO_OK;
    case Src::CertList: {
        // The envelope mode decides once for the whole list. "a;b" becomes "YQ==;Yg==" when the
        // mode sends Base64 and stays "a;b" otherwise. Pieces are encoded one by one, so the
        // semicolons remain readable as separators.
        const bool b64 = MessageText::ModeSendsBase64(r.strEnvCertMode);
        v.clear();
        std::vector<std::string> pieces = SplitString(r.strParam.empty() ? r.strCertAlias : r.strParam, ";");
        for (size_t i = 0; i < pieces.size(); ++i)
            v += (i ? ";" : "") + (b64 ? MessageText::Base64(pieces[i]) : pieces[i]);
        return QIVO_OK;
    }
    case Src::IdListParam: v = IdList(SplitString(r.strParam, ";")); return QIVO_OK;
    case Src::IdListContents: v = IdList(SplitString(r.strContents, ";")); return QIVO_OK;
    // Counts the joined Base64 text including its commas, not the size of the image files.
    case Src::ImageLength: v = MessageText::Decimal(static_cast<long long>(ctx.images.size())); return QIVO_OK;
    case Src::IssuerList: {
        v = "[";
        // The list is split on a vertical bar, so a piece may contain commas and semicolons, which
        // are common in distinguished names. "A|B" gives ["A","B"].
        std::vector<std::string> pieces = SplitString(r.strParam, "|");
        for (size_t i = 0; i < pieces.size(); ++i)
            v += (i ? ",\"" : "\"") + pieces[i] + "\"";
        v += "]";
        return QIVO_OK;
    }
    case Src::TestSubject68: v = kTestSubject68; return QIVO_OK;
    // A new number is drawn at each call, so two requests built from the same record differ in
    // this line.
    case Src::RandomSubject: return RandomSubject(v);
    case Src::ExtParams: return ExtParamLines(r.strExtParams, v);
    case Src::SymmKey: return BizFraming::SymmKeyLinesOf(r, v);
    }
    // Each Src value has its own case and there is no default, which lets a compiler warn when a
    // new one is left out. This return catches a value outside the enumeration.
    return QIVO_ERR_PARAM;
}

std::string BusinessWord(const SignRow& row, const SignRequestInfo& r)
{
    switch (row.rule) {
    // The algorithm name is compared in upper case, so "sm3" and "SM3" both give "mofsign". Any
    // other name, an empty one included, gives "detachsign".
    case Word::Sm3: return MessageText::Upper(r.strDigestAlg) == "SM3" ? "mofsign" : "detachsign";
    case Word::Sm4: return MessageText::Upper(r.strEnvSymmAlg) == "SM4" ? "mofenvelop" : "envelop";
    case Word::EbSuffix: return std::string(row.word) + r.strEbSuffix;
    // Turns a null word into an empty string, which stands for no business type line. Codes 0, 4,
    // 5 and 7 end here.
    default: return row.word ? row.word : "";
    }
}

int TypeLines(const SignContext& ctx, const SignRow& row, std::string& lines)
{
    // Binds the request to ResolveSign so that the row code has to know just a line and a string.
    // It captures the context by reference and is meant for use during this call alone.
    auto resolve = [&ctx](const Line& line, std::string& value) { return ResolveSign(ctx, line.src, value); };
    return BizFraming::RowLines(row, BusinessWord(row, ctx.req), resolve, lines);
}

// Identifier and contents lists of the watermark codes, and the image files of 96 and 99.
int WatermarkInputs(const CQivoSocketXML& xml, const SignRequestInfo& r, std::string& images)
{
    std::vector<std::string> ids = SplitString(r.strParam, ";");
    // The duplicate test comes before the count test, so a list that fails both is reported as
    // QIVO_ERR_DUP_TEMPLATE.
    if (HasDuplicateNeighbours(ids))
        return QIVO_ERR_DUP_TEMPLATE;
    std::vector<std::string> contents = SplitString(r.strContents, ";");
    // Identifiers and contents are matched by position, so the counts have to agree. The same ";"
    // split is used later for the header lists, which keeps the pairs checked here and the pairs
    // sent the same.
    if (ids.size() != contents.size())
        return QIVO_ERR_WATERMARK_COUNT;
    if (!IsImageWatermark(r.iRequestType))
        return QIVO_OK;
    std::string lengthText;
    // For the image codes the contents are file names and are read here. The length text is not
    // needed, because ImageLength takes the size straight from the joined text.
    return xml.ReadFilesBase64(contents, images, lengthText);
}

}  // namespace

// Checks the input, loads watermark images if needed, resolves the header lines, gathers the body
// and hands everything to Finish. The order matters: the signdatalength line of the image codes is
// computed from the loaded images, so reading them has to come before TypeLines.
int CQivoSocketXML::BuildRequest_Sign_1(const SignRequestInfo& r, int* piLength, MessageBuffer& out) const
{
    const int code = r.iRequestType;
    // A code outside 0 to 124 and a code inside that range without a row both end as null and are
    // refused alike. Raise the upper limit when adding a higher code, or its row will never be
    // found.
    const SignRow* row = (code >= 0 && code <= 124) ? BizFraming::FindRow(SignRows(), code) : nullptr;
    if (!row) {
        QIVO_LOGE("QivoSocketXML", "CQivoSocketXML::BuildRequest_Sign_1",
                  "[BuildRequest_Sign_1] stRequestSign.iRequestType:%d\n", code);
        return QIVO_ERR_PARAM;
    }
    // The size casts further down depend on this: a negative size would turn into a huge unsigned
    // number. A null pointer is accepted as long as the size is 0.
    if (r.lDataSize < 0 || (r.lDataSize > 0 && !r.pbData))
        return QIVO_ERR_PARAM;

    SignContext ctx{r, std::string()};
    if (IsWatermark(code)) {
        int rc = WatermarkInputs(*this, r, ctx.images);
        if (rc != QIVO_OK)
            return rc;
    }
    std::string lines;
    int rc = TypeLines(ctx, *row, lines);
    if (rc != QIVO_OK)
        return rc;

    MessageAssembler body;
    long long contentLength = r.lDataSize;
    if (code == 103) {
        // Data and contents are encoded separately, so padding can appear in the middle of the
        // body. It has to be that way for the signdatalength line, which gives the encoded length
        // of the first part, to mark the boundary.
        body.Base64(r.pbData, static_cast<size_t>(r.lDataSize));
        body.Base64(r.strContents.data(), r.strContents.size());
        // The content length must count encoded characters, not input bytes. Four data bytes and
        // two contents bytes give 8 + 4 = 12.
        contentLength = static_cast<long long>(MessageText::Base64Length(static_cast<size_t>(r.lDataSize)) +
                                               MessageText::Base64Length(r.strContents.size()));
    } else {
        // The image text goes first and the document bytes follow, so signdatalength tells how
        // much to take off the front. Two images of 4 characters each make 9 with the comma; with
        // 10 document bytes the content length is 19 and signdatalength stays 9.
        if (IsImageWatermark(code)) {
            body.Raw(ctx.images.data(), ctx.images.size());
            contentLength += static_cast<long long>(ctx.images.size());
        }
        body.Raw(r.pbData, static_cast<size_t>(r.lDataSize));
    }
    // An iTotalLength of 0 counts as not set. With 100 bytes here and iTotalLength 1000, code 1
    // sends a total of 1000 and a content length of 100, while code 45 sends 100 for both.
    const long long total = (r.iTotalLength != 0 && SendsTotalLength(code)) ? r.iTotalLength : contentLength;
    // The head stores addresses of fields in the request, so it must not outlive it. Values are
    // matched by position, and most are string pointers of the same type, so a swapped pair would
    // compile without complaint.
    BizFraming::Head head{&r.strHost, &r.strPort, &r.strMessageBodyType, r.bErrorLog, &r.strTenantId,
                          &r.strUne,  &r.strPwd,  &r.strAppId,          &r.strSignPadding};
    return BizFraming::Finish(head, lines, contentLength, total, body, piLength, out);
}

int CQivoSocketXML::ReadFileBase64(const std::string& fileName, std::string& out) const
{
    // Cleared first, so a failed read leaves an empty string and not the caller's old text.
    out.clear();
    // An empty name is reported as a missing file before any file access is tried.
    if (fileName.empty())
        return QIVO_ERR_FILE_MISSING;
    QivoFileText files("UTF-8");
    std::vector<BYTE> content;
    long long size = -1;
    int rc = files.ReadFileBlock(fileName, content, &size);
    if (rc != QIVO_OK)
        return rc;
    out = MessageText::Base64(content.data(), content.size());
    return QIVO_OK;
}

// Stops at the first file that fails and returns its code. The output then still holds the files
// encoded so far, possibly with a trailing comma, so it is complete only when the result is
// QIVO_OK.
int CQivoSocketXML::ReadFilesBase64(const std::vector<std::string>& fileNames, std::string& out,
                                    std::string& lengthText) const
{
    out.clear();
    int rc = QIVO_OK;
    for (size_t i = 0; i < fileNames.size(); ++i) {
        std::string one;
        rc = ReadFileBase64(fileNames[i], one);
        if (rc != QIVO_OK)
            break;
        out += one;
        // Writing the test as i + 1 avoids subtracting from an unsigned size. The comma is not a
        // Base64 character, so the joined text can be split again without doubt.
        if (i + 1 < fileNames.size())
            out += ",";
    }
    // Set on success and on failure alike, and the commas count: pieces of 4 and 8 characters give
    // "13". An empty list of names gives "0" with QIVO_OK.
    lengthText = std::to_string(out.size());
    return rc;
}
