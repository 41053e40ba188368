/*
 * Ties each configuration key to its default and to the member of the client object that it fills,
 * and supplies the steps that read a value. Rows hands out the table in reading order, ReadText
 * fetches a row's text or its default, and AtoiText turns a text into an int. A row's kind tells
 * which of its three member pointers is set; the load-balancing row sets none.
 */
#include "clientapi/client/ServerInfoKeys.h"

#include <cctype>
#include <climits>
#include <vector>

#include "platform/profile.h"

namespace serverinfo {

namespace {

using P = CQivoClientProc;

// The helpers keep kind and member pointer in step: an int member passed here does not compile, so
// a row cannot claim one type and fill another.
KeyRow Text(const char* s, const char* k, const char* d, std::string P::*m)
{
    return KeyRow{s, k, KeyKind::Text, d, m, nullptr, nullptr};
}
// The default stays a text here as well, because ReadText takes it in that form whatever the kind.
KeyRow Int(const char* s, const char* k, const char* d, int P::*m)
{
    return KeyRow{s, k, KeyKind::Integer, d, nullptr, m, nullptr};
}
// Fills an int like the helper above, but the value counts MiB: the default "8" of bufferSize
// stands for 8388608 bytes.
KeyRow MiB(const char* s, const char* k, const char* d, int P::*m)
{
    return KeyRow{s, k, KeyKind::MiB, d, nullptr, m, nullptr};
}
KeyRow Flag(const char* s, const char* k, const char* d, bool P::*m)
{
    return KeyRow{s, k, KeyKind::Flag, d, nullptr, nullptr, m};
}

// A key alone does not identify a row: DigestALG stands under both SignPar and HASH, and https
// under ServerInfo appears twice to fill two members. A search that stops at the first match would
// therefore miss one of them. Section and key must match the spelling in the file, or the default
// is used.
const std::vector<KeyRow>& Table()
{
    // Built on first use and never freed, so pointers to rows stay valid until the process ends.
    // The language runs this initialization once even when several threads arrive together.
    static const std::vector<KeyRow>* const rows = new std::vector<KeyRow>([] {
        return std::vector<KeyRow>{
            Text("ServerInfo", "host", "127.0.0.1", &P::m_strServerIP),
            Text("ServerInfo", "port", "8000", &P::m_strServerPort),
            Text("ServerInfo", "uri", "", &P::m_strServerUri),
            Int("ServerInfo", "timeout", "10", &P::m_iTimeOut),
            Text("SignPar", "SignCertAlias", "", &P::m_strSignCertAlias),
            Text("SignPar", "organization", "", &P::m_strOrganization),
            Text("SignPar", "DigestALG", "SHA1", &P::m_strDigestAlg),
            Text("SignPar", "p1VerifyRsaDefDigest", "SHA1", &P::m_strP1VerifyRsaDefDigest),
            Int("TSA", "SignMode", "1", &P::m_iTsaSignMode),
            Int("SignPar", "isEnter", "1", &P::m_iIsEnter),
            Text("CreEnvePar", "CertAlias", "", &P::m_strEncCertAlias),
            Text("CreEnvePar", "DigestAlg", "SHA1", &P::m_strEnvDigestAlg),
            Text("CreEnvePar", "EncAlg", "DES3", &P::m_strEncAlg),
            Int("CreEnvePar", "EnvelopMode", "1", &P::m_iEnvelopMode),
            Int("CreEnvePar", "EncryptEnvelopCertId", "2", &P::m_iencryptEnvelopCertId),
            Int("SignPar", "SealCertMode", "0", &P::m_iSealCertMode),
            Text("HASH", "DigestALG", "SHA1", &P::m_strHashAlg),
            MiB("ServerInfo", "bufferSize", "8", &P::m_iBufferSize),
            MiB("ServerInfo", "blockSize", "0", &P::m_iBlockSize),
            Int("SignPar", "P1VerifyMode", "1", &P::m_iP1VerifyMode),
            Flag("SignPar", "P1VerfiyParserCert", "0", &P::m_bP1VerifyParserCert),
            Text("SignPar", "GMDigest", "SM3", &P::m_strGMDigest),
            Flag("ServerInfo", "https", "0", &P::m_bIsHttps),
            Flag("ServerInfo", "IsServerErrorLog", "0", &P::m_bIsServerErrorLog),
            Flag("ServerInfo", "IsUsedSocketPool", "0", &P::m_bIsUsedSocketPool),
            Text("Symm", "SymmALG", "1", &P::m_strSymmAlg),
            Text("Symm", "SymmMode", "1", &P::m_strSymmMode),
            Text("ServerInfo", "filesystemcharset", "default", &P::m_strFileSystemCharset),
            Text("ServerInfo", "pwd", "", &P::m_strPwd),
            Text("ServerInfo", "une", "", &P::m_strUne),
            Text("ServerInfo", "mac", "", &P::m_strMac),
            Text("QueryCert", "CertAlias", "test", &P::m_strQueryCertAlias),
            Text("QueryCert", "CertAsymmAlg", "sm2", &P::m_strQueryCertAsymmAlg),
            Text("QueryCert", "CertType", "SC", &P::m_strQueryCertType),
            Int("QueryCert", "CertId", "2", &P::m_iQueryCertId),
            Text("SignPar", "CertInfo", "rsa1", &P::m_strSignCertInfo),
            Text("SignPar", "CertMode", "0", &P::m_strSignCertMode),
            Text("Symm", "SymmkeyMode", "keycontent", &P::m_strSymmKeyMode),
            Text("Symm", "SymmkeyInfo", "", &P::m_strSymmKeyInfo),
            Text("Symm", "SymmPadding", "", &P::m_strSymmPadding),
            Text("ASymm", "ASymmPadding", "OAEPWITHSHA256AndMGF1Padding", &P::m_strASymmPadding),
            Int("ServerInfo", "orna", "0", &P::m_iOrna),
            Int("ServerInfo", "retrytimes", "2", &P::m_iRetryTimes),
            Int("ServerInfo", "keeptime", "10", &P::m_iKeepTime),
            Int("ServerInfo", "intvl", "5", &P::m_iKeepInterval),
            Int("ServerInfo", "keepcount", "3", &P::m_iKeepCount),
            Int("ServerInfo", "maxsocks", "1", &P::m_iMaxSocks),
            Int("ServerInfo", "minsocks", "1", &P::m_iMinSocks),
            Int("ServerInfo", "IsLog", "0", &P::m_iIsLog),
            Text("ServerInfo", "LogPath", "/usr/local/", &P::m_strLogPath),
            Int("ServerInfo", "LogSize", "10", &P::m_iLogSize),
            Int("ServerInfo", "IsBase64", "0", &P::m_iIsCertBase64),
            Int("TSA", "ReqType", "0", &P::m_iTsaReqType),
            Flag("ServerInfo", "IsUsedNewTCP", "0", &P::m_bIsUsedNewTCP),
            Flag("ServerInfo", "https", "0", &P::m_bIsHttpsNewTCP),
            Text("ServerInfo", "tenantid", "", &P::m_strTenantId),
            Int("SOF", "standardVersion", "0", &P::m_iSofStandardVersion),
            Text("SOF", "signALG", "1", &P::m_strSofSignAlg),
            Text("SOF", "SymmALG", "1", &P::m_strSofSymmAlg),
            Int("XML", "xmlSignMode", "0", &P::m_iXmlSignMode),
            Int("ServerInfo", "HighConcurrency", "0", &P::m_iHighConcurrency),
            KeyRow{"LoadBalancing", "num", KeyKind::LoadBalancing, "0", nullptr, nullptr, nullptr},
            Text("SignPar", "asymmPadding", "", &P::m_strSignPadding),
            Int("ServerInfo", "isConnect", "1", &P::m_iIsConnect),
        };
    }());
    return *rows;
}

}  // namespace

// Count and pointer describe the same unchanging table, so indices from 0 to count - 1 stay valid;
// the caller must not free it.
const KeyRow* Rows(int* count)
{
    *count = static_cast<int>(Table().size());
    return Table().data();
}

// For " -12x" the blank is skipped, the sign noted, 12 collected and the x ends the number, giving
// -12. A text without digits gives 0, the same as a null one, so the caller cannot tell either
// from a real 0.
int AtoiText(const char* text)
{
    if (!text)
        return 0;
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\v' || *text == '\f' || *text == '\r')
        ++text;
    bool negative = false;
    // Takes one sign at most: in "+-5" the minus is then no digit, and the result is 0.
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    long long value = 0;
    // The cast matters for bytes above 127, which can be negative as plain char and are not
    // allowed as an argument of isdigit.
    while (std::isdigit(static_cast<unsigned char>(*text))) {
        value = value * 10 + (*text++ - '0');
        // Stopping here keeps value far from the long long limit however many digits follow:
        // "99999999999" stops at 9999999999 and is clamped below. The bound is one above INT_MAX
        // because INT_MIN has that magnitude, so "-2147483648" comes through exactly.
        if (value > static_cast<long long>(INT_MAX) + 1)
            break;
    }
    if (negative)
        value = -value;
    // Clamping comes after the sign is applied, since the two ends of the int range differ in
    // magnitude.
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

std::string ReadText(const char* section, const char* key, const char* defaultValue, const char* file)
{
    char buffer[4096] = {};
    // The size passed includes the terminator, so a longer value is cut and the buffer still ends
    // in a zero.
    GetPrivateProfileStringA(section, key, defaultValue, buffer, sizeof(buffer), file);
    return buffer;
}

}  // namespace serverinfo
