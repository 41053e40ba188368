/*
 * Translates the client's settings and one call's arguments into a request record, with the code
 * tables deciding which fields apply. FillSign and FillVerify place the data first, then the
 * shared fields, then the fields of single codes, and later steps may overwrite earlier ones, so
 * their order matters. Both can also change the client, because the key mode and the symmetric key
 * are written back to it. The record may point into the caller's buffers or into dataStore, which
 * must therefore outlive it.
 */
#include "clientapi/client/EngineRecordFill.h"

#include <algorithm>
#include <cctype>

#include "clientapi/client/CQivoClientProc.h"
#include "clientapi/records/QivoResultCodes.h"

namespace enginefill {

namespace {

using enginecodes::In;

// The i-th text of a list, or empty.
std::string Pick(std::initializer_list<const char*> texts, int index)
{
    // A setting outside the list gives an empty field instead of an error.
    if (index < 0 || index >= static_cast<int>(texts.size()))
        return std::string();
    return *(texts.begin() + index);
}

std::string Converted(CQivoClientProc& proc, const char* text)
{
    std::string out;
    proc.ConvertPathToFileSystemCharset(text ? text : "", out);
    return out;
}

std::string Text(const char* text)
{
    return text ? text : "";
}

std::string Lower(std::string text)
{
    // The unsigned char parameter matters: tolower is undefined for negative values, which plain
    // char can hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The key mode goes out as configured; the object keeps it lower-cased from then on.
std::string TakeKeyMode(CQivoClientProc& proc)
{
    const std::string mode = proc.m_strSymmKeyMode;
    proc.m_strSymmKeyMode = Lower(proc.m_strSymmKeyMode);
    return mode;
}

void UseData(const std::string& bytes, std::string& store, const BYTE** data, int* len)
{
    // The copy comes first because the pointer is taken from store; changing store afterwards
    // would leave the record with a stale pointer.
    store = bytes;
    *data = reinterpret_cast<const BYTE*>(store.data());
    *len = static_cast<int>(store.size());
}

bool UsesTsaServer(int code, bool sign)
{
    // The code sets differ by side: 5 counts on the verify side only, and 28 to 30 on the sign
    // side only.
    return sign ? (code == 28 || code == 29 || code == 30) : code == 5;
}

void FillSignEnvelope(CQivoClientProc& proc, const SignArgs& args, SignRequestInfo& r)
{
    const int envelopMode = proc.m_iEnvelopMode;
    // Any other mode keeps the strDataType that FillSign has already set from the TSA mode, so
    // this must run after that assignment.
    if (envelopMode >= 1 && envelopMode <= 3)
        r.strDataType = Pick({"", "default", "encAfterDec", "secretEnvelop"}, envelopMode);
    r.strEnvCertMode = Pick({"issuerDNAndSN", "dsCert", "certId"}, proc.m_iencryptEnvelopCertId);
    // The same number can mean different things here: mode 3 is "certId" when pooled but empty
    // when plain, and mode 0 differs in letter case.
    if (args.pooled)
        r.strSealCertMode = Pick({"issuerDNAndSN", "dsCert", "", "certId", "dsCert", "No"}, proc.m_iSealCertMode);
    else
        r.strSealCertMode = Pick({"issuerdnandsn", "dsCert"}, proc.m_iSealCertMode);
    r.strASymmPadding = proc.m_strASymmPadding;
    if (!args.pooled)
        r.strAsymmAlg = proc.m_strQueryCertAsymmAlg;
}

std::string ChunkTextOf(int position)
{
    // Position 1 is "first", 2 "middle" and 3 "last"; 0 or any other value leaves the text empty.
    return Pick({"", "first", "middle", "last"}, position);
}

// The fields both records take alike from the object.
template <typename Record>
void FillShared(CQivoClientProc& proc, int code, bool sign, int value, bool pooled, Record& r)
{
    r.strEnvSymmAlg = proc.m_strEncAlg;
    r.strDigestAlg = proc.m_strDigestAlg;
    r.strSymmAlg = proc.m_strSymmAlg;
    r.strEncryptMode = proc.m_strSymmMode;
    r.bErrorLog = proc.m_bIsServerErrorLog;
    r.iToken = value;
    r.strUne = proc.m_strUne;
    r.strPwd = proc.m_strPwd;
    r.strMac = proc.m_strMac;
    r.strUri = proc.m_strServerUri;
    // Without a configured TSA address these codes go to the normal server. Host and port are
    // chosen by the same flag, so they cannot be mixed.
    const bool tsa = UsesTsaServer(code, sign) && !proc.m_strTsaServerIP.empty();
    r.strHost = tsa ? proc.m_strTsaServerIP : proc.m_strServerIP;
    r.strPort = tsa ? proc.m_strTsaServerPort : proc.m_strServerPort;
    r.strMessageBodyType = ChunkTextOf(proc.m_iBlockPosition);
    r.strEbSuffix = proc.m_strOrganization;
    if (pooled)
        r.iTotalLength = proc.m_llFileSize;
}

}  // namespace

int FillSign(CQivoClientProc& proc, const SignArgs& args, SignRequestInfo& r, std::string& dataStore)
{
    const enginecodes::SignTable& table = args.pooled ? enginecodes::PooledSign() : enginecodes::PlainSign();
    const int code = args.code;
    r.iRequestType = code;
    // A terminated copy, since the conversions take C strings; they therefore see the data only up
    // to its first zero byte.
    const std::string dataText = args.data && args.len > 0 ? std::string(args.data, static_cast<size_t>(args.len))
                                                           : std::string();
    if (code == 31 || code == 33) {
        std::string utf8;
        if (!proc.AnsiToUtf8(dataText.c_str(), utf8))
            return QIVO_ERR_MEMORY;
        UseData(utf8, dataStore, &r.pbData, &r.lDataSize);
    } else if (In(code, table.convertedData)) {
        UseData(Converted(proc, dataText.c_str()), dataStore, &r.pbData, &r.lDataSize);
    } else if (code != 6) {
        // No copy is made here: the record points at the caller's buffer, with its full length,
        // zero bytes included.
        r.pbData = reinterpret_cast<const BYTE*>(args.data);
        r.lDataSize = args.data ? args.len : 0;
    }
    r.strParam = Converted(proc, args.alias);
    r.strCertRef = Converted(proc, proc.m_strSignCertAlias.c_str());
    r.strCertAlias = Converted(proc, proc.m_strEncCertAlias.c_str());
    FillShared(proc, code, true, args.value, args.pooled, r);
    r.strHashAlg = proc.m_strHashAlg;
    r.strRequestCert = proc.m_strRequestCert;
    r.strDataType = Pick({"", "rfc2630", "rfc3161"}, proc.m_iTsaSignMode);
    // Code 6 sends its data as this text field, cut at the first zero byte, and was left out of
    // the data branches above.
    if (code == 6)
        r.strTsaSid = dataText.substr(0, dataText.find('\0'));
    if (In(code, table.envelope))
        FillSignEnvelope(proc, args, r);
    if (In(code, table.furtherTexts)) {
        r.strSealId = Text(args.textB);
        // Only the pooled engine converts this text; the plain one passes it on as given.
        r.strPdfName = args.pooled ? Converted(proc, args.textA) : Text(args.textA);
    }
    // The comparison flips the list's meaning when it is an exclusion list. Plain code 1 is listed
    // (true != false) and sends "CertId"; pooled code 42 is not listed (false != true) and sends
    // it too.
    if (In(code, table.certIdKind) != table.certIdKindIsExclusion)
        r.strCertMode = "CertId";
    if (In(code, table.symmetricKey)) {
        // Must come before the comparison below, because it lower-cases the client's copy: a
        // configured "KeyContent" goes out unchanged yet still matches "keycontent".
        r.strKeyMode = TakeKeyMode(proc);
        // In this mode the alias argument is the key information itself, taken in converted form.
        // Otherwise a non-empty alias is used unconverted, and the configured key information
        // steps in when there is none.
        if (proc.m_strSymmKeyMode == "keycontent")
            r.strKeyInfo = r.strParam;
        else
            r.strKeyInfo = args.alias && *args.alias ? Text(args.alias) : proc.m_strSymmKeyInfo;
        r.strSymmPadding = proc.m_strSymmPadding;
    }
    if (args.pooled && code == 90) {
        r.strCertDigestAlg = proc.m_strCertDigestAlg;
        r.strEncryptAlg = proc.m_strEncryptAlg;
        r.strFileName = proc.m_strFileName;
        r.strParam = Converted(proc, args.alias);
    }
    if (code == 57)
        r.iWithCert = proc.m_iTsaReqType;
    if (code == 61)
        r.strReturnType = proc.m_strReturnType;
    return QIVO_OK;
}

int FillVerify(CQivoClientProc& proc, const VerifyArgs& args, VerifyRequestInfo& r, std::string& dataStore)
{
    const enginecodes::VerifyTable& table = args.pooled ? enginecodes::PooledVerify() : enginecodes::PlainVerify();
    const int code = args.code;
    r.iRequestType = code;
    r.iTsaType = proc.m_iTsaSignMode;
    if (args.text) {
        const int len = args.len ? *args.len : 0;
        // A negative length is raised to 0; cast directly to size_t it would become a huge size.
        const std::string text(args.text, static_cast<size_t>(std::max(0, len)));
        if (code == 32) {
            std::string utf8;
            if (!proc.AnsiToUtf8(text.c_str(), utf8))
                return QIVO_ERR_MEMORY;
            UseData(utf8, dataStore, &r.pbData, &r.lDataSize);
        } else if (In(code, table.convertedText)) {
            UseData(Converted(proc, text.c_str()), dataStore, &r.pbData, &r.lDataSize);
        } else {
            r.pbData = reinterpret_cast<const BYTE*>(args.text);
            r.lDataSize = std::max(0, len);
        }
    }
    r.pbSignData = reinterpret_cast<const BYTE*>(args.signData);
    r.lSignDataSize = args.signData ? args.signLen : 0;
    FillShared(proc, code, false, args.value, args.pooled, r);
    const bool hasAlias = args.alias && *args.alias;

    if (In(code, table.symmetricKey)) {
        // The pooled engine fills the client's key only when it is empty and does not store an
        // alias, so a key set earlier persists. The plain engine replaces the stored key on every
        // call, so an alias from one call remains in the client after it.
        if (args.pooled) {
            if (proc.m_strSymmKey.empty())
                proc.m_strSymmKey = proc.m_strSymmKeyInfo;
            r.strCertInfo = hasAlias ? Converted(proc, args.alias) : Converted(proc, proc.m_strSymmKey.c_str());
        } else {
            proc.m_strSymmKey = hasAlias ? Text(args.alias) : proc.m_strSymmKeyInfo;
            r.strCertInfo = Converted(proc, proc.m_strSymmKey.c_str());
        }
        // These codes carry no data field, so whatever the text branch set above is dropped.
        r.pbData = nullptr;
        r.lDataSize = 0;
    }
    if (In(code, table.signerCert)) {
        r.strCertInfo = Converted(proc, proc.m_strSignCertAlias.c_str());
        r.strCertMode = Pick({"issuerDNAndSN", "dsCert", "certDigest", "CertId"}, proc.m_iP1VerifyMode);
        // Pooled code 53 is in the signerCert list, so the configured mode and alias just set are
        // replaced here.
        if (args.pooled && code == 53) {
            r.strCertMode = "dscert";
            r.strCertInfo.clear();
        }
    }
    if (code == 41 || code == 63) {
        r.strCertMode = Pick({"issuerDNAndSN", "dsCert", "certId"}, proc.m_iencryptEnvelopCertId);
        r.strCertInfo.clear();
        r.strASymmPadding = proc.m_strASymmPadding;
        if (!args.pooled)
            r.strAsymmAlg = proc.m_strQueryCertAsymmAlg;
    }
    if (code == 47 && !args.pooled) {
        // The mode goes out twice, as text and as the raw number; a number outside the list still
        // reaches iQueryCertMode while the text is empty.
        r.strQueryCertMode = Pick({"issuerDNAndSN", "dsCert", "certid"}, proc.m_iQueryCertId);
        r.strQueryCertInfo = Converted(proc, proc.m_strQueryCertAlias.c_str());
        r.strQueryKeyAlg = Converted(proc, proc.m_strQueryCertAsymmAlg.c_str());
        r.strCertUse = Converted(proc, proc.m_strQueryCertType.c_str());
        r.iQueryCertMode = proc.m_iQueryCertId;
    }
    if (code == 49) {
        r.strPdfName = Converted(proc, args.alias);
        if (args.pooled) {
            // Removes the digest algorithm that FillShared set, so this has to stay after that
            // call.
            r.strDigestAlg.clear();
        } else {
            r.strCertMode = "certId";
            r.strCertInfo = Converted(proc, proc.m_strSignCertAlias.c_str());
        }
    }
    // Only the pooled table lists codes here; with the plain table extraText is not used.
    if (In(code, table.extraText))
        r.strPdfName = Converted(proc, args.extraText);
    // Has to follow the signerCert step: pooled code 79 is in both lists, and the call's alias
    // must replace the configured one while strCertMode stays.
    if (In(code, table.keyFromAlias))
        r.strCertInfo = Converted(proc, args.alias);
    if (code == 8) {
        r.strKeyMode = TakeKeyMode(proc);
        // Code 8 is in both symmetricKey lists, so strCertInfo already holds the converted key
        // chosen there.
        r.strKeyInfo = r.strCertInfo;
        r.strSymmPadding = proc.m_strSymmPadding;
    }
    return QIVO_OK;
}

}  // namespace enginefill
