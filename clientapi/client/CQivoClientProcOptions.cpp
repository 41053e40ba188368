// Setters and getters of single settings of the client object.
#include <cstring>

#include "clientapi/client/CQivoClientProc.h"
#include "clientapi/client/ServerInfoKeys.h"
#include "clientapi/codec/AttachCritical.h"
#include "clientapi/transport/QivoServerIPPool.h"

namespace {

const char kVersion[] = "2.0.308.23.1";
// Largest block size in MiB whose byte count fits an int.
const int kMaxBlockMiB = 2047;

struct DigestRow {
    int id;
    const char* name;
};
// SetDigestAlgorithmById searches this table, so an id added here works without further changes.
// Id 2 gives "SHA256", while 0 or 5 finds no row and ends in 3001.
const DigestRow kDigestsById[] = {{1, "SHA1"}, {2, "SHA256"}, {3, "SHA384"}, {4, "SHA512"}};

bool HasText(const char* text)
{
    return text && *text;
}

// Null and empty text both keep the old value, so a caller can change one of two paired settings
// by passing null for the other. A member cannot be emptied through this helper.
void SetIfText(std::string& member, const char* text)
{
    if (HasText(text))
        member = text;
}

// Negative modes become 0 instead of being refused: -3 is stored as 0 and the setter still answers
// 0.
int AtLeastZero(int value)
{
    return value > 0 ? value : 0;
}

// Stores one setting under the result lock; the setters of this kind answer 0.
template <typename T>
int StoreSetting(CQivoCritical& lock, T& member, T value)
{
    // The last code is left as it was here, while StoreText clears it.
    CAttachCritical guard(lock);
    member = value;
    return 0;
}

// Clears the last code and replaces the member with a non-empty text, under the result lock.
int StoreText(CQivoCritical& lock, int& errCode, std::string& member, const char* text)
{
    CAttachCritical guard(lock);
    errCode = 0;
    SetIfText(member, text);
    return 0;
}

}  // namespace

// The text is a reference to a member, and its size and bytes are read only once the lock is held,
// so a setter using the same lock cannot change it in mid-copy. A null buffer is reported by the
// return value alone; m_lErrCode stays as it was.
int CQivoClientProc::CopyTextOut(const std::string& text, char* buf)
{
    if (!buf)
        return 3001;
    CAttachCritical guard(m_resultLock);
    std::memcpy(buf, text.data(), text.size());
    return 0;
}

// ---- Setters ----

int CQivoClientProc::SetServerUriEx(const char* uri)
{
    CAttachCritical guard(m_resultLock);
    m_lErrCode = 0;
    if (!HasText(uri))
        return Fail(3001);
    m_strServerUri = uri;
    return m_lErrCode;
}

// The number is stored without a range check, zero and negatives included. Clearing m_lErrCode, as
// several setters do, also lifts the 3010 gate that the result getters apply after a failed call.
int CQivoClientProc::SetTimeOutEx(int seconds)
{
    CAttachCritical guard(m_resultLock);
    m_lErrCode = 0;
    m_iTimeOut = seconds;
    return m_lErrCode;
}

int CQivoClientProc::SetCertIDAlias(const char* signAlias, const char* encAlias)
{
    CAttachCritical guard(m_resultLock);
    m_lErrCode = 0;
    SetIfText(m_strSignCertAlias, signAlias);
    SetIfText(m_strEncCertAlias, encAlias);
    return m_lErrCode;
}

int CQivoClientProc::SetAlgorithmEx(const char* digestAlg, const char* encAlg)
{
    CAttachCritical guard(m_resultLock);
    m_lErrCode = 0;
    SetIfText(m_strDigestAlg, digestAlg);
    SetIfText(m_strEncAlg, encAlg);
    return m_lErrCode;
}

// The lock is taken here and again inside SetAlgorithmEx, so m_resultLock must let one thread
// enter twice. The null second argument leaves m_strEncAlg unchanged.
int CQivoClientProc::SetDigestAlgorithmById(int id)
{
    CAttachCritical guard(m_resultLock);
    m_lErrCode = 0;
    for (const DigestRow& row : kDigestsById)
        if (row.id == id)
            return SetAlgorithmEx(row.name, nullptr);
    return Fail(3001);
}

int CQivoClientProc::SetTsaSignedModeEx(int mode) { return StoreSetting(m_resultLock, m_iTsaSignMode, mode); }

// StoreSetting deduces one T from member and value, so m_bIsHttps has to stay a bool to match the
// comparison. A flag of 2 counts as true.
int CQivoClientProc::SetServerIsHttps(int flag) { return StoreSetting(m_resultLock, m_bIsHttps, flag != 0); }

int CQivoClientProc::SetASymmAlg(const char* alg)
{
    return StoreText(m_resultLock, m_lErrCode, m_strQueryCertAsymmAlg, alg);
}

// Unlike the setters built on SetIfText, null here wipes the stored value, so all three texts must
// be passed even when just one changes.
int CQivoClientProc::SetUnePwdMac(const char* une, const char* pwd, const char* mac)
{
    CAttachCritical guard(m_resultLock);
    m_lErrCode = 0;
    m_strUne = une ? une : "";
    m_strPwd = pwd ? pwd : "";
    m_strMac = mac ? mac : "";
    return m_lErrCode;
}

int CQivoClientProc::SetP1VerifyModeEx(int mode) { return StoreSetting(m_resultLock, m_iP1VerifyMode, mode); }
int CQivoClientProc::SetEnvelopModeEx(int mode) { return StoreSetting(m_resultLock, m_iEnvelopMode, AtLeastZero(mode)); }
int CQivoClientProc::SetEncryptModeEx(int mode)
{
    return StoreSetting(m_resultLock, m_iencryptEnvelopCertId, AtLeastZero(mode));
}
int CQivoClientProc::SetSealCertModeEx(int mode) { return StoreSetting(m_resultLock, m_iSealCertMode, AtLeastZero(mode)); }
int CQivoClientProc::SetXMLSignMode(int mode) { return StoreSetting(m_resultLock, m_iXmlSignMode, AtLeastZero(mode)); }

// A block size whose byte count does not fit an int is refused and the old one kept.
int CQivoClientProc::SetBlockSize(int megabytes)
{
    CAttachCritical guard(m_resultLock);
    // 2047 MiB is 2146435072 bytes and fits an int, while 2048 MiB would be 2147483648, one more
    // than the maximum. The test therefore has to come before the shift.
    if (megabytes < 0 || megabytes > kMaxBlockMiB)
        return Fail(3001);
    // The member holds bytes, not MiB: 4 is stored as 4194304, and GetBlockSize shifts it back to
    // 4.
    m_iBlockSize = megabytes << 20;
    return 0;
}

// Null or empty text resets the setting to "default" instead of keeping the old value.
int CQivoClientProc::SetFileSystemCharSet(const char* charset)
{
    CAttachCritical guard(m_resultLock);
    m_strFileSystemCharset = HasText(charset) ? charset : "default";
    return 0;
}

int CQivoClientProc::SetSymmetricAlgotithm(const char* alg, const char* mode)
{
    CAttachCritical guard(m_resultLock);
    SetIfText(m_strSymmAlg, alg);
    SetIfText(m_strSymmMode, mode);
    return m_lErrCode;
}

int CQivoClientProc::SetSymmkeyMode(const char* mode)
{
    return StoreText(m_resultLock, m_lErrCode, m_strSymmKeyMode, mode);
}

int CQivoClientProc::Qivo_SetSymmKeyCipherUsedKeypair(const char* keyAlg)
{
    m_lErrCode = 0;
    SetIfText(m_strKeyAlgorithm, keyAlg);
    return m_lErrCode;
}

// Only null keeps the old padding; an empty string is stored and so clears it.
int CQivoClientProc::Qivo_SetSignAsymmPadding(const char* padding)
{
    if (padding)
        m_strSignPadding = padding;
    return 0;
}

int CQivoClientProc::SetRequestCert(const char* cert)
{
    return StoreText(m_resultLock, m_lErrCode, m_strRequestCert, cert);
}

int CQivoClientProc::SetConfigConnectServer(int flag)
{
    m_iConnectServer = flag;
    return 0;
}

// Turning the pooled transport on takes the registry and registers the configured servers (when a
// host is known); no pool is closed. The registry connects with no lock of the object held.
int CQivoClientProc::Qivo_SetNewTCPInfo(int flag)
{
    // This lock is held for the whole call, so threads that take it cannot mix their setup copies
    // and registry updates.
    CAttachCritical order(m_serverOrder);
    ServerSetup setup;
    {
        // The flag and the setup copy are taken in one step under both locks, which end with this
        // block, before the registry calls. Code that needs both locks must take them in this
        // order, or two threads could wait for each other.
        CAttachCritical result(m_resultLock);
        CAttachCritical server(m_serverLock);
        m_bIsUsedNewTCP = flag != 0;
        setup = TakeServerSetup();
    }
    // Without a registry or a host the registration is skipped, but SetUpPullAgent still runs.
    // Balancing servers are registered after the main one, with the same timing, HTTPS and probe
    // settings.
    if (setup.registry && !setup.ip.empty()) {
        setup.registry->ResetServer(setup.ip.c_str(), setup.port, setup.keepTime, setup.keepInterval,
                                    setup.keepCount, setup.timeOut, setup.https, setup.probe);
        if (!setup.balancing.empty())
            setup.registry->ResetServers(setup.balancing, setup.keepTime, setup.keepInterval, setup.keepCount,
                                         setup.timeOut, setup.https, setup.probe);
    }
    CAttachCritical server(m_serverLock);
    SetUpPullAgent();
    return 0;
}

int CQivoClientProc::SetTimeStampServerInfoEx(const char* ip, int port)
{
    CAttachCritical guard(m_resultLock);
    m_lErrCode = 0;
    // Port and address are judged separately: port 70000 with a non-empty address changes just the
    // address, and the call still returns 0.
    if (port > 0 && port < 65536)
        m_strTsaServerPort = std::to_string(port);
    SetIfText(m_strTsaServerIP, ip);
    return m_lErrCode;
}

// No connection is opened here; the old reply text is dropped and the address stored. A null
// address keeps the stored one.
int CQivoClientProc::InitTimeStampServerConnect(const char* ip, int port)
{
    m_lErrCode = 0;
    mstResponse.strMemoryBuffer.clear();
    return SetTimeStampServerInfoEx(ip ? ip : "", port);
}

// ---- Getters ----

int CQivoClientProc::GetServerIPEx(char* buf) { return CopyTextOut(m_strServerIP, buf); }
int CQivoClientProc::GetConfigFilePath(char* buf) { return CopyTextOut(m_strConfigPath, buf); }
int CQivoClientProc::GetServerUriEx(char* buf) { return CopyTextOut(m_strServerUri, buf); }
int CQivoClientProc::GetSignCertAliasEx(char* buf) { return CopyTextOut(m_strSignCertAlias, buf); }
int CQivoClientProc::GetEnCertAliasEx(char* buf) { return CopyTextOut(m_strEncCertAlias, buf); }
int CQivoClientProc::GetSignAlgorithmEx(char* buf) { return CopyTextOut(m_strDigestAlg, buf); }
int CQivoClientProc::GetEnAlgorithmEx(char* buf) { return CopyTextOut(m_strEncAlg, buf); }
int CQivoClientProc::GetLocalDigestAlgEx(char* buf) { return CopyTextOut(m_strHashAlg, buf); }
int CQivoClientProc::GetSymmAlgEx(char* buf) { return CopyTextOut(m_strSymmAlg, buf); }
int CQivoClientProc::GetSymmModeEx(char* buf) { return CopyTextOut(m_strSymmMode, buf); }
int CQivoClientProc::GetSymmkeyMode(char* buf) { return CopyTextOut(m_strSymmKeyMode, buf); }
int CQivoClientProc::GetASymmAlg(char* buf) { return CopyTextOut(m_strQueryCertAsymmAlg, buf); }
int CQivoClientProc::Qivo_GetSignAsymmPadding(char* buf) { return CopyTextOut(m_strSignPadding, buf); }

// All three buffers are tested first, so a missing one leaves the others unwritten. The outer
// guard spans the three copies, so they belong to the same SetUnePwdMac call.
int CQivoClientProc::GetUnePwdMac(char* une, char* pwd, char* mac)
{
    if (!une || !pwd || !mac)
        return 3001;
    CAttachCritical guard(m_resultLock);
    m_lErrCode = 0;
    CopyTextOut(m_strUne, une);
    CopyTextOut(m_strPwd, pwd);
    CopyTextOut(m_strMac, mac);
    return 0;
}

namespace {

int StoreNumber(CQivoCritical& lock, int* out, int value)
{
    if (!out)
        return 3001;
    CAttachCritical guard(lock);
    *out = value;
    return 0;
}

}  // namespace

int CQivoClientProc::GetServerPortEx(int* port)
{
    // The port is kept as text and converted on each call.
    return StoreNumber(m_resultLock, port, serverinfo::AtoiText(m_strServerPort.c_str()));
}
int CQivoClientProc::GetTimeOutEx(int* seconds) { return StoreNumber(m_resultLock, seconds, m_iTimeOut); }
int CQivoClientProc::GetTsaModeEx(int* mode) { return StoreNumber(m_resultLock, mode, m_iTsaSignMode); }
int CQivoClientProc::GetEnvelopModeEx(int* mode) { return StoreNumber(m_resultLock, mode, m_iEnvelopMode); }
int CQivoClientProc::GetSealCertModeEx(int* mode) { return StoreNumber(m_resultLock, mode, m_iSealCertMode); }
int CQivoClientProc::GetEnvelopEncryptModeEx(int* mode)
{
    return StoreNumber(m_resultLock, mode, m_iencryptEnvelopCertId);
}
int CQivoClientProc::GetP1VerifyModeEx(int* mode) { return StoreNumber(m_resultLock, mode, m_iP1VerifyMode); }
int CQivoClientProc::GetBlockSize(int* megabytes) { return StoreNumber(m_resultLock, megabytes, m_iBlockSize >> 20); }

int CQivoClientProc::GetServerIsHttps()
{
    CAttachCritical guard(m_resultLock);
    return m_bIsHttps ? 1 : 0;
}

int CQivoClientProc::Qivo_GetNewTCPInfo(int* flag)
{
    if (!flag)
        return 3001;
    *flag = m_bIsUsedNewTCP ? 1 : 0;
    return 0;
}

int CQivoClientProc::QivoGetVersionEx(char* buf, int* len)
{
    m_lErrCode = 0;
    if (!len)
        return Fail(3001);
    const int size = static_cast<int>(sizeof(kVersion));   // with its terminator
    // A null buf makes this a size query: *len becomes 13, the 12 characters plus the terminator.
    // A 10-byte buffer also gets 13 in *len, but nothing is copied and the call ends in 3106.
    if (buf && *len < size) {
        *len = size;
        return Fail(3106);
    }
    if (buf)
        std::memcpy(buf, kVersion, sizeof(kVersion));
    *len = size;
    return m_lErrCode;
}
