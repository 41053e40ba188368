// ServerInfo.ini into the client object: every key, GBK text with CRLF line ends, the atoi rule, the
// value limit, defaults with and without a file, the [LoadBalancing] list and the server address rules.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "clientapi/tests/client/client_fixture.h"

using namespace client_test;

namespace {

// The lines of a file in UTF-8; the test writes them as GBK with CRLF line ends.
std::string GbkFile(const std::vector<std::string>& lines)
{
    std::string file;
    // One ToGbk call converts the whole list, so python3 starts once per file. A line feed inside
    // an entry would split it into two lines of the file.
    for (const std::string& line : ToGbk(lines))
        file += line + "\r\n";
    return file;
}

// The TempRoot member sets TOKENSUITE_ROOT before the test body runs, so a client object built
// there looks for its file under a private root. The folder outlives the object, because the
// fixture is destroyed after the body's locals.
class ClientConfig : public ::testing::Test {
protected:
    TempRoot root_;
};

// The file lies in the system folder, so the constructor alone has to find and read it;
// SetConfigFilePath is not called. The values differ from the defaults where possible, so that a
// key that is not read shows up as a failure.
TEST_F(ClientConfig, EveryKeyOfAGbkFileLandsInItsMember)
{
    // Longer than a value may be, to show where the reader cuts it.
    const std::string longValue(5000, 'k');
    // Key names are written in mixed case on purpose. DigestALG stands in [signpar], [CreEnvePar]
    // and [HASH], and CertAlias in [CreEnvePar] and [QueryCert], so the values also show that
    // sections are kept apart. With isConnect=0 the listed servers are not contacted.
    const std::vector<std::string> lines = {
        "[ServerInfo]", "HOST=192.0.2.10", "Port=9123", "URI=/sign/中文", "TimeOut=12abc", "bufferSize=3",
        "BLOCKSIZE=5", "https=1", "IsServerErrorLog=1", "isusedsocketpool=1", "filesystemcharset=gbk-test",
        "pwd=密码", "une=用户", "mac=AA:BB", "orna=7", "retrytimes=x", "keeptime=11", "intvl=6", "keepcount=4",
        "maxsocks=3", "minsocks=2", "IsLog=1", "LogPath=/var/日志/", "LogSize=20", "IsBase64=1",
        "IsUsedNewTCP=1", "tenantid=租户", "HighConcurrency=1", "isConnect=0",
        "[signpar]", "signcertalias=签名证书", "Organization=机构甲", "DigestALG=SM3",
        "p1VerifyRsaDefDigest=SHA256", "isEnter=0", "SealCertMode=1", "P1VerifyMode=3", "P1VerfiyParserCert=5",
        "GMDigest=SM3X", "CertInfo=rsa2", "CertMode=1", "asymmPadding=PKCS1",
        "[TSA]", "SignMode=2", "ReqType=1",
        "[CreEnvePar]", "CertAlias=加密证书", "DigestAlg=SM3", "EncAlg=SM4", "EnvelopMode=3",
        "EncryptEnvelopCertId=0",
        "[HASH]", "DigestALG=SHA256",
        "[Symm]", "SymmALG=SM4", "SymmMode=CBC", "SymmkeyMode=keyname", "SymmkeyInfo=" + longValue,
        "SymmPadding=PKCS5",
        "[ASymm]", "ASymmPadding=PKCS1Padding",
        "[QueryCert]", "CertAlias=查询", "CertAsymmAlg=rsa", "CertType=VS", "CertId=1",
        "[SOF]", "standardVersion=1", "signALG=2", "SymmALG=3",
        "[XML]", "xmlSignMode=2",
        "[LoadBalancing]", "num=3", "host1=127.0.0.2", "port1=8002", "host2=10.0.0.300:80", "port2=8003",
        "host3=signhost", "port3=70000",
    };
    WriteBytes(root_.SystemDir() + "/ServerInfo.ini", GbkFile(lines));

    CQivoClientProc proc;
    // The checks below use these texts by index, 0 for the URI up to 8 for the query alias, so a
    // new text belongs at the end.
    const std::vector<std::string> gbk = ToGbk({"/sign/中文", "密码", "用户", "/var/日志/", "租户", "签名证书",
                                                "机构甲", "加密证书", "查询"});
    EXPECT_EQ(proc.m_strServerIP, "192.0.2.10");
    EXPECT_EQ(proc.m_strServerPort, "9123");
    EXPECT_EQ(proc.m_strServerUri, gbk[0]);
    // The number ends at the first character that is not a digit, so "12abc" gives 12.
    EXPECT_EQ(proc.m_iTimeOut, 12);
    // Both sizes are given in megabytes and stored in bytes: 3 becomes 3145728, and the block size
    // 5 becomes 5242880.
    EXPECT_EQ(proc.m_iBufferSize, 3 << 20);
    EXPECT_EQ(proc.m_iBlockSize, 5 << 20);
    EXPECT_TRUE(proc.m_bIsHttps);
    // The file has no key of its own for this flag; https=1 sets both.
    EXPECT_TRUE(proc.m_bIsHttpsNewTCP);
    EXPECT_TRUE(proc.m_bIsServerErrorLog);
    EXPECT_TRUE(proc.m_bIsUsedSocketPool);
    EXPECT_NE(proc.m_pSocketPool, nullptr);
    EXPECT_NE(proc.m_pServerIPPool, nullptr);
    EXPECT_EQ(proc.m_strFileSystemCharset, "gbk-test");
    EXPECT_EQ(proc.m_strPwd, gbk[1]);
    EXPECT_EQ(proc.m_strUne, gbk[2]);
    EXPECT_EQ(proc.m_strMac, "AA:BB");
    EXPECT_EQ(proc.m_iOrna, 7);
    // "x" has no digits and reads as 0; the default of 2 applies when there is no file, not when a
    // value is bad.
    EXPECT_EQ(proc.m_iRetryTimes, 0);
    EXPECT_EQ(proc.m_iKeepTime, 11);
    EXPECT_EQ(proc.m_iKeepInterval, 6);
    EXPECT_EQ(proc.m_iKeepCount, 4);
    EXPECT_EQ(proc.m_iMaxSocks, 3);
    EXPECT_EQ(proc.m_iMinSocks, 2);
    EXPECT_EQ(proc.m_iIsLog, 1);
    EXPECT_EQ(proc.m_strLogPath, gbk[3]);
    EXPECT_EQ(proc.m_iLogSize, 20);
    EXPECT_EQ(proc.m_iIsCertBase64, 1);
    EXPECT_TRUE(proc.m_bIsUsedNewTCP);
    EXPECT_EQ(proc.m_strTenantId, gbk[4]);
    EXPECT_EQ(proc.m_iHighConcurrency, 1);
    EXPECT_EQ(proc.m_iIsConnect, 0);
    EXPECT_EQ(proc.m_strSignCertAlias, gbk[5]);
    EXPECT_EQ(proc.m_strOrganization, gbk[6]);
    EXPECT_EQ(proc.m_strDigestAlg, "SM3");
    EXPECT_EQ(proc.m_strP1VerifyRsaDefDigest, "SHA256");
    EXPECT_EQ(proc.m_iIsEnter, 0);
    EXPECT_EQ(proc.m_iSealCertMode, 1);
    EXPECT_EQ(proc.m_iP1VerifyMode, 3);
    // The value 5 counts as true, so the flag is not tied to 1.
    EXPECT_TRUE(proc.m_bP1VerifyParserCert);
    EXPECT_EQ(proc.m_strGMDigest, "SM3X");
    EXPECT_EQ(proc.m_strSignCertInfo, "rsa2");
    EXPECT_EQ(proc.m_strSignCertMode, "1");
    EXPECT_EQ(proc.m_strSignPadding, "PKCS1");
    EXPECT_EQ(proc.m_iTsaSignMode, 2);
    EXPECT_EQ(proc.m_iTsaReqType, 1);
    EXPECT_EQ(proc.m_strEncCertAlias, gbk[7]);
    EXPECT_EQ(proc.m_strEnvDigestAlg, "SM3");
    EXPECT_EQ(proc.m_strEncAlg, "SM4");
    EXPECT_EQ(proc.m_iEnvelopMode, 3);
    EXPECT_EQ(proc.m_iencryptEnvelopCertId, 0);
    EXPECT_EQ(proc.m_strHashAlg, "SHA256");
    EXPECT_EQ(proc.m_strSymmAlg, "SM4");
    EXPECT_EQ(proc.m_strSymmMode, "CBC");
    EXPECT_EQ(proc.m_strSymmKeyMode, "keyname");
    // Of the 5000 characters, the first 4095 are kept.
    EXPECT_EQ(proc.m_strSymmKeyInfo, std::string(4095, 'k'));
    EXPECT_EQ(proc.m_strSymmPadding, "PKCS5");
    EXPECT_EQ(proc.m_strASymmPadding, "PKCS1Padding");
    EXPECT_EQ(proc.m_strQueryCertAlias, gbk[8]);
    EXPECT_EQ(proc.m_strQueryCertAsymmAlg, "rsa");
    EXPECT_EQ(proc.m_strQueryCertType, "VS");
    EXPECT_EQ(proc.m_iQueryCertId, 1);
    EXPECT_EQ(proc.m_iSofStandardVersion, 1);
    EXPECT_EQ(proc.m_strSofSignAlg, "2");
    EXPECT_EQ(proc.m_strSofSymmAlg, "3");
    EXPECT_EQ(proc.m_iXmlSignMode, 2);
    // The bad dotted host is skipped; the reading goes on to asymmPadding and isConnect.
    ASSERT_EQ(proc.m_vLoadBalancing.size(), 2u);
    EXPECT_EQ(proc.m_vLoadBalancing[0].strHost, "127.0.0.2");
    EXPECT_EQ(proc.m_vLoadBalancing[0].usPort, 8002);
    EXPECT_EQ(proc.m_vLoadBalancing[1].strHost, "signhost");
    // The port is narrowed to 16 bits without an error: 70000 - 65536 = 4464.
    EXPECT_EQ(proc.m_vLoadBalancing[1].usPort, static_cast<unsigned short>(70000));

    // The getters and the per-call record see the same bytes.
    char text[256] = {};
    proc.GetSignCertAliasEx(text);
    EXPECT_EQ(std::string(text), gbk[5]);
    int number = 0;
    proc.GetServerPortEx(&number);
    EXPECT_EQ(number, 9123);
    proc.GetBlockSize(&number);
    // The getter turns the stored bytes back into megabytes, 5242880 into 5.
    EXPECT_EQ(number, 5);
    const ConfigInfo record = proc.CopyConfigToRequest();
    EXPECT_EQ(record.m_strSignCertAlias, gbk[5]);
    EXPECT_EQ(record.m_strEncCertAlias, gbk[7]);
    // The Organization value travels under another name in the record, as the suffix of the eb
    // business types.
    EXPECT_EQ(record.m_strEbSuffix, gbk[6]);
    EXPECT_EQ(record.m_strLogPath, gbk[3]);
    EXPECT_EQ(record.m_strTenantId, gbk[4]);
    EXPECT_EQ(record.m_strServerIP, "192.0.2.10");
    EXPECT_EQ(record.m_iTimeOut, 12);
    EXPECT_EQ(record.m_strSymmKeyInfo.size(), 4095u);
    EXPECT_EQ(record.m_iIsCertBase64, 1);
    EXPECT_EQ(record.m_iTsaReqType, 1);
    EXPECT_EQ(record.m_strSignPadding, "PKCS1");
    // The file name is an input of the single call, so copying the configuration leaves it null.
    EXPECT_EQ(record.m_pszFileName, nullptr);
}

TEST_F(ClientConfig, NoFileAtConstructionKeepsTheDefaults)
{
    CQivoClientProc proc;
    // On without a file, whereas a reading that lacks the key turns it off, as the next test
    // shows.
    EXPECT_TRUE(proc.m_bIsUsedNewTCP);
    EXPECT_NE(proc.m_pServerIPPool, nullptr);
    EXPECT_EQ(proc.m_iIsConnect, 1);
    EXPECT_EQ(proc.m_iConnectServer, 1);
    EXPECT_EQ(proc.m_strServerIP, "");
    EXPECT_EQ(proc.m_strServerPort, "");
    EXPECT_EQ(proc.m_iTimeOut, 10);
    EXPECT_EQ(proc.m_iRetryTimes, 2);
    EXPECT_EQ(proc.m_strFileSystemCharset, "default");
    EXPECT_EQ(proc.m_strDigestAlg, "SHA1");
    EXPECT_EQ(proc.m_iencryptEnvelopCertId, 2);
    EXPECT_EQ(proc.m_iBlockPosition, 1);
    EXPECT_EQ(proc.m_iGFlag, 0);
    // The constructor joins folder and name with a backslash, SetConfigFilePath with a slash.
    EXPECT_EQ(proc.m_strConfigPath, root_.SystemDir() + "\\ServerInfo.ini");
}

TEST_F(ClientConfig, FolderWithoutTheFileGivesDefaultsAndConnectsToTheDefaultServer)
{
    CQivoClientProc proc;
    const std::string folder = root_.Folder("cfg");
    EXPECT_EQ(proc.SetConfigFilePath(folder.c_str()), 0);
    EXPECT_EQ(proc.m_strConfigPath, folder + "/ServerInfo.ini");
    EXPECT_FALSE(proc.m_bIsUsedNewTCP);   // the file's default
    EXPECT_EQ(proc.m_strServerIP, "127.0.0.1");
    EXPECT_EQ(proc.m_strServerPort, "8000");
    // An empty or null folder gives QIVO_ERR_PARAM, and the path set before stays in force.
    EXPECT_EQ(proc.SetConfigFilePath(""), 3001);
    EXPECT_EQ(proc.SetConfigFilePath(nullptr), 3001);
    EXPECT_EQ(proc.m_strConfigPath, folder + "/ServerInfo.ini");
}

TEST_F(ClientConfig, MissingKeysAndOutOfRangeBlockSizesReadAsDefaults)
{
    const std::string folder = root_.Folder("partial");
    // A block size of 4096 megabytes would be 2^32 bytes, more than an int holds, so it reads as
    // 0, as does the negative buffer size. The port is left out to show its default beside a given
    // host.
    WriteBytes(folder + "/ServerInfo.ini", "[ServerInfo]\r\nhost=198.51.100.1\r\nblockSize=4096\r\n"
                                           "bufferSize=-1\r\nisConnect=0\r\n");
    CQivoClientProc proc;
    ASSERT_EQ(proc.SetConfigFilePath(folder.c_str()), 0);
    EXPECT_EQ(proc.m_strServerIP, "198.51.100.1");
    EXPECT_EQ(proc.m_strServerPort, "8000");
    EXPECT_EQ(proc.m_iBlockSize, 0);
    EXPECT_EQ(proc.m_iBufferSize, 0);
    EXPECT_FALSE(proc.m_bIsUsedNewTCP);
    EXPECT_EQ(proc.m_strQueryCertAlias, "test");
    EXPECT_EQ(proc.m_strASymmPadding, "OAEPWITHSHA256AndMGF1Padding");
}

// Each call builds on the state left by the one before, so the order of the calls matters.
TEST_F(ClientConfig, ServerAddressKeepsWhatAnArgumentDoesNotGive)
{
    const std::string folder = root_.Folder("addr");
    WriteBytes(folder + "/ServerInfo.ini", "[ServerInfo]\r\nhost=203.0.113.5\r\nport=8100\r\nisConnect=0\r\n");
    CQivoClientProc proc;
    ASSERT_EQ(proc.SetConfigFilePath(folder.c_str()), 0);
    // A null host keeps the old one while the port is taken; the next call does the reverse with
    // port 0.
    EXPECT_EQ(proc.SetServerInfo(nullptr, 9000), 0);
    EXPECT_EQ(proc.m_strServerIP, "203.0.113.5");
    EXPECT_EQ(proc.m_strServerPort, "9000");
    EXPECT_EQ(proc.SetServerInfo("10.1.1.1", 0), 0);
    EXPECT_EQ(proc.m_strServerIP, "10.1.1.1");
    EXPECT_EQ(proc.m_strServerPort, "9000");
    // 65536 is one above the highest port, so neither argument changes anything here.
    EXPECT_EQ(proc.SetServerInfo("", 65536), 0);
    EXPECT_EQ(proc.m_strServerPort, "9000");
    // InitServerConnect without a host sets nothing, the port neither.
    EXPECT_EQ(proc.InitServerConnect(nullptr, 1234), 0);
    EXPECT_EQ(proc.m_strServerPort, "9000");
}

}  // namespace
