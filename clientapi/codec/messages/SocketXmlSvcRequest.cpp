// Service-identifier requests: an HTTP/1.1 POST whose XML body names the operation in svcid.
#include <cstring>
#include <functional>

#include "clientapi/codec/messages/CQivoSocketXML.h"
#include "clientapi/codec/messages/MessageAssembler.h"
#include "clientapi/codec/messages/MessageText.h"
#include "clientapi/records/QivoResultCodes.h"

namespace {

// Fixed working areas of the builders, terminating zero included.
const size_t kKeyContentArea = 2048;
// Shared by both directions of code 39: the signing resolver's KeyP39 and the verifying resolver's
// KeyCertInfo39 each pass this size minus one, 259, as the limit.
const size_t kSymmKey39Area = 260;
// Applies to one encoded alias piece, not to the whole list, so a request may carry many pieces of
// up to this limit.
const size_t kAliasPieceArea = 1024;

// Has to be the very first text of the body, since XML allows nothing before its declaration;
// ContextHead puts it there.
const char kXmlDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>";

// How the caller's data bytes enter the body between open and close: Base64 encodes them, so any
// byte value can be sent, while Raw copies them unchanged and therefore needs the RawPartSafe
// check first.
enum class Payload { None, Base64, Raw };

// One request code of BuildRequest_Sign. The body is put together as context head, open, data,
// close, optional result block and closing tags, so open must end exactly where the data begins.
struct SvcSignRow {
    // Lookup key matched against iRequestType. It must be unique in the table, because the lookup
    // keeps the last row that matches.
    int code;
    const char* version;
    const char* svcid;
    const char* open;
    // Continues right after the data, so it first closes whatever element open left unclosed.
    const char* close;
    Payload payload;
    // When true, SignResultBlock is added after close to list the items wanted in the reply; codes
    // 23, 24, 34, 27 and 40 go without it.
    bool resultBlock;
};

// {Name} marks a field; see SignField below.
const SvcSignRow kSignRows[] = {
    {0, "1.0", "doDSign", "<ApplyID>{P}</ApplyID><PlainData type=\"0\">",
     "</PlainData><DSignMode>0</DSignMode><DSDigestALG>{DigestAlg}</DSDigestALG>", Payload::Base64, true},
    {1, "1.0", "doDSign", "<ApplyID>{P}</ApplyID><PlainData type=\"0\">",
     "</PlainData><DSignMode>1</DSignMode><DSDigestALG>{DigestAlg}</DSDigestALG>", Payload::Base64, true},
    {2, "1.0", "doDSign", "<ApplyID>{P}</ApplyID><PlainData type=\"0\">",
     "</PlainData><DSignMode>3</DSignMode><DSDigestALG>{DigestAlg}</DSDigestALG>", Payload::Base64, true},
    {7, "1.0", "doDSign", "<ApplyID>{P}</ApplyID><PlainData type=\"1\">",
     "</PlainData><DSignMode>1</DSignMode><DSDigestALG>{DigestAlg}</DSDigestALG>", Payload::Base64, true},
    {50, "1.0", "doDSign", "<ApplyID>{P}</ApplyID><PlainData type=\"1\">",
     "</PlainData><DSignMode>1</DSignMode><DSDigestALG>{DigestAlg}</DSDigestALG>", Payload::Raw, true},
    {9, "1.0", "doDSign", "<ApplyID>{P}</ApplyID><PlainData type=\"3\">",
     "</PlainData><DSignMode>0</DSignMode><DSDigestALG>{DigestAlg}</DSDigestALG>", Payload::Base64, true},
    {43, "1.0", "doDSign", "<ApplyID>{P}</ApplyID><PlainData type=\"3\">",
     "</PlainData><DSignMode>0</DSignMode><DSDigestALG>{DigestAlg}</DSDigestALG>", Payload::Base64, true},
    {31, "1.0", "doDSign", "<ApplyID>{Param}</ApplyID><PlainData type=\"4\">",
     "</PlainData><DSignMode>3</DSignMode><DSDigestALG>SHA1</DSDigestALG>", Payload::Base64, true},
    {3, "2.0", "doEnvelop", "<PlainData type=\"{DataType}\">",
     "</PlainData><CertAlias encryptEnvelopCertId=\"{EnvCertMode}\">{Aliases}</CertAlias><EncAlg>{EnvSymmAlg}</EncAlg>",
     Payload::Base64, true},
    {4, "2.0", "doSignEnvelop", "<PlainData type=\"0\">",
     "</PlainData><CertAlias>{AliasList}</CertAlias><EncAlg>{EnvSymmAlg}</EncAlg>", Payload::Base64, true},
    {5, "1.0", "doTsa", "<PlainData type=\"{DataType}\">", "</PlainData><DSDigestALG>{DigestAlg}</DSDigestALG>",
     Payload::Base64, true},
    {6, "1.0", "getTsa", "<Data type=\"sid\">{TsaSid}", "</Data>", Payload::Base64, true},
    {8, "1.0", "doSymEncrypt", "<PlainData>", "</PlainData>{KeyElement}", Payload::Base64, true},
    {39, "1.0", "doSymEncrypt", "<PlainData>",
     "</PlainData><KeyID encAlg=\"{SymmAlg}\" encryptMode=\"{EncryptMode}\">{KeyP39}</KeyID>", Payload::Base64, true},
    {10, "1.0", "genRandom", "<ParaInfo><Length>{Param}</Length></ParaInfo>", "", Payload::Base64, true},
    {11, "1.0", "WSsetCTL", "<ctlAltName>{Param}</ctlAltName><ctlContent>{RequestCert}", "</ctlContent>",
     Payload::Base64, true},
    {12, "1.0", "WSqueryCTLAltNames", "", "", Payload::Base64, true},
    {13, "1.0", "WSqueryCTL", "<ctlAltName>{Param}</ctlAltName>", "", Payload::Base64, true},
    {14, "1.0", "WSdelCTL", "<ctlAltName>{Param}</ctlAltName>", "", Payload::Base64, true},
    {15, "1.0", "WSsetSignMethod", "<ParaInfo><SignMethod>{Param}</SignMethod></ParaInfo>", "", Payload::Base64,
     true},
    {16, "1.0", "WSgetSignMethod", "", "", Payload::Base64, true},
    {17, "1.0", "WSsetEncryptMethod", "<ParaInfo><EncryptMethod>{Param}</EncryptMethod></ParaInfo>", "",
     Payload::Base64, true},
    {18, "1.0", "WSgetEncryptMethod", "", "", Payload::Base64, true},
    {19, "1.0", "WSgetServerCertificate", "<ParaInfo><CertUsage>{Param}</CertUsage></ParaInfo>", "",
     Payload::Base64, true},
    {20, "1.0", "WSgetCertInfo", "<ParaInfo><Base64EncodeCert>{RequestCert}",
     "</Base64EncodeCert><Type>{Param}</Type></ParaInfo>", Payload::Base64, true},
    {21, "1.0", "WSgetCertInfoByOid", "<ParaInfo><Base64EncodeCert>{RequestCert}",
     "</Base64EncodeCert><Oid>{Param}</Oid></ParaInfo>", Payload::Base64, true},
    {22, "1.0", "WSvalidateCert", "<Cert>{Param}</Cert>", "", Payload::Base64, true},
    {23, "1.0", "WSdoSymEncrypt", "<PlainData>", "</PlainData><Key>{B64Param}</Key>", Payload::Base64, false},
    {24, "1.0", "WSdoSymDecrypt", "<EncryptedData>{RequestCert}", "</EncryptedData><Key>{B64Param}</Key>",
     Payload::Base64, false},
    {34, "1.0", "WSdoSymDecrypt", "<EncryptedData>{RequestCert}", "</EncryptedData><Key>{B64Param}</Key>",
     Payload::Base64, false},
    {25, "1.0", "WSpubKeyEncrypt", "<PlainText>", "</PlainText><Cert>{RequestCert}</Cert>", Payload::Base64, true},
    {26, "1.0", "WSpriKeyDecrypt", "<CipherText>{RequestCert}", "</CipherText>", Payload::Base64, true},
    {27, "1.0", "WSgetP7SignDataInfo", "<ParaInfo><Pkcs7SignData>",
     "</Pkcs7SignData><Type>{ParamOrAlias}</Type></ParaInfo>", Payload::Raw, false},
    {28, "1.0", "WScreateTimeStampRequest", "<PlainData>", "</PlainData>", Payload::Base64, true},
    {29, "1.0", "WScreateTimeStampResponse", "<TimeStampRequest>{RequestCert}", "</TimeStampRequest>",
     Payload::Base64, true},
    {30, "1.0", "WSparseTimeStamp", "<ParaInfo><TimeStampResult>{RequestCert}",
     "</TimeStampResult><Type>{Param}</Type></ParaInfo>", Payload::Base64, true},
    {33, "1.0", "WSparseXMLSign", "<XMLSignData>", "</XMLSignData><ParaInfo><Type>{Param}</Type></ParaInfo>",
     Payload::Base64, true},
    {40, "2.0", "doDigest", "{Param}<ParaInfo><PlainText>", "</PlainText><DigestALG>{HashAlg}</DigestALG></ParaInfo>",
     Payload::Base64, false},
};

// One request code of BuildRequest_VerifySign. The body runs open, data if dataBase64 is set,
// middle, signature bytes, close, so the three texts must leave and close their elements in step
// with those two inserts.
struct SvcVerifyRow {
    int code;
    const char* version;
    const char* svcid;
    const char* open;
    const char* middle;
    const char* close;
    // When false, the caller's data is not sent at all and the signature bytes are the one binary
    // part of the body.
    bool dataBase64;
};

// Codes differ from the signing table: 32 exists only here, 31 only there, and a code without a
// row is refused. Codes 0 and 1 share the same texts, as do 9 and 43.
const SvcVerifyRow kVerifyRows[] = {
    {0, "1.0", "verifyDSign", "<PlainData>", "</PlainData><DSignData verifyMode=\"0\">", "</DSignData>", true},
    {1, "1.0", "verifyDSign", "<PlainData>", "</PlainData><DSignData verifyMode=\"0\">", "</DSignData>", true},
    {7, "1.0", "verifyDSign", "<PlainData>", "</PlainData><DSignData verifyMode=\"2\">", "</DSignData>", true},
    {2, "1.0", "verifyDSign", "<PlainData></PlainData><DSignData verifyMode=\"0\">", "", "</DSignData>", false},
    {50, "1.0", "verifyDSign", "<PlainData></PlainData><DSignData verifyMode=\"2\">", "", "</DSignData>", false},
    {9, "1.0", "verifyDSign", "<PlainData>", "</PlainData><DSignData verifyMode=\"3\">",
     "</DSignData><VerifySignCertIssuerAndSN paramType=\"{CertMode}\">{CertInfo}</VerifySignCertIssuerAndSN>"
     "<DSDigestALG>{DigestAlg}</DSDigestALG>",
     true},
    {43, "1.0", "verifyDSign", "<PlainData>", "</PlainData><DSignData verifyMode=\"3\">",
     "</DSignData><VerifySignCertIssuerAndSN paramType=\"{CertMode}\">{CertInfo}</VerifySignCertIssuerAndSN>"
     "<DSDigestALG>{DigestAlg}</DSDigestALG>",
     true},
    {32, "1.0", "verifyDSign", "<DSignData verifyMode=\"4\">", "</DSignData>", "", true},
    {3, "2.0", "verifyEnvelop", "<EnvelopData>", "", "</EnvelopData>", false},
    {4, "2.0", "verifyDSignEnvelop", "<SignedEnvelopData>", "", "</SignedEnvelopData>", false},
    {5, "1.0", "verifyTsa", "<TsaData type=\"{TsaType}\">", "", "</TsaData>", false},
    {8, "1.0", "doSymDecrypt", "<EncryptedData>", "", "</EncryptedData>{KeyElement}", false},
    {39, "1.0", "doSymDecrypt", "<EncryptedData>", "",
     "</EncryptedData><KeyID encAlg=\"{SymmAlg}\" encryptMode=\"{EncryptMode}\">{KeyCertInfo39}</KeyID>", false},
};

// Deliberately left open inside DSCertBaseInfo, so that SignResultBlock can add further items
// before it closes the element.
const char kSignResultHead[] =
    "<RequestRtnContent><DSBaseInfo><Item name=\"digestalg\"/><Item name=\"digestdata\"/>"
    "<Item name=\"plaindata\"/><Item name=\"dscert\"/></DSBaseInfo><DSCertBaseInfo><Item name=\"version\"/>"
    "<Item name=\"issuerdn\"/><Item name=\"subjectdn\"/><Item name=\"serialnumber\"/>";
// Complete and well-formed by itself, unlike the signing head, because the verifying side adds the
// same block for every code.
const char kVerifyResultBlock[] =
    "<RequestRtnContent><DSBaseInfo><Item name=\"digestalg\"/><Item name=\"digestdata\"/>"
    "<Item name=\"plaindata\"/><Item name=\"dscert\"/></DSBaseInfo><DSCertBaseInfo><Item name=\"version\"/>"
    "<Item name=\"issuerdn\"/><Item name=\"subjectdn\"/><Item name=\"serialnumber\"/><Item name=\"certdigest\"/>"
    "</DSCertBaseInfo><DSCertExtInfo><Item name=\"certdigest\"/></DSCertExtInfo><TSACertBaseInfo>"
    "<Item name=\"issuerdn\"/><Item name=\"subjectdn\"/><Item name=\"serialnumber\"/><Item name=\"signedTime\"/>"
    "<Item name=\"signedTSA\"/></TSACertBaseInfo></RequestRtnContent>";

// Code 31 gets a different item list: notbefore, notafter and signedtimebyms are added and the
// DSCertExtInfo element is left out. All other codes share one form.
std::string SignResultBlock(int code)
{
    const bool c31 = code == 31;
    std::string s = kSignResultHead;
    if (c31)
        s += "<Item name=\"notbefore\"/><Item name=\"notafter\"/>";
    // Closes the element that kSignResultHead left open; the extra items for code 31 have to come
    // before this point.
    s += "</DSCertBaseInfo>";
    if (!c31)
        s += "<DSCertExtInfo><Item name=\"certdigest\"/></DSCertExtInfo>";
    s += "<TSACertBaseInfo><Item name=\"issuerdn\"/><Item name=\"subjectdn\"/><Item name=\"serialnumber\"/>"
         "<Item name=\"signedTime\"/><Item name=\"signedTSA\"/>";
    if (c31)
        s += "<Item name=\"signedtimebyms\"/>";
    s += "</TSACertBaseInfo></RequestRtnContent>";
    return s;
}

// Resolves one {Name} to its text; a nonzero result refuses the request.
using FieldResolver = std::function<int(const std::string& name, std::string& value)>;

// Expands {Name} marks of a template.
int ExpandTemplate(const char* tmpl, const FieldResolver& resolve, std::string& out)
{
    // Starting from empty lets a caller reuse its string. After an error, out may hold the part
    // expanded so far and must not be used.
    out.clear();
    for (const char* p = tmpl; *p;) {
        // Text outside marks is copied one character at a time, so a closing brace without an
        // opening one passes through as plain text.
        if (*p != '{') {
            out += *p++;
            continue;
        }
        // A mark runs to the next closing brace and cannot nest; an opening brace without a
        // closing one refuses the request instead of being sent literally.
        const char* end = std::strchr(p, '}');
        if (!end)
            return QIVO_ERR_PARAM;
        std::string value;
        // The resolver gets the name without its braces. For "{Param}" it receives "Param", and
        // scanning goes on behind the closing brace.
        int rc = resolve(std::string(p + 1, end), value);
        if (rc != QIVO_OK)
            return rc;
        // The value is appended and not scanned again, so braces inside a caller's text are not
        // taken for marks.
        out += value;
        p = end + 1;
    }
    return QIVO_OK;
}

// A caller text written raw into the XML body.
int RawText(const std::string& s, std::string& value)
{
    // Text that fails the check is refused, not escaped, and value keeps its former content. The
    // caller's text thus reaches the body unchanged or not at all.
    if (!MessageText::IsXmlSafe(s))
        return QIVO_ERR_PARAM;
    value = s;
    return QIVO_OK;
}

// Returns a reference to one of its arguments, so both must outlive the use of the result. Don't
// pass temporaries if the reference is kept.
const std::string& Or(const std::string& a, const std::string& b)
{
    return a.empty() ? b : a;
}

// Key element of code 8, chosen by the key mode.
int KeyElement(const std::string& keyMode, const std::string& keyInfo, const std::string& symmAlg,
               const std::string& encryptMode, std::string& value)
{
    // In this mode keyInfo is written as plain text and the algorithm and mode texts are ignored,
    // so they are not checked either.
    if (keyMode == "keyid") {
        std::string info;
        int rc = RawText(keyInfo, info);
        if (rc == QIVO_OK)
            value = "<KeyID>" + info + "</KeyID>";
        return rc;
    }
    // Here keyInfo is the key itself. It is Base64 encoded, while algorithm and mode go as plain
    // text into attributes and so need RawText. The first failing step skips the rest and leaves
    // value untouched.
    if (keyMode == "keycontent") {
        std::string alg, mode, b64;
        int rc = RawText(symmAlg, alg);
        if (rc == QIVO_OK)
            rc = RawText(encryptMode, mode);
        if (rc == QIVO_OK)
            rc = MessageText::Base64Limited(keyInfo, kKeyContentArea - 1, b64);
        if (rc == QIVO_OK)
            value = "<KeyID encAlg=\"" + alg + "\" encryptMode=\"" + mode + "\">" + b64 + "</KeyID>";
        return rc;
    }
    return QIVO_ERR_PARAM;  // any other mode would leave the body ill-formed
}

// The caller must have passed uri, host and port through HeadSafe, because they are joined in here
// without a check.
std::string HttpHead(const std::string& uri, const std::string& host, const std::string& port, size_t bodyLen)
{
    // An empty request target is no HTTP: the root stands for it.
    const std::string target = uri.empty() ? std::string("/") : uri;
    // Content-Length counts the bytes after the blank line, not the head itself: a body of 512
    // bytes gives "Content-Length: 512". The doubled line break at the end marks where the body
    // begins.
    return "POST " + target + " HTTP/1.1\r\nAccept-Language: zh-cn\r\nAccept-Encoding: gzip, deflate\r\nHost: " +
           host + ":" + port + "\r\nConnection: Keep-Alive\r\nContent-Length: " +
           MessageText::Decimal(static_cast<long long>(bodyLen)) + "\r\n\r\n";
}

// These three texts go straight into the request line and the Host header, where a line break
// would start a new header. The uri must also hold no space, since a space ends the target in the
// request line.
bool HeadSafe(const std::string& uri, const std::string& host, const std::string& port)
{
    return MessageText::IsHeaderSafe(uri) && uri.find(' ') == std::string::npos &&
           MessageText::IsHeaderSafe(host) && MessageText::IsHeaderSafe(port);
}

// Common last step of every builder here. The head can be made only once all body parts are added,
// because it states the body's length; out is not touched when the address texts are refused.
int Finish(const std::string& uri, const std::string& host, const std::string& port,
           const MessageAssembler& body, MessageBuffer& out)
{
    if (!HeadSafe(uri, host, port))
        return QIVO_ERR_PARAM;
    return body.Finish(HttpHead(uri, host, port, body.Length()), out);
}

// Raw parts end the sent text at their first zero byte, so they must hold none.
bool RawPartSafe(const BYTE* p, int n)
{
    // Tested before the pointer, so an empty part is accepted even with a null pointer.
    if (n == 0)
        return true;
    // Must come before the cast below, which would turn a negative length into a huge one.
    if (!p || n < 0)
        return false;
    return MessageText::IsXmlSafe(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n)));
}

// Opens two elements, DSignContext and Request, which each caller closes at the end of its body.
// The arguments are not checked for XML, so they must stay constants, as the tables and callers
// here supply.
std::string ContextHead(const char* versionAttr, const char* version, const char* svcid)
{
    // versionAttr brings its own equals sign: the signing side passes "Version =" and the
    // verifying side "Version=". XML allows the blank before the sign, so both are well-formed.
    return std::string(kXmlDecl) + "<DSignContext " + versionAttr + "\"" + version + "\"><Request svcid=\"" + svcid +
           "\">";
}

// Builds one text-argument web-service request.
int BuildWsRequest(const char* uri, const char* host, const char* port, const char* svcid,
                   const std::vector<std::pair<const char*, const char*>>& elements, MessageBuffer& out)
{
    // The version is fixed at 1.0 here, while the table-driven builders take it from their row.
    std::string body = ContextHead("Version =", "1.0", svcid);
    // Elements are written in the order of the list, so the caller's order decides the order in
    // the XML.
    for (const auto& element : elements) {
        std::string text;
        // A null text counts as empty and still gives its element, with nothing inside. One unsafe
        // text refuses the whole request before out is touched.
        if (RawText(element.second ? element.second : "", text) != QIVO_OK)
            return QIVO_ERR_PARAM;
        body += std::string("<") + element.first + ">" + text + "</" + element.first + ">";
    }
    body += "</Request></DSignContext>";
    MessageAssembler parts;
    parts.Text(std::move(body));
    // Null address texts become empty ones; for the uri that means the root target chosen by
    // HttpHead.
    return Finish(uri ? uri : "", host ? host : "", port ? port : "", parts, out);
}

}  // namespace

// Gives one of two forms: a list without a bar is returned as it stands, without alias elements,
// while a list with bars becomes one alias element per name. "cn1|cn2" gives two elements. The
// names are not checked for XML here, so a caller that writes the result into a body must check
// the list first.
int CQivoSocketXML::BuildAliasList(const std::string& list, std::string& out) const
{
    out.clear();
    if (list.find('|') == std::string::npos) {
        out = list;
        return QIVO_OK;
    }
    auto add = [&out](const std::string& name) {
        if (!name.empty() && out.find(name) == std::string::npos)
            out += "<alias>" + name + "</alias>";
    };
    std::string rest = list;
    // An empty piece ends the walk, so "cn1|" gives one element and a list that starts with a bar
    // gives none.
    while (!rest.empty() && rest[0] != '|') {
        size_t bar = rest.find('|');
        // The last name has no bar behind it; it is added whole and the loop ends.
        if (bar == std::string::npos) {
            add(rest);
            break;
        }
        add(rest.substr(0, bar));
        // Removes the name and its bar: for "cn1|cn2" the bar is at 3, four characters go and
        // "cn2" remains.
        rest.erase(0, bar + 1);
    }
    return QIVO_OK;
}

// Finds the row for the request code, checks the data, expands both templates and only then
// assembles the body. Each refusal happens before Finish, so a failed request leaves out
// untouched.
int CQivoSocketXML::BuildRequest_Sign(const SignRequestInfo& req, MessageBuffer& out) const
{
    const SvcSignRow* row = nullptr;
    // The loop doesn't stop at a hit, so a second row with the same code would silently replace
    // the first.
    for (const SvcSignRow& r : kSignRows)
        if (r.code == req.iRequestType)
            row = &r;
    if (!row)
        return QIVO_ERR_PARAM;
    // A null pointer is allowed only with size zero. The negative check also guards the casts to
    // size_t further down.
    if (req.lDataSize < 0 || (req.lDataSize > 0 && !req.pbData))
        return QIVO_ERR_PARAM;

    // Refers into req, which outlives this call. strParam wins and strCertAlias serves when it is
    // empty.
    const std::string& aliasSource = Or(req.strParam, req.strCertAlias);
    // Called only for names that occur in the chosen row, so an unsafe text in a field the row
    // doesn't use won't refuse the request. It captures locals by reference and must not outlive
    // this call.
    FieldResolver resolve = [&](const std::string& name, std::string& value) -> int {
        // Three names read strParam but differ when it is empty: P falls back to strCertRef,
        // ParamOrAlias to strCertAlias, and Param stays empty.
        if (name == "P") return RawText(Or(req.strParam, req.strCertRef), value);
        if (name == "Param") return RawText(req.strParam, value);
        if (name == "ParamOrAlias") return RawText(aliasSource, value);
        if (name == "DigestAlg") return RawText(req.strDigestAlg, value);
        if (name == "DataType") return RawText(req.strDataType, value);
        if (name == "EnvCertMode") return RawText(req.strEnvCertMode, value);
        if (name == "EnvSymmAlg") return RawText(req.strEnvSymmAlg, value);
        if (name == "TsaSid") return RawText(req.strTsaSid, value);
        if (name == "RequestCert") return RawText(req.strRequestCert, value);
        if (name == "SymmAlg") return RawText(req.strSymmAlg, value);
        if (name == "EncryptMode") return RawText(req.strEncryptMode, value);
        if (name == "HashAlg") return RawText(req.strHashAlg, value);
        // Needs no XML check, since the Base64 alphabet holds no markup characters.
        if (name == "B64Param") { value = MessageText::Base64(req.strParam); return QIVO_OK; }
        if (name == "KeyP39")
            return MessageText::Base64Limited(Or(req.strParam, req.strCertRef), kSymmKey39Area - 1, value);
        if (name == "KeyElement")
            return KeyElement(req.strKeyMode, req.strKeyInfo, req.strSymmAlg, req.strEncryptMode, value);
        if (name == "AliasList") {
            // The check has to come first: BuildAliasList doesn't check, and its result already
            // holds alias tags, so it can't be tested as plain text afterwards.
            if (!MessageText::IsXmlSafe(aliasSource))
                return QIVO_ERR_PARAM;
            return BuildAliasList(aliasSource, value);
        }
        if (name == "Aliases") {
            // In this mode each piece is Base64 encoded below, so the source may hold characters
            // that XML would not allow and the check is skipped.
            const bool encode = req.strEnvCertMode == "issuerDNAndSN";
            if (!encode && !MessageText::IsXmlSafe(aliasSource))
                return QIVO_ERR_PARAM;
            std::string list;
            // The result can be ignored because BuildAliasList returns QIVO_OK on both of its
            // paths.
            BuildAliasList(aliasSource, list);
            value.clear();
            size_t start = 0;
            // Cuts the list at each ";-;" and wraps every piece. For "a;-;b" the separator is at
            // 1, so "a" is taken, start moves to 4 and the rest, "b", is the last piece. The test
            // at the end of the body lets the last piece through before leaving.
            for (;;) {
                size_t sep = list.find(";-;", start);
                std::string piece = list.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
                std::string text = piece;
                if (encode) {
                    int rc = MessageText::Base64Limited(piece, kAliasPieceArea - 1, text);
                    if (rc != QIVO_OK)
                        return rc;
                }
                value += "<alias>" + text + "</alias>";
                if (sep == std::string::npos)
                    break;
                // Three is the length of the ";-;" separator and must change along with it.
                start = sep + 3;
            }
            return QIVO_OK;
        }
        // A mark without a branch above refuses the request, so a new name in kSignRows needs its
        // branch here too.
        return QIVO_ERR_PARAM;
    };

    std::string open, close;
    // Both templates are expanded before anything is assembled, so a bad field stops the request
    // early. Close is skipped if open failed, and the first error code is returned.
    int rc = ExpandTemplate(row->open, resolve, open);
    if (rc == QIVO_OK)
        rc = ExpandTemplate(row->close, resolve, close);
    if (rc != QIVO_OK)
        return rc;

    MessageAssembler body;
    body.Text(ContextHead("Version =", row->version, row->svcid) + open);
    // Raw rows, codes 27 and 50, must pass the check because the bytes become part of the XML
    // text.
    if (row->payload == Payload::Raw) {
        if (!RawPartSafe(req.pbData, req.lDataSize))
            return QIVO_ERR_PARAM;
        body.Raw(req.pbData, static_cast<size_t>(req.lDataSize));
    } else {
        // The pointer may be null here, but then the size is zero, as checked at the start.
        body.Base64(req.pbData, static_cast<size_t>(req.lDataSize));
    }
    body.Text(close + (row->resultBlock ? SignResultBlock(row->code) : std::string()) + "</Request></DSignContext>");
    return Finish(req.strUri, req.strHost, req.strPort, body, out);
}

// Works like BuildRequest_Sign with a third template and a second binary part, the signature,
// which every row sends unencoded.
int CQivoSocketXML::BuildRequest_VerifySign(const VerifyRequestInfo& req, MessageBuffer& out) const
{
    const SvcVerifyRow* row = nullptr;
    for (const SvcVerifyRow& r : kVerifyRows)
        if (r.code == req.iRequestType)
            row = &r;
    if (!row)
        return QIVO_ERR_PARAM;
    if (req.lDataSize < 0 || (req.lDataSize > 0 && !req.pbData))
        return QIVO_ERR_PARAM;
    // Done before the row's texts are expanded and for every code, since no row leaves the
    // signature out. An empty signature passes.
    if (!RawPartSafe(req.pbSignData, req.lSignDataSize))
        return QIVO_ERR_PARAM;

    // A separate set of names from the signing resolver: Param and P, for example, are unknown
    // here, so a text moved over from kSignRows may be refused.
    FieldResolver resolve = [&](const std::string& name, std::string& value) -> int {
        if (name == "CertMode") return RawText(req.strCertMode, value);
        if (name == "CertInfo") return RawText(req.strCertInfo, value);
        if (name == "DigestAlg") return RawText(req.strDigestAlg, value);
        if (name == "SymmAlg") return RawText(req.strSymmAlg, value);
        if (name == "EncryptMode") return RawText(req.strEncryptMode, value);
        if (name == "TsaType") {
            // 1 gives rfc2630 and 2 gives rfc3161; any other number leaves the type attribute
            // empty and is not refused.
            value = req.iTsaType == 1 ? "rfc2630" : req.iTsaType == 2 ? "rfc3161" : "";
            return QIVO_OK;
        }
        // The signing side takes the key of code 39 from strParam or strCertRef, this side from
        // strCertInfo; the size limit is the same.
        if (name == "KeyCertInfo39")
            return MessageText::Base64Limited(req.strCertInfo, kSymmKey39Area - 1, value);
        if (name == "KeyElement")
            return KeyElement(req.strKeyMode, req.strKeyInfo, req.strSymmAlg, req.strEncryptMode, value);
        return QIVO_ERR_PARAM;
    };

    std::string open, middle, close;
    int rc = ExpandTemplate(row->open, resolve, open);
    if (rc == QIVO_OK)
        rc = ExpandTemplate(row->middle, resolve, middle);
    if (rc == QIVO_OK)
        rc = ExpandTemplate(row->close, resolve, close);
    if (rc != QIVO_OK)
        return rc;

    MessageAssembler body;
    body.Text(ContextHead("Version=", row->version, row->svcid) + open);
    // For rows without dataBase64 the data is still validated above but left out of the body.
    if (row->dataBase64)
        body.Base64(req.pbData, static_cast<size_t>(req.lDataSize));
    body.Text(middle);
    // Copied unencoded, which is why it had to pass RawPartSafe; the cast relies on the same check
    // having refused negative sizes.
    body.Raw(req.pbSignData, static_cast<size_t>(req.lSignDataSize));
    body.Text(close + kVerifyResultBlock + "</Request></DSignContext>");
    return Finish(req.strUri, req.strHost, req.strPort, body, out);
}

// Sends the same svcid as code 26 of the signing table, but from plain text arguments and without
// a result block. A null cipherText sends an empty element.
int CQivoSocketXML::BuildRequest_WSpriKeyDecrypt(const char* uri, const char* host, const char* port,
                                                 const char* cipherText, MessageBuffer& out) const
{
    return BuildWsRequest(uri, host, port, "WSpriKeyDecrypt", {{"CipherText", cipherText}}, out);
}

// The arguments come as cert, then plainText, but the XML carries PlainText first, as in the row
// of code 25.
int CQivoSocketXML::BuildRequest_WSpubKeyEncrypt(const char* uri, const char* host, const char* port,
                                                 const char* cert, const char* plainText, MessageBuffer& out) const
{
    return BuildWsRequest(uri, host, port, "WSpubKeyEncrypt", {{"PlainText", plainText}, {"Cert", cert}}, out);
}

// Counterpart of code 14 without the result block; altName is refused if it is not XML-safe.
int CQivoSocketXML::BuildRequest_WSdelCTL(const char* uri, const char* host, const char* port, const char* altName,
                                          MessageBuffer& out) const
{
    return BuildWsRequest(uri, host, port, "WSdelCTL", {{"ctlAltName", altName}}, out);
}

// This operation takes no arguments, so the Request element stays empty and only the address texts
// can be refused.
int CQivoSocketXML::BuildRequest_WSqueryCTLAltNames(const char* uri, const char* host, const char* port,
                                                    MessageBuffer& out) const
{
    return BuildWsRequest(uri, host, port, "WSqueryCTLAltNames", {}, out);
}

// Same element as WSdelCTL; the svcid alone tells the two operations apart.
int CQivoSocketXML::BuildRequest_WSqueryCTL(const char* uri, const char* host, const char* port,
                                            const char* altName, MessageBuffer& out) const
{
    return BuildWsRequest(uri, host, port, "WSqueryCTL", {{"ctlAltName", altName}}, out);
}

// Name first, then content, in the same element order as code 11 of the signing table. The content
// goes in as given, without encoding.
int CQivoSocketXML::BuildRequest_WSsetCTL(const char* uri, const char* host, const char* port, const char* altName,
                                          const char* content, MessageBuffer& out) const
{
    return BuildWsRequest(uri, host, port, "WSsetCTL", {{"ctlAltName", altName}, {"ctlContent", content}}, out);
}
